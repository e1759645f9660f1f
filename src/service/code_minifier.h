#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace quillmora {

// Normalises a declaration list ("color : red ; margin:0  auto;") into its
// distinct declarations joined by ";", in the order of their first occurrence.
std::string minify_style_attributes(std::string_view rules);

// Code pieces (even positions) and string pieces (odd positions); comments
// dropped.
std::vector<std::string> split_css_by_strings(std::string_view css);
std::vector<std::string> split_js_by_strings(std::string_view js);

std::string minify_css(std::string_view css);
std::string minify_javascript(std::string_view js);

}  // namespace quillmora
