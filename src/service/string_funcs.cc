/*
 * Removes empty brace pairs and splits text into its brace groups and text runs, returning each
 * piece's text unchanged.
 */
#include "service/string_funcs.h"

namespace quillmora {

std::string remove_empty_brace_pairs(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '{' && i + 1 < text.size() && text[i + 1] == '}') {
      // Skips the "}" as well, so scanning resumes after the pair.
      ++i;
    } else {
      out += text[i];
    }
  }
  return out;
}

std::vector<std::string> parse_mustache(std::string_view input_string) {
  return parse_mustache(
      input_string, [](std::size_t, std::string value) { return value; },
      [](std::string value) { return value; });
}

}  // namespace quillmora
