#pragma once

#include <string_view>

// Byte tables for the scans on hot paths: one lookup per byte, where
// std::string::find_first_of would probe the whole set at every position.
// An ASCII byte never occurs inside a multi-byte UTF-8 sequence, so a set of
// ASCII characters also serves as a set of bytes of UTF-8 text.
namespace quillmora::text {

// Flags per byte value.
template <class Flags>
struct ByteTable {
  Flags flags[256] = {};

  // Adds `flag` to each byte of `bytes`.
  constexpr void mark(std::string_view bytes, Flags flag) {
    for (const char c : bytes) flags[static_cast<unsigned char>(c)] |= flag;
  }
  // Adds `flag` to each byte from `first` to `last`, both included.
  constexpr void mark_range(unsigned first, unsigned last, Flags flag) {
    for (unsigned b = first; b <= last; ++b) flags[b] |= flag;
  }
  constexpr bool has(char c, Flags flag) const { return (flags[static_cast<unsigned char>(c)] & flag) != 0; }
};

// One set of bytes.
class ByteSet {
 public:
  constexpr explicit ByteSet(std::string_view bytes) {
    for (const char c : bytes) has_[static_cast<unsigned char>(c)] = true;
  }
  // A set of ASCII characters.
  constexpr explicit ByteSet(std::u32string_view ascii) {
    for (const char32_t c : ascii) {
      if (c < 128) has_[c] = true;
    }
  }

  constexpr bool has(char c) const { return has_[static_cast<unsigned char>(c)]; }
  constexpr bool has(unsigned char b) const { return has_[b]; }
  // A character of any code point; only ASCII ones can be in the set.
  constexpr bool has(char32_t c) const { return c < 128 && has_[c]; }

  // Whether any byte of `s` is in the set.
  constexpr bool any_in(std::string_view s) const {
    for (const char c : s) {
      if (has(c)) return true;
    }
    return false;
  }

 private:
  bool has_[256] = {};
};

}  // namespace quillmora::text
