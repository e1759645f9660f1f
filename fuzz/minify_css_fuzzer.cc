// Fuzzes minify_css: no crash, literals kept, never longer, and the output
// splits into the same strings as the input (no string or comment appears or
// vanishes through squeezing).
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "minifier_invariants.h"
#include "service/code_minifier.h"

namespace {

std::vector<std::string> literals(const std::vector<std::string>& pieces) {
  std::vector<std::string> out;
  for (std::size_t k = 1; k < pieces.size(); k += 2) out.push_back(pieces[k]);
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quillmora;
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const auto pieces = split_css_by_strings(input);
  fuzz::check_pieces(pieces, "'\"");
  const std::string once = minify_css(input);
  fuzz::check_minified(input, pieces, once);

  auto before = literals(pieces);
  const auto after_pieces = split_css_by_strings(once);
  auto after = literals(after_pieces);
  if (pieces.size() % 2 == 0 && !before.empty()) {
    // The final trim may shorten an unterminated last string.
    before.back() = std::string(text::trim_whitespace(before.back()));
    if (!after.empty()) after.back() = std::string(text::trim_whitespace(after.back()));
  }
  fuzz::require(before == after, "the output splits into the same strings");
  // Minifying again may still shorten ";;}" (one ";" goes per pass), but
  // the strings stay.
  const std::string twice = minify_css(once);
  fuzz::check_minified(once, after_pieces, twice);
  return 0;
}
