/*
 * Classifies and transforms Unicode text with ICU. The detail tests classify one code point by
 * numeric type, general category or bidi direction, and the public helpers answer ASCII directly
 * before falling back on ICU. The text helpers walk UTF-8 with decode, which reads one character
 * and moves the index past it.
 */
#include "text/unicode.h"

#include <unicode/uchar.h>
#include <unicode/ustring.h>

#include <cmath>
#include <vector>

#include "text/utf8.h"

namespace quillmora::text {
namespace detail {

namespace {
int numeric_type(char32_t c) {
  return u_getIntPropertyValue(static_cast<UChar32>(c), UCHAR_NUMERIC_TYPE);
}
}  // namespace

bool is_digit_slow(char32_t c) {
  const int t = numeric_type(c);
  // Decimal and digit numeric types both count, so a superscript two passes while fractions and
  // Roman numerals, which are typed numeric, do not.
  return t == U_NT_DECIMAL || t == U_NT_DIGIT;
}

bool is_decimal_digit_slow(char32_t c) {
  return u_charType(static_cast<UChar32>(c)) == U_DECIMAL_DIGIT_NUMBER;
}

bool is_numeric_slow(char32_t c) {
  const int t = numeric_type(c);
  return t == U_NT_DECIMAL || t == U_NT_DIGIT || t == U_NT_NUMERIC;
}

bool is_letter_slow(char32_t c) {
  switch (u_charType(static_cast<UChar32>(c))) {
    case U_UPPERCASE_LETTER:
    case U_LOWERCASE_LETTER:
    case U_TITLECASE_LETTER:
    case U_MODIFIER_LETTER:
    case U_OTHER_LETTER:
      return true;
    default:
      return false;
  }
}

bool is_whitespace_slow(char32_t c) {
  // The bidi classes whitespace, paragraph separator and segment separator add tab, line feed and
  // carriage return to the space separators.
  if (u_charType(static_cast<UChar32>(c)) == U_SPACE_SEPARATOR) return true;
  switch (u_charDirection(static_cast<UChar32>(c))) {
    case U_WHITE_SPACE_NEUTRAL:
    case U_BLOCK_SEPARATOR:
    case U_SEGMENT_SEPARATOR:
      return true;
    default:
      return false;
  }
}

}  // namespace detail

int digit_value(char32_t c) {
  if (c >= '0' && c <= '9') return static_cast<int>(c - '0');
  // ASCII is settled without ICU; any other code point must first have a digit numeric type.
  if (c < 128 || !detail::is_digit_slow(c)) return -1;
  const double v = u_getNumericValue(static_cast<UChar32>(c));
  // Only a whole value from 0 to 9 counts as a digit value; anything else gives -1.
  if (v == U_NO_NUMERIC_VALUE || v < 0 || v > 9 || std::floor(v) != v) return -1;
  return static_cast<int>(v);
}

std::string digit_string(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size();) {
    const int v = digit_value(decode(text, i));
    // Non-digits are skipped, and so are leading zeros: "a0٣0" gives "30", and an all-zero text
    // gives an empty string.
    if (v < 0 || (v == 0 && out.empty())) continue;
    out.push_back(static_cast<char>('0' + v));
  }
  return out;
}

std::string to_lower(std::string_view utf8) {
  bool ascii = true;
  for (unsigned char c : utf8) {
    if (c >= 0x80) {
      ascii = false;
      break;
    }
  }
  if (ascii) {
    std::string out(utf8);
    for (char& c : out) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
  }
  // Through UTF-16 for ICU's full (context-sensitive) lower-case mapping.
  UErrorCode status = U_ZERO_ERROR;
  int32_t len16 = 0;
  // Each ICU conversion runs twice: first without a buffer to learn the length, then into a buffer
  // with room for the terminator. Status is reset between calls because the sizing call reports a
  // buffer overflow. Malformed UTF-8 becomes U+FFFD.
  u_strFromUTF8WithSub(nullptr, 0, &len16, utf8.data(), static_cast<int32_t>(utf8.size()), 0xFFFD, nullptr,
                       &status);
  status = U_ZERO_ERROR;
  std::vector<UChar> src(static_cast<std::size_t>(len16) + 1);
  u_strFromUTF8WithSub(src.data(), len16 + 1, &len16, utf8.data(), static_cast<int32_t>(utf8.size()), 0xFFFD,
                       nullptr, &status);
  status = U_ZERO_ERROR;
  int32_t lower_len = u_strToLower(nullptr, 0, src.data(), len16, "", &status);
  status = U_ZERO_ERROR;
  std::vector<UChar> lower(static_cast<std::size_t>(lower_len) + 1);
  u_strToLower(lower.data(), lower_len + 1, src.data(), len16, "", &status);
  status = U_ZERO_ERROR;
  int32_t len8 = 0;
  u_strToUTF8(nullptr, 0, &len8, lower.data(), lower_len, &status);
  status = U_ZERO_ERROR;
  std::string out(static_cast<std::size_t>(len8), '\0');
  u_strToUTF8(out.data(), len8, &len8, lower.data(), lower_len, &status);
  return out;
}

std::string_view trim_whitespace(std::string_view utf8) {
  std::size_t begin = 0;
  while (begin < utf8.size()) {
    std::size_t next = begin;
    if (!is_whitespace(decode(utf8, next))) break;
    begin = next;
  }
  std::size_t end = utf8.size();
  while (end > begin) {
    std::size_t start = end - 1;
    while (start > begin && (static_cast<unsigned char>(utf8[start]) & 0xC0) == 0x80) --start;
    std::size_t probe = start;
    if (!is_whitespace(decode(utf8, probe))) break;
    end = start;
  }
  return utf8.substr(begin, end - begin);
}

}  // namespace quillmora::text
