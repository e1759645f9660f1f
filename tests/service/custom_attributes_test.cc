/*
 * Tests the custom attribute templates: how input and output templates are parsed into segments,
 * how declarations match input templates and bind typed variables, and how matched declarations
 * expand into style declarations. Small helpers render parsed segments and matches as strings, so
 * each case is a table row of text against expected text. A self-contained reference in the nested
 * namespace restates the type rules directly and is compared with the real argument on every short
 * text over a chosen alphabet. Other tests cover deep nesting and very long declarations, to check
 * that parsing is bounded and that matching stays linear.
 */
#include "service/custom_attributes.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "error.h"
#include "service/custom_attribute_templates.h"
#include "text/unicode.h"
#include "text/utf8.h"

namespace quillmora {
namespace {

using Templates = std::vector<std::pair<std::string, std::string>>;

// Returns the single template parsed from a one-entry list. A different count is recorded as a
// failure without stopping the test.
const CustomAttributeTemplate& parse_one(const CustomAttributeTemplatesPtr& parsed) {
  EXPECT_EQ(parsed->templates.size(), 1u);
  return parsed->templates.front();
}

// Pairs the input with an empty output, so any failure or result comes from the input side alone.
// The segments are rendered in the same repr form that the expected strings use.
std::string parsed_input(const std::string& input_template) {
  return to_string(parse_one(parse_custom_attributes_templates({{input_template, ""}})).input_template_segments);
}

// Uses the plain input "x", which has no groups and cannot fail, so only the output template is
// being exercised.
std::string parsed_output(const std::string& output_template) {
  return to_string(parse_one(parse_custom_attributes_templates({{"x", output_template}})).output_template_segments);
}

// Turns a parse Failure into its message, or into the marker "(parsed)" when parsing succeeds.
// Other exception types are not caught here.
std::string failure_of(const Templates& templates) {
  try {
    parse_custom_attributes_templates(templates);
  } catch (const Failure& e) {
    return e.what();
  }
  return "(parsed)";
}

// --- Parsing ---------------------------------------------------------------

const std::string kVarS = R"(CustomAttributeVariable(name="s", types=[], any=True))";

// Each row pairs an input template with the repr of its segments. In "grid:
// {c:Number}x{r:Number|=1}" the literal text is stored as "grid:" without the space, arguments are
// numbered 0 and 1 in order, and "|=1" adds an empty type with default "1". "p:{a=b:c=d:e|f}"
// shows the splitting order: the name runs to the first ":", then the rest splits at the first "="
// into types "c" and default "d:e|f".
TEST(CustomAttributeTemplates, InputTemplates) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"size:{s:Number}",
       R"([CustomAttributeString(string="size:"), CustomAttributeArgument(index=0, name="s", types=["Number"], default=None)])"},
      {"grid: {c:Number}x{r:Number|=1}",
       R"([CustomAttributeString(string="grid:"), CustomAttributeArgument(index=0, name="c", types=["Number"], default=None), )"
       R"(CustomAttributeString(string="x"), CustomAttributeArgument(index=1, name="r", types=["Number", ""], default="1")])"},
      // Spaces inside groups stay part of the name.
      {"size:{ s :Number}",
       R"([CustomAttributeString(string="size:"), CustomAttributeArgument(index=0, name=" s ", types=["Number"], default=None)])"},
      {"p:{s:|Number}",
       R"([CustomAttributeString(string="p:"), CustomAttributeArgument(index=0, name="s", types=["", "Number"], default=None)])"},
      {"p:{s:Number=5}",
       R"([CustomAttributeString(string="p:"), CustomAttributeArgument(index=0, name="s", types=["Number"], default="5")])"},
      {"p:{a=b:c=d:e|f}",
       R"([CustomAttributeString(string="p:"), CustomAttributeArgument(index=0, name="a=b", types=["c"], default="d:e|f")])"},
      {"{a:}{b:Word}",
       R"([CustomAttributeArgument(index=0, name="a", types=[""], default=None), CustomAttributeArgument(index=1, name="b", types=["Word"], default=None)])"},
      // Letter case stays as written.
      {"Size:{S:Number}",
       R"([CustomAttributeString(string="Size:"), CustomAttributeArgument(index=0, name="S", types=["Number"], default=None)])"},
      // Unbalanced braces give no segments, and no error.
      {"width:{s", "[]"},
      {"size:{s:Number}}", "[]"},
      {"", "[]"},
  };
  // The template is streamed into the failure message so a failing row can be identified.
  for (const auto& [input, expected] : cases) EXPECT_EQ(parsed_input(input), expected) << input;
}

// Output rows: a variable without types gets any=True, and a variable with types gets any=False.
// "w&h" joins condition variables. A condition's else part is set only by a ":" placed directly
// between the branches.
TEST(CustomAttributeTemplates, OutputTemplates) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"width:{s}px;height:{s}px", R"(["width:", )" + kVarS + R"(, "px;height:", )" + kVarS + R"(, "px"])"},
      {"border:{w:Number|Hex}", R"(["border:", CustomAttributeVariable(name="w", types=["Number", "Hex"], any=False)])"},
      {"{s:Number?{width:{s}px}:{width:auto}}",
       R"([CustomAttributeCondition(variables=[CustomAttributeVariable(name="s", types=["Number"], any=False)], )"
       R"(if_content_segments=["width:", )" + kVarS + R"(, "px"], else_content_segments=["width:auto"])])"},
      {"w&h?{size:{w}x{h}}",
       R"([CustomAttributeCondition(variables=[CustomAttributeVariable(name="w", types=[], any=True), )"
       R"(CustomAttributeVariable(name="h", types=[], any=True)], if_content_segments=["size:", )"
       R"(CustomAttributeVariable(name="w", types=[], any=True), "x", CustomAttributeVariable(name="h", types=[], any=True)], )"
       R"(else_content_segments=[])])"},
      {"{a?{b?{x}:{y}}}",
       R"([CustomAttributeCondition(variables=[CustomAttributeVariable(name="a", types=[], any=True)], if_content_segments=[)"
       R"(CustomAttributeCondition(variables=[CustomAttributeVariable(name="b", types=[], any=True)], )"
       R"(if_content_segments=["x"], else_content_segments=["y"])], else_content_segments=[])])"},
      {"{{s}px}", "[[" + kVarS + R"(, "px"]])"},
      // "{}" goes first, so no condition remains.
      {"{a?{}:{x}}", R"([["a?:", CustomAttributeVariable(name="x", types=[], any=True)]])"},
      // Spaces around the branch ":" hide the else part.
      {"{a?{x:1} : {x:2}}",
       R"([CustomAttributeCondition(variables=[CustomAttributeVariable(name="a", types=[], any=True)], )"
       R"(if_content_segments=["x:1"], else_content_segments=[])])"},
      // Text before a bare condition becomes its variable list.
      {"margin:0 a?{x}",
       R"([CustomAttributeCondition(variables=[CustomAttributeVariable(name="margin", types=["0 a"], any=False)], )"
       R"(if_content_segments=["x"], else_content_segments=[])])"},
      {"{v:|Number|}", R"([CustomAttributeVariable(name="v", types=["Number"], any=False)])"},
      {"{v:}", R"([CustomAttributeVariable(name="v", types=[""], any=False)])"},
      // A condition with more than four pieces ignores the rest; a third
      // piece other than ":" drops the else part.
      {"{a?{x}:{y}:{z}}",
       R"([CustomAttributeCondition(variables=[CustomAttributeVariable(name="a", types=[], any=True)], )"
       R"(if_content_segments=["x"], else_content_segments=["y"])])"},
      {"width:{s", "[]"},
      {"", "[]"},
  };
  // As with inputs, each failing row reports its own template.
  for (const auto& [output, expected] : cases) EXPECT_EQ(parsed_output(output), expected) << output;
}

// The input's segments are normalised ("b : {x:Word} ;" gives the literal "b:"), but input_text
// keeps the raw text. The output's repeated "h" declaration leaves a single "h:" with its
// variable.
TEST(CustomAttributeTemplates, KeepsEntryOrderAndNormalises) {
  const CustomAttributeTemplatesPtr parsed =
      parse_custom_attributes_templates({{"b : {x:Word} ;", "w:{x}"}, {"a:{x:Any}", " h : {x} ; h:{x}; "}});
  ASSERT_EQ(parsed->templates.size(), 2u);
  EXPECT_EQ(to_string(parsed->templates[0].input_template_segments),
            R"([CustomAttributeString(string="b:"), CustomAttributeArgument(index=0, name="x", types=["Word"], default=None)])");
  EXPECT_EQ(parsed->templates[0].input_text, "b : {x:Word} ;");
  EXPECT_EQ(to_string(parsed->templates[1].output_template_segments),
            R"(["h:", CustomAttributeVariable(name="x", types=[], any=True)])");
  // An empty entry list parses to an empty, non-null set of templates.
  EXPECT_TRUE(parse_custom_attributes_templates({})->templates.empty());
}

// Every message begins with the entry's input text in quotes, then the specific cause. Output
// problems also quote the whole output and the group at fault.
TEST(CustomAttributeTemplates, FailuresNameTheTemplate) {
  EXPECT_EQ(failure_of({{"x:{s}", "w:{s}"}}), R"(the custom attribute "x:{s}" cannot be parsed: the group "{s}" has no ":")");
  // Each group is parsed as soon as it is complete, before the imbalance.
  EXPECT_EQ(failure_of({{"x:{s}}", "w"}}), R"(the custom attribute "x:{s}}" cannot be parsed: the group "{s}" has no ":")");
  EXPECT_EQ(failure_of({{"a:{v:Word}", "{{{}}}"}}),
            R"(the custom attribute "a:{v:Word}" cannot be parsed: in its output "{{{}}}", the group "{{}}" holds only empty braces)");
  EXPECT_EQ(failure_of({{"a:{v:Word}", "{a?{{}}}"}}),
            R"(the custom attribute "a:{v:Word}" cannot be parsed: in its output "{a?{{}}}", the condition "{a?{}}" has no content)");
  // The first failing entry stops the load; texts are shown as JSON strings.
  EXPECT_EQ(failure_of({{"ok:{v:Word}", "w:{v}"}, {"bad\n:{s}", "w"}, {"x:{t}", "w"}}),
            R"(the custom attribute "bad\n:{s}" cannot be parsed: the group "{s}" has no ":")");
}

// 100000 nested braces would overflow a recursive parser. Output parsing instead stops with a
// depth failure.
TEST(CustomAttributeTemplates, DeepNesting) {
  const std::size_t deep = 100000;
  const std::string open(deep, '{');
  const std::string close(deep, '}');
  // Output templates are parsed level by level: too deep is a clear failure.
  const std::string message = failure_of({{"a:{v:Any}", open + "v" + close}});
  // The message stays short, which shows the 200000-character template is not copied into it in
  // full.
  EXPECT_NE(message.find("nest deeper than 1000 levels"), std::string::npos) << message.substr(0, 300);
  EXPECT_LT(message.size(), 400u);
  // Braces that are opened but never closed still reach the depth failure.
  EXPECT_NE(failure_of({{"a:{v:Any}", open}}).find("nest deeper"), std::string::npos);

  // Input groups never nest: any depth parses, and matches literally.
  const CustomAttributeTemplatesPtr input = parse_custom_attributes_templates({{"a:" + open + "v:Any" + close, "b:1"}});
  // Deep braces in an input template are not rejected the way output nesting is; the input still
  // parses, into two segments.
  EXPECT_EQ(input->templates.front().input_template_segments.size(), 2u);

  // Within the bound, nesting expands.
  // Up to the bound, nested groups and conditions parse and expand.
  const std::size_t ok = MAX_OUTPUT_TEMPLATE_DEPTH;
  std::string conditions = "{v}";
  // Each wrap adds two brace levels ("{v?{" and "}}") around a single-level "{v}". depth takes the
  // values 1, 3, 5, ..., so after k wraps the template has 1 + 2k levels. The loop stops before
  // that count could exceed ok.
  for (std::size_t depth = 1; depth + 2 <= ok; depth += 2) conditions = "{v?{" + conditions + "}}";
  const CustomAttributeTemplatesPtr nested = parse_custom_attributes_templates(
      {{"a:{v:Any}", "b:" + std::string(ok, '{') + "v" + std::string(ok, '}')},
       {"c:{v:Any}", "d:" + conditions}});
  // Extra braces around a lone variable collapse to the variable, as "{{s}px}" does in the output
  // rows, so "a:7" expands to "b:7".
  EXPECT_EQ(apply_custom_attribute_to_style(*nested, "a:7"), "b:7");
  EXPECT_EQ(apply_custom_attribute_to_style(*nested, "c:8"), "d:8");
}

// --- Type tests and matching ------------------------------------------------

TEST(CustomAttributeArgument, NumberRule) {
  // get_value both tests a candidate and normalises it. ASCII leading zeros and trailing fraction
  // zeros are dropped, a bare trailing "." goes, and the sign stays. So "0.50" becomes ".5",
  // "10.0" becomes "10", and "-0" keeps its sign.
  const CustomAttributeArgument number(0, "n", {"Number"});
  const std::vector<std::pair<std::string, std::string>> accepted = {
      {"007", "7"},   {"-007", "-7"}, {"100", "100"}, {"0.50", ".5"}, {".5", ".5"},
      {"10.0", "10"}, {"0.0", "0"},   {"00", "0"},    {"-0", "-0"},   {"-.5", "-.5"},
      {"100.500", "100.5"},
      // Other scripts' decimal digits are accepted and kept; only ASCII "0" goes.
      {"0\u0667", "\u0667"},
      {"\u0660\u0667", "\u0660\u0667"},
  };
  for (const auto& [candidate, value] : accepted) {
    const auto bound = number.get_value(candidate);
    ASSERT_TRUE(bound.has_value()) << candidate;
    EXPECT_EQ(bound->value, value) << candidate;
    EXPECT_EQ(bound->type, "Number");
  }
  // Rejected: a trailing or lone dot, two dots, an exponent, a "+" sign, an empty text, a leading
  // space, and characters such as superscripts or fractions that are not decimal digits.
  for (const char* rejected : {"5.", ".", "1.2.3", "-", "+5", "", "1e5", "\u00b2", "\u00bd", "--1", "-.", " 1"}) {
    EXPECT_FALSE(number.get_value(rejected).has_value()) << rejected;
  }
}

// Binds one declaration; "-" when it does not match, else name=value(type)
// for each variable.
std::string match(const std::string& input_template, const std::string& declaration) {
  // Parses the template with an empty output, since only the input segments are matched here.
  const CustomAttributeTemplatesPtr parsed = parse_custom_attributes_templates({{input_template, ""}});
  const CustomAttributeMatch m =
      match_custom_attribute_input_template(parsed->templates.front().input_template_segments, declaration);
  // Otherwise each binding is listed as name=value(type), separated by spaces; an empty type shows
  // as "()".
  if (!m.is_matching) return "-";
  std::string out;
  for (const auto& [name, bound] : m.variables) out += (out.empty() ? "" : " ") + name + "=" + bound.value + "(" + bound.type + ")";
  return out;
}

// One row for expect_matches; bound is the text that match is expected to return.
struct MatchCase {
  std::string input_template;
  std::string declaration;
  std::string bound;
};

void expect_matches(const std::vector<MatchCase>& cases) {
  for (const MatchCase& c : cases) {
    EXPECT_EQ(match(c.input_template, c.declaration), c.bound) << c.input_template << " on " << c.declaration;
  }
}

// Each argument takes the longest prefix its types accept, with no backtracking.
// "p:{a:Alnum}{b:Number}" on "p:a10" fails because Alnum takes all of "a10" and leaves nothing for
// Number. "m:{a:Name}-{b:Name}" fails because Name takes "foo-bar" whole. "c:#zzz" is accepted as
// Hex, since Hex accepts any letters or digits after "#" in a length of 3, 4, 6 or 8.
TEST(MatchCustomAttribute, TypedArguments) {
  expect_matches({
      {"size:{s:Number}", "size:10", "s=10(Number)"},
      {"size:{s:Number}", "size:007", "s=7(Number)"},
      {"size:{s:Number}", "size:-.5", "s=-.5(Number)"},
      {"size:{s:Number}", "size:abc", "-"},
      {"size:{s:Number}", "size:", "-"},
      {"size:{s:Number}", "size:10px", "-"},
      {"size:{s:Number}px", "size:10px", "s=10(Number)"},
      {"size:{s:Number|}", "size:", "s=()"},
      {"size:{s:Number|}", "size:1.5.", "-"},
      {"m:{a:Name}-{b:Name}", "m:foo-bar", "-"},
      {"m:{a:Alnum}-{b:Alnum}", "m:foo-bar", "a=foo(Alnum) b=bar(Alnum)"},
      {"p:{a:Alnum}{b:Number}", "p:a10", "-"},
      {"p:{a:Number}{b:Word}", "p:10px", "a=10(Number) b=px(Word)"},
      {"c:{x:Hex|Word}", "c:#fff", "x=#fff(Hex)"},
      {"c:{x:Hex|Word}", "c:red", "x=red(Word)"},
      {"c:{x:Hex|Word}", "c:#zzz", "x=#zzz(Hex)"},
      {"c:{x:Hex|Word}", "c:#ff", "-"},
      {"c:{x:Hex|Word}", "c:#fffff", "-"},
      {"c:{x:Hex}", "c:#aabbccdd", "x=#aabbccdd(Hex)"},
      {"v:{v:Name|Number}", "v:10", "v=10(Number)"},
      {"v:{v:auto|Number}", "v:auto", "v=auto(auto)"},
      {"v:{v:Number|Name}", "v:-abc", "-"},
      {"v:{v:Number|}", "v:-", "-"},
      // The longest prefix wins over the written order of the words.
      {"v:{v:Word|Name}", "v:ab-c", "v=ab-c(Name)"},
      {"v:{v:Word|Alnum}", "v:ab", "v=ab(Word)"},
      // Literal words are case-sensitive.
      {"size:{s:number}", "size:10", "-"},
      {"size:{s:number}", "size:number", "s=number(number)"},
      {"Size:{s:Number}", "size:1", "-"},
      // A later argument of the same name replaces the earlier value.
      {"{a:Word}-{a:Number}", "x-1", "a=1(Number)"},
  });
}

TEST(MatchCustomAttribute, NameAlnumWord) {
  expect_matches({
      {"n:{v:Name}", "n:a-b", "v=a-b(Name)"},
      {"n:{v:Name}", "n:\u00e9-x", "v=\u00e9-x(Name)"},
      {"n:{v:Name}", "n:\u0663a", "v=\u0663a(Name)"},
      {"n:{v:Name}", "n:a--b", "-"},
      {"n:{v:Name}", "n:-a", "-"},
      {"n:{v:Name}", "n:a-", "-"},
      {"n:{v:Name}", "n:1a", "-"},
      {"n:{v:Name}", "n:a_b", "-"},
      {"n:{v:Alnum}", "n:a1", "v=a1(Alnum)"},
      {"n:{v:Alnum}", "n:a\u00bd", "v=a\u00bd(Alnum)"},
      {"n:{v:Alnum}", "n:1a", "-"},
      {"n:{v:Alnum}", "n:\u0663a", "-"},
      {"n:{v:Word}", "n:a1", "-"},
      {"n:{v:Word}", "n:1a", "-"},
      {"n:{v:Word}", "n:gr\u00fc\u00df", "v=gr\u00fc\u00df(Word)"},
  });
}

// A wildcard ends as soon as the rest can match, so in "b:a/b/10" it stops at the first "/" and
// "b/10" then fails Number. A wildcard that ends a template takes everything, including the empty
// text. Before a literal it must be non-empty, unless an empty type is listed as well.
TEST(MatchCustomAttribute, Wildcards) {
  expect_matches({
      {"shadow:{x:Any}/{y:Any}", "shadow:1px 2px/red", "x=1px 2px(Any) y=red(Any)"},
      {"b:{x:Any}/{y:Number}", "b:abc/10", "x=abc(Any) y=10(Number)"},
      {"b:{x:Any}/{y:Number}", "b:a/b/10", "-"},
      {"b:{x:Any}{y:Number}", "b:abc10", "x=abc(Any) y=10(Number)"},
      {"b:{x:Any}{y:Any}", "b:ab", "-"},
      {"b:{x:Any}", "b:", "x=(Any)"},
      {"b:{x:Any}/", "b:/", "-"},
      {"b:{x:Any|}/", "b:/", "x=(Any)"},
      {"b:{x:Any}{y:Number|}", "b:abc10", "-"},
      {"b:{x:Any}/", "b:abc", "-"},
      {"b:{x:Any}{y:Number}", "b:\u00e9\u00e910", "x=\u00e9\u00e9(Any) y=10(Number)"},
      {"{x:Any}", "", "x=(Any)"},
      {"{x:Any}", "any: text; at all", "x=any: text; at all(Any)"},
  });
  // A template without segments matches only the empty declaration.
  EXPECT_TRUE(match_custom_attribute_input_template({}, "").is_matching);
  // The empty segment list matches only the empty declaration.
  EXPECT_FALSE(match_custom_attribute_input_template({}, "a").is_matching);
}

TEST(MatchCustomAttribute, LongDeclarations) {
  // Every argument reads its text once, and a wildcard's probe of the next
  // argument fails on the first character it cannot use: these would take
  // minutes if either were quadratic.
  const std::size_t n = 200000;
  // These inputs are built so that a probe which scans ahead, or which re-reads on each retry,
  // would go over the whole input again at every position.
  const std::string ones(n, '1');
  const std::string hyphens(n, '-');
  std::string names;
  for (std::size_t i = 0; i < n / 2; ++i) names += "a-";
  std::string arabic_digits;
  for (std::size_t i = 0; i < n / 2; ++i) arabic_digits += "\u0663";
  expect_matches({
      {"w:{x:Any}{y:Name}", "w:" + ones, "-"},
      {"w:{x:Any}{y:Alnum}", "w:" + arabic_digits, "-"},
      {"w:{x:Any}{y:Number}", "w:" + hyphens, "-"},
      {"w:{x:Any}{y:Hex}", "w:" + std::string(n, '#'), "-"},
      {"w:{x:Any}/", "w:" + names, "-"},
      {"w:{x:Any}{y:Number}", "w:" + names + "a7", "x=" + names + "a(Any) y=7(Number)"},
      {"n:{a:Name}1", "n:" + names + "1", "-"},
      {"n:{a:Alnum}-", "n:" + names.substr(1), "-"},
      {"n:{a:Number}", "n:" + ones, "a=" + ones + "(Number)"},
  });
  // The braces reach a value through the wildcard v of "{k:Name}:{v:Any}". Output "{k}:{v}"
  // inserts that value as plain text without parsing it again, so the 200000 braces come through
  // unchanged.
  const std::string braces = std::string(n, '{') + "x" + std::string(n, '}');
  const CustomAttributeTemplatesPtr parsed =
      parse_custom_attributes_templates({{"a:{v:Any}/{w:Any}", "b:{v}"}, {"{k:Name}:{v:Any}", "{k}:{v}"}});
  EXPECT_EQ(apply_custom_attribute_to_styles(parsed.get(), "c:" + braces).at("c"), braces);
}

// The type tests and the longest-prefix extraction against a direct reading
// of the rules, on every short text over an alphabet of interesting
// characters: letters, ASCII and Arabic-Indic digits, a fraction, a space and
// the characters the rules single out.
namespace reference {

// text::decode advances i past each code point, so the loop ends exactly at the end of the UTF-8
// text.
std::u32string to_u32(std::string_view utf8) {
  std::u32string out;
  for (std::size_t i = 0; i < utf8.size();) out.push_back(text::decode(utf8, i));
  return out;
}

std::string to_utf8(std::u32string_view code_points) {
  std::string out;
  for (const char32_t c : code_points) text::append_utf8(out, c);
  return out;
}

// True for the empty string, so the callers check for emptiness separately.
bool all(const std::u32string& s, bool (*test)(char32_t)) {
  for (char32_t c : s) {
    if (!test(c)) return false;
  }
  return true;
}

// Returns the normalised value when the type word accepts the whole text, otherwise nullopt. The
// five type words have rules of their own, and any other word, including "", accepts only the
// identical text, letter case included.
std::optional<std::string> accepts(const std::string& word, const std::string& utf8) {
  const std::u32string s = to_u32(utf8);
  if (word == "Name") {
    if (s.empty() || std::u32string_view(U"-0123456789").find(s.front()) != std::u32string_view::npos || s.back() == '-') {
      return std::nullopt;
    }
    std::u32string part;
    // The extra "-" flushes the final part through the same check as the others, so "a--b" fails
    // on its empty middle part.
    for (char32_t c : s + U"-") {
      if (c != '-') {
        part += c;
        continue;
      }
      if (part.empty() || !all(part, text::is_letter_or_digit)) return std::nullopt;
      part.clear();
    }
    return utf8;
  }
  if (word == "Alnum" || word == "Word") {
    if (s.empty() || text::is_decimal_digit(s.front())) return std::nullopt;
    if (!all(s, word == "Word" ? text::is_letter : text::is_letter_or_digit)) return std::nullopt;
    return utf8;
  }
  if (word == "Hex") {
    // The size check is made after the emptiness test in the condition, so n is only used when s
    // has at least one character.
    const std::size_t n = s.size() - 1;
    if (s.empty() || s.front() != '#' || !(n == 3 || n == 4 || n == 6 || n == 8)) return std::nullopt;
    if (!all(s.substr(1), text::is_letter_or_digit)) return std::nullopt;
    return utf8;
  }
  if (word == "Number") {
    const bool negative = !s.empty() && s.front() == '-';
    const std::u32string r = negative ? s.substr(1) : s;
    const std::size_t dots = std::count(r.begin(), r.end(), U'.');
    if (dots > 1) return std::nullopt;
    std::u32string n;
    if (dots == 1) {
      const std::size_t dot = r.find('.');
      // A leading dot counts as a "0" integer part, so ".5" passes the digit check; a trailing dot
      // leaves an empty fraction and is rejected.
      const std::u32string integer = dot == 0 ? U"0" : r.substr(0, dot);
      const std::u32string fraction = r.substr(dot + 1);
      if (fraction.empty() || !all(integer, text::is_decimal_digit) || !all(fraction, text::is_decimal_digit)) {
        return std::nullopt;
      }
      // Only ASCII '0' is stripped. For "0.50": leading stripping gives ".50", trailing stripping
      // gives ".5", and the dot stays because a digit follows it.
      n = r;
      while (!n.empty() && n.front() == '0') n.erase(0, 1);
      while (!n.empty() && n.back() == '0') n.pop_back();
      if (!n.empty() && n.back() == '.') n.pop_back();
    } else {
      if (r.empty() || !all(r, text::is_decimal_digit)) return std::nullopt;
      n = r;
      while (!n.empty() && n.front() == '0') n.erase(0, 1);
    }
    // A value of all zeros strips down to nothing and comes back as "0". For "-0" that gives "-0",
    // because the sign is kept separately.
    if (n.empty()) n = U"0";
    return (negative ? "-" : "") + to_utf8(n);
  }
  if (utf8 == word) return utf8;
  return std::nullopt;
}

// Types are tried in the order they were written, and the first that accepts wins. The
// longest-prefix preference comes from extract, not from here.
std::optional<CustomAttributeBoundValue> get_value(const std::vector<std::string>& types, const std::string& candidate) {
  for (const std::string& word : types) {
    if (auto value = accepts(word, candidate)) return CustomAttributeBoundValue{*value, word};
  }
  return std::nullopt;
}

// The shrinking candidate of the non-wildcard extraction: returns
// value(type)|rest, or "-".
std::string extract(const std::vector<std::string>& types, const std::string& input) {
  // Drops one code point from the end per round until some type accepts. For {"Number"} and
  // "12ab", "12ab" and "12a" fail and "12" gives "12(Number)|ab". An empty prefix counts only when
  // the empty type "" accepts it.
  std::u32string candidate = to_u32(input);
  for (;;) {
    const std::string utf8 = to_utf8(candidate);
    if (auto bound = get_value(types, utf8); bound && (!candidate.empty() || bound->type.empty())) {
      return bound->value + "(" + bound->type + ")|" + input.substr(utf8.size());
    }
    if (candidate.empty()) return "-";
    candidate.pop_back();
  }
}

}  // namespace reference

// With 12 characters and lengths 0 to 4 there are 1 + 12 + 144 + 1728 + 20736 texts, plus a few
// longer edge cases. Both get_value and extract_value must agree with the reference for every type
// list.
TEST(CustomAttributeArgument, AgreesWithTheRulesOnAllShortTexts) {
  const std::vector<std::string> alphabet = {"a", "Z", "0", "7", "-", ".", "#", "_", " ", "\u00e9", "\u0663", "\u00bd"};
  const std::vector<std::vector<std::string>> type_lists = {
      {"Name"}, {"Alnum"}, {"Word"}, {"Number"}, {"Hex"}, {""}, {"a-"}, {"Number", "Name"}, {"Word", "Alnum"},
      {"", "Hex"}, {"Name", ""}, {"7", "Number"}};
  std::vector<std::string> texts = {""};
  // [from, to) holds the texts of the previous length; each of them is extended by every character
  // of the alphabet.
  for (std::size_t length = 1, from = 0; length <= 4; ++length) {
    const std::size_t to = texts.size();
    for (std::size_t i = from; i < to; ++i) {
      for (const std::string& c : alphabet) texts.push_back(texts[i] + c);
    }
    from = to;
  }
  // Longer texts that the lengths up to 4 cannot reach: Hex lengths around 6 and 8, trailing text
  // after a number, and a Name ending in "-".
  for (const char* hex : {"#abcde", "#abcdef1", "#abcdef12", "#abcdef12a", "-12.50x", "ab-cd-e-"}) texts.push_back(hex);
  for (const auto& types : type_lists) {
    const CustomAttributeArgument argument(0, "v", types);
    int failures = 0;
    for (const std::string& t : texts) {
      const auto expected = reference::get_value(types, t);
      const auto actual = argument.get_value(t);
      const bool same = expected.has_value() == actual.has_value() &&
                        (!expected || (expected->value == actual->value && expected->type == actual->type));
      const auto extraction = argument.extract_value(t);
      const std::string extracted =
          extraction ? extraction->value + "(" + extraction->type + ")|" + std::string(extraction->rest) : "-";
      const std::string expected_extraction = reference::extract(types, t);
      // At most five failures are reported per type list, so a broken rule does not flood the
      // output.
      if ((!same || extracted != expected_extraction) && ++failures <= 5) {
        ADD_FAILURE() << "types[0]=" << types[0] << " text=\"" << t << "\" extraction " << extracted << " expected "
                      << expected_extraction;
      }
    }
  }
}

// --- Expansion -------------------------------------------------------------

std::string expand(const Templates& templates, const std::string& declarations) {
  // Parses the templates, expands the declarations and joins the resulting map as "property:value"
  // entries separated by ";", in the map's order.
  const CustomAttributeTemplatesPtr parsed = parse_custom_attributes_templates(templates);
  std::string out;
  for (const auto& [property, value] : apply_custom_attribute_to_styles(parsed.get(), declarations)) {
    out += (out.empty() ? "" : ";") + property + ":" + value;
  }
  return out;
}

// Templates are tried in list order and the first whose input matches wins, so number_then_any and
// any_then_number differ on "size:10". When a property repeats, its later value replaces the
// earlier one but keeps the first position. For gap, "gap:2" leaves u empty, so the else branch
// gives "2px", while "gap:x" fails Number and passes through unchanged.
TEST(ApplyCustomAttributes, Expansion) {
  const Templates size = {{"size:{s:Number}", "width:{s}px;height:{s}px"}};
  const Templates number_then_any = {{"size:{s:Number}", "width:{s}px"}, {"size:{s:Any}", "width:{s}"}};
  const Templates any_then_number = {{"size:{s:Any}", "width:{s}"}, {"size:{s:Number}", "width:{s}px"}};
  const Templates gap = {{"gap:{g:Number}{u:Word|}", "gap:{g}{u?{{u}}:{px}}"}};
  const Templates border = {{"b:{w:Number}{c:Hex|}", "border-width:{w}px;{c?{border-color:{c}}}"}};
  const Templates wildcard = {{"{x:Any}", "e{x}:1"}};
  const struct {
    Templates templates;
    std::string declarations;
    std::string map;
  } cases[] = {
      {size, "size:10;color:red", "width:10px;height:10px;color:red"},
      {size, "color:red;size:007;color:blue", "color:blue;width:7px;height:7px"},
      {number_then_any, "size:10", "width:10px"},
      {number_then_any, "size:auto", "width:auto"},
      {any_then_number, "size:10", "width:10"},
      {gap, "gap:2em", "gap:2em"},
      {gap, "gap:2", "gap:2px"},
      {gap, "gap:x", "gap:x"},
      {border, "b:2#fff", "border-width:2px;border-color:#fff"},
      {border, "b:2", "border-width:2px"},
      {{{"q:{x:Number}", "{x:Word}"}}, "q:5;color:red;q:a", "color:red;q:a"},
      {{{"p:{x:Any}", "margin:{x:Number}"}}, "p:5", ""},
      {{}, "a:b:c;margin:1px 2px;a:;:b;word;;", "a:b:c;margin:1px 2px"},
      {{}, "color:red;margin:0;color:blue", "color:blue;margin:0"},
      {{}, "", ""},
      // Empty pieces are expanded like any declaration.
      {wildcard, "a;;b", "ea:1;e:1;eb:1"},
      // Matching is case-sensitive.
      {{{"Size:{s:Number}", "w:{s}"}}, "size:1;Size:2", "size:1;w:2"},
      // The expansion is trimmed; it is never expanded again.
      {{{"x:{v:Any}", "{v}"}}, "x: a:b ", "a:b"},
      {{{"x:{v:Any}", "x:{v}"}}, "x:1", "x:1"},
  };
  for (const auto& c : cases) EXPECT_EQ(expand(c.templates, c.declarations), c.map) << c.declarations;
}

TEST(ApplyCustomAttributes, WithoutTemplates) {
  // Without templates the text is only split into declarations: "b" keeps its first position and
  // takes its last value.
  const DeclarationMap map = apply_custom_attribute_to_styles(nullptr, "b:1;a:2;b:3");
  ASSERT_EQ(map.size(), 2u);
  EXPECT_EQ(map.begin()->first, "b");
  EXPECT_EQ(map.at("b"), "3");
  // With no templates a single declaration is returned as given, spaces included.
  EXPECT_EQ(apply_custom_attribute_to_style(ParsedCustomAttributes{}, " x "), " x ");
}

// An output variable that the input does not bind is allowed at parse time. The failure comes only
// when a matching declaration expands that output.
TEST(ApplyCustomAttributes, UnboundVariableFailsOnlyWhenEvaluated) {
  const CustomAttributeTemplatesPtr parsed =
      parse_custom_attributes_templates({{"size:{s:Number}", "width:{t}"}, {"gap:{g:Number}", "{g:Word&t?{x:{t}}}"}});
  try {
    // "size:1" matches the first template, whose output names t, so this call is expected to
    // throw.
    apply_custom_attribute_to_styles(parsed.get(), "color:red;size:1");
    ADD_FAILURE() << "no failure";
  } catch (const Failure& e) {
    EXPECT_STREQ(e.what(),
                 R"(the custom attribute "size:{s:Number}" cannot be expanded: its output names the variable "t", which its input does not bind)");
  }
  // Unmatched declarations and conditions that stop early look nothing up.
  EXPECT_EQ(apply_custom_attribute_to_styles(parsed.get(), "color:red;gap:1").size(), 1u);
}

}  // namespace
}  // namespace quillmora
