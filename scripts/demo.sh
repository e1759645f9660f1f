#!/usr/bin/env bash
# Creates a small example project in build/demo and compiles it.
set -euo pipefail
bin=$(cd "$(dirname "${1:?path of the built program}")" && pwd)/$(basename "$1")
root=$(cd "$(dirname "$0")/.." && pwd)
demo="$root/build/demo"
rm -rf "$demo"
mkdir -p "$demo"
cd "$demo"
echo "\$ quillmora --version"
"$bin" --version
