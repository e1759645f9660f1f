#!/usr/bin/env bash
# Runs the checks written in JavaScript (tests/node/*.check.mjs): real parsers
# and a real browser looking at what the program produces. Each check gets the
# program's path in QUILLMORA_BIN, the build directory (with the test tools)
# in QUILLMORA_BUILD_DIR, and exits non-zero on failure.
set -uo pipefail
bin=$(cd "$(dirname "${1:?path of the built program}")" && pwd)/$(basename "$1")
root=$(cd "$(dirname "$0")/.." && pwd)
passed=0
failed=0
for check in "$root"/tests/node/*.check.mjs; do
  [ -e "$check" ] || continue
  echo "== $(basename "$check")"
  if QUILLMORA_BIN="$bin" QUILLMORA_BUILD_DIR="$(dirname "$bin")" node "$check"; then
    passed=$((passed + 1))
  else
    echo "FAILED: $(basename "$check")"
    failed=$((failed + 1))
  fi
done
echo "node checks: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
