#pragma once

namespace quillmora::cli::help {

// Write the help texts of --help and --help setup to standard output.
void print_default();
void print_setup();

}  // namespace quillmora::cli::help
