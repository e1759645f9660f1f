#!/usr/bin/env bash
# Build benchmarks. Usage: run-benchmarks.sh BENCH_BUILD_DIR PROGRAM_BUILD_DIR
#
# Main run: a site like a real one built on a design system
# (PROGRAM_BUILD_DIR/generate_site: a few hundred declarations and about
# 6 000 classes reused on every page, the same header and footer everywhere)
# of QUILLMORA_BENCH_TEMPLATES templates (10000), timed side by side in one
# hyperfine run:
#   cp -r            copying the template directory (baseline for a full build)
#   stat walk        PROGRAM_BUILD_DIR/stat_walk: readdir over the templates and
#                    a stat of each template and of its compiled copy
#                    (baseline for a build with nothing to do)
#   full build       from an empty output directory, all cores
#   full, 1 thread   the same with QUILLMORA_THREADS=1
#   no-op build      nothing changed
#   one touched      one compiled copy set to time 0, so its template is compiled
# and the peak memory (/usr/bin/time -v) of a full, a no-op and a one-touched
# build at each size of QUILLMORA_BENCH_MEMORY_SIZES ("1000 3000 10000"), to
# show whether memory stays flat as the site grows; and at the timed size the
# time from an interrupt to the end of a run that compiles the whole site
# again over its outputs (PROGRAM_BUILD_DIR/interrupt_latency), at moments
# spread over the run, its commit included.
# Secondary run: the same timings and memory on the older random-rule project
# (PROGRAM_BUILD_DIR/generate_project: rules rarely repeated) of
# QUILLMORA_BENCH_RANDOM_TEMPLATES templates (3000).
# Then the time from an interrupt to the end of a build of one large template
# (PROGRAM_BUILD_DIR/interrupt_latency), the targets with ok/MISSED, and the
# Google Benchmark programs
# BENCH_BUILD_DIR/*_bench. Reports land in BENCH_BUILD_DIR/bench-results.
# QUILLMORA_THREADS is unset: the builds use every core.
set -euo pipefail
unset QUILLMORA_THREADS

bench_dir=${1:?bench build directory}
prog_dir=$(cd "${2:?program build directory}" && pwd)
bin=$prog_dir/quillmora
walk=$prog_dir/stat_walk
site_n=${QUILLMORA_BENCH_TEMPLATES:-10000}
memory_sizes=${QUILLMORA_BENCH_MEMORY_SIZES:-"1000 3000 10000"}
random_n=${QUILLMORA_BENCH_RANDOM_TEMPLATES:-3000}
runs=${QUILLMORA_BENCH_RUNS:-10}

for tool in "$bin" "$walk" "$prog_dir/generate_site" "$prog_dir/generate_project" "$prog_dir/interrupt_latency"; do
  [ -x "$tool" ] || { echo "missing $tool (build the tests: make build)" >&2; exit 1; }
done
command -v hyperfine >/dev/null || { echo "hyperfine is not installed" >&2; exit 1; }
[ -x /usr/bin/time ] || { echo "/usr/bin/time is not installed (Debian package time)" >&2; exit 1; }

mkdir -p "$bench_dir/bench-results"
results=$(cd "$bench_dir/bench-results" && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/quillmora-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT

# Peak resident memory of one build in the current directory, in KB.
peak_kb() {
  /usr/bin/time -v "$@" 2>&1 >/dev/null | awk -F': ' '/Maximum resident set size/ {print $2}'
}

# Facts for the summary, one "profile key value" line each.
facts=$results/facts.txt
profiles=$results/profiles.txt
: >"$facts"
: >"$profiles"
fact() { echo "$1 $2 $3" >>"$facts"; }

# measure PROFILE GENERATOR N TIMED: generates N templates, times the builds
# when TIMED is 1, and measures peak memory.
measure() {
  local profile=$1 generator=$2 n=$3 timed=$4
  local project=$work/$profile-$n
  echo "== $profile, N=$n"
  local generated
  generated=$("$prog_dir/$generator" "$project" "$n")
  cd "$project"
  "$bin"
  local touched
  touched=dist/$(cd src && find . -name '*.html' -print -quit | cut -c3-)
  # The generator's account of what it wrote, and what the program made of it.
  tee -a "$profiles" <<PROFILE
$profile N=$n
   generator: ${generated:-"(no profile printed)"}
   program:   $(python3 - <<'EOF'
import json, os
cache = json.load(open("dist/.quillmora-cache.json"))
classes = [d for kind in cache["styles"].values() for bp in kind.values() for group in bp.values() for d in group]
print(f"{len(classes)} classes, {len(set(classes))} distinct declarations in the cache; "
      f"cache file {os.path.getsize('dist/.quillmora-cache.json')} bytes, stylesheet {os.path.getsize('dist/app.css')} bytes")
EOF
)
PROFILE
  fact "$profile" "cache_bytes_$n" "$(wc -c <dist/.quillmora-cache.json)"

  if [ "$timed" = 1 ]; then
    fact "$profile" timed "$n"
    hyperfine -N --warmup 1 --runs "$runs" --style basic \
      --export-json "$results/$profile-n$n.json" --export-markdown "$results/$profile-n$n.md" \
      --prepare "rm -rf '$work/copy'" -n "cp -r" "cp -r src '$work/copy'" \
      --prepare "true" -n "stat walk" "'$walk' src dist .html" \
      --prepare "rm -rf dist" -n "full build" "'$bin'" \
      --prepare "rm -rf dist" -n "full build, 1 thread" "env QUILLMORA_THREADS=1 '$bin'" \
      --prepare "true" -n "no-op build" "'$bin'" \
      --prepare "touch -d @0 '$touched'" -n "one touched" "'$bin'"
  fi

  if [ "$timed" = 1 ] && [ "$profile" = site ]; then
    # How soon an interrupt ends a run that compiles the whole site again
    # and replaces every output, at moments over the whole run, its commit
    # included.
    echo "== Interrupt latency, whole site"
    "$prog_dir/interrupt_latency" "$bin" "$work/unused" "$project" dist | tee "$results/interrupt-site.txt"
  fi

  rm -rf dist
  fact "$profile" "full_kb_$n" "$(peak_kb "$bin")"
  fact "$profile" "noop_kb_$n" "$(peak_kb "$bin")"
  touch -d @0 "$touched"
  fact "$profile" "touched_kb_$n" "$(peak_kb "$bin")"
  cd - >/dev/null
  rm -rf "$project" "$work/copy"
}

sizes=$(printf '%s\n' $memory_sizes "$site_n" | sort -n -u)
for n in $sizes; do
  timed=0
  [ "$n" = "$site_n" ] && timed=1
  measure site generate_site "$n" "$timed"
done
measure random generate_project "$random_n" 1

# How soon an interrupt ends a build of one large template (about 30 MB).
echo "== Interrupt latency"
"$prog_dir/interrupt_latency" "$bin" "$work/interrupt" | tee "$results/interrupt.txt"
rm -rf "$work/interrupt"

summary=$results/summary.txt
python3 - "$facts" "$results" >"$summary" <<'EOF'
import collections, json, sys
facts = collections.defaultdict(dict)
for line in open(sys.argv[1]):
    profile, key, value = line.split()
    facts[profile][key] = int(value)
MiB = 1024

def line(profile, n, name, value, target, ok):
    mark = "-" if ok is None else ("ok" if ok else "MISSED")
    print(f"{profile:<6} N={n:<10} {name:<29} {value:<42} target {target:<24} {mark}")

for profile, f in facts.items():
    n = f["timed"]
    data = json.load(open(f"{sys.argv[2]}/{profile}-n{n}.json"))["results"]
    mean = {r["command"]: r["mean"] * 1000 for r in data}
    cp, walk, full, full1, noop, one = (mean[k] for k in (
        "cp -r", "stat walk", "full build", "full build, 1 thread", "no-op build", "one touched"))
    line(profile, n, "full build / cp -r", f"{full:.0f} / {cp:.0f} ms = {full / cp:.2f}x", "<= 2x", full <= 2 * cp)
    line(profile, n, "full build, 1 thread / cp -r", f"{full1:.0f} / {cp:.0f} ms = {full1 / cp:.2f}x", "-", None)
    line(profile, n, "no-op build / stat walk", f"{noop:.1f} / {walk:.1f} ms = {noop / walk:.2f}x", "<= 1.5x",
         noop <= 1.5 * walk)
    line(profile, n, "one touched - no-op build", f"{one:.1f} - {noop:.1f} = {one - noop:.1f} ms", "<= 30 ms",
         one - noop <= 30)
    sizes = sorted(int(k[len("full_kb_"):]) for k in f if k.startswith("full_kb_"))
    for m in sizes:
        line(profile, m, "peak memory, full build", f"{f[f'full_kb_{m}'] / MiB:.1f} MiB", "<= 40 MiB",
             f[f"full_kb_{m}"] <= 40 * MiB)
        line(profile, m, "peak memory, no-op build", f"{f[f'noop_kb_{m}'] / MiB:.1f} MiB", "-", None)
        line(profile, m, "peak memory, one touched", f"{f[f'touched_kb_{m}'] / MiB:.1f} MiB", "-", None)
    if len(sizes) > 1:
        # Only the cache record may grow with the site: the full build's
        # memory may grow by a few times what the cache file grows.
        lo, hi = sizes[0], sizes[-1]
        grown = f[f"full_kb_{hi}"] - f[f"full_kb_{lo}"]
        cache = (f[f"cache_bytes_{hi}"] - f[f"cache_bytes_{lo}"]) / 1024
        line(profile, f"{lo}-{hi}", "full build memory growth",
             f"{grown / MiB:.1f} MiB = {grown / cache:.1f}x cache file growth", "<= 3x cache file growth",
             grown <= 3 * cache)
EOF

largest=$(awk '/^largest:/ {print $2}' "$results/interrupt.txt")
awk -v ms="$largest" 'BEGIN {
  printf "%-6s %-12s %-29s %-42s target %-24s %s\n", "large", "N=1", "interrupt to end, largest",
         sprintf("%.0f ms", ms), "about 100 ms", (ms <= 120 ? "ok" : "MISSED") }' >>"$summary"
if [ -f "$results/interrupt-site.txt" ]; then
  # Over the whole run the figure includes what the kernel does not cut
  # short (page faults and reads of a busy disk at start-up); in the commit
  # it is the program's own undo.
  largest=$(awk '/^largest:/ {print $2}' "$results/interrupt-site.txt")
  awk -v ms="$largest" -v n="$site_n" 'BEGIN {
    printf "%-6s N=%-10s %-29s %-42s target %-24s %s\n", "site", n, "interrupt, whole rebuild", sprintf("%.0f ms", ms),
           "-", "-" }' >>"$summary"
  largest=$(awk '/^largest in the commit:/ {print $5}' "$results/interrupt-site.txt")
  awk -v ms="$largest" -v n="$site_n" 'BEGIN {
    printf "%-6s N=%-10s %-29s %-42s target %-24s %s\n", "site", n, "interrupt in the commit", sprintf("%.0f ms", ms),
           "about 100 ms", (ms <= 120 ? "ok" : "MISSED") }' >>"$summary"
fi

echo
echo "== Profiles"
cat "$profiles"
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
