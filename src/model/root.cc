#include "model/root.h"

// Placeholder until the build run lands.
namespace quillmora {
CacheRecord CacheRecord::fresh() {
  CacheRecord r;
  r.styles["media"];
  r.styles["container"];
  return r;
}
Root::Root(Config c) : config(std::move(c)), cache_path(config.out_directory + "/.quillmora-cache.json") {}
std::vector<std::string> Root::run() { return {}; }
void Root::stage_output(const std::string&, std::string_view) {}
}  // namespace quillmora
