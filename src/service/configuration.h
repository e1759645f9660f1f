#pragma once

#include <string>
#include <utility>
#include <vector>

#include "service/custom_attributes.h"
#include "service/types.h"

namespace quillmora {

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

// Loads and validates the configuration file. Throws UserError with the fixed
// message of the first failing check, Failure for failures without one.
// Creates css_directory, js_directory and the directory of css_file.
Config config(const std::string& path);

// Appends the exclude entries derived from the output settings to
// config.exclude (each only when no equal entry is there yet), so that
// discovery never takes the program's own output for templates.
void add_automatic_exclude(Config& config);

}  // namespace quillmora
