#!/usr/bin/env bash
# Builds everything and runs stream_hook_race against the configured CLI. Extra arguments go to
# stream_hook_race; its exit status is this script's.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install_deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF ${VESK_CLI_PATH:+-DVESK_CLI_PATH="$VESK_CLI_PATH"} >/dev/null
cmake --build build --parallel "$(nproc)" >/dev/null
set +e
build/tests/stream_hook_race "$@"
status=$?
echo "stream_hook_race exit status: $status"
exit $status
