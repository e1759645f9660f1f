#include "cli/help.h"

// Placeholder until the help texts land.
namespace quillmora::cli::help {
void print_default() {}
void print_setup() {}
}  // namespace quillmora::cli::help
