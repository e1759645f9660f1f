#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "service/types.h"

namespace quillmora {

// The parsed `attributes` of quillmora.json: one (input template segments,
// output template segments) pair per entry, in file order.
struct ParsedCustomAttributes;
using CustomAttributeTemplatesPtr = std::shared_ptr<const ParsedCustomAttributes>;

// Parses the `attributes` object (input template text to output template
// text, in file order). Throws quillmora::Failure naming the template text
// when a template cannot be parsed.
CustomAttributeTemplatesPtr parse_custom_attributes_templates(
    const std::vector<std::pair<std::string, std::string>>& custom_attributes_templates);

// Expands a declaration list (joined by ";") through the templates into a
// declaration map. `templates` may be null (no custom attributes). Throws
// quillmora::Failure when an output template names a variable that its input
// template does not bind.
DeclarationMap apply_custom_attribute_to_styles(const ParsedCustomAttributes* templates,
                                                std::string_view style_attributes_str);

}  // namespace quillmora
