#!/usr/bin/env bash
# Differential check of the program against the baseline program built from
# commit 63cf925 (the last one before the parallel build pipeline).
#
#   differential-check.sh NEW_PROGRAM TOOLS_DIR [N]
#
# Builds the baseline once (CMake, Ninja, Release, only the program; kept in
# build-baseline/<commit>/ so later runs skip the build). Then, on a project of
# N templates (300) from each generator of TOOLS_DIR (generate_site: one
# design system reused on every page; generate_project: random rules), it runs
# the same steps with the baseline and with NEW_PROGRAM under
# QUILLMORA_THREADS=1, 3 and the number of cores, each in its own copy of the
# project:
#   full build   nothing compiled yet
#   no-op        nothing changed
#   touched      one compiled copy set to time 0
#   edited       a rule changed and a rule added in one template (its copy set
#                to time 0), a template added in a new folder, one deleted
# and after every step compares each copy with the baseline's: the file lists
# and contents of the whole project (compiled copies, stylesheet, cache file,
# per-template css and js files; not modification times; `.quillmora-lock` and
# the copy ledger `.quillmora-copies` are ignored), the exit status and the
# `--log path` output. Times are set back to 0 rather than relying on
# sub-second edits, so that the baseline's whole-second time test and a
# full-precision one agree on what changed.
# generate_project's configuration puts QUILLMORA_TIME (the build's clock) in
# the inclusion markup; the check takes it out, since two runs never share it.
#
# Exits 1 with a summary of every difference, 0 when all outputs agree.
set -euo pipefail

new_bin=$(realpath "${1:?new program}")
tools=$(realpath "${2:?directory of generate_site and generate_project}")
n=${3:-300}
commit=63cf925
root=$(cd "$(dirname "$0")/.." && pwd)

for tool in "$new_bin" "$tools/generate_site" "$tools/generate_project"; do
  [ -x "$tool" ] || { echo "differential: missing $tool (make build)" >&2; exit 2; }
done

# ---------------------------------------------------------------- baseline
full_commit=$(git -C "$root" rev-parse --verify --quiet "$commit^{commit}") || {
  echo "differential: commit $commit is not in this clone (fetch the whole history)" >&2
  exit 2
}
base_bin=$root/build-baseline/$full_commit/quillmora
if [ ! -x "$base_bin" ]; then
  echo "differential: building the baseline program of $commit (once)"
  staging=$(mktemp -d "${TMPDIR:-/tmp}/quillmora-baseline.XXXXXX")
  mkdir "$staging/src"
  git -C "$root" archive "$full_commit" | tar -x -C "$staging/src"
  if ! { cmake -S "$staging/src" -B "$staging/build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUILLMORA_TESTS=OFF &&
         cmake --build "$staging/build" --target quillmora -j "$(nproc)"; } >"$staging/log" 2>&1; then
    tail -n 30 "$staging/log" >&2
    echo "differential: the baseline program did not build" >&2
    rm -rf "$staging"
    exit 2
  fi
  mkdir -p "$(dirname "$base_bin")"
  cp "$staging/build/quillmora" "$base_bin.tmp.$$"
  mv "$base_bin.tmp.$$" "$base_bin"
  rm -rf "$staging"
fi

# ------------------------------------------------------------------ checks
work=$(mktemp -d "${TMPDIR:-/tmp}/quillmora-differential.XXXXXX")
trap 'rm -rf "$work"' EXIT
threads=$(printf '%s\n' 1 3 "$(nproc)" | sort -n -u)
started=$SECONDS
compared=0
differing=0

# build DIR PROGRAM [THREADS]: one run in DIR; its status and output land
# beside DIR (outside the compared tree).
build() {
  local dir=$1 program=$2 status=0
  if [ $# -gt 2 ]; then
    (cd "$dir" && QUILLMORA_THREADS=$3 "$program" --log path >"$dir.out" 2>"$dir.err") || status=$?
  else
    (cd "$dir" && env -u QUILLMORA_THREADS "$program" --log path >"$dir.out" 2>"$dir.err") || status=$?
  fi
  echo "$status" >>"$dir.out"
}

# compare LABEL BASE_DIR NEW_DIR: prints the differences, returns 1 if any.
compare() {
  python3 - "$@" <<'EOF'
import os, stat, sys
label, base, new = sys.argv[1:4]
IGNORED = {".quillmora-lock", ".quillmora-copies"}

def listing(top):
    entries = {}
    for dirpath, dirnames, filenames in os.walk(top):
        for name in dirnames + filenames:
            if name in IGNORED:
                continue
            path = os.path.join(dirpath, name)
            mode = os.lstat(path).st_mode
            kind = "link" if stat.S_ISLNK(mode) else "directory" if stat.S_ISDIR(mode) else \
                   "file" if stat.S_ISREG(mode) else "other"
            entries[os.path.relpath(path, top)] = kind
    return entries

def read(path):
    with open(path, "rb") as f:
        return f.read()

def snippet(data, at):
    return repr(data[max(0, at - 30):at + 50])[1:]

problems = []
a, b = listing(base), listing(new)
for path in sorted(a.keys() - b.keys()):
    problems.append(f"only in baseline: {path} ({a[path]})")
for path in sorted(b.keys() - a.keys()):
    problems.append(f"only in new:      {path} ({b[path]})")
for path in sorted(a.keys() & b.keys()):
    pa, pb = os.path.join(base, path), os.path.join(new, path)
    if a[path] != b[path]:
        problems.append(f"kind differs:     {path}: baseline {a[path]}, new {b[path]}")
    elif a[path] == "link" and os.readlink(pa) != os.readlink(pb):
        problems.append(f"link differs:     {path}")
    elif a[path] == "file":
        da, db = read(pa), read(pb)
        if da != db:
            at = next((i for i, (x, y) in enumerate(zip(da, db)) if x != y), min(len(da), len(db)))
            problems.append(f"content differs:  {path} ({len(da)} / {len(db)} bytes), first at byte {at}:\n"
                            f"        baseline {snippet(da, at)}\n        new      {snippet(db, at)}")
for suffix, what in ((".out", "--log output and exit status"), (".err", "standard error")):
    if read(base + suffix) != read(new + suffix):
        problems.append(f"{what} differs:\n        baseline {read(base + suffix)[:300]!r}\n"
                        f"        new      {read(new + suffix)[:300]!r}")
if problems:
    print(f"DIFFERENT {label}: {len(problems)} difference(s) from the baseline")
    for p in problems[:12]:
        print("    " + p)
    if len(problems) > 12:
        print(f"    ... and {len(problems) - 12} more")
    sys.exit(1)
EOF
}

# check GENERATOR: every step on a fresh project, baseline against each
# thread count.
check() {
  local generator=$1
  local dir=$work/$generator
  mkdir -p "$dir"
  "$tools/$generator" "$dir/origin" "$n" >/dev/null
  sed -i 's/?v=QUILLMORA_TIME//' "$dir/origin/quillmora.json"
  local copies=(base) t
  for t in $threads; do copies+=("t$t"); done
  for copy in "${copies[@]}"; do cp -a "$dir/origin" "$dir/$copy"; done

  local templates touched edited added_from deleted
  templates=$(cd "$dir/origin/src" && find . -name '*.html' | cut -c3- | sort)
  touched=$(head -n 1 <<<"$templates")
  added_from=$(sed -n 2p <<<"$templates")
  edited=$(cd "$dir/origin/src" && { grep -l '1025{' $(sed 1d <<<"$templates") || true; } | sed -n 1p)
  edited=${edited:-$added_from}
  deleted=$(tail -n 1 <<<"$templates")

  local step
  for step in "full build" "no-op" "touched" "edited"; do
    for copy in "${copies[@]}"; do
      local d=$dir/$copy
      case $step in
        touched) touch -d @0 "$d/dist/$touched" ;;
        edited)
          sed -i -e '0,/1025{/s//1280{/' \
                 -e 's#<body>#<body>\n<p class="0{color:\#010203} 641:hover{margin:7px;padding:3px}">edited</p>#' \
                 "$d/src/$edited"
          touch -d @0 "$d/dist/$edited"
          mkdir -p "$d/src/added"
          sed 's#<body>#<body>\n<i class="0:focus{outline:3px dotted \#abcdef}"></i>#' \
            "$d/src/$added_from" >"$d/src/added/page.html"
          rm "$d/src/$deleted"
          ;;
      esac
      if [ "$copy" = base ]; then build "$d" "$base_bin"; else build "$d" "$new_bin" "${copy#t}"; fi
    done
    if [ "$(tail -n 1 "$dir/base.out")" != 0 ]; then
      echo "differential: the baseline program failed on $generator, $step:" >&2
      cat "$dir/base.err" >&2
      exit 2
    fi
    for t in $threads; do
      compared=$((compared + 1))
      compare "$generator N=$n, QUILLMORA_THREADS=$t, $step" "$dir/base" "$dir/t$t" ||
        differing=$((differing + 1))
    done
  done
  rm -rf "$dir"
}

check generate_site
check generate_project

echo "differential: $compared comparisons of $(basename "$new_bin") with the baseline ($commit) at N=$n," \
  "threads $(echo $threads), $((SECONDS - started)) s: $((compared - differing)) identical, $differing different"
[ "$differing" -eq 0 ]
