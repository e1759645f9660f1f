#include "service/template_separator.h"

// Placeholder until the scanner lands.
namespace quillmora {
std::vector<std::string> separate(const Breakpoints&, std::string_view html) { return {std::string(html)}; }
std::string html_segment_cleaner(std::string_view s) { return std::string(s); }
bool are_selectors_valid(std::string_view) { return false; }
}  // namespace quillmora
