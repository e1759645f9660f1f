#pragma once

// The parsed form of custom attribute templates: the segment classes, the
// matcher of one declaration and the diagnostic forms. Only the custom
// attributes module and its tests and fuzzers use it; the rest of the
// program goes through service/custom_attributes.h.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "service/custom_attributes.h"
#include "service/types.h"

namespace quillmora {

// The value an argument bound and the type word that accepted it ("Any" for a
// wildcard, "String" for literal text, the empty word for an optional
// argument that bound nothing).
struct CustomAttributeBoundValue {
  std::string value;
  std::string type;
};

// Argument name to its bound value; a later argument of the same name
// replaces an earlier one.
using CustomAttributeVariables = OrderedMap<CustomAttributeBoundValue>;

// What a segment took from the front of a declaration, and what remains.
struct CustomAttributeExtraction {
  std::string value;
  std::string type;
  std::string_view rest;
};

struct CustomAttributeString;
struct CustomAttributeArgument;
using InputTemplateSegment = std::variant<CustomAttributeString, CustomAttributeArgument>;
using InputTemplateSegments = std::vector<InputTemplateSegment>;

// A literal text run of an input template.
struct CustomAttributeString {
  explicit CustomAttributeString(std::string string);

  // Takes `string` from the front of the declaration (exact comparison).
  std::optional<CustomAttributeExtraction> extract_value(std::string_view style_attribute) const;

  std::string string;
};

// A typed argument of an input template: "{name:Type|Type=default}".
struct CustomAttributeArgument {
  CustomAttributeArgument(std::size_t index, std::string name, std::vector<std::string> types,
                          std::optional<std::string> default_value = std::nullopt);

  // Parses the content of the brace group numbered `index`. Throws Failure
  // when the group has no ":".
  static CustomAttributeArgument from_string(std::size_t index, std::string_view string);

  // The first type word in written order that accepts the whole of `value`,
  // with the value it yields (a Number is normalised), or nothing.
  std::optional<CustomAttributeBoundValue> get_value(std::string_view value) const;

  // Takes the argument's text from the front of the declaration: the longest
  // accepted prefix, or, for a wildcard ("Any"), the shortest prefix after
  // which `next` (the following segment, null for the last) can start.
  std::optional<CustomAttributeExtraction> extract_value(std::string_view style_attribute,
                                                         const InputTemplateSegment* next = nullptr) const;

  bool is_wildcard() const;  // "Any" is among the types
  bool is_optional() const;  // the empty word is among the types

  std::size_t index;
  std::string name;
  std::vector<std::string> types;
  // Stored for the diagnostic form only: a default never supplies a value.
  std::optional<std::string> default_value;
};

// A reference to an argument in an output template: "{name}" or
// "{name:Type|Type}".
struct CustomAttributeVariable {
  explicit CustomAttributeVariable(std::string name, std::vector<std::string> types = {});

  static CustomAttributeVariable from_string(std::string_view string);

  // The bound value; with types, only when the argument matched under one of
  // them (otherwise the empty text). Throws Failure when `name` is unbound.
  std::string get_value(const CustomAttributeVariables& variables) const;

  std::string name;
  std::vector<std::string> types;
  bool any;  // no types written
};

struct OutputTemplateSegment;
// An output template: literal text, variables, conditions and nested groups.
using OutputTemplateSegments = std::vector<OutputTemplateSegment>;

// "{a&b?{if part}:{else part}}": the if part when every variable yields a
// non-empty text, the else part otherwise.
struct CustomAttributeCondition {
  CustomAttributeCondition(std::vector<CustomAttributeVariable> variables, OutputTemplateSegments if_content_segments,
                           OutputTemplateSegments else_content_segments);

  std::string get_value(const CustomAttributeVariables& variables) const;

  std::vector<CustomAttributeVariable> variables;
  OutputTemplateSegments if_content_segments;
  OutputTemplateSegments else_content_segments;
};

struct OutputTemplateSegment {
  std::variant<std::string, CustomAttributeVariable, CustomAttributeCondition, OutputTemplateSegments> value;
};

// One entry of `attributes`, parsed.
struct CustomAttributeTemplate {
  std::string input_text;  // the key as written, for messages
  InputTemplateSegments input_template_segments;
  OutputTemplateSegments output_template_segments;
};

// The parsed `attributes` of quillmora.json, in file order.
struct ParsedCustomAttributes {
  std::vector<CustomAttributeTemplate> templates;
};

struct CustomAttributeMatch {
  bool is_matching = false;
  CustomAttributeVariables variables;
};

// Matches one declaration against one input template; the template must
// consume the whole declaration.
CustomAttributeMatch match_custom_attribute_input_template(const InputTemplateSegments& custom_attribute_segments,
                                                           std::string_view style_attribute);

// The replacement text of one declaration: the trimmed expansion of the first
// matching template, or the declaration unchanged.
std::string apply_custom_attribute_to_style(const ParsedCustomAttributes& custom_attributes_templates_segments,
                                            std::string_view style_attribute);

// Diagnostic forms: each class with its fields in constructor order.
std::string to_string(const CustomAttributeString& segment);
std::string to_string(const CustomAttributeArgument& segment);
std::string to_string(const CustomAttributeVariable& segment);
std::string to_string(const CustomAttributeCondition& segment);
std::string to_string(const InputTemplateSegments& segments);
std::string to_string(const OutputTemplateSegments& segments);

}  // namespace quillmora
