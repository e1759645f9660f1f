#pragma once

// Custom attributes (the `attributes` of quillmora.json): an input template
// such as "size:{s:Number}" describes one declaration a user may write; its
// output template, such as "width:{s}px;height:{s}px", the declarations it
// stands for. Templates are parsed once per configuration load; declarations
// are matched against the input templates strictly left to right, without
// backtracking, and the first matching template is expanded. The parsed
// templates themselves are in service/custom_attribute_templates.h.

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "service/types.h"

namespace quillmora {

// The parsed `attributes` of quillmora.json.
struct ParsedCustomAttributes;
using CustomAttributeTemplatesPtr = std::shared_ptr<const ParsedCustomAttributes>;

// Output templates may nest braces this deep at most; deeper ones fail to
// parse (the parse and the expansion recurse once per level).
inline constexpr std::size_t MAX_OUTPUT_TEMPLATE_DEPTH = 1000;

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
