#include "cli/setup/setup.h"

// Placeholder until the setup procedures land.
namespace quillmora::cli::setup {
const std::string& PUBLIC_DIR() {
  static const std::string dir = "public";
  return dir;
}
void create_dir(const std::string&) {}
void create_file(const std::string&, const std::string&, const std::vector<std::pair<std::string, std::string>>&) {}
void html() {}
void php() {}
void laravel() {}
void vite() {}
}  // namespace quillmora::cli::setup
