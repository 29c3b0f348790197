#!/usr/bin/env bash
# Runs clang-tidy (.clang-tidy at the root) over the project's sources, using the compile
# commands of the debug build (build-test). Any finding fails the script.
set -euo pipefail
cd "$(dirname "$0")/.."

# The debug preset writes the compile commands. Configure only when they are missing: in CI this
# runs beside the tests, which read that build's files.
if [[ ! -f build-test/compile_commands.json ]]; then
  cmake --preset debug >/dev/null
fi
run-clang-tidy -quiet -p build-test -j "$(nproc)" \
  "^$(pwd)/(harness|race|reference_cli|tests|selftest|soak|perturb)/" >build-test/clang-tidy.log 2>&1 || {
  grep -E 'error:|warning:' build-test/clang-tidy.log | grep -v 'warnings generated' | sort -u
  echo "clang-tidy found problems (full log: build-test/clang-tidy.log)" >&2
  exit 1
}
echo "clang-tidy: clean"
