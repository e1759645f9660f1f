#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "io/commit.h"
#include "io/file.h"
#include "io/journal.h"
#include "model/cache_file.h"
#include "model/class_registry.h"
#include "model/copy_ledger.h"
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
  // place only once everything is written (the stylesheet, the cache file,
  // every template's css and js files, then every compiled copy); when a
  // move fails or an interrupt arrives, the outputs already moved are put
  // back. On failure no output has changed, the cache in memory is what it
  // was, and the failure of the first failing template in discovery order
  // goes on. Once every output is in place the run has succeeded: what fails
  // after that is a warning.
  //
  // Runs of one project never overlap: a run holds the lock file beside the
  // cache file from before its change test to after its commit, and a cache
  // file that another process wrote meanwhile is read again. A run that
  // finds nothing to compile writes nothing, and needs no lock where none can
  // be taken (a read-only output folder). Before anything else, a run
  // removes what a killed or interrupted run left (its journal).
  //
  // A template deleted after the walk found it (or a link to nothing, or a
  // folder at its place) counts as not found: it is not compiled and not
  // returned.
  //
  // A compiled copy, or a folder of them, whose templates are gone gives way
  // to an output of the new layout (a template that became a folder of
  // templates, or the reverse); what the program cannot show it wrote never
  // does.
  //
  // A template that is a link, of which only the link is newer than its
  // copy, is compiled; when it compiles to what its copy and code files hold
  // and nothing else changed, the run writes nothing but, where it may, a
  // copy with a new time, and reports nothing.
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

  // The code files (css, js) that a template writes.
  struct CodeFiles {
    bool css = false;
    bool js = false;
    bool any() const { return css || js; }
    bool overlap(const CodeFiles& other) const { return (css && other.css) || (js && other.js); }
  };

  // A template compiled by the current run, with the code files it writes
  // and the fingerprint of its copy's bytes, for the ledger.
  struct Compiled {
    std::string path;
    CodeFiles code;
    CopyLedger::Fingerprint copy;
  };

  // A template whose link alone was newer than its copy and that compiled to
  // what its copy and code files hold: its copy, written only when the run
  // writes anyway or to bring the copy's time up to date.
  struct Held {
    std::string path;
    std::string html;
    io::FileTime copy_time;
  };

  // What compiling a run's templates gives.
  struct Outputs {
    // Every output of the run, staged: the stylesheet and the cache file
    // (placeholders until the save step), then each template's css file, js
    // file and compiled copy, in template order.
    std::vector<io::StagedFile> staged = std::vector<io::StagedFile>(2);
    // For each staged file, the index of its template in `compiled`.
    std::vector<std::uint32_t> owners{0, 0};
    std::vector<Compiled> compiled;
    std::vector<Held> held;
    // Templates that the walk found but that were gone when they were read.
    std::vector<std::string> gone;
    // What stood in the way of the folders of copies.
    io::Obstacles obstacles;
  };

  // What a run may write, told to the build: `require` throws when it may
  // not write at all (no lock, or what a stopped run left is still there);
  // `free` says whether it may without asking.
  struct Access {
    std::function<void()> require;
    bool free = false;
  };

  // Reads the cache file into the registry. False when the run must compile
  // every template: the file is missing (compiled copies may carry ids that
  // a fresh cache would hand out again) or damaged (a warning says so).
  bool load_cache();
  // Compiles the given templates, saves and commits, and returns the paths
  // compiled (those of `paths` not gone since the walk). `up_to_date` marks
  // the templates whose compiled copies are not older than their sources;
  // `found` is every template that the run's walk found (those gone since
  // are taken out of it). `compare`, when given, holds the templates whose
  // outputs are compared with those on disk before they are written (their
  // links alone changed).
  std::vector<std::string> build(const std::vector<std::string>& paths, const std::vector<bool>& up_to_date,
                                 std::vector<std::string>& found, io::Journal& journal,
                                 const std::unordered_set<std::string_view>* compare, const Access& access);
  // Compiles and stages every template, in parallel, and records their ids.
  // `found`: every template of the project (two may share an id).
  void compile_templates(const std::vector<std::string>& paths, const std::vector<std::string>& found,
                         Outputs& outputs, io::Journal& journal,
                         const std::unordered_set<std::string_view>* compare, const std::function<void()>& require);
  // Stages the copies of held templates as outputs of the run.
  void stage_held(Outputs& outputs, io::Journal& journal) const;
  // Writes only the copies of held templates (of a run that has nothing
  // else to write), with their new times, where the run may write there;
  // nothing otherwise.
  void refresh_held(Outputs& outputs, io::Journal& journal) const;
  // Puts the staged files in commit order and returns the ends of the groups
  // to move one after the other (see commit_staged): the copies set back to
  // the epoch (`first`), the stylesheet, the cache file, every code file,
  // every copy, and the stylesheet without retired rules (`last`).
  static std::vector<std::size_t> commit_groups(Outputs& outputs, std::vector<io::StagedFile> first,
                                                std::vector<io::StagedFile> last);
  // Adds the entries of the run's copies, now in place, to the ledger, once
  // the staged files are no longer needed. Never fails: a copy without an
  // entry only never gives way.
  void record_copies(Outputs& outputs, io::Journal& journal) const noexcept;
  // Fails, before anything is moved into place, when two outputs of the run
  // are one file (the stylesheet and a compiled copy, say).
  void check_distinct_outputs(const Outputs& outputs) const;
  // Drops vanished templates and unused classes, and puts `styles` in
  // stylesheet order. Returns the paths of the vanished templates. `found`:
  // the templates the run's walk found (others are looked up one by one).
  // When classes are retired, `with_retired` receives the stylesheet text
  // that still holds them.
  std::vector<std::string> optimize_cache(const std::vector<std::string>& found, std::string& with_retired);
  // Copies of the epoch for `paths` (compiled copies under out_directory),
  // so that they count as older than their templates; with `ledger`, only
  // where it vouches for the copy.
  std::vector<io::StagedFile> stage_set_back(const std::vector<std::string>& paths, io::Journal& journal,
                                             CopyLedger* ledger) const;
  // What stands at `path` (below out_directory, in the way of an output),
  // when it may be removed: a compiled copy, or a folder holding only such
  // copies (and what killed runs left), each under a name a copy can have,
  // of a template not among those the run `found`, and with the bytes that
  // the ledger shows a run wrote there. Safe on any thread.
  std::optional<io::Claim> claim_in_the_way(const std::string& path, const std::unordered_set<std::string_view>& found,
                                            CopyLedger& ledger) const;
  // The record of the copies that runs wrote.
  std::string ledger_path() const;
  // The folders where this project's runs create temporary files.
  io::OutputFolders output_folders() const;

  bool cache_loaded_ = false;
  // The cache file as this process last read or wrote it.
  std::optional<io::FileStamp> cache_stamp_;
};

}  // namespace quillmora
