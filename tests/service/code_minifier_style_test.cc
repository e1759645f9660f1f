#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "service/code_minifier.h"

namespace quillmora {
namespace {

TEST(MinifyStyleAttributes, Normalises) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", ""},
      {"  ; ;  ", ""},
      {" ; ;color:red; ;", "color:red"},
      {"color : red ; margin:0  auto;", "color:red;margin:0 auto"},
      {"font-family: Open  Sans", "font-family:Open Sans"},
      {"margin:0\tauto", "margin:0 auto"},
      {"color\t:\r\nred", "color:red"},
      {"a:1\nb:2", "a:1 b:2"},
      // Only the first ":" splits; items without one are trimmed.
      {"a:b:c", "a:b:c"},
      {"a : b : c", "a:b : c"},
      {": red", ":red"},
      {"color:", "color:"},
      {" display ", "display"},
      // Other whitespace than the space stays where it is.
      {"a\fb", "a\fb"},
      {"color: \fred", "color:\fred"},
      {"\u00a0color:red", "\u00a0color:red"},
      // Letter case stays as typed.
      {"Color:Red", "Color:Red"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(minify_style_attributes(in), out) << "in: \"" << in << "\"";
}

TEST(MinifyStyleAttributes, RemovesExactDuplicatesInFirstOccurrenceOrder) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"color:red;color:red", "color:red"},
      {"color:red; color : red", "color:red"},
      {"color:red;COLOR:red", "color:red;COLOR:red"},
      {"color:red;color:blue", "color:red;color:blue"},
      {"b:1;a:2;b:1;c:3", "b:1;a:2;c:3"},
      // The empty item is an item like any other: kept once.
      {"a:1;;b:2", "a:1;;b:2"},
      {"a:1; ;b:2", "a:1;;b:2"},
      {"a:1;;b:2;;c:3", "a:1;;b:2;c:3"},
      {"a;;a", "a;"},
      // Braces are not respected, but the order keeps a custom-attribute
      // template with ";" inside a group intact.
      {"{a?{x:1;y:2}}", "{a?{x:1;y:2}}"},
      {"width:{s}px; height : {s}px", "width:{s}px;height:{s}px"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(minify_style_attributes(in), out) << "in: \"" << in << "\"";
}

}  // namespace
}  // namespace quillmora
