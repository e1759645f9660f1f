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
#include <thread>
#include <unordered_set>
#include <vector>

#include "io/journal.h"

// The outputs of one build run are written beside their targets first and
// moved into place together at the end: a run replaces all of them or none.
namespace quillmora::io {

// Takes a file's text piece after piece.
using Sink = std::function<void(std::string_view)>;

struct StagedFile {
  std::string temp;    // the written temporary file, beside the target
  std::string target;
};

// Writes outputs to temporary files beside their targets. The first time it
// writes into a directory, the directory is created when missing, noted in
// the run's journal (when there is one), and the temporary files that killed
// runs left there are removed.
//
// With writer threads, stage() only queues the file: each directory belongs
// to one writer, so that files are never created in one directory by two
// threads at once (the file system would make them wait for each other).
// Safe to call from several threads.
class Stager {
 public:
  using Ticket = std::size_t;

  // `writers` threads write the files; with none, stage() writes at once.
  // Throws Failure when a writer cannot start.
  explicit Stager(unsigned writers = 0, Journal* journal = nullptr);
  // Waits for the writers, and removes every temporary file not taken
  // (after an interrupt, when there is a journal, the next run does).
  ~Stager();
  Stager(const Stager&) = delete;
  Stager& operator=(const Stager&) = delete;

  // Stages `data` for `target`. A failure to write it is reported by take(),
  // as "<failure_prefix>: <cause>" when a prefix is given.
  Ticket stage(const std::string& target, std::string data, std::string failure_prefix = {});

  // Writes a file at once, its text handed to `sink` piece after piece by
  // `produce`, and hands it over.
  StagedFile stage_now(const std::string& target, const std::function<void(const Sink& sink)>& produce);

  // Waits until the file of `ticket` is written and hands it over (the
  // caller removes or commits it), or throws the failure of writing it.
  StagedFile take(Ticket ticket);

 private:
  struct Job {
    Ticket ticket;
    std::string target;
    std::string data;
    std::string failure_prefix;
  };
  static constexpr std::size_t kMaxQueued = 256;
  static constexpr std::size_t kBatch = 16;
  struct Writer {
    std::mutex mutex;
    std::condition_variable wake;
    std::condition_variable space;
    std::deque<Job> jobs;
    bool stopping = false;
    bool flushing = false;  // someone waits for a file: write every job at once
    std::unordered_set<std::string> directories;  // prepared already
    std::jthread thread;
  };
  struct Result {
    bool done = false;
    StagedFile file;
    std::exception_ptr error;
  };

  void write(Job& job, std::unordered_set<std::string>& directories);
  // Creates the directory of `target` the first time, notes it in the
  // journal and removes stale temporary files there.
  void prepare(const std::string& target, std::unordered_set<std::string>& directories);
  void run_writer(Writer& writer);
  // Stops the writers and waits for them; what they have not written yet is
  // not written.
  void stop_writers() noexcept;

  Journal* journal_;
  std::vector<std::unique_ptr<Writer>> writers_;
  std::mutex results_mutex_;
  std::condition_variable results_ready_;
  std::deque<Result> results_;  // by ticket; a deque, so that entries stay in place
  std::atomic<bool> flushing_{false};
  std::mutex directories_mutex_;
  std::unordered_set<std::string> directories_;  // prepared without writers
};

// Moves staged files onto their targets, all or nothing, in groups:
// `group_ends` gives where each group ends in `files` (the last one at
// files.size()). The files of a group are moved on up to `threads` threads,
// and only once every file of the groups before it is in place, so a kill
// between two moves leaves a group in place only with all the groups before
// it.
//
// Before the first move: a directory standing at a target fails the commit;
// every target that exists is kept under a temporary name (a hard link, so
// that the target never goes missing); each path of `outdated` (compiled
// copies that must count as older than their templates until a later run
// replaces them) has its time set back.
//
// When a step fails, or an interrupt arrives before the last move, every
// target moved so far is put back as it was (the last group first), the
// targets that did not exist before are removed, the times set back are
// restored, and the failure is thrown. Once the last file is moved nothing
// fails any more: the kept files are removed and the call returns. No
// temporary file outlives the call, except after an interrupt when a
// `journal` is given: the next run removes them then.
void commit_staged(const std::vector<StagedFile>& files, const std::vector<std::string>& outdated,
                   const std::vector<std::size_t>& group_ends = {}, unsigned threads = 1,
                   Journal* journal = nullptr);

// Removes the temporary files of staged files that will not be committed
// (after an interrupt, when a `journal` is given, the next run does).
void discard_staged(const std::vector<StagedFile>& files, Journal* journal = nullptr) noexcept;

}  // namespace quillmora::io
