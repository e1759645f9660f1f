/*
 * Replaces text in one left-to-right scan that copies the gaps and the replacement into a new
 * string; the in-place form copies only when a match exists.
 */
#include "text/replace.h"

namespace quillmora::text {

std::string replace_all(std::string_view text, std::string_view from, std::string_view to) {
  auto hit = from.empty() ? std::string_view::npos : text.find(from);
  if (hit == std::string_view::npos) return std::string(text);
  std::string out;
  out.reserve(text.size());
  std::size_t start = 0;
  while (hit != std::string_view::npos) {
    out.append(text.substr(start, hit - start));
    out.append(to);
    // Resuming past the whole match keeps hits from overlapping: "aaa" with "aa" replaced by "b"
    // gives "ba".
    start = hit + from.size();
    hit = text.find(from, start);
  }
  out.append(text.substr(start));
  return out;
}

void replace_all_in_place(std::string& text, std::string_view from, std::string_view to) {
  if (!from.empty() && text.find(from) != std::string::npos) text = replace_all(text, from, to);
}

}  // namespace quillmora::text
