#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "service/types.h"

// Small CSS lexing steps shared by the rule and marked-block code, so that
// quotes, comments and escapes are read the same way everywhere.
namespace quillmora::css_scan {

// Index just past the string whose opening quote is at `begin`, or the text's
// size when it never closes. A backslash escapes the next character.
std::size_t string_end(std::string_view css, std::size_t begin);

// Index just past the "*/" of the comment whose "/*" is at `begin`, or the
// text's size when it never closes.
std::size_t comment_end(std::string_view css, std::size_t begin);

// Index just past the escape (a backslash and the next character) at `begin`.
inline std::size_t escape_end(std::string_view css, std::size_t begin) {
  return begin + 2 <= css.size() ? begin + 2 : css.size();
}

inline bool opens_comment(std::string_view css, std::size_t i) {
  return css[i] == '/' && i + 1 < css.size() && css[i + 1] == '*';
}

// Stands for a ";" that must not cut a declaration list (one inside a closed
// string or brackets) while the list is cut at every ";" for custom
// attributes: a noncharacter, never in real text (when it is, nothing is
// guarded).
inline constexpr std::string_view kGuardedSemicolon = "\xEF\xB7\x90";

// The text, or each property and value of the map, with every guarded ";"
// back in place.
std::string unguard(std::string_view text);
DeclarationMap unguard(DeclarationMap css);

}  // namespace quillmora::css_scan
