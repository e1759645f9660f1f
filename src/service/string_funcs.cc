#include "service/string_funcs.h"

// Placeholder until the brace splitter lands.
namespace quillmora {
std::vector<std::string> parse_mustache(std::string_view) { return {}; }
}  // namespace quillmora
