// Compilation of one template in memory (read, replacements, rules and class
// ids, marked blocks, clean-up) on realistic page markup, and the parts that
// walk whole texts: the rebuild of marked style code and the blank-line
// clean-up.

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdio>
#include <string>

#include "io/file.h"
#include "model/class_registry.h"
#include "model/dedicated.h"
#include "model/template.h"
#include "service/custom_attributes.h"

namespace quillmora {
namespace {

// The whole file at once: written beside `path`, then moved onto it.
void write_whole(const std::string& path, std::string_view data) {
  quillmora::io::commit(quillmora::io::write_temp(path, data), path);
}

// About 6 KB: 40 class attributes holding rules (numeric, ranges, named
// breakpoints, suffixes, container queries, references, strings and urls),
// text, a marked style block and a marked script block.
std::string page(int variant) {
  std::string html = "<!DOCTYPE html>\n<html>\n<head>QUILLMORA_CSS_INCLUDE</head>\n<body>\n";
  for (int i = 0; i < 8; ++i) {
    const std::string n = std::to_string(variant * 8 + i);
    html += "<section class=\"card 0{padding:1rem;color:#" + n + "} md{padding:2rem} 641-1024:hover{color:red}\">\n"
            "  <h2 class='0{font-size:1.5rem;font-weight:700} lg@{font-size:" + n + "px}'>Title " + n + "</h2>  \n\n"
            "  <p class=\"0{line-height:1.6;content:'A;B'} -1{margin:0}\">Lorem ipsum dolor sit amet, consectetur "
            "adipiscing elit, sed do eiusmod tempor incididunt ut labore et dolore magna aliqua.</p>\n"
            "  <a class=\"0{background:url(/img/Hero" + n + ".png) no-repeat} 0:hover>span{size:" + n + "}\">Go</a>\n"
            "  <i class=\"0>a:focus{outline:0}\"></i>\n"
            "</section>\n";
  }
  html += "<style mora>\n  .hero { color : red ; content : \"{\" }\n  @media (max-width: 600px) { .hero { size: 4 } }\n"
          "  /* notes */\n</style>\n<script mora>\n  const x = 1 ;\n  f( x )\n</script>\n</body>\n</html>\n";
  return html;
}

Config bench_config(const std::string& dir) {
  Config c;
  c.in_directory = dir;
  c.out_directory = dir;
  c.css_directory = dir;
  c.js_directory = dir;
  c.css_file = dir + "/all.css";
  c.css_include = "<link href=\"/css/QUILLMORA_ID.css?v=QUILLMORA_TIME\">";
  c.js_include = "<script src=\"/js/QUILLMORA_ID.js\"></script>";
  c.breakpoints["md"] = "641-1024";
  c.breakpoints["lg"] = "1025";
  c.attributes = parse_custom_attributes_templates({{"size:{s:Number}", "width:{s}px;height:{s}px"}});
  return c;
}

void BM_CompileTemplate(benchmark::State& state) {
  char tmpl[] = "/tmp/quillmora-bench-XXXXXX";
  if (::mkdtemp(tmpl) == nullptr) {
    state.SkipWithError("mkdtemp failed");
    return;
  }
  const std::string dir = tmpl;
  const int variants = 16;
  std::size_t bytes = 0;
  for (int v = 0; v < variants; ++v) {
    const std::string text = page(v);
    bytes += text.size();
    write_whole(dir + "/p" + std::to_string(v) + ".html", text);
  }
  const Config config = bench_config(dir);
  const std::string time = "1700000000";
  const CompileContext context{config, time};
  ClassRegistry registry;
  RuleMemo shared_memo;
  WorkerRuleMemo memo(shared_memo);
  int v = 0;
  for (auto _ : state) {
    // The cache and the rule memo fill during the first round and are shared
    // afterwards, as in a build whose templates use the same classes.
    Template t(config, "p" + std::to_string(v) + ".html");
    compile_rules(t, context, &memo);
    assign_classes(t, registry);
    finish(t, context);
    benchmark::DoNotOptimize(t.html.data());
    v = (v + 1) % variants;
  }
  state.counters["bytes_per_template"] = static_cast<double>(bytes) / variants;
  state.counters["classes"] = static_cast<double>(registry.cache.last_id);
  state.SetItemsProcessed(state.iterations());
  for (int k = 0; k < variants; ++k) std::remove((dir + "/p" + std::to_string(k) + ".html").c_str());
  ::rmdir(dir.c_str());
}
BENCHMARK(BM_CompileTemplate);

void BM_RebuildStyleCode(benchmark::State& state) {
  std::string css;
  for (int i = 0; css.size() < 64 * 1024; ++i) {
    const std::string n = std::to_string(i);
    css += ".c" + n + "{color:#" + n + ";margin:0 auto;content:\"" + n + ";}\"}@media(max-width:" + n +
           "px){.d" + n + "{padding:" + n + "px;background:url(data:image/png;base64,AA" + n + ")}.e{}}";
  }
  for (auto _ : state) benchmark::DoNotOptimize(apply_custom_attributes(nullptr, css).data());
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(css.size()));
}
BENCHMARK(BM_RebuildStyleCode);

void BM_OptimizeHtml(benchmark::State& state) {
  std::string html;
  while (html.size() < 64 * 1024) {
    html += "<div>\n  <p>Some text  \t\n\n\n</p>\t \n<pre>kept  \n\n</pre>\n</div>  \n";
  }
  for (auto _ : state) benchmark::DoNotOptimize(optimize_html(html).data());
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(html.size()));
}
BENCHMARK(BM_OptimizeHtml);

}  // namespace
}  // namespace quillmora
