/*
 * Checks replace_all and replace_all_in_place on overlapping matches, on replacements that contain
 * the pattern, and on an empty pattern, which leaves the text unchanged.
 */
#include "text/replace.h"

#include <gtest/gtest.h>

namespace quillmora::text {
namespace {

TEST(ReplaceAll, ReplacesLeftToRightWithoutOverlap) {
  EXPECT_EQ(replace_all("aaa", "aa", "b"), "ba");
  EXPECT_EQ(replace_all("abab", "ab", "abab"), "abababab");
  EXPECT_EQ(replace_all("x", "", "y"), "x");
  std::string s = "a-b-c";
  replace_all_in_place(s, "-", "+-");
  EXPECT_EQ(s, "a+-b+-c");
}

}  // namespace
}  // namespace quillmora::text
