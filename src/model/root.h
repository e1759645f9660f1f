#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "io/commit.h"
#include "io/file.h"
#include "model/cache_file.h"
#include "model/class_registry.h"
#include "model/stylesheet.h"
#include "service/configuration.h"

namespace quillmora {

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
  // says so) every template is compiled.
  //
  // Templates compile on `threads` threads, at most a few per thread at
  // once; class ids are handed out one template at a time in discovery
  // order, so the outputs do not depend on the number of threads.
  //
  // All or nothing: every output is staged beside its target and moved into
  // place only once everything is written (stylesheet, cache file, then each
  // template's css, js and compiled copy, in discovery order); when a move
  // fails, the outputs already moved are put back. On failure no output has
  // changed, the cache in memory is what it was, and the failure of the
  // first failing template in discovery order goes on.
  //
  // Runs of one project never overlap: a run holds the lock file beside the
  // cache file from before its change test to after its commit, and a cache
  // file that another process wrote meanwhile is read again.
  std::vector<std::string> run();

  Config config;
  std::string cache_path;
  // The cache record and the ids it hands out.
  ClassRegistry classes;
  // Run time stamp (whole Unix seconds as decimal text) of the latest run
  // that compiled something.
  std::string time;
  // Threads that compile templates.
  unsigned threads;

 private:
  class TemplateBuild;

  // A template compiled by the current run, with its time when it was read.
  struct Compiled {
    std::string path;
    io::FileTime read_time;
  };

  // Reads the cache file into the registry. False when the run must compile
  // every template: the file is missing (compiled copies may carry ids that
  // a fresh cache would hand out again) or damaged (a warning says so).
  bool load_cache();
  // Compiles the given templates, saves and commits. `up_to_date` marks the
  // templates whose compiled copies are not older than their sources;
  // `found` is every template that the run's walk found.
  void build(const std::vector<std::string>& paths, const std::vector<bool>& up_to_date,
             const std::vector<std::string>& found);
  // Compiles and stages every template, in parallel, and records their ids.
  // Appends the staged files in commit order.
  // `found`: every template of the project (two may share an id). `owners`
  // gets, for each staged file, the index of its template in `compiled`.
  void compile_templates(const std::vector<std::string>& paths, const std::vector<std::string>& found,
                         std::vector<io::StagedFile>& staged, std::vector<std::uint32_t>& owners,
                         std::vector<Compiled>& compiled);
  // Fails, before anything is moved into place, when two outputs of the run
  // are one file (the stylesheet and a compiled copy, say). staged[0] and
  // staged[1] stand for the stylesheet and the cache file.
  void check_distinct_outputs(const std::vector<io::StagedFile>& staged, const std::vector<std::uint32_t>& owners,
                              const std::vector<Compiled>& compiled) const;
  // Drops vanished templates and unused classes, and puts `styles` in
  // stylesheet order. Returns the paths of the vanished templates. `found`:
  // the templates the run's walk found (others are looked up one by one).
  std::vector<std::string> optimize_cache(const std::vector<std::string>& found);
  // After the commit: a template edited while the run compiled it gets its
  // new copy marked out of date, so that the next run compiles the edit.
  void mark_edited_during_run(const std::vector<Compiled>& compiled, io::FileTime staged_until) const;

  bool cache_loaded_ = false;
  // The cache file as this process last read or wrote it.
  std::optional<io::FileStamp> cache_stamp_;
};

}  // namespace quillmora
