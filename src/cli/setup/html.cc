/*
 * Builds the plain HTML example in the current directory: leftover temporary files go first, then
 * the view folder, page and config, none replacing one that exists.
 */
#include "cli/setup/setup.h"
#include "config.h"

namespace quillmora::cli::setup {

void html() {
  print_line("Creating a basic QuillMora example in Plain Html:");
  remove_leftovers({".", "view"});
  create_dir("view");
  // The page gets the program's version in place of SETUP_VERSION.
  create_file("html/index.html", "view/index.html", {{"SETUP_VERSION", VERSION}});
  create_file("html/quillmora.json", "quillmora.json");
  print_line(
      "\nOverview:\n"
      "  QuillMora is applied in the ./view directory.\n"
      "  To activate, call QuillMora via cmd in watch mode:\n"
      "    quillmora --watch\n");
}

}  // namespace quillmora::cli::setup
