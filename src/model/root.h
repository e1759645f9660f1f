#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "io/commit.h"
#include "io/file.h"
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
  // written (stylesheet, cache file, then the outputs in the order staged);
  // when a move fails, the outputs already moved are put back. On failure
  // no output has changed, the cache in memory is what it was, and the
  // exception goes on.
  //
  // Runs of one project never overlap: a run holds the lock file beside the
  // cache file from before its change test to after its commit, and a cache
  // file that another process wrote meanwhile is read again.
  std::vector<std::string> run();

  // Stages a whole output file of the current run; it is moved into place
  // only when the run succeeds, in the order staged. Outside a run the file
  // is written at once (atomically). The file's directory is created when
  // missing.
  void stage_output(const std::string& path, std::string_view text);

  // The current run's memo of resolved rule segments; null outside a run,
  // where nothing guarantees that the cache only grows between two rules.
  RuleMemo* rule_memo() { return stager_ != nullptr ? &rule_memo_ : nullptr; }

  // Records that the current run read a template's source, and the time the
  // source had then.
  void note_read(const std::string& path, io::FileTime read_time);

  Config config;
  std::string cache_path;
  CacheRecord cache;
  // Run time stamp (whole Unix seconds as decimal text) of the latest run
  // that compiled something.
  std::string time;

 private:
  // A template compiled by the current run, with its time when it was read.
  struct Compiled {
    std::string path;
    io::FileTime read_time;
  };

  // Reads the cache file into `cache`. False when the run must compile every
  // template: the file is missing (compiled copies may carry ids that a fresh
  // cache would hand out again) or damaged (a warning says so).
  bool load_cache();
  // Compiles the given templates, saves and commits. `up_to_date` marks the
  // templates whose compiled copies are not older than their sources.
  void build(const std::vector<std::string>& paths, const std::vector<bool>& up_to_date);
  // Drops vanished templates and unused classes, and puts `styles` in
  // stylesheet order. Returns the paths of the templates dropped.
  std::vector<std::string> optimize_cache();
  // After the commit: a template edited while the run compiled it gets its
  // new copy marked out of date, so that the next run compiles the edit.
  void mark_edited_during_run(io::FileTime staged_until) const;

  io::Stager* stager_ = nullptr;  // set during a run: stage_output stages
  std::vector<io::StagedFile> staged_;
  std::vector<Compiled> compiled_;
  // Valid for one run only: the save step drops unused ids, and a failed run
  // puts the cache back. Emptied when a run starts and when it ends.
  RuleMemo rule_memo_;
  bool cache_loaded_ = false;
  // The cache file as this process last read or wrote it.
  std::optional<io::FileStamp> cache_stamp_;
};

}  // namespace quillmora
