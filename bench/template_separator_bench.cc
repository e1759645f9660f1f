// Throughput of the template scanner on realistic template text, and of the
// custom-attribute expansion of typical declaration lists.

#include <benchmark/benchmark.h>

#include <string>
#include <utility>
#include <vector>

#include "service/custom_attributes.h"
#include "service/template_separator.h"

namespace quillmora {
namespace {

// The template uses the names "sm", "md" and "lg", so the scanner resolves named breakpoints; "xl"
// is never referenced.
Breakpoints bench_breakpoints() {
  Breakpoints names;
  names["sm"] = "0-640";
  names["md"] = "641-1024";
  names["lg"] = "1025";
  names["xl"] = "1441";
  return names;
}

// About 5 KB of page markup: 48 class attributes holding rules (numeric,
// ranges, named breakpoints, selector suffixes, references), ordinary
// attributes and text, some of it non-ASCII.
std::string bench_template() {
  // The head holds ordinary markup and no rules.
  std::string html = "<!DOCTYPE html>\n<html lang=\"de\">\n<head><meta charset=\"utf-8\"><title>Startseite</title></head>\n<body>\n";
  for (int i = 0; i < 8; ++i) {
    const std::string n = std::to_string(i + 1);
    // Each of the 8 sections uses the same markup with n running from 1 to 8, so the rules repeat
    // with small numeric changes.
    html += "<section id=\"s" + n + "\" class=\"hero 0{padding:2rem 1rem;text-align:center} md{padding:4rem 2rem} " +
            "641-1024:hover{color:#333}\">\n"
            "  <h1 class='title 0{font-size:2rem;font-weight:700} lg{font-size:3rem}'>Willkommen " + n +
            " \u2013 Gr\u00fc\u00dfe aus K\u00f6ln</h1>\n"
            "  <p class=\"lead 0{color:#555;line-height:1.6} -1{margin:0}\">Lorem ipsum dolor sit amet, consectetur "
            "adipiscing elit, sed do eiusmod tempor incididunt ut labore et dolore magna aliqua. Ut enim ad minim "
            "veniam, quis nostrud exercitation ullamco laboris.</p>\n"
            "  <a href=\"/docs/getting-started?page=" + n + "\" class=\"btn 0{display:inline-block;padding:.5rem 1rem} " +
            "0:hover{background:#0af}\">Los geht\u2019s</a>\n"
            "  <ul class=\"list sm{margin:0}\">\n    <li>Item 1</li>\n    <li>Item 2</li>\n    <li>3 Punkte</li>\n  </ul>\n"
            "</section>\n";
  }
  html += "</body>\n</html>\n";
  return html;
}

void BM_Separate(benchmark::State& state) {
  const Breakpoints breakpoints = bench_breakpoints();
  const std::string html = bench_template();
  std::size_t rules = 0;
  for (auto _ : state) {
    const std::vector<std::string> segments = separate(breakpoints, html);
    // Counts rules as half the segments, which assumes each rule pairs with one text segment; only
    // the last round's count is reported.
    rules = segments.size() / 2;
    benchmark::DoNotOptimize(segments.data());
  }
  state.counters["rules"] = static_cast<double>(rules);
  state.counters["bytes"] = static_cast<double>(html.size());
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(html.size()));
}
BENCHMARK(BM_Separate);

// Plain text without rules: the run-copying path alone.
void BM_SeparateProse(benchmark::State& state) {
  std::string html;
  while (html.size() < 64 * 1024) {
    // Each line holds a digit and accented letters but no braces.
    html += "<p>The quick brown fox jumps over the lazy dog, and \u00e9t\u00e9 comes 2 times a year.</p>\n";
  }
  // Passes an empty breakpoint map, because this text has no rules that need breakpoints.
  for (auto _ : state) benchmark::DoNotOptimize(separate({}, html).data());
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(html.size()));
}
BENCHMARK(BM_SeparateProse);

// Four custom attributes, each pairing an input pattern with its output; the second and third have
// conditional parts in their output.
const std::vector<std::pair<std::string, std::string>> kTemplates = {
    {"size:{s:Number}", "width:{s}px;height:{s}px"},
    {"gap:{g:Number}{u:Word|}", "gap:{g}{u?{{u}}:{px}}"},
    {"b:{w:Number}{c:Hex|}", "border-width:{w}px;{c?{border-color:{c}}}"},
    {"shadow:{x:Any}/{y:Any}", "box-shadow:{x} {y}"},
};
// The first and fourth lists use none of the custom names, the second uses "size" and "gap", and
// the third uses "gap", "b" and "shadow".
const char* const kDeclarations[] = {
    "color:red;margin:0 auto;padding:4px 8px",
    "size:10;color:#333;gap:2em",
    "display:flex;gap:2;b:2#fff;shadow:0 1px 2px/rgba(0,0,0,.2)",
    "font-size:2rem;font-weight:700;line-height:1.6;text-align:center",
};

void BM_ApplyCustomAttributeToStyles(benchmark::State& state) {
  // With argument 0 the pointer stays null, so `templates.get()` passes nullptr and the same lists
  // are measured without any templates as a baseline.
  const CustomAttributeTemplatesPtr templates =
      state.range(0) ? parse_custom_attributes_templates(kTemplates) : CustomAttributeTemplatesPtr();
  std::size_t bytes = 0;
  // The total bytes of one round are computed once, outside the timed loop.
  for (const char* declarations : kDeclarations) bytes += std::string_view(declarations).size();
  for (auto _ : state) {
    for (const char* declarations : kDeclarations) {
      benchmark::DoNotOptimize(apply_custom_attribute_to_styles(templates.get(), declarations).size());
    }
  }
  // Each iteration counts four items, one for each declaration list.
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(std::size(kDeclarations)));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(bytes));
}
// ArgName labels the two runs "templates:0" and "templates:1".
BENCHMARK(BM_ApplyCustomAttributeToStyles)->Arg(0)->Arg(1)->ArgName("templates");

}  // namespace
}  // namespace quillmora
