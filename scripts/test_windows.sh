#!/usr/bin/env bash
# Builds the Windows targets with MinGW-w64 (the "windows" preset) and runs under Wine the
# harness, race, reference CLI and selftest suites, then the main job: stream_hook_race.exe
# against the Windows reference vesk.exe. Each suite is one Wine process.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install_deps.sh --tests
jobs=$(nproc)
build=build-windows

stage() { printf '\n=== %s\n' "$*"; }
timed() {
  local started=$SECONDS
  "$@"
  printf -- '--- %s: %d s\n' "$(basename "$1")" $((SECONDS - started))
}

stage "build the Windows targets with MinGW-w64"
started=$SECONDS
cmake --preset windows >/dev/null
cmake --build "$build" --parallel "$jobs" --target harness_test race_test reference_cli_test \
  selftest_test stream_hook_race vesk
printf -- '--- build: %d s\n' $((SECONDS - started))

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
wineserver -p </dev/null >/dev/null 2>&1
wine wineboot --init </dev/null >/dev/null 2>&1
printf -- '--- Wine start: %d s\n' $((SECONDS - started))

timed wine "$build/harness/harness_test.exe"
timed wine "$build/race/race_test.exe"
timed wine "$build/reference_cli/reference_cli_test.exe"
timed wine "$build/selftest/selftest_test.exe"
timed wine "$build/tests/stream_hook_race.exe"
