#pragma once

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

namespace quillmora::text {

// Whether `part` occurs in `text`.
inline bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

// Whether `list` holds an item equal to `item`.
inline bool contains(const std::vector<std::string>& list, std::string_view item) {
  return std::find(list.begin(), list.end(), item) != list.end();
}

}  // namespace quillmora::text
