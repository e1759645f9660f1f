/*
 * Checks how cli_options turns an argument list into an ordered table of option names with their
 * values, and how watch_period reads the watch option from that table. The table always starts
 * with an entry named "" that collects values given before any option. Empty arguments are
 * dropped, and an option named again keeps its first position but loses its earlier values.
 */
#include "service/options.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "error.h"

namespace quillmora {
namespace {

using Table = std::vector<std::pair<std::string, std::vector<std::string>>>;

// Copies the entries in iteration order into a vector of pairs, so EXPECT_EQ checks order as well
// as content and can print both sides.
Table as_table(const OptionTable& options) { return Table(options.begin(), options.end()); }

TEST(OptionTable, BuildsNamesAndValuesFromTheArguments) {
  // Each case gives the whole expected table, "" entry included; with no arguments that entry is
  // still there, empty.
  const struct {
    std::vector<std::string> args;
    Table expected;
  } cases[] = {
      {{}, {{"", {}}}},
      // None of these is an option: no letters after removing "-", a digit,
      // an "=", or fewer than two leading hyphens.
      {{"--", "---", "--log2", "--2", "--log=path", "-x", "-", "7"},
       {{"", {"--", "---", "--log2", "--2", "--log=path", "-x", "-", "7"}}}},
      {{"--dry-run", "--a-"}, {{"", {}}, {"dry-run", {}}, {"a-", {}}}},
      {{"---log", "--LOG"}, {{"", {}}, {"-log", {}}, {"LOG", {}}}},
      {{"--h\xC3\xA9llo", "--\xC7\x85", "--\xE3\x81\x82"}, {{"", {}}, {"h\xC3\xA9llo", {}}, {"\xC7\x85", {}}, {"\xE3\x81\x82", {}}}},
      {{"--caf\xC3\xA9\xC2\xB2"}, {{"", {"--caf\xC3\xA9\xC2\xB2"}}}},  // superscript two is no letter
      {{"--x\xFF"}, {{"", {"--x\xFF"}}}},                                // invalid UTF-8 is a value
      {{"path", "--log"}, {{"", {"path"}}, {"log", {}}}},
      {{"--watch", "5", "--log", "--watch"}, {{"", {}}, {"watch", {}}, {"log", {}}}},
      {{"--watch", "--log", "path"}, {{"", {}}, {"watch", {}}, {"log", {"path"}}}},
      {{"--log", "", "path", ""}, {{"", {}}, {"log", {"path"}}}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(as_table(cli_options(c.args)), c.expected) << ::testing::PrintToString(c.args);
  }
}

// Folds both outcomes into one string, the period in decimal or the UserError message, so one case
// table covers accepted and rejected values; any other exception still fails the test.
std::string watch_outcome(const std::vector<std::string>& args) {
  try {
    return std::to_string(watch_period(cli_options(args)));
  } catch (const UserError& e) {
    return e.what();
  }
}

TEST(WatchPeriod, AcceptsWholeSecondsFromOneTo3600) {
  const std::string number = "The watch command value must be a number.";
  const std::string range = "The watch command value must be a positive number until 3600.";
  const std::string one_value = "The watch command value accepts only than one value.";
  // No --watch gives 0 and a bare --watch gives 1. A value is checked for being a number before
  // its range, so "-5" fails as no number while "0" fails the range. In "--watch 5 --watch" the
  // second mention drops the 5, leaving a bare --watch that gives 1.
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{}, "0"},
      {{"--watch"}, "1"},
      {{"--watch", "3600"}, "3600"},
      {{"--watch", "007"}, "7"},
      {{"--watch", "000000000000000000000000001"}, "1"},
      {{"--watch", "5", "--watch"}, "1"},
      {{"--watch", "\xEF\xBC\x96\xEF\xBC\x90"}, "60"},  // full-width 60
      {{"--watch", "\xD9\xA3"}, "3"},                   // Arabic-Indic three
      {{"--watch", "0"}, range},
      {{"--watch", "0000"}, range},
      {{"--watch", "3601"}, range},
      {{"--watch", "12345678901234567890123"}, range},
      {{"--watch", "-5"}, number},
      {{"--watch", "+5"}, number},
      {{"--watch", "5.0"}, number},
      {{"--watch", "1e3"}, number},
      {{"--watch", "5s"}, number},
      {{"--watch", "\xC2\xB2"}, number},      // superscript two
      {{"--watch", "\xC2\xBD"}, number},      // one half
      {{"--watch", "\xE2\x85\xAB"}, number},  // Roman numeral twelve
      {{"--watch", "\xE4\xB8\x89"}, number},  // CJK three
      {{"--watch", "1\xFF"}, number},
      {{"--watch", "5", "6"}, one_value},
  };
  for (const auto& [args, expected] : cases) {
    EXPECT_EQ(watch_outcome(args), expected) << ::testing::PrintToString(args);
  }
}

}  // namespace
}  // namespace quillmora
