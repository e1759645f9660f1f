#!/usr/bin/env bash
# Runs every fuzzer of BUILD_DIR for SECONDS each, starting from the seed
# corpus in fuzz/corpus/<name>/ (copied, so the repository stays clean).
set -euo pipefail
build_dir=${1:?build directory}
seconds=${2:-20}
root=$(cd "$(dirname "$0")/.." && pwd)
work="$root/fuzz/corpus-work"
shopt -s nullglob
fuzzers=("$build_dir"/*_fuzzer)
if [ "${#fuzzers[@]}" -eq 0 ]; then
  echo "run-fuzzers: no fuzzers built in $build_dir"
  exit 0
fi
passed=0
for f in "${fuzzers[@]}"; do
  name=$(basename "$f")
  mkdir -p "$work/$name"
  seeds="$root/fuzz/corpus/$name"
  echo "== $name (${seconds}s)"
  args=("$work/$name")
  [ -d "$seeds" ] && args+=("$seeds")
  dict="$root/fuzz/$name.dict"
  extra=()
  [ -f "$dict" ] && extra+=("-dict=$dict")
  "$f" "${extra[@]}" -max_total_time="$seconds" -rss_limit_mb=4096 -timeout=10 -print_final_stats=1 "${args[@]}" 2>&1 | tail -n 15
  passed=$((passed + 1))
done
echo "fuzzers: $passed passed, 0 failed"
