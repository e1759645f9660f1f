// Throughput of the two minifiers on the kind of code that marked style and
// script blocks of templates hold: a few KB of hand-written CSS and JS.
#include <benchmark/benchmark.h>

#include <string>

#include "service/code_minifier.h"

namespace {

// The block packs the cases a CSS minifier has to handle into every copy: a comment, spaces around
// combinators and commas, calc() and var() expressions, a string with an escape, quoted attribute
// selectors, a media query and a font shorthand.
constexpr const char* kCssBlock = R"css(
/* Card component */
.card {
  position: relative;
  display: flex;
  flex-direction: column;
  min-width: 0;
  word-wrap: break-word;
  background-color: #fff;
  border: 1px solid rgba(0, 0, 0, .125);
  border-radius: .25rem;
}
.card > hr { margin-right: 0; margin-left: 0; }
.card .card-title:hover , .card a :focus {
  color: var(--accent, #0d6efd);
  text-decoration: underline;
}
.grid {
  display: grid;
  grid-template-columns: repeat(auto-fill, minmax(12rem, 1fr));
  gap: calc(1rem + 2px);
  width: calc(100% - 2 * var(--gutter));
}
a[href^="http"]:not([href*="example.com"])::after {
  content: " \2197";
}
@media screen and (max-width: 600px) {
  .card { border-radius: 0; }
  .grid { grid-template-columns: 1fr; }
}
.btn-primary {
  --bs-btn-color: #fff;
  --bs-btn-bg: #0d6efd;
  font: 500 1rem/1.5 "Helvetica Neue", Arial, sans-serif;
  transition: color .15s ease-in-out, background-color .15s ease-in-out;
}
)css";

// The block has line and block comments, strings in single, double and backtick quotes, a regex
// literal and statements that end without semicolons.
constexpr const char* kJsBlock = R"js(
// Toggle the navigation menu and remember the choice
const menu = document.querySelector('.menu')
const toggle = document.getElementById("menu-toggle")
let open = localStorage.getItem('menu') === 'open'

function render () {
  menu.classList.toggle('is-open', open)
  toggle.setAttribute('aria-expanded', String(open))
}

toggle.addEventListener('click', (event) => {
  event.preventDefault()
  open = !open
  localStorage.setItem('menu', open ? 'open' : 'closed')
  render()
})

/* Format prices like "1 234,50 EUR" */
function formatPrice (value, currency = 'EUR') {
  const [whole, cents] = value.toFixed(2).split('.')
  const grouped = whole.replace(/\B(?=(\d{3})+(?!\d))/g, ' ')
  return `${grouped},${cents} ${currency}`
}

for (let i = 0; i < items.length; i++) {
  const item = items[i]
  if (item.price > 0 && item.visible) {
    item.label = formatPrice(item.price / 100)
  }
}
render()
)js";

// Appends whole copies of `block` until the text reaches `min_size`, so it can overshoot by less
// than one block; a `min_size` of 0 gives an empty string.
std::string repeated(const char* block, std::size_t min_size) {
  std::string text;
  while (text.size() < min_size) text += block;
  return text;
}

void BM_MinifyCss(benchmark::State& state) {
  const std::string css = repeated(kCssBlock, static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(quillmora::minify_css(css));
  // Bytes are counted from the text actually built, not from the argument, so the throughput
  // matches the minified input.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * css.size()));
}
// The sizes are 4 KB and 64 KB (4 << 10 is 4096), the same for both minifiers.
BENCHMARK(BM_MinifyCss)->Arg(4 << 10)->Arg(64 << 10);

void BM_MinifyJavascript(benchmark::State& state) {
  const std::string js = repeated(kJsBlock, static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(quillmora::minify_javascript(js));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * js.size()));
}
BENCHMARK(BM_MinifyJavascript)->Arg(4 << 10)->Arg(64 << 10);

}  // namespace
