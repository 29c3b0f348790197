#!/usr/bin/env bash
# Compares the harness with GoogleTest on the same trivial tests: builds the benchmark programs
# (Release), runs each pair alternately and prints the median wall time, the median peak resident
# memory and the time ratio harness / GoogleTest.
#
#   bash bench/run_harness_bench.sh [--runs N] [--no-build] [--build-dir DIR]
#
# Programs: 10 000 passing tests (harness_bench, gtest_bench) and 1 000 tests printing 10 KiB
# each (harness_bench_output, gtest_bench_output); last, the product's passing race run against
# the reference vesk (tests/stream_hook_race), beside the 550 ms of pauses it cannot go below. The harness runs in the pretty, terse and JSON
# formats with its default thread count; GoogleTest always runs with its default options and
# output, since it has no other format on the console. Output goes to /dev/null and to a pipe
# that `cat` reads. Wall time is taken around each run with the shell's microsecond clock (the
# "%e" of /usr/bin/time has only 10 ms steps); peak memory is the "%M" of /usr/bin/time, or of
# the rss_probe wrapper when /usr/bin/time is missing. The first run of each program is a warm-up
# and is not counted. BENCH_JOBS sets the build parallelism (default 2).
set -euo pipefail
cd "$(dirname "$0")/.."

runs=5
build=1
build_dir=build-bench
while [[ $# -gt 0 ]]; do
  case "$1" in
    --runs) runs=$2; shift 2 ;;
    --no-build) build=0; shift ;;
    --build-dir) build_dir=$2; shift 2 ;;
    *) echo "usage: $0 [--runs N] [--no-build] [--build-dir DIR]" >&2; exit 2 ;;
  esac
done
if ! [[ $runs =~ ^[1-9][0-9]*$ ]]; then
  echo "--runs needs a positive number, got '$runs'" >&2
  exit 2
fi

if [[ $build -eq 1 ]]; then
  cmake -S . -B "$build_dir" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF \
    -DBUILD_BENCHMARKS=ON >/dev/null
  echo "building (the GoogleTest programs take minutes the first time)..." >&2
  cmake --build "$build_dir" --parallel "${BENCH_JOBS:-2}" --target harness_bench gtest_bench \
    harness_bench_output gtest_bench_output rss_probe stream_hook_race >/dev/null
fi
bin="$build_dir/bench"

rss_file=$(mktemp)
trap 'rm -f "$rss_file"' EXIT
if [[ -x /usr/bin/time ]]; then
  measure=(/usr/bin/time -f '%M' -o "$rss_file")
else
  measure=("$bin/rss_probe" "$rss_file")
fi

# run_once <sink> <program> [arguments...]: prints "<wall ms> <peak KiB>" of one run.
run_once() {
  local sink=$1 start end status=0
  shift
  start=$EPOCHREALTIME
  if [[ $sink == null ]]; then
    "${measure[@]}" "$@" >/dev/null || status=$?
  else
    "${measure[@]}" "$@" | cat >/dev/null || status=$?
  fi
  end=$EPOCHREALTIME
  if [[ $status -ne 0 ]]; then
    echo "$* ended with status $status" >&2
    exit 1
  fi
  local kib
  kib=$(tail -n 1 "$rss_file")
  awk -v s="$start" -v e="$end" -v k="$kib" 'BEGIN { printf "%.2f %d\n", (e - s) * 1000, k }'
}

median() {
  printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 }
    END { if (NR % 2) print v[(NR + 1) / 2]; else printf "%.2f\n", (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

# compare <label> <harness program> <gtest program> <format> <sink>
compare() {
  local label=$1 harness=$2 gtest=$3 format=$4 sink=$5
  local -a args=()
  case "$format" in
    pretty) ;;
    terse) args=(--format terse) ;;
    # The unstable options open only with the bootstrap gate; GoogleTest ignores the variable.
    json) args=(-Z unstable-options --format json); local -x TOOLCHAIN_BOOTSTRAP=1 ;;
  esac
  local -a h_ms=() h_kib=() g_ms=() g_kib=()
  local i ms kib
  # Warm-up runs fill the page cache; they are not counted.
  run_once "$sink" "$bin/$harness" "${args[@]}" >/dev/null
  run_once "$sink" "$bin/$gtest" >/dev/null
  for ((i = 0; i < runs; i++)); do
    # Alternate which program goes first, so that neither always follows the other.
    if ((i % 2 == 0)); then
      read -r ms kib < <(run_once "$sink" "$bin/$harness" "${args[@]}")
      h_ms+=("$ms"); h_kib+=("$kib")
      read -r ms kib < <(run_once "$sink" "$bin/$gtest")
      g_ms+=("$ms"); g_kib+=("$kib")
    else
      read -r ms kib < <(run_once "$sink" "$bin/$gtest")
      g_ms+=("$ms"); g_kib+=("$kib")
      read -r ms kib < <(run_once "$sink" "$bin/$harness" "${args[@]}")
      h_ms+=("$ms"); h_kib+=("$kib")
    fi
  done
  local hm gm
  hm=$(median "${h_ms[@]}")
  gm=$(median "${g_ms[@]}")
  printf '%-22s %-7s %-5s %10s %10s %7s %12s %12s\n' "$label" "$format" "$sink" "$hm" "$gm" \
    "$(awk -v h="$hm" -v g="$gm" 'BEGIN { printf "%.2f", h / g }')" \
    "$(median "${h_kib[@]}")" "$(median "${g_kib[@]}")"
}

# race_row: the passing race run, median wall time and peak memory, against its fixed pauses:
# 500 ms before it reads the listener's session and 50 ms between send and hook check.
race_row() {
  local pauses_ms=550 i ms kib
  local -a r_ms=() r_kib=()
  run_once null "$race" >/dev/null
  for ((i = 0; i < runs; i++)); do
    read -r ms kib < <(run_once null "$race")
    r_ms+=("$ms"); r_kib+=("$kib")
  done
  local rm
  rm=$(median "${r_ms[@]}")
  printf '%-22s %-7s %-5s %10s %10s %7s %12s %12s\n' "passing race run" pretty null "$rm" \
    "$pauses_ms" "$(awk -v h="$rm" -v p="$pauses_ms" 'BEGIN { printf "%.3f", h / p }')" \
    "$(median "${r_kib[@]}")" -
}

echo "commit $(git rev-parse --short HEAD 2>/dev/null || echo unknown), $(nproc) cores," \
  "median of $runs alternating runs"
printf '%-22s %-7s %-5s %10s %10s %7s %12s %12s\n' program format sink "harness ms" "gtest ms" \
  ratio "harness KiB" "gtest KiB"
for sink in null pipe; do
  for format in pretty terse json; do
    compare "10000 tests" harness_bench gtest_bench "$format" "$sink"
  done
done
for format in pretty terse json; do
  compare "1000 tests x 10 KiB" harness_bench_output gtest_bench_output "$format" null
done
race="$build_dir/tests/stream_hook_race"
if [[ -x $race ]]; then
  race_row
  echo "(passing race run: the product against the reference vesk; its gtest column holds the" \
    "550 ms of pauses, its ratio the run's time over them)"
else
  echo "(no passing race run: $race is not built)"
fi
