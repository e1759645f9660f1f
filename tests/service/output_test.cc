/*
 * Checks what log prints to standard output after a compile, and how diagnostic turns a message
 * into one printable line prefixed with the program name.
 */
#include "service/output.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quillmora {
namespace {

// Captures everything log writes to standard output during this single call and returns it.
std::string logged(const std::vector<std::string>& args, const std::vector<std::string>& paths) {
  ::testing::internal::CaptureStdout();
  log(cli_options(args), paths);
  return ::testing::internal::GetCapturedStdout();
}

TEST(Log, ReportsCountOrPathsOnlyWhenSomethingWasCompiled) {
  const std::vector<std::string> three{"a.html", "sub/b.html", "c d.html"};
  // Nothing is printed without --log or when no paths are given; otherwise the count is printed,
  // or the paths one per line when the first --log value is exactly "path", case included.
  const struct {
    std::vector<std::string> args;
    std::vector<std::string> paths;
    std::string expected;
  } cases[] = {
      {{}, three, ""},
      {{"--log"}, {}, ""},
      {{"--log", "path"}, {}, ""},
      {{"--log"}, three, "3\n"},
      {{"--log", "Path"}, three, "3\n"},
      {{"--log", "x", "path"}, three, "3\n"},
      {{"--log", "path", "x"}, three, "a.html\nsub/b.html\nc d.html\n"},
      {{"path", "--log"}, three, "3\n"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(logged(c.args, c.paths), c.expected) << ::testing::PrintToString(c.args);
  }
}

// Newline, carriage return, tab and DEL each become one "?".
TEST(Diagnostic, StaysOneLine) {
  EXPECT_EQ(diagnostic("views/a.html: cannot read"), "quillmora: views/a.html: cannot read");
  EXPECT_EQ(diagnostic("views/a\nb\r\t\x7F.html: gone"), "quillmora: views/a?b???.html: gone");
  EXPECT_EQ(diagnostic("k\xC3\xB6ln.html"), "quillmora: k\xC3\xB6ln.html");
  // Bytes that are not UTF-8 never reach the terminal raw.
  EXPECT_EQ(diagnostic("a\xFF\xC3.html \xE2\x82 \xF0\x9F\x98\x80"), "quillmora: a\\xFF\\xC3.html \\xE2\\x82 \xF0\x9F\x98\x80");
}

}  // namespace
}  // namespace quillmora
