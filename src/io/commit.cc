#include "io/commit.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>  // renameat2
#include <cstring>
#include <memory>
#include <optional>
#include <utility>

#include "error.h"
#include "concurrency/pipeline.h"
#include "concurrency/thread.h"
#include "io/file.h"
#include "io/interrupt.h"

namespace quillmora::io {

Stager::Stager(unsigned writers, Journal* journal) : journal_(journal) {
  writers_.reserve(writers);
  try {
    for (unsigned w = 0; w < writers; ++w) {
      writers_.push_back(std::make_unique<Writer>());
      Writer& writer = *writers_.back();
      writer.thread = start_thread([this, &writer] { run_writer(writer); });
    }
  } catch (...) {
    stop_writers();
    throw;
  }
}

Stager::~Stager() {
  stop_writers();
  if (journal_ != nullptr && journal_->leave_to_next_run()) return;
  for (const Result& result : results_) {
    if (!result.file.temp.empty()) remove_quietly(result.file.temp);
  }
}

void Stager::stop_writers() noexcept {
  for (auto& writer : writers_) {
    {
      std::lock_guard<std::mutex> lock(writer->mutex);
      writer->stopping = true;
    }
    writer->wake.notify_one();
  }
  for (auto& writer : writers_) {
    if (writer->thread.joinable()) writer->thread.join();
  }
}

void Stager::write(Job& job, std::unordered_set<std::string>& directories) {
  Result result;
  try {
    // After an interrupt the run is over: what is left is not written.
    throw_if_interrupted();
    prepare(job.target, directories);
    result.file = {write_temp(job.target, job.data), job.target};
  } catch (const Failure& e) {
    result.error = std::make_exception_ptr(
        job.failure_prefix.empty() ? e : Failure(job.failure_prefix + ": " + e.what()));
  } catch (...) {
    result.error = std::current_exception();
  }
  result.done = true;
  {
    std::lock_guard<std::mutex> lock(results_mutex_);
    results_[job.ticket] = std::move(result);
  }
  results_ready_.notify_all();
}

void Stager::prepare(const std::string& target, std::unordered_set<std::string>& directories) {
  std::string directory = parent_directory(target);
  if (directories.contains(directory)) return;
  create_directories(directory);
  if (journal_ != nullptr) journal_->note_directory(directory);
  remove_stale_temps(directory);
  directories.insert(std::move(directory));
}

StagedFile Stager::stage_now(const std::string& target, const std::function<void(const Sink& sink)>& produce) {
  {
    std::lock_guard<std::mutex> lock(directories_mutex_);
    prepare(target, directories_);
  }
  return {write_temp(target, produce), target};
}

void Stager::run_writer(Writer& writer) {
  std::deque<Job> batch;
  for (;;) {
    {
      // Woken for a batch of files rather than for each one.
      std::unique_lock<std::mutex> lock(writer.mutex);
      writer.wake.wait(lock, [&writer] {
        return writer.stopping || writer.jobs.size() >= kBatch || (writer.flushing && !writer.jobs.empty());
      });
      // The files not written yet are of no use any more.
      if (writer.stopping) return;
      batch.swap(writer.jobs);
    }
    writer.space.notify_all();
    for (Job& job : batch) write(job, writer.directories);
    batch.clear();
  }
}

Stager::Ticket Stager::stage(const std::string& target, std::string data, std::string failure_prefix) {
  Ticket ticket;
  {
    std::lock_guard<std::mutex> lock(results_mutex_);
    ticket = results_.size();
    results_.emplace_back();
  }
  Job job{ticket, target, std::move(data), std::move(failure_prefix)};
  if (writers_.empty()) {
    std::lock_guard<std::mutex> lock(directories_mutex_);
    write(job, directories_);
    return ticket;
  }
  Writer& writer = *writers_[std::hash<std::string>{}(parent_directory(target)) % writers_.size()];
  bool wake = false;
  {
    // A writer that falls behind holds up the callers rather than let its
    // queue of whole files grow with the number of templates.
    std::unique_lock<std::mutex> lock(writer.mutex);
    writer.space.wait(lock, [&writer] { return writer.jobs.size() < kMaxQueued; });
    writer.jobs.push_back(std::move(job));
    wake = writer.jobs.size() == kBatch || writer.flushing;
  }
  if (wake) writer.wake.notify_one();
  return ticket;
}

StagedFile Stager::take(Ticket ticket) {
  // From now on the writers write every file at once.
  if (!flushing_.exchange(true)) {
    for (auto& writer : writers_) {
      {
        std::lock_guard<std::mutex> lock(writer->mutex);
        writer->flushing = true;
      }
      writer->wake.notify_one();
    }
  }
  std::unique_lock<std::mutex> lock(results_mutex_);
  Result& slot = results_.at(ticket);
  results_ready_.wait(lock, [&slot] { return slot.done; });
  Result result = std::move(slot);
  slot.file = {};
  lock.unlock();
  if (result.error) std::rethrow_exception(result.error);
  return std::move(result.file);
}

void discard_staged(const std::vector<StagedFile>& files, Journal* journal) noexcept {
  if (journal != nullptr && journal->leave_to_next_run()) return;
  for (const StagedFile& f : files) remove_quietly(f.temp);
}

namespace {

[[noreturn]] void fail(const std::string& path, int err) {
  throw Failure(path + ": cannot write: " + std::strerror(err));
}

// A target as it was before the commit, and how to bring it back.
struct Previous {
  bool existed = false;
  std::string backup;       // the old file under a temporary name, once kept
  bool linked = false;      // backup is a hard link (the target stayed in place)
};

// Keeps the file at `target` under a new temporary name beside it, as a hard
// link. False when the file system or its rules refuse links (the file is
// then moved aside right before its replacement instead).
bool link_aside(const std::string& target, Previous& previous) {
  const std::string directory = parent_directory(target);
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string name = temp_name_in(directory);
    if (::link(target.c_str(), name.c_str()) == 0) {
      previous.backup = std::move(name);
      previous.linked = true;
      return true;
    }
    if (errno == EEXIST) continue;
    if (errno == EPERM || errno == EMLINK || errno == EOPNOTSUPP || errno == EXDEV) return false;
    fail(target, errno);
  }
  fail(target, EEXIST);
}

// Calls fn(0) .. fn(count - 1) on up to `threads` threads, or on this one
// alone when threads cannot start. For clean-up steps, which must not fail
// half-way: `fn` never throws, and calling it twice for a number does no
// harm.
void for_each_quietly(std::size_t count, unsigned threads, const std::function<void(std::size_t)>& fn) noexcept {
  try {
    parallel_for(count, threads, fn);
    return;
  } catch (...) {
  }
  for (std::size_t i = 0; i < count; ++i) fn(i);
}

// The commit in progress: what is undone when a step fails.
class Commit {
 public:
  Commit(const std::vector<StagedFile>& files, const std::vector<std::string>& outdated,
         const std::vector<std::size_t>& group_ends, unsigned threads, Journal* journal)
      : journal_(journal),
        files_(files),
        outdated_(outdated),
        group_ends_(group_ends),
        previous_(files.size()),
        moved_(files.size(), kNotMoved),
        threads_(threads) {
    if (group_ends_.empty() || group_ends_.back() != files_.size()) group_ends_.push_back(files_.size());
  }

  // Every step up to the last move. An interrupt before the last move ends
  // it: what it did is undone.
  void run() {
    parallel_for(files_.size(), threads_, [this](std::size_t i) {
      struct stat st {};
      if (::lstat(files_[i].target.c_str(), &st) != 0) return;
      if (S_ISDIR(st.st_mode)) fail(files_[i].target, EISDIR);
      previous_[i].existed = true;
    });
    parallel_for(files_.size(), threads_, [this](std::size_t i) {
      throw_if_interrupted();
      if (previous_[i].existed) link_aside(files_[i].target, previous_[i]);
    });
    set_back_.resize(outdated_.size());
    parallel_for(outdated_.size(), threads_, [this](std::size_t i) {
      throw_if_interrupted();
      set_back_[i] = set_back_to_epoch(outdated_[i]);
    });
    std::size_t begin = 0;
    for (const std::size_t end : group_ends_) {
      parallel_for(end - begin, threads_, [this, begin](std::size_t i) { move_into_place(begin + i); });
      begin = end;
    }
  }

  // After the last move: removes the files kept aside.
  void finish() noexcept {
    for_each_quietly(files_.size(), threads_, [this](std::size_t i) {
      if (previous_[i].backup.empty() || leave_temps_) return;
      if (journal_ != nullptr && journal_->leave_to_next_run()) {
        leave_temps_ = true;
        return;
      }
      remove_quietly(previous_[i].backup);
    });
  }

  // Puts back what was moved, the last group first, and removes every
  // temporary file; then the times set back are restored (the copies they
  // belong to are then the ones the old cache describes again).
  void undo() noexcept {
    leave_temps_ = journal_ != nullptr && journal_->leave_to_next_run();
    std::size_t end = files_.size();
    for (auto group = group_ends_.size(); group-- > 0;) {
      const std::size_t begin = group == 0 ? 0 : group_ends_[group - 1];
      for_each_quietly(end - begin, threads_, [this, begin](std::size_t i) { put_back(begin + i); });
      end = begin;
    }
    for_each_quietly(set_back_.size(), threads_, [this](std::size_t i) {
      if (set_back_[i]) restore_times(outdated_[i], *set_back_[i]);
    });
  }

 private:
  void move_into_place(std::size_t i) {
    throw_if_interrupted();
    const StagedFile& f = files_[i];
    Previous& p = previous_[i];
    if (p.existed && !p.linked) {
      std::string name = temp_name_in(parent_directory(f.target));
      if (::rename(f.target.c_str(), name.c_str()) != 0) fail(f.target, errno);
      p.backup = std::move(name);
    }
    if (::rename(f.temp.c_str(), f.target.c_str()) != 0) fail(f.target, errno);
    moved_[i] = kMoved;
  }

  // Undoes what was done for files_[i]. A second call does nothing more.
  void put_back(std::size_t i) noexcept {
    if (moved_[i] == kPutBack) return;
    const Previous& p = previous_[i];
    const std::string& target = files_[i].target;
    if (moved_[i] == kMoved) {
      moved_[i] = kPutBack;
      if (!p.existed) {
        // Deleting a file takes long on some file systems; after an
        // interrupt the new file is only moved aside, for the next run.
        if (!leave_temps_ || ::rename(target.c_str(), temp_name_in(parent_directory(target)).c_str()) != 0) {
          ::unlink(target.c_str());
        }
      } else if (!p.backup.empty()) {
        // The old file comes back and the new one takes its temporary name,
        // so that nothing is deleted on the way.
        if (::renameat2(AT_FDCWD, p.backup.c_str(), AT_FDCWD, target.c_str(), RENAME_EXCHANGE) == 0) {
          if (!leave_temps_) remove_quietly(p.backup);
        } else {
          ::rename(p.backup.c_str(), target.c_str());
        }
      }
      return;
    }
    moved_[i] = kPutBack;
    // A file moved aside whose replacement then failed goes back too.
    if (p.existed && !p.linked && !p.backup.empty()) ::rename(p.backup.c_str(), target.c_str());
    if (leave_temps_) return;
    if (!p.backup.empty()) remove_quietly(p.backup);
    remove_quietly(files_[i].temp);
  }

  // The states of moved_.
  static constexpr char kNotMoved = 0;
  static constexpr char kMoved = 1;
  static constexpr char kPutBack = 2;

  Journal* journal_;
  // The temporary files are left to the next run (an interrupt arrived).
  std::atomic<bool> leave_temps_{false};
  const std::vector<StagedFile>& files_;
  const std::vector<std::string>& outdated_;
  std::vector<std::size_t> group_ends_;
  std::vector<Previous> previous_;
  std::vector<char> moved_;  // one writer per entry
  std::vector<std::optional<FileTimes>> set_back_;
  unsigned threads_;
};

}  // namespace

void commit_staged(const std::vector<StagedFile>& files, const std::vector<std::string>& outdated,
                   const std::vector<std::size_t>& group_ends, unsigned threads, Journal* journal) {
  Commit commit(files, outdated, group_ends, threads, journal);
  try {
    commit.run();
  } catch (...) {
    commit.undo();
    throw;
  }
  commit.finish();
}

}  // namespace quillmora::io
