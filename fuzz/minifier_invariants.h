#pragma once

// Invariants shared by the two minifier fuzzers; any breach aborts.

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "text/unicode.h"

namespace quillmora::fuzz {

inline void require(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "invariant broken: %s\n", what);
    std::abort();
  }
}

// The piece list alternates code and literals and ends with code, unless the
// text ends inside a literal; every literal starts with one of `openers`.
inline void check_pieces(const std::vector<std::string>& pieces, std::string_view openers) {
  require(!pieces.empty(), "a splitter gives at least one piece");
  for (std::size_t k = 1; k < pieces.size(); k += 2) {
    require(!pieces[k].empty() && openers.find(pieces[k][0]) != std::string_view::npos,
            "every literal starts with its opener");
  }
}

// The minified text is never longer than the input, and holds every literal
// unchanged and in order (the last one may lose whitespace at its end to the
// final trim).
inline void check_minified(std::string_view input, const std::vector<std::string>& pieces,
                           std::string_view output) {
  require(output.size() <= input.size(), "minifying never makes the text longer");
  std::size_t pos = 0;
  for (std::size_t k = 1; k < pieces.size(); k += 2) {
    std::string_view literal = pieces[k];
    if (k + 1 == pieces.size() || (k + 2 == pieces.size() && text::trim_whitespace(pieces[k + 1]).empty())) {
      literal = text::trim_whitespace(literal);
    }
    const std::size_t at = output.find(literal, pos);
    require(at != std::string_view::npos, "literals come out unchanged and in order");
    pos = at + literal.size();
  }
}

}  // namespace quillmora::fuzz
