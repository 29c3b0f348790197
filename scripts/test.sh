#!/usr/bin/env bash
# Builds the project with its tests and runs the whole suite: the normal build, the
# AddressSanitizer + UndefinedBehaviorSanitizer build, the ThreadSanitizer build of the threaded
# parts, the Windows build run under Wine, bounded fuzz runs and clang-tidy.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install_deps.sh --tests
jobs=$(nproc)

stage() { printf '\n=== %s\n' "$*"; }

stage "build and test (debug)"
cmake --preset debug >/dev/null
cmake --build build-test --parallel "$jobs"
ctest --test-dir build-test --output-on-failure --parallel "$jobs"

stage "build and test with AddressSanitizer + UndefinedBehaviorSanitizer"
cmake --preset asan >/dev/null
cmake --build build-asan --parallel "$jobs"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --test-dir build-asan --output-on-failure --parallel "$jobs"

stage "build and test the threaded parts with ThreadSanitizer"
cmake --preset tsan >/dev/null
cmake --build build-tsan --parallel "$jobs" --target harness_test race_test soak_test perturb_test
TSAN_OPTIONS=halt_on_error=1 ctest --test-dir build-tsan --output-on-failure --parallel "$jobs" \
  -R "$(cat scripts/tsan_tests.txt)"

bash scripts/test_windows.sh

stage "fuzz each target for ${FUZZ_SECONDS:-60} s"
bash scripts/fuzz.sh

if command -v run-clang-tidy >/dev/null; then
  stage "clang-tidy"
  bash scripts/tidy.sh
fi
