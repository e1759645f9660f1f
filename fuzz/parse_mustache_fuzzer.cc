// The brace splitter on arbitrary text.
//
// Checks: group numbers count 0, 1, 2, ...; two text runs are never
// adjacent and never empty; the pieces, with the groups' braces put back,
// give the text after the removal of every "{}"; an empty result means that
// text is empty or its braces do not balance.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "service/string_funcs.h"

namespace {

void check(bool condition) {
  if (!condition) std::abort();
}

struct Piece {
  bool group;
  std::size_t index;
  std::string text;
};

bool balanced(std::string_view text) {
  std::size_t depth = 0;
  for (const char c : text) {
    if (c == '{') ++depth;
    if (c == '}' && depth-- == 0) return false;
  }
  return depth == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::vector<Piece> pieces = quillmora::parse_mustache(
      text, [](std::size_t index, std::string value) { return Piece{true, index, std::move(value)}; },
      [](std::string value) { return Piece{false, 0, std::move(value)}; });
  const std::string cleaned = quillmora::remove_empty_brace_pairs(text);
  if (pieces.empty()) {
    check(cleaned.empty() || !balanced(cleaned));
    return 0;
  }
  check(balanced(cleaned));
  std::string rebuilt;
  std::size_t groups = 0;
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    const Piece& piece = pieces[i];
    if (piece.group) {
      check(piece.index == groups++);
      check(balanced(piece.text));
      rebuilt += "{" + piece.text + "}";
    } else {
      check(!piece.text.empty());
      check(i == 0 || pieces[i - 1].group);
      check(piece.text.find_first_of("{}") == std::string::npos);
      rebuilt += piece.text;
    }
  }
  check(rebuilt == cleaned);
  check(quillmora::parse_mustache(text).size() == pieces.size());
  return 0;
}
