#include "model/template.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "error.h"
#include "model/compile_fixture.h"

namespace quillmora {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using testing::CompileFixture;
using testing::kRunTime;

TEST(TemplateId, IsTheDecimalCrc32OfThePath) {
  EXPECT_EQ(template_id("index.html"), "2001463753");
  EXPECT_EQ(template_id("views/a.html"), "2809765515");
  EXPECT_EQ(template_id("caf\u00e9.html"), "15505522");  // the UTF-8 bytes
  EXPECT_EQ(template_id(""), "0");
}

TEST(OptimizeHtml, RemovesTrailingBlanksAndEmptyLines) {
  const struct {
    const char* html;
    const char* optimized;
  } cases[] = {
      {"x \n", "x\n"},
      {"a\n\n \n\tb", "a\n\tb"},
      {"\t \n", "\t\n"},  // tabs go before spaces, once
      {"a\t \nb", "a\t\nb"},
      {"a \t\t\nb", "a\nb"},
      {"a\n\n\n\nb\n\n", "a\nb\n"},
      {"\n\nx", "\nx"},
      {"no line feed  ", "no line feed  "},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(optimize_html(c.html), c.optimized) << c.html;
}

TEST(OptimizeHtml, LeavesPreAndTextareaContentsAlone) {
  const struct {
    const char* html;
    const char* optimized;
  } cases[] = {
      {"a \n\n<pre>b  \n\n\tc \n</pre> \n\nd", "a\n<pre>b  \n\n\tc \n</pre>\nd"},
      {"<PRE class=x>\n\n</PRE >\n\n", "<PRE class=x>\n\n</PRE >\n"},
      {"<textarea name=t>x \n\n</textarea>", "<textarea name=t>x \n\n</textarea>"},
      {"<pre>1 \n\n</pre>x \n\n<textarea>2 \n\n</textarea>", "<pre>1 \n\n</pre>x\n<textarea>2 \n\n</textarea>"},
      // Other elements whose names begin alike are not kept.
      {"<preview>a \n\nb</preview>", "<preview>a\nb</preview>"},
      // An element never closed runs to the end of the text.
      {"x \n<pre>a \n\n", "x\n<pre>a \n\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(optimize_html(c.html), c.optimized) << c.html;
}

class TemplateTest : public CompileFixture {};

TEST_F(TemplateTest, CompilesRulesIntoClassNames) {
  config.breakpoints["md"] = "641-1024";
  auto t = compile("a.html", "<div class='0{color:red} md:hover{color:blue}'>Hi</div>");
  EXPECT_EQ(t->html, "<div class='z1 z2'>Hi</div>");
  EXPECT_THAT(t->classes_ids, ElementsAre(1, 2));
  EXPECT_THAT(cache().templates.at("a.html").ids(), ElementsAre(1, 2));
  EXPECT_EQ(cache().styles["media"]["641-1024"][":hover"].at("color:blue"), 2u);
  EXPECT_EQ(t->id, "900123584");
  EXPECT_EQ(t->html_in_path, dir / "in/a.html");
  EXPECT_EQ(t->html_out_path, dir / "out/a.html");
}

TEST_F(TemplateTest, ClassIdsFollowFirstAppearance) {
  compile("first.html", "<i class='0{z:9}'>");
  // One rule writes its names in declaration order; the template lists each
  // id once, in order of first appearance, not ascending.
  auto t = compile("a.html", "<b class='0{a:1;z:9} 0{z:9} 0{a:1;c:3}'>");
  EXPECT_EQ(t->html, "<b class='z2 z1 z1 z2 z3'>");
  EXPECT_THAT(t->classes_ids, ElementsAre(2, 1, 3));
  EXPECT_THAT(cache().templates.at("a.html").ids(), ElementsAre(2, 1, 3));
}

TEST_F(TemplateTest, ManyDistinctIdsAreEachListedOnce) {
  // Enough distinct ids that a long list is not searched one by one; each
  // must still be listed once, in order of first appearance.
  std::string source;
  std::vector<ClassId> expected;
  for (int round = 0; round < 2; ++round) {
    for (ClassId i = 100; i >= 1; --i) {
      source += "<p class='0{p" + std::to_string(i) + ":1}'>";
      if (round == 0) expected.push_back(101 - i);
    }
  }
  auto t = compile("a.html", source);
  EXPECT_EQ(t->classes_ids, expected);
}

TEST_F(TemplateTest, RuleWithoutIdsLeavesNothing) {
  auto t = compile("a.html", "<p class='0{} a -3{x:y}'>");
  EXPECT_EQ(t->html, "<p class=' a '>");
  EXPECT_THAT(t->classes_ids, IsEmpty());
  EXPECT_FALSE(cache().templates.contains("a.html"));
}

TEST_F(TemplateTest, TemplatesEntryIsReplacedInPlaceOrRemoved) {
  compile("a.html", "<p class='0{a:b}'>");
  compile("b.html", "<p class='0{c:d}'>");
  compile("a.html", "<p class='0{e:f}'>");
  ASSERT_EQ(cache().templates.size(), 2u);
  EXPECT_EQ(cache().templates.begin()->first, "a.html");
  EXPECT_THAT(cache().templates.at("a.html").ids(), ElementsAre(3));
  // Without classes the entry keeps an empty list, which the save drops.
  compile("a.html", "<p>no rules</p>");
  EXPECT_THAT(cache().templates.at("a.html").ids(), IsEmpty());
  EXPECT_TRUE(cache().templates.contains("b.html"));
}

TEST_F(TemplateTest, EmptySourceAndByteOrderMark) {
  auto empty = compile("e.html", "");
  EXPECT_EQ(empty->html, "");
  auto bom = compile("b.html", "\xEF\xBB\xBFhi");
  EXPECT_EQ(bom->html, "\xEF\xBB\xBFhi");
}

TEST_F(TemplateTest, ReplacePairsThenConstants) {
  const struct {
    std::vector<std::pair<std::string, std::string>> replace;
    const char* data;
    std::string replaced;
  } cases[] = {
      {{{"x", "y"}, {"y", "w"}}, "x", "w"},
      {{{"aa", "b"}}, "aaa", "ba"},
      {{{"", "-"}}, "ab", "-a-b-"},
      {{{"", "-"}}, "", "-"},
      {{{"", "-"}}, "\u00e9\u20ac", "-\u00e9-\u20ac-"},  // at code points, not bytes
      {{}, "QUILLMORA_ID/QUILLMORA_TIME", "2967780341/" + std::string(kRunTime)},
      // A value may hold a constant; a pair for a constant acts first.
      {{{"V", "QUILLMORA_ID"}}, "V", "2967780341"},
      {{{"QUILLMORA_TIME", "now"}}, "QUILLMORA_TIME", "now"},
  };
  for (const auto& c : cases) {
    config.replace = c.replace;
    EXPECT_EQ(replace_strings(context(), template_id("r.html"), c.data), c.replaced) << c.data;
  }
}

TEST_F(TemplateTest, ReplacedTextIsCompiledLikeSource) {
  config.replace = {{"BTN", "0{color:red}"}};
  auto t = compile("a.html", "<a class='BTN'>QUILLMORA_ID 0{content:'QUILLMORA_TIME'}");
  EXPECT_EQ(t->html, "<a class='z1'>900123584 z2");
  EXPECT_EQ(cache().styles["media"]["0"][""].at("content:'1700000000'"), 2u);
}

TEST_F(TemplateTest, RulesInsideMarkedBlocksAreCompiledFirst) {
  auto t = compile("a.html", "<script mora>var c=' 0{color:red}'</script><p>x</p>");
  EXPECT_THAT(t->classes_ids, ElementsAre(1));
  EXPECT_THAT(t->dedicated.js, HasSubstr("z1"));
}

TEST_F(TemplateTest, CreateHtmlFileWritesTheCompiledCopy) {
  auto t = compile("deep/er/a.html", "<p class='0{a:b}'>\n\n</p>\n");
  write_outputs(*t);
  EXPECT_EQ(dir.read("out/deep/er/a.html"), "<p class='z1'>\n</p> ");
}

TEST_F(TemplateTest, FailuresNameTheTemplateOnce) {
  try {
    compile("bad.html", "ok \xC3(");
    FAIL() << "invalid UTF-8 was accepted";
  } catch (const Failure& e) {
    EXPECT_EQ(std::string(e.what()), dir / "in/bad.html" + ": not valid UTF-8 text");
  }
  // A source that is there but cannot be read, here a pipe.
  ASSERT_EQ(::mkfifo((dir / "in/pipe.html").c_str(), 0644), 0);
  try {
    Template t(config, "pipe.html");
    compile_rules(t, context(), nullptr);
    FAIL() << "a pipe was read";
  } catch (const Failure& e) {
    const std::string what = e.what();
    EXPECT_EQ(what.find(dir / "in/pipe.html"), 0u) << what;
    EXPECT_EQ(what.find("pipe.html", 1 + what.find("pipe.html")), std::string::npos) << what;
  }
}

TEST_F(TemplateTest, ASourceGoneSinceTheWalkIsNotFound) {
  for (const char* path : {"missing.html", "no-folder/missing.html"}) {
    Template t(config, path);
    compile_rules(t, context(), nullptr);
    EXPECT_TRUE(t.gone) << path;
  }
  // A folder replaced by a file on the way is gone too; so is a link made
  // before its target, and a folder at the template's place (a checkout
  // writes files in its own order).
  dir.write("in/file", "");
  ASSERT_EQ(::symlink("later.html", (dir / "in/early-link.html").c_str()), 0);
  dir.mkdir("in/now-a-folder.html");
  for (const char* path : {"file/missing.html", "early-link.html", "now-a-folder.html"}) {
    Template t(config, path);
    compile_rules(t, context(), nullptr);
    EXPECT_TRUE(t.gone) << path;
  }
}

TEST_F(TemplateTest, UnboundVariableFailureNamesTheTemplate) {
  set_attributes({{"x:{a:Any}", "y:{b}"}});
  const struct {
    const char* source;
  } cases[] = {
      {"<p class='0{x:1}'>"},
      {"<style mora>.a{x:1}</style>"},
  };
  for (const auto& c : cases) {
    try {
      compile("u.html", c.source);
      FAIL() << c.source;
    } catch (const Failure& e) {
      const std::string what = e.what();
      EXPECT_EQ(what.rfind(dir / "in/u.html: ", 0), 0u) << what;
      EXPECT_THAT(what, HasSubstr("\"b\"")) << what;
    }
  }
}

}  // namespace
}  // namespace quillmora
