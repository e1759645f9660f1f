#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace quillmora::text {

// True when every byte sequence of `s` is well-formed UTF-8 (no overlong
// forms, no surrogates, nothing above U+10FFFF).
bool is_valid_utf8(std::string_view s);

// Decodes the code point that starts at s[i] and moves i past it. `s` must be
// valid UTF-8 (text read through io::read_text always is); a malformed byte
// decodes as U+FFFD and advances by one, so the call never reads out of range.
char32_t decode(std::string_view s, std::size_t& i);

// Appends the UTF-8 form of `cp`.
void append_utf8(std::string& out, char32_t cp);

// Number of code points in valid UTF-8 text.
std::size_t code_point_count(std::string_view s);

// Byte length of the UTF-8 sequence whose first byte is `lead`.
inline std::size_t sequence_length(unsigned char lead) {
  if (lead < 0x80) return 1;
  if ((lead & 0xE0) == 0xC0) return 2;
  if ((lead & 0xF0) == 0xE0) return 3;
  if ((lead & 0xF8) == 0xF0) return 4;
  return 1;
}

}  // namespace quillmora::text
