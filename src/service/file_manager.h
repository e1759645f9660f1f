#pragma once

#include <string>
#include <vector>

namespace quillmora {

// Template paths ("/"-joined, relative to in_dir) in walk order: each
// directory's files (sorted by name) before its subdirectories (sorted too).
std::vector<std::string> get_templates_paths(const std::string& in_dir, const std::vector<std::string>& extensions,
                                             const std::vector<std::string>& exclude);

// Those templates whose compiled copy out_dir + "/" + path is missing or older
// in whole seconds.
std::vector<std::string> get_modified_templates_paths(const std::string& in_dir, const std::string& out_dir,
                                                      const std::vector<std::string>& extensions,
                                                      const std::vector<std::string>& exclude);

// Creates the missing parent directories of a "/"-separated file path.
void generate_file_directories(const std::string& file_path);

}  // namespace quillmora
