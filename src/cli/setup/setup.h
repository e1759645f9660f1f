#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quillmora::cli::setup {

// Placeholder to replacement, applied in order.
using Replacements = std::vector<std::pair<std::string, std::string>>;

// The directory "public" beside the executable, or ../share/quillmora/public
// relative to it in the installed layout.
const std::string& PUBLIC_DIR();

// Creates a directory in the project (with missing parents) and reports it;
// nothing when it exists.
void create_dir(const std::string& path);

// Installs PUBLIC_DIR + "/setup/" + source_path at dest_path unless a file is
// there already; with replacements, as text with the placeholders replaced.
void create_file(const std::string& source_path, const std::string& dest_path,
                 const Replacements& replacements = {});

// The replacement that puts the program runner shared by the PHP example and
// the Laravel middleware (the setup source "php/run-program.inc") into
// either class.
Replacements php_runner();

// Writes one line (text and "\n") to standard output.
void print_line(std::string_view line);

// The four procedures of --setup.
void html();
void php();
void laravel();
void vite();

}  // namespace quillmora::cli::setup
