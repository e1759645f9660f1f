/*
 * Builds the vanilla PHP example: after removing leftover temporary files, it creates the view and
 * storage folders and installs the runner class, entry page, view and config, skipping any that
 * exist.
 */
#include "cli/setup/setup.h"
#include "config.h"

namespace quillmora::cli::setup {

void php() {
  print_line("Creating a basic QuillMora example in Vanilla Php:");
  remove_leftovers({".", "view"});
  create_dir("view");
  create_dir("storage/quillmora");
  // The class receives the shared program runner in place of its placeholder line.
  create_file("php/QuillMora.php", "QuillMora.php", php_runner());
  create_file("php/index.php", "index.php");
  create_file("php/home.php", "view/home.php", {{"SETUP_VERSION", VERSION}});
  create_file("php/quillmora.json", "quillmora.json");
  print_line(
      "\nOverview:\n"
      "  QuillMora is called automatically.\n"
      "  QuillMora is applied in the ./view directory.\n"
      "  In production environment, remove this function call:\n"
      "    QuillMora::compile();\n");
}

}  // namespace quillmora::cli::setup
