#include "io/commit.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <utility>

#include "error.h"
#include "io/file.h"

namespace quillmora::io {

StagedFile Stager::stage(const std::string& target, std::string_view data) {
  std::string directory = parent_directory(target);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!directories_.contains(directory)) {
      create_directories(directory);
      remove_stale_temps(directory);
      directories_.insert(std::move(directory));
    }
  }
  return {write_temp(target, data), target};
}

void discard_staged(const std::vector<StagedFile>& files) noexcept {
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

// The commit in progress: what is undone when a step fails.
class Commit {
 public:
  explicit Commit(const std::vector<StagedFile>& files) : files_(files), previous_(files.size()) {}

  void run(const std::vector<std::string>& outdated) {
    for (std::size_t i = 0; i < files_.size(); ++i) {
      struct stat st {};
      if (::lstat(files_[i].target.c_str(), &st) != 0) continue;
      if (S_ISDIR(st.st_mode)) fail(files_[i].target, EISDIR);
      previous_[i].existed = true;
    }
    for (std::size_t i = 0; i < files_.size(); ++i) {
      if (previous_[i].existed) link_aside(files_[i].target, previous_[i]);
    }
    for (const std::string& path : outdated) {
      if (const std::optional<FileTimes> times = set_back_to_epoch(path)) set_back_.emplace_back(path, *times);
    }
    for (; moved_ < files_.size(); ++moved_) move_into_place(files_[moved_], previous_[moved_]);
    for (const Previous& p : previous_) remove_quietly(p.backup);
  }

  // Puts back what was moved, removes every temporary file.
  void undo() noexcept {
    for (std::size_t i = moved_; i-- > 0;) {
      const Previous& p = previous_[i];
      if (!p.existed) {
        ::unlink(files_[i].target.c_str());
      } else if (!p.backup.empty()) {
        ::rename(p.backup.c_str(), files_[i].target.c_str());
      }
    }
    for (const auto& [path, times] : set_back_) restore_times(path, times);
    for (std::size_t i = moved_; i < files_.size(); ++i) {
      // A file moved aside whose replacement then failed goes back too.
      const Previous& p = previous_[i];
      if (p.existed && !p.linked && !p.backup.empty()) ::rename(p.backup.c_str(), files_[i].target.c_str());
      remove_quietly(p.backup);
    }
    discard_staged(std::vector<StagedFile>(files_.begin() + static_cast<std::ptrdiff_t>(moved_), files_.end()));
  }

 private:
  static void move_into_place(const StagedFile& f, Previous& p) {
    if (p.existed && !p.linked) {
      std::string name = temp_name_in(parent_directory(f.target));
      if (::rename(f.target.c_str(), name.c_str()) != 0) fail(f.target, errno);
      p.backup = std::move(name);
    }
    if (::rename(f.temp.c_str(), f.target.c_str()) != 0) fail(f.target, errno);
  }

  const std::vector<StagedFile>& files_;
  std::vector<Previous> previous_;
  std::vector<std::pair<std::string, FileTimes>> set_back_;
  std::size_t moved_ = 0;
};

}  // namespace

void commit_staged(const std::vector<StagedFile>& files, const std::vector<std::string>& outdated) {
  Commit commit(files);
  try {
    commit.run(outdated);
  } catch (...) {
    commit.undo();
    throw;
  }
}

}  // namespace quillmora::io
