#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "service/custom_attributes.h"
#include "service/types.h"

namespace quillmora {

// Option name (argument without its leading "--") to the values that followed
// it. The empty name holds the values before the first option.
using OptionTable = OrderedMap<std::vector<std::string>>;

// The configuration record: quillmora.json after validation.
struct Config {
  // Normalised relative paths; "." is the current directory.
  std::string in_directory;
  std::string out_directory;
  std::string css_directory;
  std::string js_directory;
  std::string css_file;
  // Items of `extensions` that are text; other items never match a file.
  std::vector<std::string> extensions;
  // The user's entries followed by the automatic ones.
  std::vector<std::string> exclude;
  std::string css_include;
  std::string js_include;
  // Never null after loading; empty when `attributes` is absent.
  CustomAttributeTemplatesPtr attributes;
  Breakpoints breakpoints;
  // Text to replacement, applied in file order.
  std::vector<std::pair<std::string, std::string>> replace;
};

// Builds the option table from the arguments (without the program name).
// (Not named `cli`: that is the namespace of the commands.)
OptionTable cli_options(const std::vector<std::string>& args);

// The --watch period in seconds: 0 without --watch, 1 for a bare --watch,
// otherwise the single value, which must be a number from 1 to 3600. Throws
// UserError with the fixed message of the failing check.
unsigned watch_period(const OptionTable& options);

// The --log report of one build: nothing without --log or when nothing was
// compiled; the paths one per line with "--log path", else their number.
// Standard output is flushed after each line, so a pipe sees it at once.
void log(const OptionTable& options, const std::vector<std::string>& modified_templates_paths);

// Writes text to standard output and flushes it. Throws Failure when standard
// output cannot take it, so a lost report never passes for success.
void print(std::string_view text);

// The line printed for a failure without a fixed message of its own:
// "quillmora: " and the cause. Control characters (a line feed in a template
// path, say) are shown as "?", so the diagnostic always stays one line, and
// bytes that are not UTF-8 as "\xHH".
std::string diagnostic(std::string_view what);

// Loads and validates the configuration file. Throws UserError with the fixed
// message of the first failing check, Failure for failures without one.
// Creates css_directory, js_directory and the directory of css_file.
Config config(const std::string& path);

// Appends the exclude entries derived from the output settings to
// config.exclude (each only when no equal entry is there yet), so that
// discovery never takes the program's own output for templates.
void add_automatic_exclude(Config& config);

}  // namespace quillmora
