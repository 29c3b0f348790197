#!/usr/bin/env bash
# Builds everything and runs stream_hook_race against the CLI named by RACE_VESK_CLI at run time,
# else by VESK_CLI_PATH at build time (absolute paths; neither set means the reference CLI of this
# build), and says which. Extra arguments go to stream_hook_race, whose exit status is this
# script's.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install_deps.sh
cmake -S . -B build --log-level=WARNING -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF \
  -DVESK_CLI_PATH="${VESK_CLI_PATH:-}"
cmake --build build --parallel "$(nproc)"
# RACE_VESK_CLI, when set, names the CLI for this run in place of the one built in.
echo "CLI under test: ${RACE_VESK_CLI:-${VESK_CLI_PATH:-$PWD/build/reference_cli/vesk (the reference CLI)}}"
set +e
build/tests/stream_hook_race "$@"
status=$?
echo "stream_hook_race exit status: $status"
exit $status
