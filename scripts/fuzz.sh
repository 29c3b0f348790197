#!/usr/bin/env bash
# Builds the libFuzzer targets (clang) and runs each for a bounded time on a scratch copy of its
# checked-in seed corpus. A crash fails the script and leaves the crashing input in the scratch
# folder, named in the output; add it to fuzz/corpus/<target>/ as a regression input.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${FUZZ_SECONDS:-60}
cmake --preset fuzz -DCMAKE_UNITY_BUILD=ON >/dev/null
cmake --build build-fuzz --parallel "$(nproc)" --target \
  fuzz_command_line fuzz_escapers fuzz_expand_parameters fuzz_terminfo_reader

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
# fuzz_one <target>: one bounded run; its status is the fuzzer's.
fuzz_one() {
  local target=$1
  build-fuzz/fuzz/fuzz_$target -max_total_time="$seconds" -print_final_stats=1 \
    -artifact_prefix="$scratch/$target/crashes/" "$scratch/$target/corpus" \
    >"$scratch/$target/log" 2>&1
}
# Each fuzzer is single-threaded, so the targets run side by side, one per processor: each still
# gets its full time, and the stage takes a fraction of the sum.
targets=(command_line escapers expand_parameters terminfo_reader)
declare -A pid_of
for target in "${targets[@]}"; do
  mkdir -p "$scratch/$target/corpus" "$scratch/$target/crashes"
  cp fuzz/corpus/$target/* "$scratch/$target/corpus/"
  while (($(jobs -rp | wc -l) >= $(nproc))); do
    wait -n || true
  done
  echo "fuzz_$target: ${seconds} s"
  fuzz_one "$target" &
  pid_of[$target]=$!
done
failed=()
for target in "${targets[@]}"; do
  if wait "${pid_of[$target]}"; then
    grep -E '^stat::number_of_executed_units' "$scratch/$target/log" | sed "s/^/fuzz_$target: /" || true
  else
    cat "$scratch/$target/log"
    failed+=("$target")
  fi
done
if ((${#failed[@]} != 0)); then
  trap - EXIT
  for target in "${failed[@]}"; do
    echo "fuzz_$target found a fault; inputs kept in $scratch/$target/crashes" >&2
  done
  exit 1
fi
