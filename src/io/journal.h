#pragma once

#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

// The temporary files of a build run, and its journal: a small file beside
// the lock file that lists every directory in which the run creates temporary
// files (staged outputs and the old files they replace). The journal exists
// from before the run's first temporary file until all of them are gone, so a
// journal found by the next run means that a run was stopped before it could
// remove them: they are then removed, even by a run that has nothing to
// compile, and without walking the output folders when there is none.
namespace quillmora::io {

class Journal {
 public:
  // Temporary files without a journal: for writes that no later run looks
  // after (a stager or a commit used on its own).
  Journal() = default;
  // Writes nothing yet: the file is created with the first directory.
  explicit Journal(std::string path);
  // finish().
  ~Journal();
  Journal(const Journal&) = delete;
  Journal& operator=(const Journal&) = delete;

  // Creates the file, so that a run that may not write there fails before it
  // starts; throws Failure naming the journal. note_directory creates it too.
  void open();

  // Records `directory` (once) before the run creates a temporary file there.
  // Safe to call from several threads. Throws Failure when the journal cannot
  // be written: the run must not create files that a kill would leave behind
  // unrecorded.
  void note_directory(const std::string& directory);

  // Hands over a temporary file or folder of the run that is of no use any
  // more. This is the one place that decides when such files go: see
  // remove_discarded(). Safe to call from several threads.
  void discard(std::string path);

  // Removes what was discarded so far, on up to `threads` threads. After an
  // interrupt, only the few small files of a small run are, within a short
  // time, so that the run still ends at once: what is left stays with the
  // journal, for the next run to remove.
  void remove_discarded(unsigned threads = 1) noexcept;

  // remove_discarded(), then removes the journal when nothing of the run is
  // left. Call once the run has handed over all of its temporary files.
  void finish() noexcept;

 private:
  void open_locked();

  std::string path_;
  std::mutex mutex_;
  int fd_ = -1;
  std::unordered_set<std::string> noted_;
  std::vector<std::string> discarded_;
  // Once an interrupt has arrived: the end of the time given to removing.
  std::optional<std::chrono::steady_clock::time_point> deadline_;
};

// The folders where a project's runs create temporary files: the output
// folder with every folder below it (compiled copies keep the folders of their
// templates), and the other output folders themselves.
struct OutputFolders {
  std::string tree;
  std::vector<std::string> folders;
};

// What recovering a stopped run's files found.
struct Recovery {
  bool found = false;    // a journal was there
  std::string failure;   // why something stays (a read-only folder, say); empty when all went
};

// When a journal stands at `path`, removes every temporary file and folder in
// the directories it lists, then the journal. The caller holds the project's
// lock, so no other run has temporary files there, whatever process made
// them. Only a bounded beginning of the journal is read, only directories of
// `own` are looked into, and no link is followed below them; a journal that
// names anything else is simply removed. Without a journal it costs one
// lstat. When something cannot be removed, the journal stays and `failure`
// says why: a run that writes must fail with it, while one with nothing to
// compile can do without.
Recovery recover_journal(const std::string& path, const OutputFolders& own);

}  // namespace quillmora::io
