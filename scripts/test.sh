#!/usr/bin/env bash
# Builds the project with its tests and runs the whole suite: the normal build, the
# AddressSanitizer + UndefinedBehaviorSanitizer build, the ThreadSanitizer build of the threaded
# parts, the Windows build run under Wine, bounded fuzz runs and clang-tidy.
#
# The stages run one after another, each with all processors, except clang-tidy: it runs in the
# background at the lowest priority from the end of the first build on, so that it takes the
# processor time that the test runs leave idle (they mostly wait for child processes and pauses)
# and never slows a build or a test. The script waits for it at the end and prints each stage's
# wall time.
#
# Every build here is a unity build: a few sources of a target to a compiler run, so that each
# header is parsed once per batch instead of once per source, which halves the processor time of
# a build. The presets themselves build one source at a time, as a developer does.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install_deps.sh --tests
jobs=$(nproc)

summary=()
# run_stage <name> <command...>: one stage in the foreground, its wall time noted for the summary.
run_stage() {
  local name=$1 started=$SECONDS
  shift
  printf '\n=== %s\n' "$name"
  "$@"
  summary+=("$(printf '%-44s %6d s' "$name" $((SECONDS - started)))")
}

# clang-tidy in its own process group, so that an early exit ends all of it.
tidy_pid=""
tidy_started=0
clean_up() {
  if [[ -n $tidy_pid ]]; then
    kill -- -"$tidy_pid" 2>/dev/null || true
    wait "$tidy_pid" 2>/dev/null || true
  fi
}
trap clean_up EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

build_debug() {
  cmake --preset debug -DCMAKE_UNITY_BUILD=ON >/dev/null
  cmake --build build-test --parallel "$jobs"
}
run_stage "build (debug)" build_debug

if command -v run-clang-tidy >/dev/null; then
  tidy_started=$SECONDS
  # Its own processor time goes into its output: the summary shows only its wall time. A new
  # session is also a new scheduling group where the kernel groups by session (autogroup), and
  # such groups share the processors equally whatever their niceness: the group itself is made
  # nice too, or clang-tidy would take half the machine from the builds.
  setsid bash -c 'echo 19 2>/dev/null >/proc/self/autogroup
    TIMEFORMAT="clang-tidy: %R s wall, %U s user, %S s system"
    time nice -n 19 bash scripts/tidy.sh' >build-test/clang-tidy.out 2>&1 &
  tidy_pid=$!
  echo "clang-tidy: started in the background (build-test/clang-tidy.out)"
fi

run_stage "test (debug)" ctest --test-dir build-test --output-on-failure --parallel "$jobs"

build_asan() {
  cmake --preset asan -DCMAKE_UNITY_BUILD=ON >/dev/null
  cmake --build build-asan --parallel "$jobs"
}
run_stage "build (AddressSanitizer + UBSan)" build_asan
run_stage "test (AddressSanitizer + UBSan)" env ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 \
  UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --test-dir build-asan --output-on-failure --parallel "$jobs"

build_tsan() {
  cmake --preset tsan -DCMAKE_UNITY_BUILD=ON >/dev/null
  cmake --build build-tsan --parallel "$jobs" --target harness_test process_test race_test soak_test perturb_test sched_test
}
run_stage "build the threaded parts (ThreadSanitizer)" build_tsan
run_stage "test the threaded parts (ThreadSanitizer)" env TSAN_OPTIONS=halt_on_error=1 \
  ctest --test-dir build-tsan --output-on-failure --parallel "$jobs" \
  -R "$(cat scripts/tsan_tests.txt)"

run_stage "Windows: build, and the suites under Wine" bash scripts/test_windows.sh

run_stage "fuzz each target for ${FUZZ_SECONDS:-60} s" bash scripts/fuzz.sh

tidy_status=0
if [[ -n $tidy_pid ]]; then
  waited=$SECONDS
  printf '\n=== clang-tidy (in the background for %d s so far)\n' $((SECONDS - tidy_started))
  wait "$tidy_pid" || tidy_status=$?
  tidy_pid=""
  cat build-test/clang-tidy.out
  summary+=("$(printf '%-44s %6d s, %d s of it after the last stage' \
    "clang-tidy, in the background" $((SECONDS - tidy_started)) $((SECONDS - waited)))")
fi

printf '\n%-44s %8s\n' "stage" "wall"
printf '%s\n' "${summary[@]}"
printf 'all stages: %d s\n' "$SECONDS"
exit "$tidy_status"
