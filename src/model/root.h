#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "model/cache_file.h"
#include "model/stylesheet.h"
#include "service/types.h"
#include "service/user_utils.h"

namespace quillmora {

struct ResolvedRule;

// Hashes text keys and string_views alike, so that lookups need no copy.
struct TextHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view text) const noexcept { return std::hash<std::string_view>{}(text); }
};

// Rule segment text (not a previous-rule reference) to what it resolved to,
// class ids included, the first time it was filed in the cache this run.
using RuleMemo = std::unordered_map<std::string, std::shared_ptr<const ResolvedRule>, TextHash, std::equal_to<>>;

// One project's builds. Created once per process; keeps the cache in memory
// from run to run (watch mode).
class Root {
 public:
  // Stores the configuration and the cache file's place; reads nothing. The
  // cache file is read by the first run that has something to compile.
  explicit Root(Config config);

  // Compiles every template whose compiled copy is missing or older, writes
  // the stylesheet and the cache file, and returns the compiled template
  // paths in order. When the cache file is missing or damaged (a warning
  // says so) every template is compiled. All or nothing: every output is
  // staged beside its target and moved into place only once everything is
  // written (stylesheet, cache file, then the outputs in the order staged).
  // On failure no output has changed, the cache in memory is what it was,
  // and the exception goes on.
  std::vector<std::string> run();

  // Stages a whole output file of the current run; it is moved into place
  // only when the run succeeds, in the order staged. Outside a run the file
  // is written at once (atomically). The file's directory is created when
  // missing.
  void stage_output(const std::string& path, std::string_view text);

  // The current run's memo of resolved rule segments; null outside a run,
  // where nothing guarantees that the cache only grows between two rules.
  RuleMemo* rule_memo() { return in_run_ ? &rule_memo_ : nullptr; }

  Config config;
  std::string cache_path;
  CacheRecord cache;
  // Run time stamp (whole Unix seconds as decimal text) of the latest run
  // that compiled something.
  std::string time;

 private:
  struct Staged {
    std::string temp_path;
    std::string target;
  };

  // Reads the cache file into `cache`. False when the run must compile every
  // template: the file is missing (compiled copies may carry ids that a fresh
  // cache would hand out again) or damaged (a warning says so).
  bool load_cache();
  // Compiles the given templates, saves and commits. `up_to_date` marks the
  // templates whose compiled copies are not older than their sources.
  void build(const std::vector<std::string>& paths, const std::vector<bool>& up_to_date);
  // Drops vanished templates and unused classes, and puts `styles` in
  // stylesheet order.
  void optimize_cache();
  // io::write_temp for a target of the run. The first time the run writes
  // into a directory, the directory is created when missing, and temporary
  // files that killed runs left there are removed.
  std::string write_temp(const std::string& target, std::string_view text);

  std::vector<Staged> staged_;
  // Valid for one run only: the save step drops unused ids, and a failed run
  // puts the cache back. Emptied when a run starts and when it ends.
  RuleMemo rule_memo_;
  // Directories the current run has written into.
  std::unordered_set<std::string> run_directories_;
  bool cache_loaded_ = false;
  bool in_run_ = false;          // stage_output stages rather than writes
  bool cache_committed_ = false;  // this run's cache file is in place
};

}  // namespace quillmora
