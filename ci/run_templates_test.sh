#!/usr/bin/env bash
# Runs the shard and merge commands of the CI templates as written, taken from the files between
# their "soak shard" and "soak merge" markers, against tools installed into a fresh prefix: two
# shards on "machines" of their own, their soak-N/ folders copied to the merge's, as the
# templates' artifacts carry them.
# Usage: run_templates_test.sh BUILD_DIR PREFIX FAKE_VESK [JUNIT_SCHEMA]
set -euo pipefail
build_dir=$1 prefix=$2 fake_vesk=$3 schema=${4:-}
templates_dir=$(cd "$(dirname "$0")" && pwd)

rm -rf "$prefix"
cmake --install "$build_dir" --prefix "$prefix" >/dev/null
export PATH="$prefix/bin:$PATH"
work=$(mktemp -d)
trap 'rm -rf "$work" "$prefix"' EXIT

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

# The lines between "# soak <part>: begin" and "# soak <part>: end" of a template, unindented.
commands() {
  sed -n "/# soak $2: begin/,/# soak $2: end/p" "$templates_dir/$1" | sed 's/^ *//'
}

# Runs `script` in `dir` with bash as CI would (stopping at the first failing command); its status.
run_in() {
  local dir=$1 script=$2
  mkdir -p "$dir"
  (cd "$dir" && bash -e -c "$script") >"$dir.out" 2>&1 && return 0 || return $?
}

check_junit() {
  local file=$1 expect_failure=$2
  [[ -f $file ]] || fail "no $file"
  if [[ -n $schema ]] && command -v xmllint >/dev/null; then
    xmllint --noout --schema "$schema" "$file" 2>"$work/xmllint.err" ||
      fail "$file is not valid JUnit: $(cat "$work/xmllint.err")"
  fi
  if grep -q "<failure" "$file"; then
    [[ $expect_failure == yes ]] || fail "$file has a failure"
  else
    [[ $expect_failure == no ]] || fail "$file has no failure"
  fi
}

# soak <template> <case> <shard status> <merge status>, with VESK_CLI and the CLI's own variables
# already in the environment.
soak() {
  local template=$1 case=$2 shard_status=$3 merge_status=$4
  local root="$work/$template-$case" status
  local shard_script merge_script
  shard_script=$(commands "$template" shard)
  merge_script=$(commands "$template" merge)
  [[ -n $shard_script && -n $merge_script ]] || fail "$template has no marked shard or merge commands"
  for shard in 1 2; do
    status=0
    SHARD=$shard run_in "$root/machine-$shard" "$shard_script" || status=$?
    [[ $status == "$shard_status" ]] ||
      fail "$template $case shard $shard ended with $status: $(cat "$root/machine-$shard.out")"
    mkdir -p "$root/merge-in"
    cp -r "$root/machine-$shard/soak-$shard" "$root/merge-in"/
    check_junit "$root/machine-$shard/soak-$shard/junit.xml" "$([[ $shard_status == 0 ]] && echo no || echo yes)"
  done
  status=0
  : >"$work/step_summary"
  GITHUB_STEP_SUMMARY="$work/step_summary" run_in "$root/merge-in" "$merge_script" || status=$?
  [[ $status == "$merge_status" ]] ||
    fail "$template $case merge ended with $status: $(cat "$root/merge-in.out")"
  local merged="$root/merge-in"
  check_junit "$merged/junit.xml" "$([[ $merge_status == 0 ]] && echo no || echo yes)"
  [[ -s $merged/summary.md && -s $merged/soak.svg && -s $merged/soak.json ]] ||
    fail "$template $case merge wrote no summary, picture or document"
  if [[ $template == github-actions.yml ]]; then
    cmp -s "$merged/summary.md" "$work/step_summary" || fail "the job summary is not summary.md"
  fi
  # Every saved output the merged report names is there, under the path it gives.
  local saved
  saved=$(grep -o '"file": "[^"]*"' "$merged/soak.json" | sed 's/"file": "\(.*\)"/\1/' |
    grep -v '\.json$' || true)
  if [[ $merge_status != 0 ]]; then
    [[ -n $saved ]] || fail "$template $case saved no failing output"
  fi
  for file in $saved; do
    [[ -f $merged/$file ]] || fail "$template $case: $file is not among the artifacts"
  done
}

export SOAK_OPTIONS="--runs 2 --jobs 2"
for template in github-actions.yml gitlab-ci.yml; do
  VESK_CLI=$fake_vesk FAKE_VESK_FAULT=twice soak "$template" double-delivery 1 1
done
VESK_CLI="$prefix/bin/vesk" soak github-actions.yml reference 0 0
echo "the templates' shard and merge commands ran as written"
