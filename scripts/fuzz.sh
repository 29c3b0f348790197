#!/usr/bin/env bash
# Builds the libFuzzer targets (clang) and runs each for a bounded time on a scratch copy of its
# checked-in seed corpus. A crash fails the script and leaves the crashing input in the scratch
# folder, named in the output; add it to fuzz/corpus/<target>/ as a regression input.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${FUZZ_SECONDS:-60}
cmake --preset fuzz >/dev/null
cmake --build build-fuzz --parallel "$(nproc)" --target \
  fuzz_command_line fuzz_escapers fuzz_expand_parameters fuzz_terminfo_reader

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
for target in command_line escapers expand_parameters terminfo_reader; do
  mkdir -p "$scratch/$target/corpus" "$scratch/$target/crashes"
  cp fuzz/corpus/$target/* "$scratch/$target/corpus/"
  echo "fuzz_$target: ${seconds} s"
  if ! build-fuzz/fuzz/fuzz_$target -max_total_time="$seconds" -print_final_stats=1 \
      -artifact_prefix="$scratch/$target/crashes/" "$scratch/$target/corpus" \
      >"$scratch/$target/log" 2>&1; then
    cat "$scratch/$target/log"
    trap - EXIT
    echo "fuzz_$target found a fault; inputs kept in $scratch/$target/crashes" >&2
    exit 1
  fi
  grep -E '^stat::number_of_executed_units' "$scratch/$target/log" || true
done
