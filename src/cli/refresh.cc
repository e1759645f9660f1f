#include "cli/refresh.h"

#include <optional>

#include "io/file.h"
#include "io/lock.h"
#include "service/file_manager.h"
#include "service/configuration.h"

namespace quillmora::cli {

void refresh() {
  // A configuration problem ends the run here, before anything is deleted.
  const Config c = config("quillmora.json");
  // Not while a build of the project runs: its copies would land after the
  // deletion and look up to date.
  std::optional<io::FileLock> lock;
  if (io::is_directory(c.out_directory)) lock.emplace(c.out_directory + "/.quillmora-lock");
  // Only copies of templates that discovery finds now; the cache file stays,
  // so the recompiled templates keep their class ids.
  for (const auto& path : get_templates_paths(c.in_directory, c.extensions, c.exclude)) {
    const std::string copy = c.out_directory + "/" + path;
    if (io::is_file(copy)) io::remove_file(copy);
  }
  const std::string marker = c.out_directory + "/.quillmora";
  if (io::is_file(marker)) io::remove_file(marker);
}

}  // namespace quillmora::cli
