#!/usr/bin/env bash
# Creates a small example project in build/demo, compiles it, and shows what
# the program wrote and where.
set -euo pipefail
bin=$(cd "$(dirname "${1:?path of the built program}")" && pwd)/$(basename "$1")
root=$(cd "$(dirname "$0")/.." && pwd)
demo="$root/build/demo"
rm -rf "$demo"
mkdir -p "$demo/src/pages"
cd "$demo"

cat > quillmora.json <<'JSON'
{
  "in_directory": "src",
  "out_directory": "dist",
  "css_directory": "dist/css",
  "js_directory": "dist/js",
  "css_file": "dist/app.css",
  "extensions": [".html"],
  "css_include": "<link rel=\"stylesheet\" href=\"/css/QUILLMORA_ID.css?v=QUILLMORA_TIME\">",
  "js_include": "<script src=\"/js/QUILLMORA_ID.js\" defer></script>",
  "breakpoints": {"md": "641-1024", "lg": "1025"},
  "attributes": {"size:{s:Number}": "width:{s}px;height:{s}px"}
}
JSON

cat > src/index.html <<'HTML'
<!doctype html>
<html>
<head>
  <link rel="stylesheet" href="/app.css">
  QUILLMORA_CSS_INCLUDE
</head>
<body>
  <h1 class="0{text-align:center;color:red} 641{color:green} lg{color:blue}">Hello</h1>
  <a class="0{color:black} 0:hover{color:red;text-decoration:underline}" href="#">A link</a>
  <div class="md{size:40;background:#eee} -1{border:1px solid}">A box</div>
  <style mora>
    /* styles for this page only */
    .note { font-style : italic ; }
  </style>
  <script mora>
    // runs on this page only
    document.querySelector('h1').title = 'compiled by quillmora'
  </script>
  QUILLMORA_JS_INCLUDE
</body>
</html>
HTML

cat > src/pages/about.html <<'HTML'
<p class="0{margin:0 auto;max-width:40em} 641{color:green}">About us</p>
HTML

run() { echo; echo "\$ quillmora $*"; "$bin" "$@"; }
run --version
run --log path
echo
echo "Compiled templates:   $demo/dist/index.html, $demo/dist/pages/about.html"
echo "Global stylesheet:    $demo/dist/app.css"
echo "Per-template files:   $(ls "$demo"/dist/css/* "$demo"/dist/js/* 2>/dev/null | tr '\n' ' ')"
echo "Class cache:          $demo/dist/.quillmora-cache.json"
echo
echo "--- dist/index.html"
cat dist/index.html
echo
echo "--- dist/app.css"
cat dist/app.css
echo
echo
echo "A second run compiles nothing:"
run --log
echo "(nothing printed: every compiled copy is up to date)"
