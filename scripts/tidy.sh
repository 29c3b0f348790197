#!/usr/bin/env bash
# Runs clang-tidy (.clang-tidy at the root) over the project's sources. Any finding fails the
# script.
#
# It reads the compile commands of a unity configuration of the debug build, only configured and
# never built: each compiler run there takes a few sources of one target, so the headers they
# share (GoogleTest's, the standard library's) are parsed and matched once per batch instead of
# once per source. The static analyzer checks the functions of the main file only, except that a
# main file whose path contains "UnifiedSource" has the sources it includes directly checked as
# its own (clang's rule for unified builds); hence the folder's name. Headers are checked as they
# are with one source at a time.
set -euo pipefail
cd "$(dirname "$0")/.."

folders="harness|process|race|reference_cli|tests|selftest|soak|perturb|sched"
build=build-tidy/UnifiedSources
cmake --preset debug -B "$build" -DCMAKE_UNITY_BUILD=ON >/dev/null
mkdir -p build-test
run-clang-tidy -quiet -p "$build" -j "$(nproc)" \
  "^$(pwd)/(($folders)/|$build/($folders)/.*/Unity/)" >build-test/clang-tidy.log 2>&1 || {
  grep -E 'error:|warning:' build-test/clang-tidy.log | grep -v 'warnings generated' | sort -u
  echo "clang-tidy found problems (full log: build-test/clang-tidy.log)" >&2
  exit 1
}
echo "clang-tidy: clean"
