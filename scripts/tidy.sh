#!/usr/bin/env bash
# Runs clang-tidy (.clang-tidy at the root) over the project's sources, using the compile
# commands of the test build. Any finding fails the script.
set -euo pipefail
cd "$(dirname "$0")/.."

cmake -S . -B build-test -DCMAKE_EXPORT_COMPILE_COMMANDS=ON >/dev/null
run-clang-tidy -quiet -p build-test -j "$(nproc)" \
  "^$(pwd)/(harness|race|reference_cli|tests|selftest|soak|perturb)/" >build-test/clang-tidy.log 2>&1 || {
  grep -E 'error:|warning:' build-test/clang-tidy.log | grep -v 'warnings generated' | sort -u
  echo "clang-tidy found problems (full log: build-test/clang-tidy.log)" >&2
  exit 1
}
echo "clang-tidy: clean"
