#include "model/css_scan.h"

#include "text/replace.h"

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

std::string unguard(std::string_view text) { return text::replace_all(text, kGuardedSemicolon, ";"); }

DeclarationMap unguard(DeclarationMap css) {
  bool any = false;
  for (const auto& [property, value] : css) {
    if (property.find(kGuardedSemicolon) != std::string::npos || value.find(kGuardedSemicolon) != std::string::npos) {
      any = true;
      break;
    }
  }
  if (!any) return css;
  DeclarationMap restored;
  for (const auto& [property, value] : css) restored[unguard(property)] = unguard(value);
  return restored;
}

}  // namespace quillmora::css_scan
