// Writes a synthetic project for the build benchmarks:
//
//   generate_project DIR N [SEED]
//
// DIR/quillmora.json and N templates under DIR/src (100 per directory), each
// 4 to 8 KB of page-like HTML with 30 to 60 class attributes holding rules
// drawn from a pool of a few thousand distinct classes (common ones more
// often), and marked style and script blocks in some of them. The same
// arguments always give the same project.

#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "io/file.h"

namespace {

// The whole file at once: written beside `path`, then moved onto it.
void write_whole(const std::string& path, std::string_view data) {
  quillmora::io::commit(quillmora::io::write_temp(path, data), path);
}

const char* const kProperties[] = {
    "color", "background-color", "margin", "margin-top", "margin-bottom", "padding", "padding-left",
    "padding-right", "font-size", "font-weight", "line-height", "display", "width", "max-width", "height",
    "border-radius", "gap", "text-align", "opacity", "z-index", "flex-direction", "justify-content",
    "align-items", "grid-template-columns", "letter-spacing", "border", "box-shadow", "top", "left", "order",
};
// Repeated entries weight the draw, since pick is uniform over the array: "0" comes up 3 times in
// 10 and "641" 2 times in 10. "md" is the name defined under breakpoints in the configuration that
// main writes.
const char* const kBreakpoints[] = {"0", "0", "0", "641", "641", "1025", "641-1024", "0-640", "1440", "md"};
// Four of the ten entries are empty, so about 40% of rules carry no suffix.
const char* const kSuffixes[] = {"", "", "", "", ":hover", ":focus", ">a", ":first-child", "@", "::before"};
// One of these plain names opens every class attribute in make_template, before its rules.
const char* const kPlain[] = {"card", "btn", "nav-item", "hero", "row", "col", "title", "muted", "list", "icon"};
const char* const kWords[] = {"lorem", "ipsum", "dolor", "sit", "amet", "consectetur", "adipiscing", "elit",
                              "sed", "do", "eiusmod", "tempor", "incididunt", "ut", "labore", "et",
                              "dolore", "magna", "aliqua", "enim", "minim", "veniam", "quis", "nostrud"};
const char* const kTags[] = {"div", "section", "p", "span", "a", "li", "h2", "button", "article", "header"};

// Concatenation by appending (g++ 12 warns falsely on "literal" + temporary).
template <class... Parts>
std::string cat(const Parts&... parts) {
  // Each part is appended in argument order by the fold expression. Every part must convert to
  // std::string_view, so numbers go through std::to_string first.
  std::string out;
  (out.append(std::string_view(parts)), ...);
  return out;
}

// N is deduced from the array type, so every element can be drawn; the result is a reference into
// the static array.
template <class T, std::size_t N>
const T& pick(std::mt19937& rng, const T (&items)[N]) {
  // uniform_int_distribution includes both bounds, hence N - 1 as the upper one.
  return items[std::uniform_int_distribution<std::size_t>(0, N - 1)(rng)];
}

// Both ends are included: between(rng, 1, 2) gives 1 or 2.
int between(std::mt19937& rng, int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); }

// The value depends only on `property` and `variant`; rng is taken but not drawn from, so calling
// this consumes no random numbers.
std::string value_for(std::mt19937& rng, std::string_view property, int variant) {
  if (property == "color" || property == "background-color") {
    char buf[16];
    // Example: variant 5 gives 185, printed as three hex digits, "#0b9". With variant at most 40
    // the product stays below 4096, so the modulo never wraps.
    std::snprintf(buf, sizeof buf, "#%03x", variant * 37 % 4096);
    return buf;
  }
  if (property == "display") {
    const char* const v[] = {"flex", "grid", "block", "none", "inline-block"};
    return v[variant % 5];
  }
  // Example: variant 23 gives ".3".
  if (property == "opacity") return cat(".", std::to_string(variant % 10));
  if (property == "z-index" || property == "order") return std::to_string(variant % 20);
  (void)rng;
  // Every property not matched above gets a pixel length. Example: variant 17 gives "17px".
  return cat(std::to_string(variant % 64), "px");
}

// The pool of rules: each one or two declarations under a breakpoint and a
// suffix. About 3000 distinct declarations across breakpoints and suffixes.
std::vector<std::string> make_rule_pool(std::mt19937& rng) {
  std::vector<std::string> pool;
  // Duplicates are kept, so an identical rule can sit at several indexes. Example of one entry:
  // breakpoint "641", suffix ":hover" and one margin declaration with variant 12 give
  // "641:hover{margin:12px}".
  for (int i = 0; i < 2400; ++i) {
    std::string rule = pick(rng, kBreakpoints);
    rule += pick(rng, kSuffixes);
    rule += '{';
    const int declarations = between(rng, 1, 2);
    for (int d = 0; d < declarations; ++d) {
      // Semicolons go only between declarations, never after the last one.
      if (d != 0) rule += ';';
      const std::string property = pick(rng, kProperties);
      rule += cat(property, ":", value_for(rng, property, between(rng, 0, 40)));
    }
    rule += '}';
    pool.push_back(std::move(rule));
  }
  return pool;
}

std::string sentence(std::mt19937& rng, int words) {
  std::string s;
  for (int i = 0; i < words; ++i) {
    if (i != 0) s += ' ';
    s += pick(rng, kWords);
  }
  return s;
}

std::string make_template(std::mt19937& rng, const std::vector<std::string>& pool, int index) {
  // Common rules come up far more often than rare ones.
  std::geometric_distribution<std::size_t> rank(0.004);
  // The geometric rank starts at 0, and each next index is slightly less likely; the mean rank is
  // about 249. `% pool.size()` folds the rare draws past the last index back into the pool.
  const auto rule = [&] { return pool[rank(rng) % pool.size()]; };
  // Byte size aimed for. The filler loop below stops once the page is within 200 bytes of it,
  // before the script block and closing tags are added.
  const int target = between(rng, 4096, 8192);
  const int attributes = between(rng, 30, 60);

  const std::string number = std::to_string(index);
  // QUILLMORA_CSS_INCLUDE and QUILLMORA_JS_INCLUDE are written literally. The configuration main
  // writes defines css_include and js_include for them.
  std::string html = cat("<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n  <meta charset=\"utf-8\">\n  <title>Page ",
                         number, "</title>\n  QUILLMORA_CSS_INCLUDE\n</head>\n<body>\n");
  // Indexes 0, 4, 8 … get a marked style block, and its selectors carry the page index.
  if (index % 4 == 0) {
    html += cat("<style mora>\n  .page-", number, " { margin: 0 auto; color: #333; }\n  @media (max-width: 600px) { .page-",
                number, " h2 { font-size: 18px; } }\n</style>\n");
  }
  for (int a = 0; a < attributes; ++a) {
    const std::string tag = pick(rng, kTags);
    html += cat("  <", tag, " class=\"", pick(rng, kPlain));
    // One draw in three gives two rules, the rest one. Example attribute: class="card
    // 641:hover{margin:12px}".
    const int rules = between(rng, 0, 2) == 0 ? 2 : 1;
    for (int r = 0; r < rules; ++r) html += cat(" ", rule());
    html += cat("\">", sentence(rng, between(rng, 3, 12)), "</", tag, ">\n");
  }
  // Plain text up to the size wanted.
  while (static_cast<int>(html.size()) < target - 200) {
    html += cat("  <p>", sentence(rng, between(rng, 8, 24)), "</p>\n");
  }
  // Indexes 0, 5, 10 … get a marked script block; multiples of 20 get both blocks.
  if (index % 5 == 0) {
    html += cat("<script mora>\n  document.querySelectorAll('.btn').forEach(function (b) {\n"
                "    b.addEventListener('click', function () { console.log('page ",
                number, "'); });\n  });\n</script>\n");
  }
  html += "  QUILLMORA_JS_INCLUDE\n</body>\n</html>\n";
  return html;
}

}  // namespace

int main(int argc, char** argv) {
  // Arguments after SEED are ignored.
  if (argc < 3) {
    std::fprintf(stderr, "usage: generate_project DIR N [SEED]\n");
    return 2;
  }
  const std::string dir = argv[1];
  // atoi gives 0 for non-numeric text, and then the configuration is written but no templates.
  const int n = std::atoi(argv[2]);
  // All randomness comes from this one engine, drawn in a fixed order, so the seed (default 4) and
  // N fix every byte written.
  std::mt19937 rng(argc > 3 ? static_cast<unsigned>(std::strtoul(argv[3], nullptr, 10)) : 4u);
  try {
    quillmora::io::create_directories(dir + "/src");
    write_whole(
        dir + "/quillmora.json",
        "{\n  \"in_directory\": \"src\",\n  \"out_directory\": \"dist\",\n  \"css_directory\": \"dist/css\",\n"
        "  \"js_directory\": \"dist/js\",\n  \"css_file\": \"dist/app.css\",\n  \"extensions\": [\".html\"],\n"
        "  \"breakpoints\": {\"md\": \"768\"},\n"
        "  \"css_include\": \"<link rel=\\\"stylesheet\\\" href=\\\"/css/QUILLMORA_ID.css?v=QUILLMORA_TIME\\\">\",\n"
        "  \"js_include\": \"<script src=\\\"/js/QUILLMORA_ID.js\\\"></script>\"\n}\n");
    // The pool is drawn before any template, and templates then draw in index order. A larger N
    // with the same seed therefore repeats the pages of a smaller N and adds more.
    const std::vector<std::string> pool = make_rule_pool(rng);
    for (int i = 0; i < n; ++i) {
      // Pages 0–99 go to section-0, 100–199 to section-1, and so on.
      const std::string sub = cat(dir, "/src/section-", std::to_string(i / 100));
      // Each folder is created once, at its first page.
      if (i % 100 == 0) quillmora::io::create_directories(sub);
      write_whole(cat(sub, "/page-", std::to_string(i), ".html"), make_template(rng, pool, i));
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "generate_project: %s\n", e.what());
    return 1;
  }
  return 0;
}
