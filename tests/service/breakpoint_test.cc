/*
 * Checks the breakpoint helpers against fixed cases: which written keys pass the syntax and
 * canonical checks, how canonical_breakpoint rewrites a written key, how breakpoint_less orders
 * keys as numbers, and what at-rule prefix get_query_selector builds for each key form. Ordering
 * cases go through in_breakpoint_order, a stable sort by breakpoint_less, so the expected lists
 * depend only on the comparison and the input order.
 */
#include "service/breakpoint.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace quillmora {
namespace {

using ::testing::ElementsAre;

// The keys stably sorted by breakpoint_less, as the stylesheet orders its
// breakpoint groups.
std::vector<std::string> in_breakpoint_order(std::vector<std::string> keys) {
  // A stable sort leaves keys that compare equal in their given order, so each expected list has
  // exactly one correct answer.
  std::stable_sort(keys.begin(), keys.end(), [](const std::string& a, const std::string& b) { return breakpoint_less(a, b); });
  return keys;
}

TEST(BreakpointSyntax, OneOrTwoAsciiWidthsWithoutLeadingZeros) {
  // "1024-641" passes although reversed, so the syntax check does not require an ascending range,
  // and the 30-digit width shows there is no length limit.
  for (const char* ok : {"0", "641", "1025", "0-640", "641-1024", "1024-641", "0-0", "123456789012345678901234567890"}) {
    EXPECT_TRUE(is_breakpoint_syntax(ok)) << ok;
  }
  // Leading zeros, signs, surrounding spaces, a dangling dash, three widths, separators, decimals
  // and names all fail, as do text digits outside ASCII.
  for (const char* bad : {"", "00", "0641", "+641", " 641", "641 ", "-641", "641-", "-", "641-1024-2048", "1_000",
                          "6.5", "md", "641-0641", "\xD9\xA6\xD9\xA4\xD9\xA1", "\xEF\xBC\x96"}) {
    EXPECT_FALSE(is_breakpoint_syntax(bad)) << bad;
  }
}

TEST(CanonicalBreakpointKey, IsTheSyntaxWithoutASecondWidthZero) {
  for (const char* ok : {"0", "641", "0-640", "641-1024", "1024-641", "123456789012345678901234567890"}) {
    EXPECT_TRUE(is_canonical_breakpoint(ok)) << ok;
  }
  // "641-0" and "0-0" pass the syntax check but are not canonical, because canonical_breakpoint
  // drops a second width of zero.
  for (const char* bad : {"", "00", "0641", "641-0", "0-0", "641-", "-641", "641-0641", "641-1024-0", "md",
                          "\xD9\xA6\xD9\xA4\xD9\xA1"}) {
    EXPECT_FALSE(is_canonical_breakpoint(bad)) << bad;
  }
}

TEST(CanonicalBreakpoint, StripsZerosAndDropsAnEmptySecondWidth) {
  const struct {
    const char* written;
    const char* canonical;
  } cases[] = {
      {"0", "0"},
      {"00", "0"},
      {"641", "641"},
      {"0641", "641"},
      {"641-1024", "641-1024"},
      {"0641-01024", "641-1024"},
      {"641-0", "641"},
      {"641-", "641"},
      {"0-641", "0-641"},
      {"0-0", "0"},
      {"1024-641", "1024-641"},  // the order written stays
      // Widths of any length stay digit strings: no overflow, no exception.
      {"000123456789012345678901234567890", "123456789012345678901234567890"},
      {"18446744073709551616-018446744073709551617", "18446744073709551616-18446744073709551617"},
      // Digits of other scripts count by their numeric value.
      {"\u0666\u0664\u0661", "641"},                          // Arabic-Indic
      {"\u0660\u0666\u0664\u0661-\u0661\u0660\u0662\u0664", "641-1024"},
      {"\u00b2", "2"},                                        // superscript two
      {"\u0969\u0968\u0966-\u0966", "320"},                   // Devanagari, second width 0
  };
  // Example: "0641-01024" loses each width's leading zeros to become "641-1024"; "641-0" drops its
  // zero second width to "641"; "0-0" strips to "0-0" and then drops the second width to "0".
  for (const auto& c : cases) EXPECT_EQ(canonical_breakpoint(c.written), c.canonical) << c.written;
}

TEST(BreakpointOrder, OrdersByWidthsAsNumbers) {
  // A key with one width sorts before a range with the same first width: "0" comes before "0-640",
  // and "1024" before "1024-641".
  EXPECT_THAT(in_breakpoint_order({"641-1024", "0", "1025", "641", "0-640"}),
              ElementsAre("0", "0-640", "641", "641-1024", "1025"));
  // Text order would put 1025 before 641 and 10000 before 641.
  EXPECT_THAT(in_breakpoint_order({"10000", "1025", "641", "99"}), ElementsAre("99", "641", "1025", "10000"));
  // A reversed range is ordered by its first width and left as written.
  EXPECT_THAT(in_breakpoint_order({"1024-641", "1024", "700"}), ElementsAre("700", "1024", "1024-641"));
}

TEST(BreakpointOrder, HugeWidthsAreDigitStringsNotIntegers) {
  // Wider than any machine integer; a parse into one would overflow or throw.
  const std::string big = "18446744073709551616";         // 2^64
  const std::string bigger = "100000000000000000000000";  // 10^23
  // The first width decides first, so big+"-"+bigger lands after big and before bigger, and
  // "0-"+big comes before "641".
  EXPECT_THAT(in_breakpoint_order({bigger, big + "-" + bigger, big, "0-" + big, "641"}),
              ElementsAre("0-" + big, "641", big, big + "-" + bigger, bigger));
  // Twenty nines against 10^23: the longer digit string is the larger number, and the check runs
  // both ways to show the relation is strict.
  EXPECT_TRUE(breakpoint_less("99999999999999999999", bigger));
  EXPECT_FALSE(breakpoint_less(bigger, "99999999999999999999"));
}

TEST(QueryWrapper, WrapsEachBreakpointForm) {
  const struct {
    const char* query;
    const char* breakpoint;
    const char* wrapper;
  } cases[] = {
      {"media", "0", ""},
      {"container", "0", ""},
      {"media", "641", "@media(min-width:641px)"},
      {"container", "641", "@container(min-width:641px)"},
      {"media", "0-640", "@media(max-width:640px)"},
      {"media", "641-1024", "@media(min-width:641px) and (max-width:1024px)"},
      {"container", "1024-641", "@container(min-width:1024px) and (max-width:641px)"},
  };
  // The "0" key yields an empty wrapper for both query kinds. One width gives min-width, a range
  // from 0 gives only max-width, and any other range joins min-width and max-width with "and",
  // taking the widths in the order written.
  for (const auto& c : cases) EXPECT_EQ(get_query_selector(c.query, c.breakpoint), c.wrapper) << c.breakpoint;
}

}  // namespace
}  // namespace quillmora
