#pragma once

#include <string>
#include <string_view>

#include "text/byte_set.h"

// The character tests of the template language, after the Unicode character
// database (ICU), each with an ASCII fast path. The three digit tests differ:
//   is_digit          Numeric_Type Digit or Decimal (superscript two included)
//   is_decimal_digit  general category Nd
//   is_numeric        Numeric_Type Digit, Decimal or Numeric (one half, Roman
//                     numerals, CJK numerals included)
namespace quillmora::text {

namespace detail {
enum : unsigned char {
  kDigit = 1,
  kLetter = 2,
  kWhitespace = 4,
};
constexpr ByteTable<unsigned char> make_ascii_class() {
  ByteTable<unsigned char> t;
  t.mark_range('0', '9', kDigit);
  t.mark_range('a', 'z', kLetter);
  t.mark_range('A', 'Z', kLetter);
  t.mark("\t\n\v\f\r\x1C\x1D\x1E\x1F ", kWhitespace);
  return t;
}
inline constexpr ByteTable<unsigned char> kAsciiClass = make_ascii_class();
bool is_digit_slow(char32_t c);
bool is_decimal_digit_slow(char32_t c);
bool is_numeric_slow(char32_t c);
bool is_letter_slow(char32_t c);
bool is_whitespace_slow(char32_t c);
}  // namespace detail

inline bool is_digit(char32_t c) {
  return c < 128 ? (detail::kAsciiClass.flags[c] & detail::kDigit) != 0 : detail::is_digit_slow(c);
}
inline bool is_decimal_digit(char32_t c) {
  return c < 128 ? (detail::kAsciiClass.flags[c] & detail::kDigit) != 0 : detail::is_decimal_digit_slow(c);
}
inline bool is_numeric(char32_t c) {
  return c < 128 ? (detail::kAsciiClass.flags[c] & detail::kDigit) != 0 : detail::is_numeric_slow(c);
}
// Letter: general category Lu, Ll, Lt, Lm or Lo.
inline bool is_letter(char32_t c) {
  return c < 128 ? (detail::kAsciiClass.flags[c] & detail::kLetter) != 0 : detail::is_letter_slow(c);
}
// A letter or a numeric character (is_numeric, not is_digit).
inline bool is_letter_or_digit(char32_t c) {
  return c < 128 ? (detail::kAsciiClass.flags[c] & (detail::kLetter | detail::kDigit)) != 0
                 : detail::is_letter_slow(c) || detail::is_numeric_slow(c);
}
// Whitespace: general category Zs, or bidirectional class WS, B or S. In
// ASCII: tab, line feed, vertical tab, form feed, carriage return, U+001C to
// U+001F and the space.
inline bool is_whitespace(char32_t c) {
  return c < 128 ? (detail::kAsciiClass.flags[c] & detail::kWhitespace) != 0 : detail::is_whitespace_slow(c);
}

// The decimal value 0 to 9 of a character that passes is_digit (its Unicode
// numeric value: Arabic-Indic six is 6, superscript two is 2), or -1.
int digit_value(char32_t c);

// The value of the digits in `text` as an ASCII digit string without leading
// zeros ("" for zero). Digits of other scripts (is_digit) count by their
// numeric value; any other character is skipped.
std::string digit_string(std::string_view text);

// Full Unicode lower-case mapping of UTF-8 text (no locale tailoring), so one
// character may become several ("İ" becomes "i̇").
std::string to_lower(std::string_view utf8);

// Removes whitespace (is_whitespace) from both ends of UTF-8 text.
std::string_view trim_whitespace(std::string_view utf8);

}  // namespace quillmora::text
