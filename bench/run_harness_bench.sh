#!/usr/bin/env bash
# Compares the harness with GoogleTest on the same trivial tests: builds the benchmark programs
# (Release), runs each pair alternately and prints the median wall time, processor time (user and
# system) and peak resident memory, and the wall time ratio harness / GoogleTest. Each row is run
# on two usable processors (the first two, or --pair LIST as taskset takes it) and on all usable
# processors, one line after the other.
#
#   bash bench/run_harness_bench.sh [--runs N] [--soak-runs N] [--no-build] [--build-dir DIR]
#       [--pair LIST]
#
# Programs: 10 000 passing tests (harness_bench, gtest_bench) and 1 000 tests printing 10 KiB
# each (harness_bench_output, gtest_bench_output); last, the product's passing race run against
# the reference vesk (tests/stream_hook_race), beside the 550 ms of pauses it cannot go below, and
# the soak row (soak_row below). The harness runs in the pretty, terse and JSON formats with its
# default thread count; GoogleTest always runs with its default options and output, since it has
# no other format on the console. Output goes to /dev/null and to a pipe
# that `cat` reads. Wall time is taken around each run with the shell's microsecond clock; peak
# memory and processor time come from the rss_probe wrapper (the process's own rusage, in
# microseconds; /usr/bin/time gives processor time in 10 ms steps). The first run of each program
# is a warm-up and is not counted. BENCH_JOBS sets the build parallelism (default 2).
set -euo pipefail
cd "$(dirname "$0")/.."

runs=5
soak_runs=5000
build=1
build_dir=build-bench
pair=
usage="usage: $0 [--runs N] [--soak-runs N] [--no-build] [--build-dir DIR] [--pair LIST]"
while [[ $# -gt 0 ]]; do
  case "$1" in
    --runs) runs=$2; shift 2 ;;
    --soak-runs) soak_runs=$2; shift 2 ;;
    --no-build) build=0; shift ;;
    --build-dir) build_dir=$2; shift 2 ;;
    --pair) pair=$2; shift 2 ;;
    *) echo "$usage" >&2; exit 2 ;;
  esac
done
for count in "$runs" "$soak_runs"; do
  if ! [[ $count =~ ^[1-9][0-9]*$ ]]; then
    echo "--runs and --soak-runs need a positive number, got '$count'" >&2
    exit 2
  fi
done

if [[ $build -eq 1 ]]; then
  cmake -S . -B "$build_dir" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF \
    -DBUILD_BENCHMARKS=ON >/dev/null
  echo "building (the GoogleTest programs take minutes the first time)..." >&2
  cmake --build "$build_dir" --parallel "${BENCH_JOBS:-2}" --target harness_bench gtest_bench \
    harness_bench_output gtest_bench_output rss_probe stream_hook_race race_soak >/dev/null
fi
bin="$build_dir/bench"

rss_file=$(mktemp)
trap 'rm -f "$rss_file"' EXIT
measure=("$bin/rss_probe" "$rss_file")

# The processors this shell may use (taskset's list form), and the two that the 2-core rows use.
usable=$(taskset -pc $$ | sed 's/.*: //')
if [[ -z $pair ]]; then
  pair=$(awk -v list="$usable" 'BEGIN {
    n = split(list, parts, ","); found = 0
    for (i = 1; i <= n && found < 2; i++) {
      m = split(parts[i], ends, "-"); last = (m == 2) ? ends[2] : ends[1]
      for (c = ends[1]; c <= last && found < 2; c++) { cpus[found++] = c }
    }
    if (found == 2) printf "%d,%d", cpus[0], cpus[1]; else printf "%d", cpus[0]
  }')
fi

# run_once <cores> <sink> <program> [arguments...]: prints "<wall ms> <peak KiB> <processor ms>"
# of one run, on the given processors.
run_once() {
  local cores=$1 sink=$2 start end status=0
  shift 2
  local -a pin=(taskset -c "$cores")
  start=$EPOCHREALTIME
  if [[ $sink == null ]]; then
    "${pin[@]}" "${measure[@]}" "$@" >/dev/null || status=$?
  elif [[ $sink == soak ]]; then
    # A soak that found failures ends with 1; its summary counts them.
    "${pin[@]}" "${measure[@]}" "$@" >"$soak_out" 2>&1 || status=$?
    if ((status == 1)); then status=0; fi
  else
    "${pin[@]}" "${measure[@]}" "$@" | "${pin[@]}" cat >/dev/null || status=$?
  fi
  end=$EPOCHREALTIME
  if [[ $status -ne 0 ]]; then
    echo "$* ended with status $status" >&2
    exit 1
  fi
  local kib cpu_us
  read -r kib cpu_us <"$rss_file"
  awk -v s="$start" -v e="$end" -v k="$kib" -v c="$cpu_us" \
    'BEGIN { printf "%.2f %d %.2f\n", (e - s) * 1000, k, c / 1000 }'
}

median() {
  printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 }
    END { if (NR % 2) print v[(NR + 1) / 2]; else printf "%.2f\n", (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

# compare <label> <harness program> <gtest program> <format> <sink>: one line on two processors,
# then one on all usable ones.
compare() {
  local label=$1 harness=$2 gtest=$3 format=$4 sink=$5 cores
  for cores in "$pair" "$usable"; do
    compare_on "$cores" "$@"
  done
}

compare_on() {
  local cores=$1 label=$2 harness=$3 gtest=$4 format=$5 sink=$6
  local -a args=()
  case "$format" in
    pretty) ;;
    terse) args=(--format terse) ;;
    # The unstable options open only with the bootstrap gate; GoogleTest ignores the variable.
    json) args=(-Z unstable-options --format json); local -x TOOLCHAIN_BOOTSTRAP=1 ;;
  esac
  local -a h_ms=() h_kib=() h_cpu=() g_ms=() g_kib=() g_cpu=()
  local i ms kib cpu
  # Warm-up runs fill the page cache; they are not counted.
  run_once "$cores" "$sink" "$bin/$harness" "${args[@]}" >/dev/null
  run_once "$cores" "$sink" "$bin/$gtest" >/dev/null
  for ((i = 0; i < runs; i++)); do
    # Alternate which program goes first, so that neither always follows the other.
    if ((i % 2 == 0)); then
      read -r ms kib cpu < <(run_once "$cores" "$sink" "$bin/$harness" "${args[@]}")
      h_ms+=("$ms"); h_kib+=("$kib"); h_cpu+=("$cpu")
      read -r ms kib cpu < <(run_once "$cores" "$sink" "$bin/$gtest")
      g_ms+=("$ms"); g_kib+=("$kib"); g_cpu+=("$cpu")
    else
      read -r ms kib cpu < <(run_once "$cores" "$sink" "$bin/$gtest")
      g_ms+=("$ms"); g_kib+=("$kib"); g_cpu+=("$cpu")
      read -r ms kib cpu < <(run_once "$cores" "$sink" "$bin/$harness" "${args[@]}")
      h_ms+=("$ms"); h_kib+=("$kib"); h_cpu+=("$cpu")
    fi
  done
  local hm gm
  hm=$(median "${h_ms[@]}")
  gm=$(median "${g_ms[@]}")
  printf "$row_format" "$label" "$format" "$sink" "$cores" "$hm" "$(median "${h_cpu[@]}")" \
    "$gm" "$(median "${g_cpu[@]}")" \
    "$(awk -v h="$hm" -v g="$gm" 'BEGIN { printf "%.2f", h / g }')" \
    "$(median "${h_kib[@]}")" "$(median "${g_kib[@]}")"
}

# race_row: the passing race run, median wall time and peak memory, against its fixed pauses:
# 500 ms before it reads the listener's session and 50 ms between send and hook check.
race_row() {
  local pauses_ms=550 i ms kib cpu
  local -a r_ms=() r_kib=() r_cpu=()
  run_once "$usable" null "$race" >/dev/null
  for ((i = 0; i < runs; i++)); do
    read -r ms kib cpu < <(run_once "$usable" null "$race")
    r_ms+=("$ms"); r_kib+=("$kib"); r_cpu+=("$cpu")
  done
  local rm
  rm=$(median "${r_ms[@]}")
  printf "$row_format" "passing race run" pretty null "$usable" "$rm" "$(median "${r_cpu[@]}")" \
    "$pauses_ms" - "$(awk -v h="$rm" -v p="$pauses_ms" 'BEGIN { printf "%.3f", h / p }')" \
    "$(median "${r_kib[@]}")" -
}

# soak_row <cores>: race_soak with its defaults against the reference vesk, --soak-runs runs, on
# the given processors: the median of three soaks' runs per second and processor time per run
# (race_soak and everything it waited for), and the most runs per second that processor time
# allows on those processors, with the share of it reached.
soak_row() {
  local cores=$1 i ms kib cpu failures=0 count
  local -a s_rate=() s_cpu=()
  count=$(awk -v list="$cores" 'BEGIN {
    n = split(list, parts, ","); total = 0
    for (i = 1; i <= n; i++) { m = split(parts[i], ends, "-"); total += (m == 2) ? ends[2] - ends[1] + 1 : 1 }
    print total }')
  for ((i = 0; i < 3; i++)); do
    read -r ms kib cpu < <(run_once "$cores" soak "$soak" --runs "$soak_runs")
    s_rate+=("$(awk -v n="$soak_runs" -v ms="$ms" 'BEGIN { printf "%.1f", n / (ms / 1000) }')")
    s_cpu+=("$(awk -v n="$soak_runs" -v c="$cpu" 'BEGIN { printf "%.2f", c / n }')")
    failures=$((failures + $(sed -n 's/^failed: \([0-9]*\)$/\1/p' "$soak_out")))
  done
  local rate per_run bound
  rate=$(median "${s_rate[@]}")
  per_run=$(median "${s_cpu[@]}")
  bound=$(awk -v c="$count" -v p="$per_run" 'BEGIN { printf "%.1f", c * 1000 / p }')
  printf "$soak_format" "$cores" "$soak_runs" "$rate" "$per_run" "$bound" \
    "$(awk -v r="$rate" -v b="$bound" 'BEGIN { printf "%.2f", r / b }')" "$failures"
}

echo "commit $(git rev-parse --short HEAD 2>/dev/null || echo unknown), $(nproc) usable cores" \
  "($usable), 2-core rows on $pair, median of $runs alternating runs; cpu: user + system ms"
row_format='%-20s %-6s %-5s %-6s %9s %9s %9s %9s %6s %11s %9s\n'
printf "$row_format" program format sink cores "harness" "h cpu" "gtest" "g cpu" ratio \
  "harness KiB" "gtest KiB"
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
soak="$build_dir/tests/race_soak"
if [[ -x $soak ]]; then
  soak_out=$(mktemp)
  trap 'rm -f "$rss_file" "$soak_out"' EXIT
  echo
  soak_format='%-8s %6s %9s %13s %13s %6s %9s\n'
  printf "$soak_format" cores runs "runs/s" "cpu/run ms" "cpu bound/s" share failures
  for cores in "$pair" "$usable"; do
    soak_row "$cores"
  done
  echo "(race_soak with its defaults against the reference vesk, median of 3 soaks; cpu bound:" \
    "the runs per second the processors could give at that processor time per run; failures:" \
    "of all three)"
else
  echo "(no soak row: $soak is not built)"
fi
