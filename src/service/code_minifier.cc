#include "service/code_minifier.h"

#include <string>
#include <unordered_set>

namespace quillmora {

namespace {

std::string_view strip_spaces(std::string_view s) {
  const auto b = s.find_first_not_of(' ');
  if (b == std::string_view::npos) return {};
  const auto e = s.find_last_not_of(' ');
  return s.substr(b, e - b + 1);
}

}  // namespace

std::string minify_style_attributes(std::string_view rules) {
  // Line breaks and tabs become spaces, and each run of spaces one space.
  std::string text;
  text.reserve(rules.size());
  for (char c : rules) {
    if (c == '\n' || c == '\r' || c == '\t') c = ' ';
    if (c == ' ' && !text.empty() && text.back() == ' ') continue;
    text.push_back(c);
  }
  // Semicolons and spaces go from both ends.
  const auto b = text.find_first_not_of("; ");
  if (b == std::string::npos) return {};
  const auto e = text.find_last_not_of("; ");
  const std::string_view body = std::string_view(text).substr(b, e - b + 1);

  // Each item is trimmed, around its first ":" too; duplicates keep the place
  // of their first occurrence.
  std::string out;
  out.reserve(body.size());
  std::unordered_set<std::string> seen;
  bool first = true;
  std::size_t start = 0;
  for (;;) {
    const auto semi = body.find(';', start);
    const std::string_view raw = body.substr(start, semi == std::string_view::npos ? body.npos : semi - start);
    std::string item;
    const auto colon = raw.find(':');
    if (colon == std::string_view::npos) {
      item = strip_spaces(raw);
    } else {
      item = strip_spaces(raw.substr(0, colon));
      item += ':';
      item += strip_spaces(raw.substr(colon + 1));
    }
    if (seen.insert(item).second) {
      if (!first) out += ';';
      out += item;
      first = false;
    }
    if (semi == std::string_view::npos) break;
    start = semi + 1;
  }
  return out;
}

// Replaced by the real minifiers.
std::vector<std::string> split_css_by_strings(std::string_view css) { return {std::string(css)}; }
std::vector<std::string> split_js_by_strings(std::string_view js) { return {std::string(js)}; }
std::string minify_css(std::string_view css) { return std::string(css); }
std::string minify_javascript(std::string_view js) { return std::string(js); }

}  // namespace quillmora
