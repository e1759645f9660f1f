/*
 * Checks parse_mustache, which removes empty brace pairs in one pass, then splits text into plain
 * runs and outermost brace groups, passing each run to one callback and each group, with its index
 * from 0, to another, and returns the callbacks' results in order. Braces inside a group stay in
 * its content. Any imbalance gives an empty result, though callbacks already made are not undone.
 */
#include "service/string_funcs.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace quillmora {
namespace {

// Pieces written as V(index, content) and S(text); `calls` records every
// callback in order, also those whose results an imbalance drops.
struct Recorder {
  std::vector<std::string> calls;

  // Each callback records its piece and returns that same text, so the result and calls match
  // unless parse_mustache drops the result.
  std::vector<std::string> split(std::string_view text) {
    return parse_mustache(
        text,
        [this](std::size_t index, std::string value) {
          calls.push_back("V(" + std::to_string(index) + ", \"" + value + "\")");
          return calls.back();
        },
        [this](std::string value) {
          calls.push_back("S(\"" + value + "\")");
          return calls.back();
        });
  }
};

TEST(ParseMustache, PiecesAndImbalance) {
  struct Case {
    std::string text;
    std::vector<std::string> result;
    std::vector<std::string> calls;  // when they differ from the result
  };
  // "{{}}" first loses its inner "{}", leaving "{}", one group with empty content; "{{{}}}"
  // likewise becomes "{{}}", a group holding "{}"; "a{}b" becomes "ab" before splitting, one plain
  // run.
  const std::vector<Case> cases = {
      {"{a{b}c}", {"V(0, \"a{b}c\")"}, {}},
      {"x{a:{b}}y", {"S(\"x\")", "V(0, \"a:{b}\")", "S(\"y\")"}, {}},
      {"a{b}c{d}e", {"S(\"a\")", "V(0, \"b\")", "S(\"c\")", "V(1, \"d\")", "S(\"e\")"}, {}},
      {"{a}{b}", {"V(0, \"a\")", "V(1, \"b\")"}, {}},
      {"{ }", {"V(0, \" \")"}, {}},
      {"a{}b", {"S(\"ab\")"}, {}},
      {"{{}}", {"V(0, \"\")"}, {}},
      {"{{{}}}", {"V(0, \"{}\")"}, {}},
      {"}{", {}, {}},
      {"{}}", {}, {}},
      {"{{}", {}, {}},
      {"a{b", {}, {"S(\"a\")"}},
      {"a{b}c}", {}, {"S(\"a\")", "V(0, \"b\")"}},
      {"abc", {"S(\"abc\")"}, {}},
      {"", {}, {}},
      {"\u00e9{\u00fc}\u00df", {"S(\"\u00e9\")", "V(0, \"\u00fc\")", "S(\"\u00df\")"}, {}},
  };
  for (const Case& c : cases) {
    Recorder recorder;
    EXPECT_EQ(recorder.split(c.text), c.result) << "text: \"" << c.text << "\"";
    EXPECT_EQ(recorder.calls, c.calls.empty() ? c.result : c.calls) << "text: \"" << c.text << "\"";
  }
}

TEST(ParseMustache, DefaultCallbacksGiveTheTexts) {
  EXPECT_EQ(parse_mustache("w:{s}px;h:{{s}}"), (std::vector<std::string>{"w:", "s", "px;h:", "{s}"}));
  EXPECT_EQ(parse_mustache("a{b"), std::vector<std::string>{});
}

// A nesting 100000 levels deep must parse without exhausting the stack; an unclosed run of "{" is
// an imbalance and gives nothing.
TEST(ParseMustache, DeepNestingIsIterative) {
  const std::size_t depth = 100000;
  const std::string inner = std::string(depth - 1, '{') + "x" + std::string(depth - 1, '}');
  const std::vector<std::string> pieces = parse_mustache("a{" + inner + "}b");
  ASSERT_EQ(pieces.size(), 3u);
  EXPECT_EQ(pieces[1], inner);
  EXPECT_EQ(parse_mustache(std::string(depth, '{')), std::vector<std::string>{});
}

TEST(ParseMustache, CallbackErrorsPropagate) {
  EXPECT_THROW(parse_mustache(
                   "a{b}", [](std::size_t, std::string) -> int { throw std::runtime_error("group"); },
                   [](std::string) { return 0; }),
               std::runtime_error);
}

// Only pairs that are empty in the input are removed; a pair left empty by that removal stays, as
// "{{}}" shows.
TEST(RemoveEmptyBracePairs, OnePass) {
  EXPECT_EQ(remove_empty_brace_pairs("{{}}"), "{}");
  EXPECT_EQ(remove_empty_brace_pairs("a{}b{}{}c"), "abc");
  EXPECT_EQ(remove_empty_brace_pairs("}{"), "}{");
  EXPECT_EQ(remove_empty_brace_pairs("{"), "{");
}

}  // namespace
}  // namespace quillmora
