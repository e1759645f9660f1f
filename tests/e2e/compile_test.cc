// Templates compiled through the program: compiled copies, per-template css
// and js files and the stylesheet byte for byte, and the guarantees that keep
// a page intact whatever one rule or style block holds.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "model/template.h"
#include "support/harness.h"

namespace quillmora {
namespace {

using ::testing::HasSubstr;
using testing::RunResult;
using testing::TempDir;

// The "x" attribute's template uses {b}, a name its pattern never binds, so
// FailureNamesTheTemplateAndItsCause can expect an error quoting "b"; the "md" breakpoint becomes
// a min-width 641px, max-width 1024px media query.
constexpr char kConfig[] =
    R"({"in_directory":"views","out_directory":"out","css_directory":"public/css","js_directory":"public/js",)"
    R"("css_file":"public/all.css","extensions":[".html"],)"
    R"("css_include":"<link href=\"/css/QUILLMORA_ID.css\">","js_include":"<script src=\"/js/QUILLMORA_ID.js\"></script>",)"
    R"("breakpoints":{"md":"641-1024"},"attributes":{"size:{s:Number}":"width:{s}px;height:{s}px","x:{a:Any}":"y:{b}"}})";

class Compile : public ::testing::Test {
 protected:
  Compile() { dir.write("quillmora.json", kConfig); }

  // A failed ASSERT_EQ returns only from this helper, so the calling test goes on to its own
  // checks.
  void build_ok() {
    const RunResult r = testing::run_quillmora(dir.path(), {});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
  }

  TempDir dir;
};

TEST_F(Compile, CompiledCopyAndStylesheet) {
  dir.write("views/pages/a.html",
            "<div class='0{color:red} md:hover{color:blue}'>Hi</div>  \n\n"
            "<pre>keep  \n\n</pre>\n<b class='0{color:red;size:2} -1{} 0{Content:\"Hi\"}'></b>\n");
  build_ok();
  // Rules take z-numbers in first-seen order and a repeated rule reuses its number: size:2 expands
  // into two declarations, z3 and z4. Whitespace inside pre is kept, and Content is lowercased.
  EXPECT_EQ(dir.read("out/pages/a.html"),
            "<div class='z1 z2'>Hi</div>\n<pre>keep  \n\n</pre>\n<b class='z1 z3 z4 z1 z3 z4 z5'></b> ");
  // Plain rules come first and media-query rules after them.
  EXPECT_EQ(dir.read("public/all.css"),
            ".z1{color:red}.z3{width:2px}.z4{height:2px}.z5{content:\"Hi\"}"
            "@media(min-width:641px) and (max-width:1024px){.z2:hover{color:blue}}");
}

TEST_F(Compile, MarkedBlocksBecomeFilesOfTheTemplate) {
  dir.write("views/index.html",
            "<head>QUILLMORA_CSS_INCLUDE</head>\n"
            "<style mora>\n  .x { }\n  .a { content : \"{\" ; size : 3 }\n  a { content: ';}' }\n</style>\n"
            "<body>QUILLMORA_JS_INCLUDE</body>\n"
            "<script mora>\n  f()\n</script>\n<script mora>g()</script>\n");
  build_ok();
  const std::string id = template_id("index.html");
  // Both include markers become tags naming the template id, and every mora block is removed from
  // the copy.
  EXPECT_EQ(dir.read("out/index.html"),
            "<head><link href=\"/css/" + id + ".css\"></head>\n<body><script src=\"/js/" + id +
                ".js\"></script></body>\n ");
  // The empty .x rule is dropped, and spaces are squeezed out except inside quoted strings.
  EXPECT_EQ(dir.read("public/css/" + id + ".css"), ".a{content:\"{\";width:3px;height:3px}a{content:';}'}");
  // Script blocks are trimmed and joined with a newline.
  EXPECT_EQ(dir.read("public/js/" + id + ".js"), "f()\ng()");
  EXPECT_FALSE(dir.exists("public/css/" + template_id("other.html") + ".css"));
}

TEST_F(Compile, OneBadRuleCannotBreakTheOthers) {
  dir.write("views/a.html",
            "<p class=\"0{a:b{c;color:red} 0{content:'x;margin:0} 1{width:calc(1px;top:0} 2{color:red\\}\">"
            "<i class=\"0:not({color:blue} 3{a:[b;left:0}\">");
  build_ok();
  // Each unclosed brace, quote, paren or bracket loses only its own declaration, up to the next
  // semicolon. An escaped brace or a broken selector leaves an empty slot in the class list. A
  // numeric prefix such as 3 becomes min-width:3px.
  EXPECT_EQ(dir.read("out/a.html"), "<p class=\"z1 z2 z3 \"><i class=\" z4\">");
  EXPECT_EQ(dir.read("public/all.css"),
            ".z1{color:red}.z2{margin:0}@media(min-width:1px){.z3{top:0}}@media(min-width:3px){.z4{left:0}}");
}

TEST_F(Compile, FailureNamesTheTemplateAndItsCause) {
  dir.write("views/ok.html", "<p class='0{a:b}'>");
  dir.write("views/u.html", "<p class='0{x:1}'>");
  const RunResult r = testing::run_quillmora(dir.path(), {});
  EXPECT_EQ(r.status, 1);
  // The error is exactly one line.
  EXPECT_EQ(r.err.rfind("quillmora: views/u.html: ", 0), 0u) << r.err;
  EXPECT_THAT(r.err, HasSubstr("\"b\""));
  EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;
  // A failing template stops every output, even those of good templates.
  EXPECT_FALSE(dir.exists("out/ok.html"));
  EXPECT_FALSE(dir.exists("public/all.css"));
}

}  // namespace
}  // namespace quillmora
