// Baseline for the no-op build benchmark: the least any build must do to
// find out that nothing changed.
//
//   stat_walk IN_DIR OUT_DIR EXTENSION
//
// Walks IN_DIR (readdir, no sorting), stats every file with EXTENSION and its
// copy OUT_DIR/<same path>, and prints how many copies are missing or older.

#include <dirent.h>
#include <sys/stat.h>

#include <cstdio>
#include <string>

namespace {

long walk(const std::string& in, const std::string& out, const std::string& extension) {
  DIR* dir = ::opendir(in.c_str());
  if (dir == nullptr) return 0;
  long changed = 0;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    if (entry->d_type == DT_DIR) {
      changed += walk(in + "/" + name, out + "/" + name, extension);
      continue;
    }
    const auto dot = name.find('.');
    if (dot == std::string::npos || name.compare(dot, std::string::npos, extension) != 0) continue;
    struct stat source {}, copy {};
    if (::stat((in + "/" + name).c_str(), &source) != 0) continue;
    if (::stat((out + "/" + name).c_str(), &copy) != 0 || copy.st_mtim.tv_sec < source.st_mtim.tv_sec) ++changed;
  }
  ::closedir(dir);
  return changed;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: stat_walk IN_DIR OUT_DIR EXTENSION\n");
    return 2;
  }
  std::printf("%ld\n", walk(argv[1], argv[2], argv[3]));
  return 0;
}
