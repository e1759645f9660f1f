#include "model/css_scan.h"

namespace quillmora::css_scan {

std::size_t string_end(std::string_view css, std::size_t begin) {
  const char quote = css[begin];
  for (std::size_t j = begin + 1; j < css.size(); ++j) {
    if (css[j] == '\\') {
      ++j;
    } else if (css[j] == quote) {
      return j + 1;
    }
  }
  return css.size();
}

std::size_t comment_end(std::string_view css, std::size_t begin) {
  const auto close = css.find("*/", begin + 2);
  return close == std::string_view::npos ? css.size() : close + 2;
}

}  // namespace quillmora::css_scan
