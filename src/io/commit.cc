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
#include <unordered_set>
#include <utility>

#include "error.h"
#include "concurrency/pipeline.h"
#include "concurrency/thread.h"
#include "io/file.h"
#include "io/interrupt.h"

namespace quillmora::io {

Stager::Stager(unsigned writers, Journal* journal, bool find_obstacles)
    : journal_(journal != nullptr ? journal : &own_journal_),
      temp_owners_(journal != nullptr ? TempOwners::kThisProcess : TempOwners::kAnyLiveProcess),
      find_obstacles_(find_obstacles) {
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
  for (Result& result : results_) {
    if (!result.file.temp.empty()) journal_->discard(std::move(result.file.temp));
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

void Stager::write(Job& job, Places& places) {
  Result result;
  try {
    // After an interrupt the run is over: what is left is not written.
    throw_if_interrupted();
    const Place& place = prepare(job.target, places);
    const FileTime* modification = job.modification ? &*job.modification : nullptr;
    result.file.temp = write_temp(job.target, job.data, modification, place.directory);
    result.file.target = job.target;
    if (!place.obstacle.empty()) {
      const std::string cause = obstacle_failure(place.obstacle);
      std::lock_guard<std::mutex> lock(obstacles_mutex_);
      obstacles_[job.target] = {place.obstacle, job.failure_prefix.empty() ? cause : job.failure_prefix + ": " + cause};
    }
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

const Stager::Place& Stager::prepare(const std::string& target, Places& places) {
  std::string directory = parent_directory(target);
  if (const auto it = places.find(directory); it != places.end()) return it->second;
  Place place{directory, {}};
  const std::string obstacle = create_directories_or_find_obstacle(directory);
  if (!obstacle.empty()) {
    if (!find_obstacles_) throw Failure(obstacle_failure(obstacle));
    // Written beside what stands in the way, on the same file system; the
    // commit makes the folders once it has moved that aside.
    place = {parent_directory(obstacle), obstacle};
  }
  journal_->note_directory(place.directory);
  remove_leftover_temps(place.directory, temp_owners_);
  return places.emplace(std::move(directory), std::move(place)).first->second;
}

StagedFile Stager::stage_now(const std::string& target, const std::function<void(const Sink& sink)>& produce) {
  std::string directory;
  {
    std::lock_guard<std::mutex> lock(places_mutex_);
    const Place& place = prepare(target, places_);
    if (!place.obstacle.empty()) throw Failure(obstacle_failure(place.obstacle));
    directory = place.directory;
  }
  return {write_temp(target, produce, nullptr, directory), target};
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
    for (Job& job : batch) write(job, writer.places);
    batch.clear();
  }
}

Stager::Ticket Stager::stage(const std::string& target, std::string data, std::string failure_prefix,
                             std::optional<FileTime> modification) {
  Ticket ticket;
  {
    std::lock_guard<std::mutex> lock(results_mutex_);
    ticket = results_.size();
    results_.emplace_back();
  }
  Job job{ticket, target, std::move(data), std::move(failure_prefix), modification};
  if (writers_.empty()) {
    std::lock_guard<std::mutex> lock(places_mutex_);
    write(job, places_);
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

Obstacles Stager::obstacles() const {
  std::lock_guard<std::mutex> lock(obstacles_mutex_);
  return obstacles_;
}

void discard_staged(const std::vector<StagedFile>& files, Journal* journal) noexcept {
  Journal own;
  Journal& owner = journal != nullptr ? *journal : own;
  for (const StagedFile& f : files) {
    if (!f.temp.empty()) owner.discard(f.temp);
  }
}

namespace {

std::string cannot_write(const std::string& path, int err) {
  return path + ": cannot write: " + std::strerror(err);
}

[[noreturn]] void fail(const std::string& path, int err) { throw Failure(cannot_write(path, err)); }

// The file system cannot trade two names in one step.
bool exchange_unsupported(int err) { return err == EINVAL || err == ENOSYS || err == EOPNOTSUPP; }

// A target as it was before the commit, and how to bring it back.
struct Previous {
  bool existed = false;
  std::string backup;  // the old file under a temporary name, once kept
  bool aside = false;  // the old file itself was moved to `backup` (not traded, linked or copied)
};

// Something that stood in the way of an output, moved aside.
struct Cleared {
  std::string path;
  std::string backup;
};

// What stands in the way of an output and gives way: as seen, and the
// failure of the commit if it does not.
struct InTheWay {
  std::string path;
  Claim claim;
  std::string failure;
};

// Whether `now` (what stands at a folder's new place) is what `claim` saw
// at its old place: the same entries with the same status, the folder
// itself known by its identity (moving it changed its change time).
bool still_as_claimed(const std::optional<Claim>& now, const Claim& claim) {
  if (!now || now->size() != claim.size() || claim.empty()) return false;
  const FileStatus& a = now->front().status;
  const FileStatus& b = claim.front().status;
  if (a.kind != b.kind || a.device != b.device || a.inode != b.inode) return false;
  return std::equal(now->begin() + 1, now->end(), claim.begin() + 1);
}

// Keeps the old file at `target` under a new temporary name beside it while
// the file stays in place: a hard link, else a copy of its bytes. Only where
// the running user may not even read it (links refused too) is the file
// itself moved aside, and the target is missing until the new file takes its
// place. Any other failure (a full disk, an interrupt) throws, with the old
// file in place.
void keep_aside(const std::string& target, Previous& previous) {
  const std::string directory = parent_directory(target);
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string name = temp_name_in(directory);
    if (::link(target.c_str(), name.c_str()) == 0) {
      previous.backup = std::move(name);
      return;
    }
    if (errno == EEXIST) continue;
    if (errno != EPERM && errno != EACCES && errno != EMLINK && errno != EOPNOTSUPP && errno != EXDEV) {
      fail(target, errno);
    }
    break;
  }
  if (std::optional<std::string> copy = copy_aside(target)) {
    previous.backup = std::move(*copy);
    return;
  }
  std::string name = temp_name_in(directory);
  if (::rename(target.c_str(), name.c_str()) != 0) fail(target, errno);
  previous.backup = std::move(name);
  previous.aside = true;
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
  Commit(const std::vector<StagedFile>& files, const CommitPlan& plan)
      : journal_(plan.journal != nullptr ? *plan.journal : own_journal_),
        files_(files),
        plan_(plan),
        group_ends_(plan.group_ends),
        previous_(files.size()),
        moved_(files.size(), kNotMoved),
        threads_(std::max(1u, plan.threads)) {
    if (group_ends_.empty() || group_ends_.back() != files_.size()) group_ends_.push_back(files_.size());
  }

  // Every step up to the last move. An interrupt before the last move ends
  // it: what it did is undone.
  void run() {
    std::mutex mutex;
    std::vector<InTheWay> in_the_way;
    parallel_for(files_.size(), threads_, [&](std::size_t i) {
      struct stat st {};
      if (::lstat(files_[i].target.c_str(), &st) != 0) return;
      if (S_ISDIR(st.st_mode)) {
        std::optional<Claim> claim = gives_way(files_[i].target);
        if (!claim) fail(files_[i].target, EISDIR);
        std::lock_guard<std::mutex> lock(mutex);
        in_the_way.push_back({files_[i].target, std::move(*claim), cannot_write(files_[i].target, EISDIR)});
        return;
      }
      previous_[i].existed = true;
    });
    throw_if_interrupted();
    note_targets_that_come_twice();
    // Rare: one thread. Each is asked in file order, so that the failure
    // named is the first one.
    std::vector<std::size_t> need_folders;
    for (std::size_t i = 0; i < files_.size() && !plan_.obstacles.empty(); ++i) {
      const auto found = plan_.obstacles.find(files_[i].target);
      if (found == plan_.obstacles.end()) continue;
      const Obstacle& obstacle = found->second;
      need_folders.push_back(i);
      if (std::any_of(in_the_way.begin(), in_the_way.end(),
                      [&](const InTheWay& w) { return w.path == obstacle.path; })) {
        continue;
      }
      std::optional<Claim> claim = gives_way(obstacle.path);
      if (!claim) throw Failure(obstacle.failure);
      in_the_way.push_back({obstacle.path, std::move(*claim), obstacle.failure});
    }
    for (const InTheWay& w : in_the_way) clear(w);
    for (const std::size_t i : need_folders) {
      const std::string directory = parent_directory(files_[i].target);
      create_directories(directory, &created_);
    }
    std::size_t begin = 0;
    for (const std::size_t end : group_ends_) {
      parallel_for(end - begin, threads_, [this, begin](std::size_t i) { move_into_place(begin + i); });
      begin = end;
    }
  }

  // After the last move: the old files go.
  void finish() noexcept {
    for (Previous& p : previous_) {
      if (!p.backup.empty()) journal_.discard(std::move(p.backup));
    }
    for (Cleared& c : cleared_) journal_.discard(std::move(c.backup));
    journal_.remove_discarded(threads_);
  }

  // Puts back what was moved, the last group first; then what was cleared
  // out of the way comes back.
  void undo() noexcept {
    std::size_t end = files_.size();
    for (auto group = group_ends_.size(); group-- > 0;) {
      const std::size_t begin = group == 0 ? 0 : group_ends_[group - 1];
      for_each_quietly(end - begin, threads_, [this, begin](std::size_t i) { put_back(begin + i); });
      end = begin;
    }
    for (auto it = created_.rbegin(); it != created_.rend(); ++it) ::rmdir(it->c_str());
    for (auto it = cleared_.rbegin(); it != cleared_.rend(); ++it) {
      if (::rename(it->backup.c_str(), it->path.c_str()) != 0) journal_.discard(std::move(it->backup));
    }
    journal_.remove_discarded(threads_);
  }

 private:
  std::optional<Claim> gives_way(const std::string& path) const {
    if (!plan_.gives_way) return std::nullopt;
    return plan_.gives_way(path);
  }

  // A target that an earlier file of the commit replaces first: it exists
  // by the time this one is moved.
  void note_targets_that_come_twice() {
    std::unordered_set<std::string_view> targets;
    for (std::size_t i = 0; i < files_.size(); ++i) {
      const bool added = targets.insert(files_[i].target).second;
      if (!added) previous_[i].existed = true;
    }
  }

  // Moves what stands in the way aside, under a temporary name beside it,
  // and looks at it again there: what was saved into it meanwhile puts it
  // back, and the commit fails.
  void clear(const InTheWay& w) {
    throw_if_interrupted();
    std::string backup = temp_name_in(parent_directory(w.path));
    if (::rename(w.path.c_str(), backup.c_str()) != 0) fail(w.path, errno);
    if (!still_as_claimed(list_tree(backup), w.claim)) {
      if (::rename(backup.c_str(), w.path.c_str()) != 0) fail(w.path, errno);
      throw Failure(w.failure);
    }
    cleared_.push_back({w.path, std::move(backup)});
  }

  void move_into_place(std::size_t i) {
    throw_if_interrupted();
    const StagedFile& f = files_[i];
    Previous& p = previous_[i];
    if (p.existed && !no_exchange_.load(std::memory_order_relaxed)) {
      // The new file and the old one trade names: the target is never
      // missing, and the old file waits at the temporary name.
      if (::renameat2(AT_FDCWD, f.temp.c_str(), AT_FDCWD, f.target.c_str(), RENAME_EXCHANGE) == 0) {
        p.backup = f.temp;
        moved_[i] = kMoved;
        return;
      }
      if (!exchange_unsupported(errno)) fail(f.target, errno);
      no_exchange_ = true;
    }
    if (p.existed) keep_aside(f.target, p);
    if (::rename(f.temp.c_str(), f.target.c_str()) != 0) fail(f.target, errno);
    moved_[i] = kMoved;
  }

  // Undoes what was done for files_[i]. A second call does nothing more.
  void put_back(std::size_t i) noexcept {
    if (moved_[i] == kPutBack) return;
    const bool moved = moved_[i] == kMoved;
    moved_[i] = kPutBack;
    Previous& p = previous_[i];
    const StagedFile& f = files_[i];
    if (moved && !p.existed) {
      // The new file goes back to its temporary name (deleting it takes long
      // on some file systems).
      if (::rename(f.target.c_str(), f.temp.c_str()) == 0) {
        journal_.discard(f.temp);
      } else {
        ::unlink(f.target.c_str());
      }
      return;
    }
    if (moved) {
      // The old file comes back; the new one takes its temporary name.
      if (::renameat2(AT_FDCWD, p.backup.c_str(), AT_FDCWD, f.target.c_str(), RENAME_EXCHANGE) == 0) {
        journal_.discard(std::move(p.backup));
      } else if (::rename(p.backup.c_str(), f.target.c_str()) != 0) {
        journal_.discard(std::move(p.backup));
      }
      return;
    }
    // Not moved: the old file is still in place, unless it was moved aside
    // right before its replacement failed.
    if (p.aside) {
      if (::rename(p.backup.c_str(), f.target.c_str()) == 0) p.backup.clear();
    }
    if (!p.backup.empty()) journal_.discard(std::move(p.backup));
    journal_.discard(f.temp);
  }

  // The states of moved_.
  static constexpr char kNotMoved = 0;
  static constexpr char kMoved = 1;
  static constexpr char kPutBack = 2;

  Journal own_journal_;
  Journal& journal_;
  const std::vector<StagedFile>& files_;
  const CommitPlan& plan_;
  std::vector<std::size_t> group_ends_;
  std::vector<Previous> previous_;
  std::vector<char> moved_;  // one writer per entry
  std::vector<Cleared> cleared_;
  std::vector<std::string> created_;  // folders made for targets, top down
  std::atomic<bool> no_exchange_{false};
  unsigned threads_;
};

}  // namespace

void commit_staged(const std::vector<StagedFile>& files, const CommitPlan& plan) {
  Commit commit(files, plan);
  try {
    commit.run();
  } catch (...) {
    commit.undo();
    throw;
  }
  commit.finish();
}

}  // namespace quillmora::io
