#include "service/file_manager.h"

// Placeholder until discovery lands.
namespace quillmora {
std::vector<std::string> get_templates_paths(const std::string&, const std::vector<std::string>&,
                                             const std::vector<std::string>&) {
  return {};
}
std::vector<std::string> get_modified_templates_paths(const std::string&, const std::string&,
                                                      const std::vector<std::string>&,
                                                      const std::vector<std::string>&) {
  return {};
}
void generate_file_directories(const std::string&) {}
}  // namespace quillmora
