/*
 * Checks how a rule's text is parsed and filed. make_rule splits a selector into query kind,
 * breakpoint and suffix, and lowers its declarations except inside strings and url arguments. The
 * CompileFixture tests add rules to a compiled template and read back the ids and css that the
 * class registry assigns through the shared cache. Other tests cover references to earlier rules
 * by a negative count, declarations and suffixes that could escape their rule, a registry shared
 * by several runs, and custom attributes applied after lowering.
 */
#include "model/rule.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "model/class_registry.h"
#include "model/compile_fixture.h"

namespace quillmora {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testing::CompileFixture;
using testing::joined;

// A "@" after the breakpoint selects the container kind. Breakpoints are canonicalised, so
// "0641-0" gives "641" and "641-" drops its empty end. What follows the breakpoint is the suffix,
// and the "+" inside ":nth-child(2n+1)" does not end it.
TEST(RuleSelector, SplitsQueryBreakpointAndSuffix) {
  const struct {
    const char* selector;
    const char* query;
    const char* breakpoint;
    const char* suffix;
  } cases[] = {
      {"0", "media", "0", ""},
      {"641@", "container", "641", ""},
      {"641@:hover", "container", "641", ":hover"},
      {"641-1024>a:hover", "media", "641-1024", ">a:hover"},
      {"0641-0@~p", "container", "641", "~p"},
      {"641-:hover", "media", "641", ":hover"},
      {"0:nth-child(2n+1)", "media", "0", ":nth-child(2n+1)"},
      {"0+li:hover", "media", "0", "+li:hover"},
  };
  for (const auto& c : cases) {
    const RulePtr rule = make_rule(std::string(c.selector) + "{color:red}", nullptr, {}, nullptr);
    EXPECT_EQ(rule->query, c.query) << c.selector;
    EXPECT_EQ(rule->breakpoint, c.breakpoint) << c.selector;
    EXPECT_EQ(rule->pseudoclass, c.suffix) << c.selector;
  }
}

// Lowering skips quoted strings, honouring backslash escapes, and the argument of url( ) whether
// quoted or not; the url keyword itself is lowered. An unclosed quote keeps the rest of the text
// as written, and non-ASCII letters are lowered too.
TEST(RuleText, LowersAllButStringsAndUrlArguments) {
  const struct {
    const char* written;
    const char* lowered;
  } cases[] = {
      {"Color:RED", "color:red"},
      {"content:'ABC'", "content:'ABC'"},
      {"content:\"A'B\";Color:Red", "content:\"A'B\";color:red"},
      {"content:'It\\'S'", "content:'It\\'S'"},  // an escaped quote does not end the string
      {"background:url(/img/Hero.jpg)", "background:url(/img/Hero.jpg)"},
      {"background:URL(/img/Hero.jpg) NO-REPEAT", "background:url(/img/Hero.jpg) no-repeat"},
      {"background:url( \"/A B.png\" ) Top", "background:url( \"/A B.png\" ) top"},
      {"font-family:\"Open Sans\",Arial", "font-family:\"Open Sans\",arial"},
      {"--MyURL(X)", "--myurl(x)"},  // not the url function
      {"content:'unclosed ABC", "content:'unclosed ABC"},
      {"NAME:\u00c9T\u00c9", "name:\u00e9t\u00e9"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(make_rule(std::string("0{") + c.written + "}", nullptr, {}, nullptr)->raw,
              std::string("0{") + c.lowered + "}")
        << c.written;
  }
}

// A declaration is kept only if its quotes, brackets and parentheses close, with no "{", "}" or
// ";" outside them. It must also not start with "@", end in a backslash, leave a comment open or
// hold a newline inside a string. Suffixes get the same balance check.
TEST(SelfContainedDeclaration, RejectsTextThatWouldEscapeItsRule) {
  const char* kept[] = {
      "color:red",
      "content:'{'",
      "content:\"}\"",
      "content:';'",
      "width:calc(1px + (2px * 3))",
      "grid-template-areas:[a] 1fr",
      "color:red/*note*/",
      "background:url(data:image/png;base64,AA)",
      "content:'\\''",
  };
  const char* rejected[] = {
      "a:b{c",          "a:b}c",        "content:'x",       "content:\"x",        "width:calc(1px",
      "a:[b",           "a:(b]",        "a:b)",             "color:red\\",        "color:red/*",
      "@media:x",       "a:b;c:d",      "content:'a\nb'",   "content:'x\\'",
  };
  for (const char* d : kept) EXPECT_TRUE(is_self_contained_declaration(d)) << d;
  for (const char* d : rejected) EXPECT_FALSE(is_self_contained_declaration(d)) << d;
  EXPECT_TRUE(is_self_contained_suffix(":not(.a):nth-child(2n+1)"));
  EXPECT_FALSE(is_self_contained_suffix(":not("));
  EXPECT_FALSE(is_self_contained_suffix(":hover)("));
}

// tpl() compiles an empty a.html on first use, so every rule a test adds goes to one template;
// last() reads the rule added most recently.
class RuleTest : public CompileFixture {
 protected:
  std::unique_ptr<Template> tpl_ = nullptr;
  Template& tpl() {
    if (!tpl_) tpl_ = compile("a.html", "");
    return *tpl_;
  }
  const Rule& last() { return *tpl().rules.back(); }
};

// An id is keyed by query kind, breakpoint, suffix and declaration together, so the same
// declaration gets a new id in each new combination. Canonical breakpoints let "0641", "641-0" and
// digits of another script share the 641 group.
TEST_F(RuleTest, HandsOutIdsPerCombinationAndKeepsThem) {
  EXPECT_THAT(add_rule(tpl(), "0{color:red}"), ElementsAre(1));
  EXPECT_THAT(add_rule(tpl(), "641{color:red}"), ElementsAre(2));
  EXPECT_THAT(add_rule(tpl(), "0{color:red}"), ElementsAre(1));
  EXPECT_THAT(add_rule(tpl(), "0:hover{color:red}"), ElementsAre(3));  // another suffix
  EXPECT_THAT(add_rule(tpl(), "641@{color:red}"), ElementsAre(4));     // another query kind
  // Breakpoints written differently share the canonical group.
  EXPECT_THAT(add_rule(tpl(), "0641{color:red}"), ElementsAre(2));
  EXPECT_THAT(add_rule(tpl(), "641-0{color:red}"), ElementsAre(2));
  EXPECT_THAT(add_rule(tpl(), "\u0666\u0664\u0661{color:red}"), ElementsAre(2));
  EXPECT_EQ(cache().last_id, 4u);
  // Another template sharing the cache gets the same ids.
  auto other = compile("b.html", "");
  EXPECT_THAT(add_rule(*other, "641{color:red}"), ElementsAre(2));
}

TEST(ClassRegistry, ASharedRuleGetsTheIdsOfEachRegistryAndRun) {
  // One rule made through a memo, as the workers of a run share it, filed
  // by two registries (two projects in one process) and in two runs.
  RuleMemo memo;
  WorkerRuleMemo worker(memo);
  const RulePtr shared = make_rule("0{color:red;top:0}", nullptr, {}, &worker);
  const RulePtr other = make_rule("0{left:0}", nullptr, {}, &worker);
  ASSERT_TRUE(shared->shared);
  const auto ids = [](ClassRegistry& registry, const RulePtr& rule) {
    const auto span = registry.generate_classes_ids(rule);
    return std::vector<ClassId>(span.begin(), span.end());
  };
  ClassRegistry first;
  ClassRegistry second;
  first.start_run();
  second.start_run();
  // Each registry numbers from 1 in the order it meets declarations: in first, other takes 1 and
  // shared 2 and 3, while second gives shared 1 and 2; asking first again returns the same 2 and
  // 3.
  EXPECT_THAT(ids(first, other), ElementsAre(1));
  EXPECT_THAT(ids(first, shared), ElementsAre(2, 3));
  EXPECT_THAT(ids(second, shared), ElementsAre(1, 2));
  EXPECT_THAT(ids(first, shared), ElementsAre(2, 3));
  first.end_run();
  second.end_run();
  // A later run files it again: its ids may have been pruned meanwhile.
  first.cache = CacheRecord::fresh();
  first.start_run();
  EXPECT_THAT(ids(first, shared), ElementsAre(1, 2));
}

TEST_F(RuleTest, NewIdsFollowTheDeclarationMapAndContinueFromLastId) {
  cache().last_id = 41;
  // Ids continue from last_id in the rule's declaration order: margin takes 42 and color 43.
  EXPECT_THAT(add_rule(tpl(), "0{margin:0;color:red}"), ElementsAre(42, 43));
  EXPECT_EQ(cache().last_id, 43u);
  // Known and new declarations mixed: the rule's order, not ascending ids.
  EXPECT_THAT(add_rule(tpl(), "0{top:0;color:red}"), ElementsAre(44, 43));
  EXPECT_EQ(joined(last().css), "top:0;color:red");
  const auto& group = cache().styles["media"]["0"][""];
  EXPECT_EQ(group.at("margin:0"), 42u);
  EXPECT_EQ(group.at("top:0"), 44u);
}

TEST_F(RuleTest, LowerCasesAllButStringsAndUrls) {
  add_rule(tpl(), "0:HOVER>A{Color:RED;Content:'ABC';Background:Url(/img/Hero.JPG)}");
  EXPECT_EQ(last().pseudoclass, ":hover>a");
  EXPECT_EQ(last().raw, "0:hover>a{color:red;content:'ABC';background:url(/img/Hero.JPG)}");
  EXPECT_EQ(joined(last().css), "color:red;content:'ABC';background:url(/img/Hero.JPG)");
}

// An empty rule hands out no id, yet it still creates the 641 group with an empty suffix entry.
TEST_F(RuleTest, EmptyRuleFilesAnEmptyGroupOnly) {
  EXPECT_THAT(add_rule(tpl(), "641{}"), IsEmpty());
  ASSERT_TRUE(cache().styles["media"].contains("641"));
  EXPECT_TRUE(cache().styles["media"]["641"].at("").empty());
  EXPECT_EQ(cache().last_id, 0u);
}

// A count of n refers to the rule n places back. The new rule takes that rule's query, breakpoint
// and suffix, and merges declarations: one that names a known property replaces its value in
// place, and new ones follow. A count with no rule to reach leaves media, breakpoint 0, no suffix
// and no declarations; a later reference to such a rule keeps only its own.
TEST_F(RuleTest, PreviousRuleReferences) {
  struct Expect {
    const char* query;
    const char* breakpoint;
    const char* suffix;
    const char* css;
  };
  const struct {
    std::vector<const char*> rules;
    Expect last;
  } cases[] = {
      {{"641{color:red}", "-1{}"}, {"media", "641", "", "color:red"}},
      {{"641{color:red}", "-1{color:blue}"}, {"media", "641", "", "color:blue"}},
      {{"641{color:red;margin:0}", "-1{color:blue}"}, {"media", "641", "", "color:blue;margin:0"}},
      {{"641{color:red}", "-1{margin:0}"}, {"media", "641", "", "color:red;margin:0"}},
      {{"0{color:red}", "1{x:y}", "-2{}"}, {"media", "0", "", "color:red"}},
      {{"641@:hover{a:b}", "-1{c:d}"}, {"container", "641", ":hover", "a:b;c:d"}},
      // References count references too.
      {{"0{a:b}", "1{c:d}", "-1{e:f}", "-3{}"}, {"media", "0", "", "a:b"}},
      // Out of range: before the first rule, a count of 0 through a zero of
      // another script, a count wider than any integer.
      {{"-1{color:red}"}, {"media", "0", "", ""}},
      {{"0{a:b}", "-2{c:d}"}, {"media", "0", "", ""}},
      {{"641{a:b}", "-\u0660{c:d}"}, {"media", "0", "", ""}},
      {{"641{a:b}", "-99999999999999999999999{c:d}"}, {"media", "0", "", ""}},
      // A reference to an out-of-range reference keeps only its own styles.
      {{"-1{color:red}", "-1{margin:0}"}, {"media", "0", "", "margin:0"}},
      // Digits of other scripts count: "-\u0662" is -2.
      {{"0{a:b}", "1{c:d}", "-\u0662{}"}, {"media", "0", "", "a:b"}},
  };
  for (const auto& c : cases) {
    // Each case compiles its own template, so no reference counts the rules of an earlier case.
    auto t = compile("r.html", "");
    for (const char* raw : c.rules) add_rule(*t, raw);
    const Rule& r = *t->rules.back();
    const std::string label = std::string(c.rules.front()) + " ... " + c.rules.back();
    EXPECT_EQ(r.query, c.last.query) << label;
    EXPECT_EQ(r.breakpoint, c.last.breakpoint) << label;
    EXPECT_EQ(r.pseudoclass, c.last.suffix) << label;
    EXPECT_EQ(joined(r.css), c.last.css) << label;
  }
}

TEST_F(RuleTest, ReferenceSharesIdsWithTheRuleBefore) {
  // "-1{}" copies both declarations, so it returns the same ids as the rule it refers to.
  const auto first = add_rule(tpl(), "641{color:red;margin:0}");
  EXPECT_EQ(add_rule(tpl(), "-1{}"), first);
  // Only the new declaration gets a new id; margin keeps its own.
  EXPECT_THAT(add_rule(tpl(), "-1{color:blue}"), ElementsAre(3, 2));
  // A count that reaches past the first rule yields no ids.
  EXPECT_THAT(add_rule(tpl(), "-9{color:blue}"), IsEmpty());
}

// Each declaration that fails is_self_contained_declaration is left out of css and takes no id,
// while the others in the rule are kept; "content:'{'" survives because its brace sits inside a
// closed string.
TEST_F(RuleTest, DeclarationsThatWouldEscapeTheirRuleGetNoClass) {
  // The scanner ends a rule at its first "}", so these reach the rule as is.
  const struct {
    const char* raw;
    const char* css;
  } cases[] = {
      {"0{content:'{'}", "content:'{'"},
      {"0{a:b{c;color:red}", "color:red"},
      {"0{content:'x;color:red}", "color:red"},  // cut at ";": the quote stays open
      {"0{width:calc(1px;color:red}", "color:red"},
      {"0{a:[b;color:red}", "color:red"},
      {"0{color:red\\}", ""},
      {"0{color:red/*}", ""},
      {"0{@import:x;color:red}", "color:red"},
      {"0{width:calc(1px + 2px)}", "width:calc(1px + 2px)"},
  };
  for (const auto& c : cases) {
    add_rule(tpl(), c.raw);
    EXPECT_EQ(joined(last().css), c.css) << c.raw;
  }
  // No id was handed out for a left-out declaration.
  for (const auto& [text, id] : cache().styles["media"]["0"][""]) {
    EXPECT_TRUE(is_self_contained_declaration(text)) << text;
  }
}

// The split at ";" honours closed quotes and parentheses, including the ";" inside url(data:...),
// and lowering still skips strings and url arguments.
TEST_F(RuleTest, SemicolonsInClosedStringsAndParenthesesStayInTheirDeclaration) {
  const struct {
    const char* raw;
    const char* css;
  } cases[] = {
      {"0{content:'a;b';Color:RED}", "content:'a;b';color:red"},
      {"0{content:\"A;B\"}", "content:\"A;B\""},
      {"0{background:url(data:image/png;base64,AA);top:0}", "background:url(data:image/png;base64,AA);top:0"},
      {"0{background:URL(\"/X;Y.png\")}", "background:url(\"/X;Y.png\")"},
      // An unclosed quote or parenthesis protects nothing, and the next
      // declaration is still lower-cased.
      {"0{content:'x;COLOR:RED}", "color:red"},
      {"0{width:calc(1px;TOP:0}", "top:0"},
  };
  for (const auto& c : cases) {
    add_rule(tpl(), c.raw);
    EXPECT_EQ(joined(last().css), c.css) << c.raw;
  }
}

// The open "(" makes the suffix fail the balance check, so that rule gets no class; last_id 1
// shows it took no id.
TEST_F(RuleTest, SuffixWithAnOpenParenthesisGetsNoClass) {
  EXPECT_THAT(add_rule(tpl(), "0:not({color:red}"), IsEmpty());
  EXPECT_THAT(add_rule(tpl(), "0:not(.a){color:red}"), ElementsAre(1));
  EXPECT_EQ(cache().last_id, 1u);
}

// Attribute templates are matched against the lowered declarations, so "SIZE:10" becomes size:10
// and expands to width and height before color:red.
TEST_F(RuleTest, CustomAttributesSeeLowerCasedDeclarations) {
  set_attributes({{"size:{s:Number}", "width:{s}px;height:{s}px"}, {"Big:{s:Number}", "width:{s}0px"}});
  add_rule(tpl(), "0{SIZE:10;color:red}");
  EXPECT_EQ(joined(last().css), "width:10px;height:10px;color:red");
  // A template written with capitals never matches a rule's declarations.
  add_rule(tpl(), "0{Big:1}");
  EXPECT_EQ(joined(last().css), "big:1");
}

}  // namespace
}  // namespace quillmora
