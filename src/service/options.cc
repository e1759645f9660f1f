#include "service/options.h"

#include "error.h"
#include "text/unicode.h"
#include "text/utf8.h"

namespace quillmora {

namespace {

const char kWatchNotNumber[] = "The watch command value must be a number.";
const char kWatchRange[] = "The watch command value must be a positive number until 3600.";

// "--" followed by text that, with every "-" removed, is non-empty and holds
// letters only.
bool is_option(const std::string& arg) {
  if (arg.size() < 3 || arg[0] != '-' || arg[1] != '-' || !text::is_valid_utf8(arg)) return false;
  bool has_letter = false;
  for (std::size_t i = 2; i < arg.size();) {
    const char32_t c = text::decode(arg, i);
    if (c == U'-') continue;
    if (!text::is_letter(c)) return false;
    has_letter = true;
  }
  return has_letter;
}

}  // namespace

OptionTable cli_options(const std::vector<std::string>& args) {
  OptionTable table;
  table[""];
  std::string current;
  for (const auto& arg : args) {
    if (is_option(arg)) {
      current = arg.substr(2);
      table[current] = {};  // a repeated option keeps only its last values
    } else if (!arg.empty()) {
      table[current].push_back(arg);
    }
  }
  return table;
}

unsigned watch_period(const OptionTable& options) {
  const auto it = options.find("watch");
  if (it == options.end()) return 0;
  const auto& values = it->second;
  if (values.empty()) return 1;
  if (values.size() > 1) throw UserError("The watch command value accepts only than one value.");
  const std::string& value = values.front();
  if (value.empty() || !text::is_valid_utf8(value)) throw UserError(kWatchNotNumber);
  // Decimal digits of any script, read by their digit value. Other numeric
  // characters (superscripts, fractions, Roman numerals) are not a number.
  std::string digits;
  for (std::size_t i = 0; i < value.size();) {
    const char32_t c = text::decode(value, i);
    if (!text::is_numeric(c) || !text::is_decimal_digit(c)) throw UserError(kWatchNotNumber);
    const int d = text::digit_value(c);
    if (d < 0) throw UserError(kWatchNotNumber);
    if (digits.empty() && d == 0) continue;  // leading zeros
    digits.push_back(static_cast<char>('0' + d));
  }
  // Compared as digit text first, so a value of any length cannot overflow.
  if (digits.empty() || digits.size() > 4) throw UserError(kWatchRange);
  const unsigned seconds = static_cast<unsigned>(std::stoul(digits));
  if (seconds > 3600) throw UserError(kWatchRange);
  return seconds;
}

}  // namespace quillmora
