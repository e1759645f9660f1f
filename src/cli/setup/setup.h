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

// What create_file installs from PUBLIC_DIR + "/setup/" + source_path: its
// bytes as they are or, with replacements, its text (UTF-8, line ends
// normalised) with the placeholders replaced.
std::string source_text(const std::string& source_path, const Replacements& replacements = {});

// The line that reports a file installed at dest_path.
std::string created_line(const std::string& dest_path);

// Writes `text` to a temporary file beside `path` and moves it onto `path`.
// An interrupt that arrives before the move removes the temporary file and
// throws Failure("interrupted"), with `path` as it was. One that arrives
// during the move or after it is left to the next write, which then does not
// begin: an interrupt at the last move of a setup finds the setup complete.
void write_file(const std::string& path, std::string_view text);

// Removes what setups killed while writing left in each of `directories`:
// the temporary files of processes that have ended, and those that name this
// process's id (an earlier process had it). Those of another live process
// stay (a build may be writing there meanwhile). A directory that is not
// there is passed over. Called before a setup writes, with every directory
// it may write into, whether or not this run writes there.
void remove_leftovers(const std::vector<std::string>& directories);

// Installs source_text(source_path, replacements) at dest_path and reports
// it, unless a file is there already.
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
