#include "service/custom_attributes.h"

// Placeholder until custom attributes land.
namespace quillmora {
struct ParsedCustomAttributes {};
CustomAttributeTemplatesPtr parse_custom_attributes_templates(const std::vector<std::pair<std::string, std::string>>&) {
  return std::make_shared<ParsedCustomAttributes>();
}
DeclarationMap apply_custom_attribute_to_styles(const ParsedCustomAttributes*, std::string_view) { return {}; }
}  // namespace quillmora
