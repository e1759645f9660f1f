#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "service/types.h"

namespace quillmora {

// Splits template text into the segment list: HTML piece, rule, HTML piece,
// ..., HTML piece (odd length). Never fails.
std::vector<std::string> separate(const Breakpoints& breakpoints, std::string_view html);

// Edge-whitespace normalisation of one HTML piece.
std::string html_segment_cleaner(std::string_view html_segment);

// Whether a selector suffix (the text after the breakpoint) may stand in a rule.
bool are_selectors_valid(std::string_view after_breakpoint);

}  // namespace quillmora
