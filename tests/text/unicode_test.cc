/*
 * Tests the Unicode character classes, digit values, lower-casing and trimming, and the UTF-8
 * validation, decoding and encoding, against fixed code points and byte strings with known
 * answers.
 */
#include "text/unicode.h"

#include <gtest/gtest.h>

#include "text/utf8.h"

namespace quillmora::text {
namespace {

// One code point with the answer expected from each classifier; what labels the case in failure
// output.
struct CharCase {
  char32_t c;
  bool digit, decimal, numeric, letter, whitespace;
  const char* what;
};

TEST(Unicode, CharacterClassesFollowTheCharacterDatabase) {
  const CharCase cases[] = {
      {U'7', true, true, true, false, false, "ASCII digit"},
      {U'\u0666', true, true, true, false, false, "Arabic-Indic six"},
      {U'\u00B2', true, false, true, false, false, "superscript two: digit, not decimal"},
      {U'\u00BD', false, false, true, false, false, "one half: numeric only"},
      {U'\u2167', false, false, true, false, false, "Roman numeral eight (Nl)"},
      {U'\u4E09', false, false, true, true, false, "CJK three is a letter (Lo) with a numeric value"},
      {U'a', false, false, false, true, false, "ASCII letter"},
      {U'\u00E9', false, false, false, true, false, "e acute"},
      {U'\u02B0', false, false, false, true, false, "modifier letter (Lm)"},
      {U'_', false, false, false, false, false, "underscore"},
      {U' ', false, false, false, false, true, "space"},
      {U'\t', false, false, false, false, true, "tab"},
      {U'\x1F', false, false, false, false, true, "unit separator (bidi S)"},
      {U'\u0085', false, false, false, false, true, "next line (bidi B)"},
      {U'\u00A0', false, false, false, false, true, "no-break space (Zs)"},
      {U'\u2028', false, false, false, false, true, "line separator (bidi WS)"},
      {U'\u200B', false, false, false, false, false, "zero width space is not whitespace"},
  };
  // SCOPED_TRACE adds what to every failure in the iteration, so the failing case is named.
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    EXPECT_EQ(is_digit(k.c), k.digit);
    EXPECT_EQ(is_decimal_digit(k.c), k.decimal);
    EXPECT_EQ(is_numeric(k.c), k.numeric);
    EXPECT_EQ(is_letter(k.c), k.letter);
    // is_letter_or_digit must follow letter or numeric, not letter or digit, so one half and Roman
    // numeral eight count as true.
    EXPECT_EQ(is_letter_or_digit(k.c), k.letter || k.numeric);
    EXPECT_EQ(is_whitespace(k.c), k.whitespace);
  }
}

TEST(Unicode, DigitValueReadsEveryScript) {
  EXPECT_EQ(digit_value(U'0'), 0);
  EXPECT_EQ(digit_value(U'9'), 9);
  EXPECT_EQ(digit_value(U'\u0666'), 6);
  EXPECT_EQ(digit_value(U'\uFF13'), 3);  // full-width three
  EXPECT_EQ(digit_value(U'\u00B2'), 2);
  // -1 means no digit value: one half is numeric but is not a digit.
  EXPECT_EQ(digit_value(U'\u00BD'), -1);
  EXPECT_EQ(digit_value(U'a'), -1);
}

TEST(Unicode, LowerCaseUsesTheFullMapping) {
  EXPECT_EQ(to_lower("Color:RED"), "color:red");
  EXPECT_EQ(to_lower("\xC3\x89T\xC3\x89"), "\xC3\xA9t\xC3\xA9");   // ÉTÉ
  EXPECT_EQ(to_lower("\xC4\xB0"), "i\xCC\x87");                     // İ -> i + combining dot
  // Only the last sigma takes the final form, so lowering depends on a letter's position in the
  // word as well as on the letter.
  EXPECT_EQ(to_lower("\xCE\xA3\xCE\x91\xCE\xA3"), "\xCF\x83\xCE\xB1\xCF\x82");  // ΣΑΣ -> σας (final sigma)
  EXPECT_EQ(to_lower(""), "");
}

TEST(Unicode, TrimRemovesUnicodeWhitespaceOnly) {
  EXPECT_EQ(trim_whitespace(" \t\n a b \xC2\xA0"), "a b");
  // The zero width space stays, because it is not whitespace in the class table above.
  EXPECT_EQ(trim_whitespace("\xE2\x80\x8B" "x"), "\xE2\x80\x8B" "x");
  EXPECT_EQ(trim_whitespace("  "), "");
}

TEST(Utf8, ValidationRejectsMalformedSequences) {
  EXPECT_TRUE(is_valid_utf8("plain ascii text that is longer than eight bytes"));
  EXPECT_TRUE(is_valid_utf8("caf\xC3\xA9 \xF0\x9F\x98\x80"));
  // Every entry must be rejected; the message streams the raw bytes of the failing one.
  const char* bad[] = {"\x80", "\xC0\xAF", "\xE0\x80\xAF", "\xED\xA0\x80", "\xF4\x90\x80\x80", "abc\xC3", "\xFF"};
  for (const char* b : bad) EXPECT_FALSE(is_valid_utf8(b)) << b;
}

TEST(Utf8, RoundTripsThroughCodePoints) {
  const std::string s = "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80";
  std::u32string u;
  // decode advances i past each sequence, reading 1, 2, 3 and then 4 bytes for the four code
  // points.
  for (std::size_t i = 0; i < s.size();) u.push_back(decode(s, i));
  EXPECT_EQ(u, (std::u32string{U'a', U'\u00E9', U'\u20AC', U'\U0001F600'}));
  std::string back;
  for (const char32_t c : u) append_utf8(back, c);
  EXPECT_EQ(back, s);
  // Ten bytes hold four code points.
  EXPECT_EQ(code_point_count(s), 4u);
}

}  // namespace
}  // namespace quillmora::text
