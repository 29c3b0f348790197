#!/usr/bin/env bash
# Runs clang-tidy (.clang-tidy at the root) over the project's sources. Any finding fails the
# script.
#
# It reads the compile commands of a unity configuration of the debug build (build-tidy, only
# configured, never built): each compiler run there takes a few sources, so the headers they share
# (GoogleTest's, the standard library's) are parsed and matched once per batch instead of once per
# source, which more than halves the time. The static analyzer checks only the main file of a run
# unless told to check included files too; with that option it checks every source of a batch as
# it would check the source alone. The sources that a unity build leaves out have runs of their own
# and are checked as before.
set -euo pipefail
cd "$(dirname "$0")/.."

folders="harness|race|reference_cli|tests|selftest|soak|perturb"
cmake --preset debug -B build-tidy -DCMAKE_UNITY_BUILD=ON >/dev/null
mkdir -p build-test
run-clang-tidy -quiet -p build-tidy -j "$(nproc)" \
  -extra-arg=-Xclang -extra-arg=-analyzer-opt-analyze-headers \
  "^$(pwd)/(($folders)/|build-tidy/($folders)/.*/Unity/)" >build-test/clang-tidy.log 2>&1 || {
  grep -E 'error:|warning:' build-test/clang-tidy.log | grep -v 'warnings generated' | sort -u
  echo "clang-tidy found problems (full log: build-test/clang-tidy.log)" >&2
  exit 1
}
echo "clang-tidy: clean"
