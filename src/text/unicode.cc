#include "text/unicode.h"

#include <unicode/uchar.h>
#include <unicode/ustring.h>

#include <cmath>
#include <vector>

#include "text/utf8.h"

namespace quillmora::text {
namespace detail {

namespace {
constexpr auto make_ascii_table() {
  struct Table {
    unsigned char v[128]{};
  } t{};
  for (int c = '0'; c <= '9'; ++c) t.v[c] |= kDigit;
  for (int c = 'a'; c <= 'z'; ++c) t.v[c] |= kLetter;
  for (int c = 'A'; c <= 'Z'; ++c) t.v[c] |= kLetter;
  for (int c : {0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x1C, 0x1D, 0x1E, 0x1F, 0x20}) t.v[c] |= kWhitespace;
  return t;
}
constexpr auto kTable = make_ascii_table();

int numeric_type(char32_t c) {
  return u_getIntPropertyValue(static_cast<UChar32>(c), UCHAR_NUMERIC_TYPE);
}
}  // namespace

const unsigned char kAsciiClass[128] = {
#define Q(i) kTable.v[i]
    Q(0),   Q(1),   Q(2),   Q(3),   Q(4),   Q(5),   Q(6),   Q(7),   Q(8),   Q(9),   Q(10),  Q(11),  Q(12),
    Q(13),  Q(14),  Q(15),  Q(16),  Q(17),  Q(18),  Q(19),  Q(20),  Q(21),  Q(22),  Q(23),  Q(24),  Q(25),
    Q(26),  Q(27),  Q(28),  Q(29),  Q(30),  Q(31),  Q(32),  Q(33),  Q(34),  Q(35),  Q(36),  Q(37),  Q(38),
    Q(39),  Q(40),  Q(41),  Q(42),  Q(43),  Q(44),  Q(45),  Q(46),  Q(47),  Q(48),  Q(49),  Q(50),  Q(51),
    Q(52),  Q(53),  Q(54),  Q(55),  Q(56),  Q(57),  Q(58),  Q(59),  Q(60),  Q(61),  Q(62),  Q(63),  Q(64),
    Q(65),  Q(66),  Q(67),  Q(68),  Q(69),  Q(70),  Q(71),  Q(72),  Q(73),  Q(74),  Q(75),  Q(76),  Q(77),
    Q(78),  Q(79),  Q(80),  Q(81),  Q(82),  Q(83),  Q(84),  Q(85),  Q(86),  Q(87),  Q(88),  Q(89),  Q(90),
    Q(91),  Q(92),  Q(93),  Q(94),  Q(95),  Q(96),  Q(97),  Q(98),  Q(99),  Q(100), Q(101), Q(102), Q(103),
    Q(104), Q(105), Q(106), Q(107), Q(108), Q(109), Q(110), Q(111), Q(112), Q(113), Q(114), Q(115), Q(116),
    Q(117), Q(118), Q(119), Q(120), Q(121), Q(122), Q(123), Q(124), Q(125), Q(126), Q(127),
#undef Q
};

bool is_digit_slow(char32_t c) {
  const int t = numeric_type(c);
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
  if (c < 128 || !detail::is_digit_slow(c)) return -1;
  const double v = u_getNumericValue(static_cast<UChar32>(c));
  if (v == U_NO_NUMERIC_VALUE || v < 0 || v > 9 || std::floor(v) != v) return -1;
  return static_cast<int>(v);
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
