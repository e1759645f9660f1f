#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "service/types.h"

// The guarded semicolon shared by the rule and marked-block code (the lexing
// steps themselves are in text/css_lexer.h).
namespace quillmora::css_scan {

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
