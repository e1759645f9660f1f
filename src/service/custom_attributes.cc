/*
 * Turns the custom attribute templates of the configuration into segment trees, matches single
 * style declarations against them and expands the first whole match into replacement text.
 * parse_custom_attributes_templates runs both sides of each pair through minify_style_attributes,
 * then parse_mustache, which builds input segments (literal runs and typed arguments) and output
 * segments (text, variables, conditions and nested groups). apply_custom_attribute_to_styles cuts
 * a style string at ";", passes each declaration to apply_custom_attribute_to_style and cuts the
 * resulting text again into name and value pairs. Matching takes segments left to right without
 * backtracking, and the type-word tests are built so that it stays linear. Output nesting depth is
 * checked at parse time, because expansion recurses once per level.
 */
#include "service/custom_attributes.h"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "error.h"
#include "io/interrupt.h"
#include "service/code_minifier.h"
#include "service/custom_attribute_templates.h"
#include "service/string_funcs.h"
#include "text/unicode.h"
#include "text/utf8.h"
#include "text/contains.h"

namespace quillmora {

namespace {

// The type word that makes an argument a wildcard; it is also the type recorded for whatever a
// wildcard takes.
constexpr std::string_view kAny = "Any";

// Text quoted for a one-line message: JSON escapes (as the user would write
// it in quillmora.json), cut short when it is long.
std::string quote(std::string_view text) {
  // The limit counts bytes, but decode advances over whole characters, so the cut never splits a
  // multi-byte character and may overshoot by a few bytes.
  constexpr std::size_t kMaxShown = 120;
  std::size_t i = 0;
  while (i < text.size() && i < kMaxShown) text::decode(text, i);
  // The error handler replaces invalid UTF-8, so a malformed key still gives a printable message
  // instead of a JSON exception.
  std::string out = nlohmann::json(std::string(text.substr(0, i))).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  // Inserting before the final character keeps the ellipsis inside the closing quote, so a long
  // key reads as "abc...".
  if (i < text.size()) out.insert(out.size() - 1, "...");
  return out;
}

// There is always at least one part: "" gives [""], and "Number|" gives ["Number", ""]. The
// trailing empty word is what makes an argument optional.
std::vector<std::string> split(std::string_view text, char separator) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = text.find(separator, start);
    parts.emplace_back(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
    if (end == std::string_view::npos) return parts;
    start = end + 1;
  }
}

// --- Type words -----------------------------------------------------------
//
// Each test yields the byte length of the longest prefix of its input that
// the word accepts, or nothing. A word accepts a whole text exactly when its
// longest accepted prefix is the whole text, so one function serves both the
// type test of a candidate and the longest-prefix extraction, in linear time
// (the extraction would otherwise test every prefix). Each test rejects on
// the first character where it can, which keeps a wildcard's probing of the
// next argument at every position linear as well.

using Prefix = std::optional<std::size_t>;

// Length of the run of characters from `from` on that pass `test`.
template <class Test>
std::size_t run_end(std::string_view s, std::size_t from, Test test) {
  std::size_t i = from;
  while (i < s.size()) {
    std::size_t next = i;
    // decode advances only the copy, so a rejected character is left unconsumed and i stays at its
    // start.
    if (!test(text::decode(s, next))) break;
    i = next;
  }
  return i;
}

// Letters and digits joined by single hyphens, not beginning with an ASCII
// digit or a hyphen, not ending with a hyphen.
Prefix name_prefix(std::string_view s) {
  // These are byte checks on the first byte, so they only catch an ASCII digit or hyphen. Other
  // leading characters are judged by is_letter_or_digit.
  if (s.empty() || s.front() == '-' || (s.front() >= '0' && s.front() <= '9')) return std::nullopt;
  std::size_t i = 0;
  if (!text::is_letter_or_digit(text::decode(s, i))) return std::nullopt;
  std::size_t accepted = i;
  // A hyphen is taken only tentatively: accepted is not moved past it. "ab-" gives 2, "a-b" gives
  // 3, and "a--b" gives 1, because the second hyphen breaks the loop while accepted is still 1.
  bool after_hyphen = false;
  while (i < s.size()) {
    std::size_t next = i;
    const char32_t c = text::decode(s, next);
    if (text::is_letter_or_digit(c)) {
      accepted = next;
      after_hyphen = false;
    } else if (c == '-' && !after_hyphen) {
      after_hyphen = true;
    } else {
      break;
    }
    i = next;
  }
  return accepted;
}

// A first character that is no decimal digit, then characters passing `test`.
template <class Test>
Prefix class_run_prefix(std::string_view s, Test test) {
  if (s.empty()) return std::nullopt;
  std::size_t i = 0;
  const char32_t first = text::decode(s, i);
  // A leading decimal digit is rejected even for Alnum, so "2px" is no Alnum while "px2" is.
  if (text::is_decimal_digit(first) || !test(first)) return std::nullopt;
  return run_end(s, i, test);
}

Prefix alnum_prefix(std::string_view s) {
  return class_run_prefix(s, [](char32_t c) { return text::is_letter_or_digit(c); });
}

Prefix word_prefix(std::string_view s) {
  return class_run_prefix(s, [](char32_t c) { return text::is_letter(c); });
}

// "#" followed by exactly 3, 4, 6 or 8 letters or digits.
Prefix hex_prefix(std::string_view s) {
  if (s.empty() || s.front() != '#') return std::nullopt;
  // Keeping the end offset for every count lets the longest allowed length be chosen afterwards.
  // For "#abcde" the count is 5, k=4 is picked and 5 is returned, so Hex accepts the prefix
  // "#abcd" but not the whole "#abcde".
  std::size_t ends[9] = {};  // ends[k]: the end of the first k characters after "#"
  std::size_t count = 0;
  std::size_t i = 1;
  ends[0] = i;
  while (count < 8 && i < s.size()) {
    std::size_t next = i;
    if (!text::is_letter_or_digit(text::decode(s, next))) break;
    i = next;
    ends[++count] = i;
  }
  for (const std::size_t k : {8, 6, 4, 3}) {
    if (count >= k) return ends[k];
  }
  return std::nullopt;
}

bool is_decimal(char32_t c) { return text::is_decimal_digit(c); }

// An optional "-", decimal digits, and optionally "." and at least one more
// decimal digit; the digits before the "." may be missing.
Prefix number_prefix(std::string_view s) {
  const std::size_t sign = !s.empty() && s.front() == '-' ? 1 : 0;
  const std::size_t integer_end = run_end(s, sign, is_decimal);
  // A "." counts only when at least one digit follows it. For "5.", fraction_end equals
  // integer_end+1, so the result falls back to 1. For "-.5" the result is 3, and a lone "-" gives
  // nothing.
  if (integer_end < s.size() && s[integer_end] == '.') {
    const std::size_t fraction_end = run_end(s, integer_end + 1, is_decimal);
    if (fraction_end > integer_end + 1) return fraction_end;
  }
  if (integer_end > sign) return integer_end;
  return std::nullopt;
}

// An accepted number without superfluous ASCII zeros: "0.50" gives ".5",
// "10.0" gives "10", "00" gives "0"; the sign stays ("-0").
std::string normalize_number(std::string_view number) {
  std::string_view sign;
  if (!number.empty() && number.front() == '-') {
    sign = number.substr(0, 1);
    number.remove_prefix(1);
  }
  // Leading zeros are stripped before the fraction test. For "-0.0", "0.0" becomes ".0" and then
  // ".", the bare dot is dropped, the empty text becomes "0" and the result is "-0".
  const std::size_t first = number.find_first_not_of('0');
  number.remove_prefix(first == std::string_view::npos ? number.size() : first);
  // Trailing zeros are cut only when there is a fraction, otherwise "100" would lose significant
  // digits.
  if (number.find('.') != std::string_view::npos) {
    number = number.substr(0, number.find_last_not_of('0') + 1);
    if (!number.empty() && number.back() == '.') number.remove_suffix(1);
  }
  std::string out(sign);
  out += number.empty() ? std::string_view("0") : number;
  return out;
}

// The numeric words are known names; the dispatch compares strings on every call.
Prefix type_word_prefix(std::string_view word, std::string_view s) {
  if (word == "Name") return name_prefix(s);
  if (word == "Alnum") return alnum_prefix(s);
  if (word == "Word") return word_prefix(s);
  if (word == "Number") return number_prefix(s);
  if (word == "Hex") return hex_prefix(s);
  // Any other word, the empty one included, stands for itself.
  if (s.starts_with(word)) return word.size();
  return std::nullopt;
}

// Only Number values are rewritten. The recorded type word is what typed output references such as
// "{c:Hex}" later compare against.
CustomAttributeBoundValue bound_value(std::string_view word, std::string_view accepted) {
  return {word == "Number" ? normalize_number(accepted) : std::string(accepted), std::string(word)};
}

// next is only used by wildcard arguments, which need to know where the following segment can
// begin.
std::optional<CustomAttributeExtraction> extract(const InputTemplateSegment& segment, std::string_view input,
                                                 const InputTemplateSegment* next) {
  if (const auto* literal = std::get_if<CustomAttributeString>(&segment)) return literal->extract_value(input);
  return std::get<CustomAttributeArgument>(segment).extract_value(input, next);
}

// --- Output templates -------------------------------------------------------

OutputTemplateSegments output_segments(std::string_view content);

// One top-level group of an output template: a variable, a condition, or a
// group that only groups.
OutputTemplateSegment output_group(const std::string& content) {
  // Without braces the content is a plain reference, "name" or "name:Type|Type".
  if (content.find('{') == std::string::npos) return {CustomAttributeVariable::from_string(content)};
  const std::vector<std::string> pieces = parse_mustache(content);
  if (pieces.empty()) throw Failure("the group " + quote("{" + content + "}") + " holds only empty braces");
  // When the first piece does not end with "?", the group only groups, and its whole content is
  // parsed again as an output template. This recursion is the reason for the depth bound.
  if (!pieces.front().ends_with('?')) return {output_segments(content)};

  std::vector<CustomAttributeVariable> variables;
  const std::string_view names = std::string_view(pieces.front()).substr(0, pieces.front().size() - 1);
  // Names before the "?" are joined by "&". Each may carry its own types, and all of them must
  // yield non-empty text for the if part.
  for (const std::string& variable : split(names, '&')) variables.push_back(CustomAttributeVariable::from_string(variable));
  if (pieces.size() < 2) throw Failure("the condition " + quote("{" + content + "}") + " has no content");
  OutputTemplateSegments if_part = output_segments(pieces[1]);
  OutputTemplateSegments else_part;
  // The else part is read only when a ":" piece follows the if part; otherwise it stays empty, and
  // a false condition expands to nothing.
  if (pieces.size() > 3 && pieces[2] == ":") else_part = output_segments(pieces[3]);
  return {CustomAttributeCondition(std::move(variables), std::move(if_part), std::move(else_part))};
}

OutputTemplateSegments output_segments(std::string_view content) {
  // A condition at the very start may be written without its outer braces.
  std::string wrapped;
  // For example "a?{x}:{y}" becomes "{a?{x}:{y}}". This applies only when the text before the
  // first brace ends with "?", so a "?" inside literal text further on is left alone.
  const std::size_t brace = content.find('{');
  if (brace != std::string_view::npos && content.substr(0, brace).ends_with('?')) {
    wrapped.reserve(content.size() + 2);
    wrapped += '{';
    wrapped += content;
    wrapped += '}';
    content = wrapped;
  }
  // Brace groups go to output_group and text between them stays literal, so a Failure from any
  // group aborts the whole template.
  return parse_mustache(
      content, [](std::size_t, std::string group) { return output_group(group); },
      [](std::string text) { return OutputTemplateSegment{std::move(text)}; });
}

// --- Diagnostic forms -------------------------------------------------------

std::string in_quotes(std::string_view s) { return "\"" + std::string(s) + "\""; }

// Words are quoted without escaping; this form is for diagnostics only.
std::string words_to_string(const std::vector<std::string>& words) {
  std::string out = "[";
  for (std::size_t i = 0; i < words.size(); ++i) out += (i ? ", " : "") + in_quotes(words[i]);
  return out + "]";
}

std::string output_segment_to_string(const OutputTemplateSegment& segment) {
  return std::visit(
      [](const auto& s) -> std::string {
        // Literal text is quoted, and every other alternative uses its own to_string overload,
        // which recurses for nested groups.
        if constexpr (std::is_same_v<std::decay_t<decltype(s)>, std::string>) {
          return in_quotes(s);
        } else {
          return to_string(s);
        }
      },
      segment.value);
}

}  // namespace

namespace {
// Declared ahead because CustomAttributeCondition::get_value expands its chosen branch with it,
// and that expansion in turn calls get_value on nested conditions.
std::string output_template_segments_to_string(const OutputTemplateSegments& output_template_segments,
                                               const CustomAttributeVariables& variables);
}  // namespace

// --- Segment classes --------------------------------------------------------

CustomAttributeString::CustomAttributeString(std::string string_value)
    : string(std::move(string_value)) {}

// Exact byte comparison. On success the rest starts right after the literal, and no character
// classes are involved.
std::optional<CustomAttributeExtraction> CustomAttributeString::extract_value(std::string_view style_attribute) const {
  if (!style_attribute.starts_with(string)) return std::nullopt;
  return CustomAttributeExtraction{string, "String", style_attribute.substr(string.size())};
}

CustomAttributeArgument::CustomAttributeArgument(std::size_t index_value, std::string name_value,
                                                 std::vector<std::string> types_value,
                                                 std::optional<std::string> default_value_value)
    : index(index_value),
      name(std::move(name_value)),
      types(std::move(types_value)),
      default_value(std::move(default_value_value)) {}

// "size:Number|=1" gives name "size", types ["Number", ""] and default "1". Only the first "="
// after the colon splits off the default.
CustomAttributeArgument CustomAttributeArgument::from_string(std::size_t index, std::string_view string) {
  const std::size_t colon = string.find(':');
  if (colon == std::string_view::npos) throw Failure("the group " + quote("{" + std::string(string) + "}") + " has no \":\"");
  const std::string_view rest = string.substr(colon + 1);
  const std::size_t equals = rest.find('=');
  if (equals == std::string_view::npos) {
    return CustomAttributeArgument(index, std::string(string.substr(0, colon)), split(rest, '|'));
  }
  return CustomAttributeArgument(index, std::string(string.substr(0, colon)), split(rest.substr(0, equals), '|'),
                                 std::string(rest.substr(equals + 1)));
}

bool CustomAttributeArgument::is_wildcard() const { return text::contains(types, kAny); }

bool CustomAttributeArgument::is_optional() const { return text::contains(types, ""); }

// The comparison with value.size() is false for a rejected word, so only a word accepting the
// entire text qualifies. For types ["Word", "Name"], "red" binds as Word and "red-2" as Name.
std::optional<CustomAttributeBoundValue> CustomAttributeArgument::get_value(std::string_view value) const {
  for (const std::string& word : types) {
    if (type_word_prefix(word, value) == value.size()) return bound_value(word, value);
  }
  return std::nullopt;
}

std::optional<CustomAttributeExtraction> CustomAttributeArgument::extract_value(
    std::string_view style_attribute, const InputTemplateSegment* next) const {
  if (!is_wildcard()) {
    // The longest prefix some word accepts; among the words accepting it the
    // first in written order. Only the empty word accepts the empty prefix.
    const std::string* best_word = nullptr;
    std::size_t best = 0;
    for (const std::string& word : types) {
      const Prefix length = type_word_prefix(word, style_attribute);
      // The strict ">" keeps the earlier word on ties. For ["Number", "Alnum"] on "10px", only
      // Number accepts (Alnum rejects the leading digit), so "10" binds and "px" remains.
      if (length && (best_word == nullptr || *length > best)) {
        best_word = &word;
        best = *length;
      }
    }
    // No word accepted anything, so the argument fails and the whole template does not match this
    // declaration.
    if (best_word == nullptr) return std::nullopt;
    CustomAttributeBoundValue bound = bound_value(*best_word, style_attribute.substr(0, best));
    return CustomAttributeExtraction{std::move(bound.value), std::move(bound.type), style_attribute.substr(best)};
  }

  // A trailing wildcard takes all the rest, even when it is empty; the optional check below does
  // not apply here.
  if (next == nullptr) return CustomAttributeExtraction{std::string(style_attribute), std::string(kAny), {}};
  // Two wildcards in a row have no boundary between them, so such a template never matches.
  if (const auto* argument = std::get_if<CustomAttributeArgument>(next); argument && argument->is_wildcard()) {
    return std::nullopt;
  }
  // The shortest prefix after which the next segment can start.
  std::size_t k = style_attribute.size();
  if (const auto* literal = std::get_if<CustomAttributeString>(next)) {
    // A match of well-formed text always starts on a character boundary.
    k = std::min(k, style_attribute.find(literal->string));
  } else {
    const auto& argument = std::get<CustomAttributeArgument>(*next);
    // Every character boundary is tried, the end included. For a wildcard followed by a Number on
    // "solid 2", positions 0 to 5 fail and 6 succeeds, so the wildcard binds "solid ". The
    // shortest choice is final: matching never retries a longer one.
    for (std::size_t i = 0;;) {
      if (argument.extract_value(style_attribute.substr(i))) {
        k = i;
        break;
      }
      if (i == style_attribute.size()) break;
      text::decode(style_attribute, i);
    }
  }
  // An empty capture is allowed only when the types include the empty word, as in "{x:Any|}".
  if (k == 0 && !is_optional()) return std::nullopt;
  return CustomAttributeExtraction{std::string(style_attribute.substr(0, k)), std::string(kAny),
                                   style_attribute.substr(k)};
}

// any reads types after the move; this works because types is declared before any, so it is
// initialised first.
CustomAttributeVariable::CustomAttributeVariable(std::string name_value, std::vector<std::string> types_value)
    : name(std::move(name_value)), types(std::move(types_value)), any(types.empty()) {}

CustomAttributeVariable CustomAttributeVariable::from_string(std::string_view string) {
  const std::size_t colon = string.find(':');
  if (colon == std::string_view::npos) return CustomAttributeVariable(std::string(string));
  std::string_view words = string.substr(colon + 1);
  const std::size_t first = words.find_first_not_of('|');
  // Surrounding "|" are dropped, so "x:|Number|" gives ["Number"]. Inner empty words stay, and
  // "x:" gives the single empty word, which is not any.
  words = first == std::string_view::npos ? std::string_view() : words.substr(first, words.find_last_not_of('|') + 1 - first);
  return CustomAttributeVariable(std::string(string.substr(0, colon)), split(words, '|'));
}

// A Failure here is rewrapped by apply_custom_attribute_to_style with the template's key.
std::string CustomAttributeVariable::get_value(const CustomAttributeVariables& variables) const {
  const auto found = variables.find(name);
  if (found == variables.end()) {
    throw Failure("its output names the variable " + quote(name) + ", which its input does not bind");
  }
  const CustomAttributeBoundValue& bound = found->second;
  // A typed reference yields text only when the argument matched under a listed word. For example
  // "{c:Hex}" gives "" when c was bound as Name.
  if (any || text::contains(types, bound.type)) return bound.value;
  return {};
}

CustomAttributeCondition::CustomAttributeCondition(std::vector<CustomAttributeVariable> variables_value,
                                                   OutputTemplateSegments if_content_segments_value,
                                                   OutputTemplateSegments else_content_segments_value)
    : variables(std::move(variables_value)),
      if_content_segments(std::move(if_content_segments_value)),
      else_content_segments(std::move(else_content_segments_value)) {}

// A typed reference that does not match counts as empty and so selects the else branch; an unbound
// name throws instead.
std::string CustomAttributeCondition::get_value(const CustomAttributeVariables& bound) const {
  const OutputTemplateSegments* chosen = &if_content_segments;
  for (const CustomAttributeVariable& variable : variables) {
    if (variable.get_value(bound).empty()) {
      chosen = &else_content_segments;
      break;
    }
  }
  return output_template_segments_to_string(*chosen, bound);
}

// --- Parsing ----------------------------------------------------------------

namespace {

// A normalised input template to its segments (unbalanced braces give none).
// Throws Failure when a group has no ":".
InputTemplateSegments string_to_input_template_segments(std::string_view content) {
  // parse_mustache supplies each group's index, which is kept only for the diagnostic form.
  return parse_mustache(
      content,
      [](std::size_t index, std::string group) -> InputTemplateSegment {
        return CustomAttributeArgument::from_string(index, group);
      },
      [](std::string text) -> InputTemplateSegment { return CustomAttributeString(std::move(text)); });
}

// A normalised output template, or a branch of a condition, to its segments.
// Throws Failure for a group that is neither a variable, a condition nor a
// group, and for braces nested deeper than MAX_OUTPUT_TEMPLATE_DEPTH.
OutputTemplateSegments string_to_output_template_segments(std::string_view content) {
  // Parsing and expansion recurse about once or twice per brace level, so
  // the depth is bounded up front (in linear time).
  std::size_t depth = 0;
  // A "}" with no open brace is ignored, so unbalanced text cannot wrap the unsigned counter. For
  // "{a?{{b}}}" the deepest level is 3.
  std::size_t deepest = 0;
  for (const char c : content) {
    if (c == '{') {
      deepest = std::max(deepest, ++depth);
    } else if (c == '}' && depth > 0) {
      --depth;
    }
  }
  if (deepest > MAX_OUTPUT_TEMPLATE_DEPTH) {
    throw Failure("its braces nest deeper than " + std::to_string(MAX_OUTPUT_TEMPLATE_DEPTH) + " levels");
  }
  return output_segments(content);
}

}  // namespace

CustomAttributeTemplatesPtr parse_custom_attributes_templates(
    const std::vector<std::pair<std::string, std::string>>& custom_attributes_templates) {
  // Entries keep file order, which sets which template wins when several match.
  auto parsed = std::make_shared<ParsedCustomAttributes>();
  parsed->templates.reserve(custom_attributes_templates.size());
  for (const auto& [input, output] : custom_attributes_templates) {
    // The message is built before parsing so that both failure paths name the key as written, not
    // its minified form.
    const std::string message = "the custom attribute " + quote(input) + " cannot be parsed: ";
    const std::string normalized_input = minify_style_attributes(input);
    const std::string normalized_output = minify_style_attributes(output);
    CustomAttributeTemplate entry;
    entry.input_text = input;
    try {
      entry.input_template_segments = string_to_input_template_segments(normalized_input);
    } catch (const Failure& e) {
      throw Failure(message + e.what());
    }
    try {
      entry.output_template_segments = string_to_output_template_segments(normalized_output);
    } catch (const Failure& e) {
      throw Failure(message + "in its output " + quote(output) + ", " + e.what());
    }
    parsed->templates.push_back(std::move(entry));
  }
  return parsed;
}

// --- Matching and expansion -------------------------------------------------

CustomAttributeMatch match_custom_attribute_input_template(const InputTemplateSegments& custom_attribute_segments,
                                                           std::string_view style_attribute) {
  // Segments are consumed left to right, each from what the previous one left. A repeated argument
  // name keeps its last binding.
  CustomAttributeMatch match;
  std::string_view rest = style_attribute;
  for (std::size_t i = 0; i < custom_attribute_segments.size(); ++i) {
    const InputTemplateSegment* next = i + 1 < custom_attribute_segments.size() ? &custom_attribute_segments[i + 1] : nullptr;
    std::optional<CustomAttributeExtraction> extraction = extract(custom_attribute_segments[i], rest, next);
    // On an early failure the result has is_matching false, and the variables bound so far are
    // left in it.
    if (!extraction) return match;
    if (const auto* argument = std::get_if<CustomAttributeArgument>(&custom_attribute_segments[i])) {
      match.variables.insert_or_assign(argument->name, CustomAttributeBoundValue{std::move(extraction->value),
                                                                                 std::move(extraction->type)});
    }
    rest = extraction->rest;
  }
  // Leftover text means no match. A template with no segments therefore matches only an empty
  // declaration.
  match.is_matching = rest.empty();
  return match;
}

namespace {

// Literal text is copied, nested groups expand recursively, and variables and conditions go
// through get_value, which may throw.
std::string output_template_segments_to_string(const OutputTemplateSegments& output_template_segments,
                                               const CustomAttributeVariables& variables) {
  std::string out;
  for (const OutputTemplateSegment& segment : output_template_segments) {
    std::visit(
        [&](const auto& s) {
          using T = std::decay_t<decltype(s)>;
          if constexpr (std::is_same_v<T, std::string>) {
            out += s;
          } else if constexpr (std::is_same_v<T, OutputTemplateSegments>) {
            out += output_template_segments_to_string(s, variables);
          } else {
            out += s.get_value(variables);
          }
        },
        segment.value);
  }
  return out;
}

}  // namespace

std::string apply_custom_attribute_to_style(const ParsedCustomAttributes& custom_attributes_templates_segments,
                                            std::string_view style_attribute) {
  // The first whole match decides the result. A matching template whose expansion throws raises an
  // error instead of falling through to a later template.
  for (const CustomAttributeTemplate& entry : custom_attributes_templates_segments.templates) {
    const CustomAttributeMatch match = match_custom_attribute_input_template(entry.input_template_segments, style_attribute);
    if (!match.is_matching) continue;
    try {
      return std::string(text::trim_whitespace(output_template_segments_to_string(entry.output_template_segments, match.variables)));
    } catch (const Failure& e) {
      throw Failure("the custom attribute " + quote(entry.input_text) + " cannot be expanded: " + e.what());
    }
  }
  // With no matching template the declaration is returned byte for byte, untrimmed.
  return std::string(style_attribute);
}

namespace {

// Cuts at every ";" and files each "name:value" piece with a non-empty name
// and value.
void add_declarations(DeclarationMap& map, std::string_view declarations) {
  std::size_t start = 0;
  for (;;) {
    // Checked once per piece, so a very long style string can still be interrupted.
    io::throw_if_interrupted();
    const std::size_t end = declarations.find(';', start);
    const std::string_view piece =
        declarations.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    const std::size_t colon = piece.find(':');
    // Only the first ":" splits, so "background:url(a:b)" keeps its value whole. Empty pieces from
    // ";;" and pieces lacking a name or value are dropped.
    if (colon != std::string_view::npos && colon > 0 && colon + 1 < piece.size()) {
      map.insert_or_assign(std::string(piece.substr(0, colon)), std::string(piece.substr(colon + 1)));
    }
    if (end == std::string_view::npos) return;
    start = end + 1;
  }
}

}  // namespace

DeclarationMap apply_custom_attribute_to_styles(const ParsedCustomAttributes* templates,
                                                std::string_view style_attributes_str) {
  DeclarationMap map;
  // A null pointer or an empty template list skips matching entirely and only splits the text.
  if (templates == nullptr || templates->templates.empty()) {
    add_declarations(map, style_attributes_str);
    return map;
  }
  std::size_t start = 0;
  for (;;) {
    io::throw_if_interrupted();
    const std::size_t end = style_attributes_str.find(';', start);
    const std::string_view declaration =
        style_attributes_str.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    // Each declaration is matched whole, and its replacement may hold several declarations;
    // add_declarations cuts it again at ";".
    add_declarations(map, apply_custom_attribute_to_style(*templates, declaration));
    if (end == std::string_view::npos) return map;
    start = end + 1;
  }
}

// --- Diagnostic forms -------------------------------------------------------

std::string to_string(const CustomAttributeString& segment) {
  return "CustomAttributeString(string=" + in_quotes(segment.string) + ")";
}

std::string to_string(const CustomAttributeArgument& segment) {
  // Missing defaults print as "None". Strings are quoted without escaping, so these forms are for
  // diagnostics and tests, not for parsing back.
  return "CustomAttributeArgument(index=" + std::to_string(segment.index) + ", name=" + in_quotes(segment.name) +
         ", types=" + words_to_string(segment.types) +
         ", default=" + (segment.default_value ? in_quotes(*segment.default_value) : "None") + ")";
}

std::string to_string(const CustomAttributeVariable& segment) {
  return "CustomAttributeVariable(name=" + in_quotes(segment.name) + ", types=" + words_to_string(segment.types) +
         ", any=" + (segment.any ? "True" : "False") + ")";
}

std::string to_string(const CustomAttributeCondition& segment) {
  std::string variables = "[";
  // Each condition variable prints in its own diagnostic form, comma-separated inside the
  // brackets.
  for (std::size_t i = 0; i < segment.variables.size(); ++i) variables += (i ? ", " : "") + to_string(segment.variables[i]);
  return "CustomAttributeCondition(variables=" + variables + "], if_content_segments=" +
         to_string(segment.if_content_segments) + ", else_content_segments=" + to_string(segment.else_content_segments) +
         ")";
}

std::string to_string(const InputTemplateSegments& segments) {
  std::string out = "[";
  for (std::size_t i = 0; i < segments.size(); ++i) {
    out += i ? ", " : "";
    // The visit dispatches to the literal or argument overload, depending on which alternative the
    // segment holds.
    out += std::visit([](const auto& s) { return to_string(s); }, segments[i]);
  }
  return out + "]";
}

std::string to_string(const OutputTemplateSegments& segments) {
  std::string out = "[";
  // Output segments go through output_segment_to_string, which quotes text and recurses into
  // nested groups.
  for (std::size_t i = 0; i < segments.size(); ++i) out += (i ? ", " : "") + output_segment_to_string(segments[i]);
  return out + "]";
}

}  // namespace quillmora
