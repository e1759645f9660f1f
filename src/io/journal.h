#pragma once

#include <mutex>
#include <string>
#include <unordered_set>

// The journal of a build run that writes: a small file beside the lock file
// that lists every directory in which the run creates temporary files (staged
// outputs and the backups of the files they replace). It exists from before
// the run's first temporary file until all of them are gone, so a journal
// found by the next run means that a run was killed: that run's temporary
// files are then removed wherever they are, even by a run that has nothing to
// compile, and without walking the output folders when there is none.
namespace quillmora::io {

class Journal {
 public:
  // Writes nothing yet: the file is created with the first directory.
  explicit Journal(std::string path);
  // Removes the file (see finish()).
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

  // After an interrupt, the temporary files of the run are not removed one
  // by one (on a large site that takes long): the journal stays, and the
  // next run removes them first. True when that is so, that is when an
  // interrupt has arrived; the clean-up in question is then skipped.
  bool leave_to_next_run() noexcept;

  // Removes the journal, unless it is to stay (leave_to_next_run). Call once
  // every temporary file of the run is gone.
  void finish() noexcept;

 private:
  void open_locked();

  std::string path_;
  std::mutex mutex_;
  int fd_ = -1;
  bool stays_ = false;
  std::unordered_set<std::string> noted_;
};

// When a journal stands at `path`, removes the temporary files of the run
// that wrote it in every directory it lists (and those of other dead
// processes there), then the journal; the caller holds the project's lock.
// Returns whether there was one: without, it costs one stat. Throws Failure
// when the journal cannot be removed (a read-only folder, say).
bool recover_journal(const std::string& path);

}  // namespace quillmora::io
