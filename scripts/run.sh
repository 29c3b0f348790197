#!/usr/bin/env bash
# Builds everything and runs stream_hook_race against the CLI named by VESK_CLI_PATH (an absolute
# path; unset means the reference CLI of this build). Extra arguments go to stream_hook_race,
# whose exit status is this script's.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install_deps.sh
cmake -S . -B build --log-level=WARNING -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF \
  -DVESK_CLI_PATH="${VESK_CLI_PATH:-}"
cmake --build build --parallel "$(nproc)"
set +e
build/tests/stream_hook_race "$@"
status=$?
echo "stream_hook_race exit status: $status"
exit $status
