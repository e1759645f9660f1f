/*
 * Tests how marked style and script blocks are cut out of template html, how
 * apply_custom_attributes rebuilds css, and, through CompileFixture, what a compiled template's
 * dedicated part holds. The first two groups call the free functions directly with literal input.
 * The later tests compile a source as a build does and then check the rewritten html, the joined
 * css and js, the output paths and the files written.
 */
#include "model/dedicated.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "model/compile_fixture.h"

namespace quillmora {
namespace {

using testing::CompileFixture;

// A tag counts only as lowercase "style" with "mora" as a bare attribute, any whitespace around it
// (Unicode spaces included), and an exact "</style>". Blocks are joined with a newline even after
// an empty one: "1<style mora>x</style>2<style mora>\ny\n</style>3" gives "x" + "\n" + "\ny\n",
// and the text keeps "123".
TEST(ExtractTags, FindsOnlyExactlyMarkedBlocks) {
  const struct {
    const char* html;
    const char* text;
    const char* code;
  } cases[] = {
      {"<style mora>a</style>", "", "a"},
      {"<style mora >a</style>", "", "a"},
      {"<style\nmora>a</style>", "", "a"},
      {"<stylemora>a</style>", "", "a"},
      {"<style\u00a0mora\u2003>a</style>", "", "a"},  // Unicode whitespace
      {"<style mora=''>a</style>", "<style mora=''>a</style>", ""},
      {"<style type='text/css' mora>a</style>", "<style type='text/css' mora>a</style>", ""},
      {"<STYLE mora>a</STYLE>", "<STYLE mora>a</STYLE>", ""},
      {"<style mora>a</style >", "<style mora>a</style >", ""},
      {"<style mora>a<style mora>b</style>", "", "a<style mora>b"},
      {"a\n<style mora>b{c:d}</style>\ne", "a\n\ne", "b{c:d}"},
      {"1<style mora>x</style>2<style mora>\ny\n</style>3", "123", "x\n\ny\n"},
      {"<style mora></style><style mora>b</style>", "", "\nb"},
      // An opening tag without a closing one stays; the search goes on.
      {"<style mora>a</style><style mora>b", "<style mora>b", "a"},
      {"<style x><style mora>a</style>", "<style x>", "a"},
      {"no blocks", "no blocks", ""},
  };
  // extract_tags returns the html with the blocks removed and the joined code of those blocks.
  for (const auto& c : cases) {
    const auto [text, code] = extract_tags("style", c.html);
    EXPECT_EQ(text, c.text) << c.html;
    EXPECT_EQ(code, c.code) << c.html;
  }
}

// With no attributes nothing is expanded, so only the rebuild shows. When a property repeats, the
// last value is kept at the first one's place: "a{content:'x;y';color:red;content:'z'}" becomes
// "a{content:'z';color:red}". Empty rules go, and unbalanced braces give "".
TEST(ApplyCustomAttributes, RebuildsBlocksWithoutChangingValidCss) {
  const struct {
    const char* css;
    const char* rebuilt;
  } cases[] = {
      {"@media(max-width:600px){.a{color:red}}", "@media(max-width:600px){.a{color:red}}"},
      {".a{color:red;color:blue}", ".a{color:blue}"},
      {".a{color:red;}", ".a{color:red}"},
      // An empty rule goes together with its selector.
      {".x{}.y{color:red}", ".y{color:red}"},
      {"@media print{.a{}}.b{c:d}", ".b{c:d}"},
      {"@import url(a.css);.a{}.b{c:d}", "@import url(a.css);.b{c:d}"},
      // Braces and semicolons in strings, escapes and comments do not count.
      {"a{content:\"{\"}b{c:d}", "a{content:\"{\"}b{c:d}"},
      {"a{content:';}'}", "a{content:';}'}"},
      {"a{content:'x;y';color:red;content:'z'}", "a{content:'z';color:red}"},
      {"a{content:'it\\'s}'}", "a{content:'it\\'s}'}"},
      {".a\\{b{c:d}", ".a\\{b{c:d}"},
      {"a/*{*/{b:c}", "a/*{*/{b:c}"},
      {"a{b:c/*;*/;d:e}", "a{b:c/*;*/;d:e}"},
      {"a{b:c\\;d;e:f}", "a{b:c\\;d;e:f}"},
      {"a{background:url(data:image/png;base64,AA);color:red}", "a{background:url(data:image/png;base64,AA);color:red}"},
      // Nested rules, at-rules with and without blocks, text between groups.
      {"@keyframes k{from{opacity:0}to{opacity:1}}", "@keyframes k{from{opacity:0}to{opacity:1}}"},
      {".a{color:red;.b{c:d}}", ".a{color:red;.b{c:d}}"},
      // A block whose inner blocks all went is a declaration list again.
      {".a{.b{}color:red;color:blue}", ".a{color:blue}"},
      {"@font-face{font-family:x;src:url(a.woff)}", "@font-face{font-family:x;src:url(a.woff)}"},
      {".a{x:1}{y:2}", ".a{x:1}{y:2}"},
      // Braces that do not balance (outside strings) give no css at all.
      {"a{color:red", ""},
      {"a{b:c}}", ""},
      {"a{content:'}'", ""},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(apply_custom_attributes(nullptr, c.css), c.rebuilt) << c.css;
}

// There are 100000 nested levels. The first input comes back unchanged because its innermost block
// holds a declaration. The all-empty nesting collapses to "", and one extra "}" makes it
// unbalanced, which also gives "".
TEST(ApplyCustomAttributes, DeepNestingNeedsNoRecursion) {
  const std::size_t depth = 100000;
  std::string css;
  for (std::size_t i = 0; i < depth; ++i) css += "a{";
  css += "b:c";
  css.append(depth, '}');
  EXPECT_EQ(apply_custom_attributes(nullptr, css), css);

  const std::string empty = std::string(depth, '{') + std::string(depth, '}');
  EXPECT_EQ(apply_custom_attributes(nullptr, empty), "");
  EXPECT_EQ(apply_custom_attributes(nullptr, empty + "}"), "");
}

// Every expected path and markup string below is built from this id, so all these cases depend on
// the id that compiling "a.html" yields.
class DedicatedTest : public CompileFixture {
 protected:
  // The id of "a.html", which every case compiles.
  const std::string id = "900123584";
};

// QUILLMORA_ID and QUILLMORA_TIME in the include templates become the template's id and the
// fixture's kRunTime. Each QUILLMORA_CSS_INCLUDE is replaced. With no placeholder, the markup is
// put in front of the html.
TEST_F(DedicatedTest, PlacesInclusionMarkup) {
  config.css_include = "<link href='/css/QUILLMORA_ID.css?v=QUILLMORA_TIME'>";
  config.js_include = "<script src='/js/QUILLMORA_ID.js'></script>";
  const std::string css_markup = "<link href='/css/" + id + ".css?v=" + testing::kRunTime + "'>";
  const std::string js_markup = "<script src='/js/" + id + ".js'></script>";
  const struct {
    const char* source;
    std::string html;
  } cases[] = {
      {"<head>QUILLMORA_CSS_INCLUDE</head><style mora>.a{b:c}</style>", "<head>" + css_markup + "</head>"},
      {"A QUILLMORA_CSS_INCLUDE B QUILLMORA_CSS_INCLUDE<style mora>.a{b:c}</style>",
       "A " + css_markup + " B " + css_markup},
      // Neither placeholder: the js markup ends up first.
      {"<p>x</p><style mora>.a{b:c}</style><script mora>f()</script>", js_markup + css_markup + "<p>x</p>"},
      // No code: every placeholder of that type goes.
      {"QUILLMORA_CSS_INCLUDE<p>QUILLMORA_JS_INCLUDE</p>QUILLMORA_CSS_INCLUDE", "<p></p>"},
      {"QUILLMORA_CSS_INCLUDE<style mora>/* notes */</style>x", "x"},
      {"QUILLMORA_JS_INCLUDE<script mora>f()</script>QUILLMORA_CSS_INCLUDE", js_markup},
  };
  // compile rewrites in/a.html on each pass, so each case is compiled from its own source.
  for (const auto& c : cases) {
    auto t = compile("a.html", c.source);
    EXPECT_EQ(t->dedicated.html, c.html) << c.source;
  }
}

// Whitespace inside the css is dropped: ".a { color : red ; }" becomes ".a{color:red}". The files
// are named <id>.css and <id>.js in the css and js directories.
TEST_F(DedicatedTest, PathsAndFilesOnlyForCode) {
  auto t = compile("a.html", "<style mora>.a { color : red ; }</style><script mora>f()</script>");
  EXPECT_EQ(t->dedicated.css, ".a{color:red}");
  EXPECT_EQ(t->dedicated.css_path, dir / "css/" + id + ".css");
  EXPECT_EQ(t->dedicated.js_path, dir / "js/" + id + ".js");
  write_outputs(*t);
  EXPECT_EQ(dir.read("css/" + id + ".css"), ".a{color:red}");
  EXPECT_EQ(dir.read("js/" + id + ".js"), "f()");

  // Without code nothing is written, and an earlier file stays.
  auto plain = compile("a.html", "<p>x</p>");
  // An empty path means nothing is staged, so the file from the first compile is still read back
  // below.
  EXPECT_EQ(plain->dedicated.css_path, "");
  EXPECT_EQ(plain->dedicated.js_path, "");
  write_outputs(*plain);
  EXPECT_EQ(dir.read("css/" + id + ".css"), ".a{color:red}");
}

// The newline between script blocks keeps "f()" and "g()" from running together as "f()g()".
TEST_F(DedicatedTest, ScriptBlocksStaySeparateStatements) {
  auto t = compile("a.html", "<script mora>f()</script><script mora>g()</script>");
  EXPECT_EQ(t->dedicated.js, "f()\ng()");
}

// Style blocks are taken out before script blocks, so the marked style inside the script's string
// joins the css in source order and leaves "s=''" behind.
TEST_F(DedicatedTest, StyleBlocksAreJoinedAndStyleComesFirst) {
  auto t = compile("a.html",
                   "<style mora>.a{b:c}</style><script mora>s='<style mora>.d{e:f}</style>'</script>"
                   "<style mora>.g{h:i}</style>");
  EXPECT_EQ(t->dedicated.css, ".a{b:c}.d{e:f}.g{h:i}");
  EXPECT_EQ(t->dedicated.js, "s=''");
}

// The attribute name "Size" matches with its case, and values such as "Red" keep theirs. Expansion
// also reaches rules nested in @media.
TEST_F(DedicatedTest, CustomAttributesKeepTheCaseOfStyleCode) {
  set_attributes({{"Size:{s:Number}", "width:{s}px;height:{s}px"}});
  auto t = compile("a.html", "<style mora>.a{Size:10;color:Red}@media print{.b{Size:2}}</style>");
  EXPECT_EQ(t->dedicated.css, ".a{width:10px;height:10px;color:Red}@media print{.b{width:2px;height:2px}}");
}

// A ";" inside quotes or url(...) stays part of the value handed to {v}.
TEST_F(DedicatedTest, CustomAttributesExpandDeclarationsHoldingAQuotedSemicolon) {
  set_attributes({{"k:{v:Any}", "content:{v}"}});
  const struct {
    const char* style;
    const char* css;
  } cases[] = {
      {".a{k:'x;y';top:0}", ".a{content:'x;y';top:0}"},
      {".a{k:\"x;y\"}", ".a{content:\"x;y\"}"},
      {".a{k:url(data:a;b)}", ".a{content:url(data:a;b)}"},
      // Without a quoted ";" the list is cut at every ";" as before.
      {".a{k:1;top:0}", ".a{content:1;top:0}"},
  };
  for (const auto& c : cases) {
    auto t = compile("a.html", std::string("<style mora>") + c.style + "</style>");
    EXPECT_EQ(t->dedicated.css, c.css) << c.style;
  }
}

// Unbalanced code gives empty css, sets css_unbalanced and removes the placeholder as if there
// were no code. An empty rule also gives empty css but is not flagged.
TEST_F(DedicatedTest, UnbalancedStyleCodeGivesNoCssAndSaysSo) {
  auto t = compile("a.html", "<style mora>.a{color:red</style><p>QUILLMORA_CSS_INCLUDE</p>");
  EXPECT_EQ(t->dedicated.css, "");
  EXPECT_TRUE(t->dedicated.css_unbalanced);
  EXPECT_EQ(t->dedicated.html, "<p></p>");
  auto fine = compile("b.html", "<style mora>.a{}</style>");
  EXPECT_EQ(fine->dedicated.css, "");
  EXPECT_FALSE(fine->dedicated.css_unbalanced);
}

}  // namespace
}  // namespace quillmora
