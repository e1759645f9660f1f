/*
 * Puts ";" back for every guarded semicolon, in a text or in each property and value of a
 * declaration map.
 */
#include "model/css_scan.h"

#include "text/replace.h"

namespace quillmora::css_scan {

std::string unguard(std::string_view text) { return text::replace_all(text, kGuardedSemicolon, ";"); }

DeclarationMap unguard(DeclarationMap css) {
  bool any = false;
  for (const auto& [property, value] : css) {
    if (property.find(kGuardedSemicolon) != std::string::npos || value.find(kGuardedSemicolon) != std::string::npos) {
      any = true;
      break;
    }
  }
  // Most maps hold no guard and are returned as they came.
  if (!any) return css;
  DeclarationMap restored;
  for (const auto& [property, value] : css) restored[unguard(property)] = unguard(value);
  return restored;
}

}  // namespace quillmora::css_scan
