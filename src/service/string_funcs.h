#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace quillmora {

// Splits text into its top-level brace groups and the text runs between them
// (every "{}" is removed first). Returns the pieces' texts in order, or an
// empty list when the braces do not balance.
std::vector<std::string> parse_mustache(std::string_view input_string);

}  // namespace quillmora
