/*
 * Checks separate, which splits template text into segments alternating HTML and rule, HTML first,
 * so rules sit at odd indices, and separate_into, which must give the same segments in one
 * SegmentText buffer. A rule is a breakpoint, an optional selector suffix and a block ending at
 * the first "}"; a breakpoint name from the Breakpoints map is replaced by its value. Expected
 * HTML segments have their edge whitespace reduced as html_segment_cleaner's cases show, and text
 * without a rule comes back as one segment.
 */
#include "service/template_separator.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quillmora {
namespace {

using Segments = std::vector<std::string>;

// Builds a Breakpoints map from name and value pairs; a repeated name keeps its last value.
Breakpoints names(std::initializer_list<std::pair<const char*, const char*>> pairs) {
  Breakpoints map;
  for (const auto& [name, value] : pairs) map[name] = value;
  return map;
}

struct ScanCase {
  Breakpoints breakpoints;
  std::string text;
  Segments expected;
};

// Runs each case through both forms, reading the buffer back segment by segment so both are
// compared with the same expected vector.
void expect_scans(const std::vector<ScanCase>& cases) {
  for (const ScanCase& c : cases) {
    EXPECT_EQ(separate(c.breakpoints, c.text), c.expected) << "text: \"" << c.text << "\"";
    // The one-buffer form gives the same segments.
    SegmentText flat;
    separate_into(c.breakpoints, c.text, flat);
    Segments from_flat;
    for (std::size_t k = 0; k < flat.size(); ++k) from_flat.emplace_back(flat[k]);
    EXPECT_EQ(from_flat, c.expected) << "text, in one buffer: \"" << c.text << "\"";
  }
}

// Accepted breakpoints: digits, digits "-" digits, an open "641-", and "-" before digits not
// starting with "0"; "1-2-3", "-0" and a lone "-" stay HTML. After the breakpoint ":" must start a
// known pseudo-class, so "0:foo" is HTML while "0>" and an empty block "0{}" are rules. In " 1
// 2{c:d}" the "1" is followed by a space, so it stays in the HTML " 1 " and "2{c:d}" is the rule.
TEST(Separate, WorkedExamples) {
  const Breakpoints md = names({{"md", "641-1024"}});
  expect_scans({
      {md, "div class='0{color:red} md:hover{x:y}'", {"div class='", "0{color:red}", " ", "641-1024:hover{x:y}", "'"}},
      {{}, "0{a:b}", {"", "0{a:b}", ""}},
      {{}, "\n p class=' 0{a:b} '>x\n", {" p class='", "0{a:b}", "'>x "}},
      {{}, " 0{a:b} 1{c:d} ", {" ", "0{a:b}", " ", "1{c:d}", " "}},
      {{}, "'0{a:b}1{c:d}'", {"'", "0{a:b}", "1{c:d}'"}},
      {{}, " 1 2{c:d}", {" 1 ", "2{c:d}", ""}},
      {{}, "x\n0{a:b}", {"x\n0{a:b}"}},
      {{}, "x\t0{a:b}", {"x ", "0{a:b}", ""}},
      {{}, " -1{color:red}", {" ", "-1{color:red}", ""}},
      {{}, " -10{a:b}", {" ", "-10{a:b}", ""}},
      {{}, " -0{a:b}", {" -0{a:b}"}},
      {{}, " -{a:b}", {" -{a:b}"}},
      {{}, " -1:hover{a:b}", {" -1:hover{a:b}"}},
      {{}, " 641-{a:b}", {" ", "641-{a:b}", ""}},
      {{}, " 0641-1024:hover{a:b}", {" ", "0641-1024:hover{a:b}", ""}},
      {{}, " 1-2-3{a:b}", {" 1-2-3{a:b}"}},
      {{}, " 0:foo{a:b}", {" 0:foo{a:b}"}},
      {{}, " 0>{a:b}", {" ", "0>{a:b}", ""}},
      {{}, " 0>a_b{a:b}", {" 0>a_b{a:b}"}},
      {{}, " 0{}", {" ", "0{}", ""}},
      {md, " md5{a:b}", {" md5{a:b}"}},
      {md, " md@{a:b}", {" ", "641-1024@{a:b}", ""}},
      {names({{"md", "641"}, {"mdx", "1024"}}), " mdx{a:b} md{c:d}", {" ", "1024{a:b}", " ", "641{c:d}", ""}},
      {names({{"1x", "5"}}), " 1x{a:b}", {" 1x{a:b}"}},
      {{}, "Item 1", {"Item 1"}},
      {{}, "x 0{a:b", {"x 0{a:b"}},
      {{}, "", {""}},
      {{}, "  \n", {" "}},
  });
}

// A newline is not a start position, which is why "x\n0{a:b}" among the worked examples stays
// HTML.
TEST(Separate, RuleStartPositions) {
  expect_scans({
      // Only the start, a quote, a space or a tab lets a rule begin.
      {{}, "\"0{a:b}\"", {"\"", "0{a:b}", "\""}},
      {{}, "x}0{a:b}", {"x}0{a:b}"}},
      {{}, "x>0{a:b}", {"x>0{a:b}"}},
      {{}, "x0{a:b}", {"x0{a:b}"}},
      // A rule right after another rule's "}" is HTML; a space makes two rules.
      {{}, " 0{a:b}1{c:d}", {" ", "0{a:b}", "1{c:d}"}},
      // The character that breaks a candidate is HTML and cannot start one.
      {{}, " 1x2{a:b}", {" 1x2{a:b}"}},
      {{}, " 1'2{a:b}", {" 1'", "2{a:b}", ""}},
  });
}

// A doubled "-" ends the candidate, while "@" after a breakpoint is accepted as a suffix on its
// own.
TEST(Separate, Breakpoints) {
  expect_scans({
      {{}, " 641-:hover{a:b}", {" ", "641-:hover{a:b}", ""}},
      {{}, " 641--{a:b}", {" 641--{a:b}"}},
      {{}, " 5@{a:b}", {" ", "5@{a:b}", ""}},
      // Non-ASCII digits pass on unchanged; only ASCII "0" cannot follow the
      // "-" of a reference.
      {{}, " \u0666\u0664\u0661{a:b}", {" ", "\u0666\u0664\u0661{a:b}", ""}},
      {{}, " \u00b2{a:b}", {" ", "\u00b2{a:b}", ""}},
      {{}, " -\u0660{a:b}", {" ", "-\u0660{a:b}", ""}},
      {{}, " -1-2{a:b}", {" -1-2{a:b}"}},
      // A numeric-looking non-digit (one half) is no breakpoint.
      {{}, " \u00bd{a:b}", {" \u00bd{a:b}"}},
  });
}

// The suffix is judged as are_selectors_valid judges its start: ">5" is rejected there too, so "
// 0>5{a:b}" stays HTML.
TEST(Separate, SelectorSuffixes) {
  expect_scans({
      {{}, " 0:hover>a.b#c(d)*{a:b}", {" ", "0:hover>a.b#c(d)*{a:b}", ""}},
      {{}, " 0:nth-child(2n+1){a:b}", {" ", "0:nth-child(2n+1){a:b}", ""}},
      {{}, " 0@:hover{a:b}", {" ", "0@:hover{a:b}", ""}},
      {{}, " 0>\u00e9{a:b}", {" ", "0>\u00e9{a:b}", ""}},
      // Characters outside the selector set give everything back, the
      // breaking character included.
      {{}, " 0:hover {a:b}", {" 0:hover {a:b}"}},
      {{}, " 0>a[x]{a:b}", {" 0>a[x]{a:b}"}},
      {{}, " 0>a,b{a:b}", {" 0>a,b{a:b}"}},
      {{}, " 0>a=b{a:b}", {" 0>a=b{a:b}"}},
      {{}, " 0@@{a:b}", {" 0@@{a:b}"}},
      {{}, " 0>5{a:b}", {" 0>5{a:b}"}},
  });
}

// A "{" inside a block does not nest, newlines inside a block are kept, and the whitespace run
// between two rules shrinks to one space.
TEST(Separate, DeclarationBlocks) {
  expect_scans({
      // The block ends at the first "}", quotes or not.
      {{}, " 0{content:'}'}", {" ", "0{content:'}", "'}"}},
      {{}, " 0{a{b}", {" ", "0{a{b}", ""}},
      {{}, " 0{a:b;\nc:\"d\"}", {" ", "0{a:b;\nc:\"d\"}", ""}},
      {{}, " 0{\u00fc:\u00e9}x", {" ", "0{\u00fc:\u00e9}", "x"}},
      {{}, "<p class=\"0{a:b}\n\n 1{c:d}\">", {"<p class=\"", "0{a:b}", " ", "1{c:d}", "\">"}},
  });
}

// Names match case-sensitively, only at a start position, and only when followed by a block or a
// valid selector suffix, so "md5" is no match.
TEST(Separate, BreakpointNames) {
  const Breakpoints md = names({{"md", "641-1024"}});
  const Breakpoints nested = names({{"md", "641"}, {"mdx", "1024"}});
  expect_scans({
      {md, " md:hover{x:y}", {" ", "641-1024:hover{x:y}", ""}},
      {md, " m{a:b}", {" m{a:b}"}},
      {md, "x md", {"x md"}},
      {md, "x md:hover", {"x md:hover"}},
      {md, "x md{a:b", {"x md{a:b"}},
      {md, "xmd{a:b}", {"xmd{a:b}"}},
      {md, " MD{a:b}", {" MD{a:b}"}},
      // A name that is a prefix of another still counts when the next
      // character extends neither.
      {nested, " md:hover{a:b}", {" ", "641:hover{a:b}", ""}},
      {nested, " mdy{a:b}", {" mdy{a:b}"}},
      {nested, " mdx:hover{a:b}", {" ", "1024:hover{a:b}", ""}},
      // Greedy: "md:" begins a name, "md:h" none, and "md:" is no name.
      {names({{"md", "641"}, {"md:x", "1"}}), " md:hover{a:b}", {" md:hover{a:b}"}},
      {names({{"md", "641"}, {"md:x", "1"}}), " md:x{a:b}", {" ", "1{a:b}", ""}},
      {names({{"-md", "1"}, {"", "2"}}), " -md{a:b} {a:b}", {" -md{a:b} {a:b}"}},
      {names({{"gr\u00f6\u00dfe", "900"}}), " gr\u00f6\u00dfe{a:b}", {" ", "900{a:b}", ""}},
      {names({{"gr\u00f6\u00dfe", "900"}}), " gr\u00f6x{a:b}", {" gr\u00f6x{a:b}"}},
  });
}

TEST(Separate, NameOrderNeverChangesTheOutcome) {
  // Here "abcd" maps to "4" and "ac" to "5", so the fifth rule comes out as "4{5:5}"; "abd" and
  // "b" are no names and stay in the HTML between rules.
  const std::string text = " a{1:1} ab{2:2} abc{3:3} abd{4:4} abcd{5:5} b{6:6} ac:hover{7:7}";
  const Breakpoints forward = names({{"a", "1"}, {"ab", "2"}, {"abc", "3"}, {"abcd", "4"}, {"ac", "5"}});
  const Breakpoints backward = names({{"ac", "5"}, {"abcd", "4"}, {"abc", "3"}, {"ab", "2"}, {"a", "1"}});
  const Segments expected = {" ",    "1{1:1}", " ",    "2{2:2}",         " ",
                             "3{3:3}", " abd{4:4} ", "4{5:5}", " b{6:6} ", "5:hover{7:7}", ""};
  EXPECT_EQ(separate(forward, text), expected);
  EXPECT_EQ(separate(backward, text), expected);
}

TEST(Separate, ManyNamesAndLongCandidates) {
  // Names "n", "nn", ..., 300 of them: the longest one that the text spells
  // completely wins, a longer run of "n" falls back to HTML.
  Breakpoints many;
  std::string name;
  for (int i = 1; i <= 300; ++i) {
    name += 'n';
    many[name] = std::to_string(i);
  }
  const std::string n150(150, 'n');
  const std::string n301(301, 'n');
  EXPECT_EQ(separate(many, " " + n150 + "{a:b}"), (Segments{" ", "150{a:b}", ""}));
  // With 301 letters the text spells no name completely, so the whole line is one HTML segment.
  EXPECT_EQ(separate(many, " " + n301 + "{a:b}"), (Segments{" " + n301 + "{a:b}"}));
}

TEST(Separate, RealisticTemplate) {
  const std::string text =
      "<div class=\"0{a:b} 641-1024:hover{c:d}\" data-x='-1{e:f}'>\n"
      "  <span class='5{g:h}'>Gr\u00fc\u00dfe 3 x</span> 7{unterminated\n</div>";
  // "3 x" has no block and "7{unterminated" never closes, so both stay in the last HTML segment;
  // the newline and indent after "'>" are inside a segment, not at its edge, and are kept.
  EXPECT_EQ(separate({}, text),
            (Segments{"<div class=\"", "0{a:b}", " ", "641-1024:hover{c:d}", "\" data-x='", "-1{e:f}",
                      "'>\n  <span class='", "5{g:h}", "'>Gr\u00fc\u00dfe 3 x</span> 7{unterminated\n</div>"}));
}

TEST(HtmlSegmentCleaner, EdgeWhitespace) {
  // Leading and trailing whitespace runs become one space, or vanish where a quote, backtick
  // included, sits at that edge; inner whitespace is kept, and non-ASCII whitespace counts.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", ""},
      {"  \n", " "},
      {"\t", " "},
      {"\n p ", " p "},
      {"a  \t b", "a  \t b"},
      {" 'x' ", "'x'"},
      {"\n\"x\"\n", "\"x\""},
      {"\t`a`\n", "`a`"},
      {" 'x ", "'x "},
      {" x' ", " x'"},
      {"\u00a0x\u0085", " x "},
      {"\u2003x", " x"},
      {"x\u200b", "x\u200b"},  // a zero-width space is no whitespace
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(html_segment_cleaner(in), out) << "in: \"" << in << "\"";
}

TEST(AreSelectorsValid, OnlyTheBeginningCounts) {
  // Only the start is checked: ":hover>a" and an opening ":lang(" pass, while case matters
  // (":Hover") and ":lang" without "(" fails.
  for (const char* valid : {":hover", ":focus-visible", ":hover>a", ":nth-child(2)", "::selection", "@", "@:hover",
                            ">", ">a", "~.x", "+*", "@>a", ">#x", ">:y", ">\u00e9", ":lang("}) {
    EXPECT_TRUE(are_selectors_valid(valid)) << valid;
  }
  for (const char* invalid : {"", ":foo", ">5", "::foo", "@@", "a", ":Hover", ">-", ">(", "@>5", ":lang", "-"}) {
    EXPECT_FALSE(are_selectors_valid(invalid)) << invalid;
  }
}

}  // namespace
}  // namespace quillmora
