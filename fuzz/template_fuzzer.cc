// Fuzzes the compilation of one template (scanner, rules, class ids, marked
// blocks, blank-line clean-up) with named breakpoints and custom attributes:
// no crash, every class filed in the cache can stand alone in the stylesheet
// (declaration and selector suffix self-contained), the template's ids are
// distinct and all filed, and no empty line or line ending in a space is left.
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <unordered_set>

#include "error.h"
#include "io/file.h"
#include "model/class_registry.h"
#include "model/rule.h"
#include "service/breakpoint.h"
#include "model/template.h"
#include "service/custom_attributes.h"
#include "text/utf8.h"

namespace {

using namespace quillmora;

void require(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "invariant broken: %s\n", what);
    std::abort();
  }
}

const Config& fuzz_config() {
  static const Config config = [] {
    char tmpl[] = "/tmp/quillmora-template-fuzz-XXXXXX";
    require(::mkdtemp(tmpl) != nullptr, "temporary directory");
    const std::string dir = tmpl;
    Config c;
    c.in_directory = dir;
    c.out_directory = dir;
    c.css_directory = dir;
    c.js_directory = dir;
    c.css_file = dir + "/all.css";
    c.css_include = "<link href=\"QUILLMORA_ID.css?QUILLMORA_TIME\">";
    c.js_include = "<script src=\"QUILLMORA_ID.js\"></script>";
    c.breakpoints["md"] = "641-1024";
    c.breakpoints["lg"] = "01025-";
    c.replace = {{"BTN", "0{color:red}"}};
    c.attributes = parse_custom_attributes_templates({
        {"size:{s:Number}", "width:{s}px;height:{s}px"},
        {"gap:{g:Number}{u:Word|}", "gap:{g}{u?{{u}}:{px}}"},
        {"shadow:{x:Any}/{y:Any}", "box-shadow:{x} {y}"},
    });
    return c;
  }();
  return config;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  if (!text::is_valid_utf8(input)) return 0;
  const Config& config = fuzz_config();
  io::commit(io::write_temp(config.in_directory + "/t.html", input), config.in_directory + "/t.html");

  const std::string time = "1700000000";
  const CompileContext context{config, time};
  ClassRegistry registry;
  Template tpl(config, "t.html");
  compile_rules(tpl, context, nullptr);
  assign_classes(tpl, registry);
  finish(tpl, context);

  std::unordered_set<ClassId> filed;
  for (const auto& [query, breakpoints] : registry.cache.styles) {
    for (const auto& [breakpoint, suffixes] : breakpoints) {
      require(canonical_breakpoint(breakpoint) == breakpoint, "breakpoint keys are canonical");
      for (const auto& [suffix, declarations] : suffixes) {
        require(declarations.empty() || is_self_contained_suffix(suffix), "filed suffixes are self-contained");
        for (const auto& [declaration, id] : declarations) {
          require(is_self_contained_declaration(declaration), "filed declarations are self-contained");
          require(filed.insert(id).second, "one id per combination");
        }
      }
    }
  }
  std::unordered_set<ClassId> seen;
  for (const ClassId id : tpl.classes_ids) {
    require(seen.insert(id).second, "a template lists each id once");
    require(filed.count(id) == 1, "a template's ids are filed");
  }
  std::string lower = tpl.html;
  for (char& c : lower) c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  // Text shown as written keeps its blank lines.
  if (lower.find("<pre") == std::string::npos && lower.find("<textarea") == std::string::npos) {
    require(tpl.html.find("\n\n") == std::string::npos, "no empty line is left");
    require(tpl.html.find(" \n") == std::string::npos, "no line ends in a space");
  }
  return 0;
}
