#!/usr/bin/env bash
# Build benchmarks. Usage: run-benchmarks.sh BENCH_BUILD_DIR PROGRAM_BUILD_DIR
#
# For each project size N (QUILLMORA_BENCH_SIZES, default "1000 10000") it
# generates a synthetic project (PROGRAM_BUILD_DIR/generate_project) and times
# side by side in one hyperfine run:
#   cp -r       copying the template directory (baseline for a full build)
#   stat walk   PROGRAM_BUILD_DIR/stat_walk: readdir over the templates and a
#               stat of each template and of its compiled copy (baseline for
#               a build with nothing to do)
#   full build  from an empty output directory
#   no-op build nothing changed
#   one touched one compiled copy set to time 0, so its template is compiled
# then the peak memory of the three builds (/usr/bin/time -v, or getrusage
# through python3), checks the targets, and finally runs the Google Benchmark
# programs BENCH_BUILD_DIR/*_bench. Reports land in BENCH_BUILD_DIR/bench-results.
set -euo pipefail

bench_dir=${1:?bench build directory}
prog_dir=$(cd "${2:?program build directory}" && pwd)
bin=$prog_dir/quillmora
gen=$prog_dir/generate_project
walk=$prog_dir/stat_walk
sizes=${QUILLMORA_BENCH_SIZES:-"1000 10000"}
runs=${QUILLMORA_BENCH_RUNS:-10}

for tool in "$bin" "$gen" "$walk"; do
  [ -x "$tool" ] || { echo "missing $tool (build the tests: make build)" >&2; exit 1; }
done
command -v hyperfine >/dev/null || { echo "hyperfine is not installed" >&2; exit 1; }

mkdir -p "$bench_dir/bench-results"
results=$(cd "$bench_dir/bench-results" && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/quillmora-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT

# Peak resident memory of one command in KB.
peak_kb() {
  if [ -x /usr/bin/time ]; then
    /usr/bin/time -v "$@" 2>&1 >/dev/null | awk -F': ' '/Maximum resident set size/ {print $2}'
  else
    python3 -c 'import resource, subprocess, sys
subprocess.run(sys.argv[1:], stdout=subprocess.DEVNULL, check=True)
print(resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss)' "$@"
  fi
}

summary=$results/summary.txt
: >"$summary"
for n in $sizes; do
  project=$work/p$n
  echo "== N=$n: generating the project"
  "$gen" "$project" "$n"
  cd "$project"
  echo "   templates: $(du -sh src | cut -f1)"
  "$bin"
  touched=dist/$(cd src && find . -name '*.html' -print -quit | cut -c3-)
  echo "   cache file: $(wc -c <dist/.quillmora-cache.json) bytes, stylesheet: $(wc -c <dist/app.css) bytes"

  hyperfine -N --warmup 1 --runs "$runs" --style basic \
    --export-json "$results/n$n.json" --export-markdown "$results/n$n.md" \
    --prepare "rm -rf '$work/copy'" -n "cp -r (N=$n)" "cp -r src '$work/copy'" \
    --prepare "true" -n "stat walk (N=$n)" "'$walk' src dist .html" \
    --prepare "rm -rf dist" -n "full build (N=$n)" "'$bin'" \
    --prepare "true" -n "no-op build (N=$n)" "'$bin'" \
    --prepare "touch -d @0 '$touched'" -n "one touched (N=$n)" "'$bin'"

  rm -rf dist
  full_kb=$(peak_kb "$bin")
  noop_kb=$(peak_kb "$bin")
  touch -d @0 "$touched"
  touched_kb=$(peak_kb "$bin")

  python3 - "$results/n$n.json" "$n" "$full_kb" "$noop_kb" "$touched_kb" >>"$summary" <<'EOF'
import json, sys
data = json.load(open(sys.argv[1]))["results"]
n = int(sys.argv[2])
full_kb, noop_kb, touched_kb = (int(x) for x in sys.argv[3:6])
mean = {r["command"].split(" (N=")[0]: r["mean"] * 1000 for r in data}
cp, walk, full, noop, one = (mean[k] for k in ("cp -r", "stat walk", "full build", "no-op build", "one touched"))
def line(name, value, target, ok):
    print(f"N={n:<6} {name:<34} {value:<24} target {target:<18} {'ok' if ok else 'MISSED'}")
line("full build / cp -r", f"{full:.1f} / {cp:.1f} ms = {full / cp:.2f}x", "<= 3x", full <= 3 * cp)
line("no-op build / stat walk", f"{noop:.1f} / {walk:.1f} ms = {noop / walk:.2f}x", "<= 2x", noop <= 2 * walk)
line("one touched - no-op build", f"{one:.1f} - {noop:.1f} = {one - noop:.1f} ms", "<= 60 ms", one - noop <= 60)
for name, kb in (("peak memory, full build", full_kb), ("peak memory, no-op build", noop_kb),
                 ("peak memory, one touched", touched_kb)):
    line(name, f"{kb / 1024:.1f} MB", "< 80 MB" if n >= 10000 else "-", n < 10000 or kb < 80 * 1024)
EOF
  cd - >/dev/null
  rm -rf "$project" "$work/copy"
done

echo
echo "== Targets"
cat "$summary"

found=0
for program in "$bench_dir"/*_bench; do
  [ -x "$program" ] || continue
  found=1
  echo
  echo "== $(basename "$program")"
  "$program" --benchmark_out="$results/$(basename "$program").json" --benchmark_out_format=json
done
[ "$found" -eq 1 ] || echo "(no Google Benchmark programs in $bench_dir)"
echo
echo "Reports: $results"
