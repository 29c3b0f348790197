#!/usr/bin/env bash
# Builds the Windows targets with MinGW-w64 (the "windows" preset) and runs under Wine the
# harness, race, reference CLI, selftest and perturb suites, then the main job:
# stream_hook_race.exe against the Windows reference vesk.exe. Each suite is one Wine process.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install_deps.sh --tests
jobs=$(nproc)
build=build-windows

stage() { printf '\n=== %s\n' "$*"; }
failed=()
# Runs one Windows executable under Wine; a failure is noted and the next one still runs. A
# suite that hangs is ended after WINE_SUITE_TIMEOUT seconds (default 600; the slowest suite
# takes about a minute), so that a hang is a failure with its name rather than a stalled CI.
suite_timeout=${WINE_SUITE_TIMEOUT:-600}
run_under_wine() {
  local name=$1 started=$SECONDS status=0
  shift
  timeout --kill-after=10 "$suite_timeout" wine "$@" </dev/null || status=$?
  if [[ $status -eq 124 || $status -eq 137 ]]; then
    printf -- '--- %s: still running after %d s, ended\n' "$name" "$suite_timeout"
  fi
  printf -- '--- %s: exit status %d, %d s\n' "$name" "$status" $((SECONDS - started))
  [[ $status -eq 0 ]] || failed+=("$name")
}

stage "build the Windows targets with MinGW-w64"
started=$SECONDS
# A unity build (a few sources to a compiler run) takes about half the processor time.
cmake --preset windows -DCMAKE_UNITY_BUILD=ON >/dev/null
cmake --build "$build" --parallel "$jobs" --target harness_test process_test race_test reference_cli_test \
  selftest_test perturb_test sched_test soak_test stream_hook_race vesk race_soak
printf -- '--- build: %d s\n' $((SECONDS - started))

# A thread_local with a destructor makes the MinGW-w64 C++ runtime delete a winpthreads key while
# the process exits, and that can block the exit for ever (one run in five under Wine). The hang
# is rare per run, so it is kept out here, where it is certain: no object of ours may register one.
registering=$(find "$build" -name '*.obj' -not -path '*/googletest/*' -exec \
  x86_64-w64-mingw32-nm -A {} + 2>/dev/null | grep ' U __cxa_thread_atexit' || true)
if [[ -n $registering ]]; then
  printf 'thread_local objects with destructors, which can hang the exit of a Windows process:\n%s\n' \
    "$registering" >&2
  exit 1
fi

stage "run the Windows suites and the main job under Wine"
# A private prefix, so that nothing of the user's Wine setup takes part. No Mono or Gecko
# installer prompts, no debug chatter.
export WINEPREFIX="$PWD/$build/wine-prefix"
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY WAYLAND_DISPLAY
stop_wine() { wineserver -k >/dev/null 2>&1 || true; }
trap stop_wine EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
# The server and the helper processes that the first Wine process starts live on and keep every
# descriptor they inherit open, so a caller reading our output through a pipe would never see
# its end: they get none of ours.
started=$SECONDS
mkdir -p "$WINEPREFIX"
# (A server already running for this prefix, as after an interrupted run, makes it exit with 2.)
wineserver -p </dev/null >/dev/null 2>&1 || true
wine wineboot --init </dev/null >/dev/null 2>&1
printf -- '--- Wine start: %d s\n' $((SECONDS - started))

run_under_wine harness_test "$build/harness/harness_test.exe"
run_under_wine process_test "$build/process/process_test.exe"
run_under_wine race_test "$build/race/race_test.exe"
run_under_wine reference_cli_test "$build/reference_cli/reference_cli_test.exe"
run_under_wine selftest_test "$build/selftest/selftest_test.exe"
run_under_wine perturb_test "$build/perturb/perturb_test.exe"
run_under_wine sched_test "$build/sched/sched_test.exe"
# The RaceSoak suite drives the built executables through soaks of up to a hundred runs, whose
# fakes' timing windows assume a native process start; under Wine a run takes seconds, so only
# the unit suites run here, and race_soak itself soaks the reference vesk below.
run_under_wine soak_test "$build/soak/soak_test.exe" '--gtest_filter=-RaceSoak.*'
run_under_wine "main job: stream_hook_race" "$build/tests/stream_hook_race.exe"
run_under_wine "race_soak: 8 runs" "$build/tests/race_soak.exe" --runs 8 --jobs 4

if [[ ${#failed[@]} -ne 0 ]]; then
  printf 'failed under Wine: %s\n' "${failed[*]}" >&2
  exit 1
fi
