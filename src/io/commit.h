#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <optional>
#include <thread>
#include <unordered_map>
#include <vector>

#include "io/file.h"
#include "io/journal.h"

// The outputs of one build run are written beside their targets first and
// moved into place together at the end: a run replaces all of them or none.
namespace quillmora::io {

// Takes a file's text piece after piece.
using Sink = std::function<void(std::string_view)>;

struct StagedFile {
  std::string temp;    // the written temporary file: beside the target, or see Obstacle
  std::string target;
};

// A file that stands where a folder on the way to a target belongs (a
// compiled copy of a template that is now a folder of templates). The
// target's temporary file was then written in the folder that holds it, and
// the commit moves the obstacle away only if it gives way; otherwise the run
// fails with `failure`.
struct Obstacle {
  std::string path;
  std::string failure;
};
// By target. Rare: kept apart from the staged files, which are many.
using Obstacles = std::unordered_map<std::string, Obstacle>;

// Writes outputs to temporary files beside their targets. The first time it
// writes into a directory, the directory is created when missing, noted in
// the run's journal, and the temporary files that killed runs left there are
// removed. Every temporary file that is not taken goes to the journal, the
// one owner of the run's temporary files.
//
// With writer threads, stage() only queues the file: each directory belongs
// to one writer, so that files are never created in one directory by two
// threads at once (the file system would make them wait for each other).
// Safe to call from several threads.
class Stager {
 public:
  using Ticket = std::size_t;

  // `writers` threads write the files; with none, stage() writes at once.
  // Without a `journal`, the stager keeps its temporary files itself. With
  // `find_obstacles`, a file standing where a folder of a target belongs is
  // reported by obstacles() instead of failing at once (see Obstacle). A
  // stager with a journal writes for a run that holds the project's lock
  // (which decides what temporary files it finds are left over).
  // Throws Failure when a writer cannot start.
  explicit Stager(unsigned writers = 0, Journal* journal = nullptr, bool find_obstacles = false);
  // Waits for the writers, and hands every temporary file not taken to the
  // journal.
  ~Stager();
  Stager(const Stager&) = delete;
  Stager& operator=(const Stager&) = delete;

  // Stages `data` for `target`, with the modification time `modification`
  // when one is given. A failure to write it is reported by take(), as
  // "<failure_prefix>: <cause>" when a prefix is given.
  Ticket stage(const std::string& target, std::string data, std::string failure_prefix = {},
               std::optional<FileTime> modification = std::nullopt);

  // Writes a file at once, its text handed to `sink` piece after piece by
  // `produce`, and hands it over.
  StagedFile stage_now(const std::string& target, const std::function<void(const Sink& sink)>& produce);

  // Waits until the file of `ticket` is written and hands it over (the
  // caller commits it or discards it), or throws the failure of writing it.
  StagedFile take(Ticket ticket);

  // What stood in the way of the files taken so far.
  Obstacles obstacles() const;

 private:
  struct Job {
    Ticket ticket;
    std::string target;
    std::string data;
    std::string failure_prefix;
    std::optional<FileTime> modification;
  };
  // Where the temporary files of a target directory go.
  struct Place {
    std::string directory;  // the target directory, or the one holding `obstacle`
    std::string obstacle;
  };
  using Places = std::unordered_map<std::string, Place>;
  static constexpr std::size_t kMaxQueued = 256;
  static constexpr std::size_t kBatch = 16;
  struct Writer {
    std::mutex mutex;
    std::condition_variable wake;
    std::condition_variable space;
    std::deque<Job> jobs;
    bool stopping = false;
    bool flushing = false;  // someone waits for a file: write every job at once
    Places places;          // prepared already
    std::jthread thread;
  };
  struct Result {
    bool done = false;
    StagedFile file;
    std::exception_ptr error;
  };

  void write(Job& job, Places& places);
  // Creates the directory of `target` the first time, notes it in the
  // journal and removes stale temporary files there.
  const Place& prepare(const std::string& target, Places& places);
  void run_writer(Writer& writer);
  // Stops the writers and waits for them; what they have not written yet is
  // not written.
  void stop_writers() noexcept;

  Journal own_journal_;  // when none is given
  Journal* journal_;
  TempOwners temp_owners_;
  bool find_obstacles_;
  std::vector<std::unique_ptr<Writer>> writers_;
  std::mutex results_mutex_;
  std::condition_variable results_ready_;
  std::deque<Result> results_;  // by ticket; a deque, so that entries stay in place
  std::atomic<bool> flushing_{false};
  std::mutex places_mutex_;
  Places places_;  // prepared without writers
  mutable std::mutex obstacles_mutex_;
  Obstacles obstacles_;
};

// What stands in the way of an output as it was seen when it was judged to
// give way: the file, or the folder with everything in it (io::list_tree).
using Claim = std::vector<TreeEntry>;

// How to commit a run's staged files.
struct CommitPlan {
  // Where each group ends in the files (the last one at files.size()).
  std::vector<std::size_t> group_ends = {};
  // Threads that move the files of a group.
  unsigned threads = 1;
  // The owner of the run's temporary files; without one, the commit keeps
  // them itself.
  Journal* journal = nullptr;
  // What stood in the way of folders of targets, when staged.
  Obstacles obstacles = {};
  // Whether what stands in the way of an output may be removed (a folder at
  // the place of an output, or the obstacle of a staged file): everything
  // that stands there, as seen, or nothing when it may not go. Without it,
  // nothing may.
  std::function<std::optional<Claim>(const std::string& path)> gives_way = {};
};

// Moves staged files onto their targets, all or nothing, in groups: the
// files of a group are moved on up to `plan.threads` threads, and only once
// every file of the groups before it is in place, so a kill between two moves
// leaves a group in place only with all the groups before it. No target is
// ever missing on the way: the new file and the old one trade places in one
// step, or, where the file system cannot, the old file is first kept aside
// under a temporary name (a hard link, else a copy of its bytes) and then
// replaced in one step. A target may come more than once (a file in place
// for a while, replaced by a later group): each later one replaces the one
// before.
//
// Before the first move: a folder standing at a target fails the commit
// unless it gives way. What gives way is moved aside and looked at again:
// when it no longer holds just what was judged (a file saved into it
// meanwhile), it is put back and the commit fails as if it had not given
// way. Otherwise it is removed once the commit is done.
//
// When a step fails, or an interrupt arrives before the last move, every
// target moved so far is put back as it was (the last group first), the
// targets that did not exist before are moved back to their temporary names,
// what was moved aside comes back, and the failure is thrown. Once the last
// file is moved nothing fails any more. Every temporary file left (the old
// files, the files put back) goes to the journal.
void commit_staged(const std::vector<StagedFile>& files, const CommitPlan& plan);

// Hands the temporary files of staged files that will not be committed to
// the journal (without one, removes them).
void discard_staged(const std::vector<StagedFile>& files, Journal* journal = nullptr) noexcept;

}  // namespace quillmora::io
