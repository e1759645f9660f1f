// Custom-attribute templates parsed and applied to a declaration list.
// Input: entries "input template \x01 output template" separated by \x02,
// then \x00 and the declaration list.
//
// Checks: parsing and expansion either succeed or fail with
// quillmora::Failure, nothing else; the declaration map holds only
// non-empty names without ":" or ";" and non-empty values without ";"; the
// longest-prefix extraction of every argument agrees with testing shorter
// and shorter prefixes of the declaration.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "error.h"
#include "service/custom_attribute_templates.h"
#include "text/utf8.h"

namespace {

void check(bool condition) {
  if (!condition) std::abort();
}

std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = text.find(separator, start);
    parts.push_back(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
    if (end == std::string_view::npos) return parts;
    start = end + 1;
  }
}

// The extraction of a non-wildcard argument, as the longest accepted prefix
// found by dropping one character at a time.
void check_extraction(const quillmora::CustomAttributeArgument& argument, std::string_view declaration) {
  if (argument.is_wildcard() || declaration.size() > 256) return;
  const auto extraction = argument.extract_value(declaration);
  std::vector<std::size_t> ends;  // character boundaries, longest first
  for (std::size_t i = 0; i < declaration.size();) {
    quillmora::text::decode(declaration, i);
    ends.push_back(i);
  }
  for (auto it = ends.rbegin(); it != ends.rend(); ++it) {
    if (const auto bound = argument.get_value(declaration.substr(0, *it))) {
      check(extraction && extraction->value == bound->value && extraction->type == bound->type &&
            extraction->rest == declaration.substr(*it));
      return;
    }
  }
  const auto empty = argument.get_value("");
  check(extraction.has_value() == empty.has_value());
  if (extraction) check(extraction->value.empty() && extraction->type.empty() && extraction->rest == declaration);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::size_t nul = input.find('\0');
  const std::string_view entries = input.substr(0, nul);
  const std::string_view declarations = nul == std::string_view::npos ? std::string_view() : input.substr(nul + 1);

  std::vector<std::pair<std::string, std::string>> templates;
  for (const std::string_view entry : split(entries, '\x02')) {
    const std::size_t separator = entry.find('\x01');
    templates.emplace_back(entry.substr(0, separator),
                           separator == std::string_view::npos ? std::string_view() : entry.substr(separator + 1));
  }

  quillmora::CustomAttributeTemplatesPtr parsed;
  try {
    parsed = quillmora::parse_custom_attributes_templates(templates);
  } catch (const quillmora::Failure&) {
    return 0;
  }
  for (const auto& entry : parsed->templates) {
    for (const auto& segment : entry.input_template_segments) {
      if (const auto* argument = std::get_if<quillmora::CustomAttributeArgument>(&segment)) {
        for (const std::string_view declaration : split(declarations, ';')) check_extraction(*argument, declaration);
      }
    }
  }
  try {
    const quillmora::DeclarationMap map = quillmora::apply_custom_attribute_to_styles(parsed.get(), declarations);
    for (const auto& [name, value] : map) {
      check(!name.empty() && name.find_first_of(":;") == std::string::npos);
      check(!value.empty() && value.find(';') == std::string::npos);
    }
  } catch (const quillmora::Failure&) {
  }
  return 0;
}
