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
// writes into a directory, the directory is created when missing and the
// temporary files that killed runs left there are removed.
//
// With writer threads, stage() only queues the file: each directory belongs
// to one writer, so that files are never created in one directory by two
// threads at once (the file system would make them wait for each other).
// Safe to call from several threads.
class Stager {
 public:
  using Ticket = std::size_t;

  // `writers` threads write the files; with none, stage() writes at once.
  explicit Stager(unsigned writers = 0);
  // Waits for the writers, and removes every temporary file not taken.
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
    std::thread thread;
  };
  struct Result {
    bool done = false;
    StagedFile file;
    std::exception_ptr error;
  };

  void write(Job& job, std::unordered_set<std::string>& directories);
  // Creates the directory of `target` the first time, removing stale
  // temporary files there.
  static void prepare(const std::string& target, std::unordered_set<std::string>& directories);
  void run_writer(Writer& writer);

  std::vector<std::unique_ptr<Writer>> writers_;
  std::mutex results_mutex_;
  std::condition_variable results_ready_;
  std::deque<Result> results_;  // by ticket; a deque, so that entries stay in place
  std::atomic<bool> flushing_{false};
  std::mutex directories_mutex_;
  std::unordered_set<std::string> directories_;  // prepared without writers
};

// Moves staged files onto their targets, all or nothing: first
// files[0 .. ordered) one after the other in this order, then the others, on
// up to `threads` threads.
//
// Before the first move: a directory standing at a target fails the commit;
// every target that exists is kept under a temporary name (a hard link, so
// that the target never goes missing); each path of `outdated` (compiled
// copies that must count as older than their templates until a later run
// replaces them) has its time set back.
//
// When a step fails, every target moved so far is put back as it was, the
// targets that did not exist before are removed, the times set back are
// restored, and the failure is thrown. No temporary file outlives the call.
void commit_staged(const std::vector<StagedFile>& files, const std::vector<std::string>& outdated,
                   std::size_t ordered = static_cast<std::size_t>(-1), unsigned threads = 1);

// Removes the temporary files of staged files that will not be committed.
void discard_staged(const std::vector<StagedFile>& files) noexcept;

}  // namespace quillmora::io
