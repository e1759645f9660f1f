// The template scanner on arbitrary text. Input: breakpoint names, one a
// line, then a NUL byte, then the template text (no NUL: no names).
//
// Checks: the segment list has odd length and alternates HTML and rules;
// every rule ends with "}"; the inner HTML pieces are not empty; the order of
// the names never changes the result; and without names the segments give
// the text back, apart from the edge whitespace of each HTML piece.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "service/template_separator.h"

namespace {

void check(bool condition) {
  if (!condition) std::abort();
}

// The text must be raw_0 rule_0 raw_1 ... raw_N with html_segment_cleaner
// of raw_i giving piece i.
void check_gives_text_back(std::string_view text, const std::vector<std::string>& segments) {
  std::size_t pos = 0;
  for (std::size_t i = 1; i < segments.size(); i += 2) {
    const std::string& rule = segments[i];
    std::size_t at = text.find(rule, pos);
    while (at != std::string_view::npos && quillmora::html_segment_cleaner(text.substr(pos, at - pos)) != segments[i - 1]) {
      at = text.find(rule, at + 1);
    }
    check(at != std::string_view::npos);
    pos = at + rule.size();
  }
  check(quillmora::html_segment_cleaner(text.substr(pos)) == segments.back());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::size_t nul = input.find('\0');
  const std::string_view text = nul == std::string_view::npos ? input : input.substr(nul + 1);

  quillmora::Breakpoints forward;
  std::vector<std::string> names;
  if (nul != std::string_view::npos) {
    std::size_t start = 0;
    const std::string_view list = input.substr(0, nul);
    while (start <= list.size() && names.size() < 16) {
      const std::size_t end = std::min(list.find('\n', start), list.size());
      names.emplace_back(list.substr(start, end - start));
      start = end + 1;
    }
  }
  for (std::size_t k = 0; k < names.size(); ++k) forward[names[k]] = std::to_string(k);
  quillmora::Breakpoints backward;
  for (auto it = forward.rbegin(); it != forward.rend(); ++it) backward[it->first] = it->second;

  const std::vector<std::string> segments = quillmora::separate(forward, text);
  check(segments.size() % 2 == 1);
  for (std::size_t i = 1; i < segments.size(); i += 2) {
    check(segments[i].size() >= 2 && segments[i].back() == '}' && segments[i].find('{') != std::string::npos);
    if (i + 1 < segments.size() - 1) check(!segments[i + 1].empty());
  }
  check(quillmora::separate(backward, text) == segments);
  // The one-buffer form gives the same segments.
  quillmora::SegmentText flat;
  quillmora::separate_into(forward, text, flat);
  check(flat.size() == segments.size());
  for (std::size_t i = 0; i < segments.size() && i < flat.size(); ++i) check(flat[i] == segments[i]);
  if (forward.empty()) check_gives_text_back(text, segments);
  return 0;
}
