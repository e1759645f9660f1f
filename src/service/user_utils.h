#pragma once

#include <string>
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
OptionTable cli(const std::vector<std::string>& args);

// The --log report of one build.
void log(const OptionTable& options, const std::vector<std::string>& modified_templates_paths);

// Loads and validates the configuration file. Throws UserError with the fixed
// message of the first failing check, Failure for failures without one.
Config config(const std::string& path);

}  // namespace quillmora
