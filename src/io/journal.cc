#include "io/journal.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <string_view>
#include <utility>

#include "concurrency/pipeline.h"
#include "error.h"
#include "io/file.h"
#include "io/interrupt.h"

// The file holds NUL-terminated entries: the process id of the run, then one
// directory per entry. An entry is written before the run creates anything
// in its directory, so an entry cut short by a kill names a directory that
// holds nothing of the run yet.
namespace quillmora::io {

namespace {

[[noreturn]] void fail(const std::string& path, const char* what, int err) {
  throw Failure(path + ": " + what + ": " + std::strerror(err));
}

void append(int fd, std::string_view entry, const std::string& path) {
  while (!entry.empty()) {
    const ssize_t n = ::write(fd, entry.data(), entry.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      fail(path, "cannot write the journal", errno);
    }
    entry.remove_prefix(static_cast<std::size_t>(n));
  }
}

}  // namespace

Journal::Journal(std::string path) : path_(std::move(path)) {}

Journal::~Journal() { finish(); }

void Journal::open() {
  std::lock_guard<std::mutex> lock(mutex_);
  open_locked();
}

void Journal::open_locked() {
  if (fd_ >= 0 || path_.empty()) return;
  // Always a new file: one left there may be linked into another release.
  for (int attempt = 0; attempt < 2 && fd_ < 0; ++attempt) {
    fd_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0666);
    if (fd_ < 0 && errno == EEXIST && attempt == 0 && ::unlink(path_.c_str()) == 0) continue;
    if (fd_ < 0) fail(path_, "cannot write the journal", errno);
  }
  const std::string pid = std::to_string(::getpid());
  append(fd_, std::string_view(pid.c_str(), pid.size() + 1), path_);
}

void Journal::note_directory(const std::string& directory) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (noted_.contains(directory)) return;
  open_locked();
  if (fd_ >= 0) append(fd_, std::string_view(directory.c_str(), directory.size() + 1), path_);
  noted_.insert(directory);
}

void Journal::discard(std::string path) {
  std::lock_guard<std::mutex> lock(mutex_);
  discarded_.push_back(std::move(path));
}

void Journal::remove_discarded(unsigned threads) noexcept {
  // An interrupt may take a tenth of a second to end a run. The files of a
  // small run go within a small part of it (a removal takes up to a tenth of
  // a millisecond); those of a large one are left at once, as removing them
  // would take far longer, and so is a large file (freeing 30 MB takes up to
  // 20 ms) or a folder.
  constexpr std::size_t kFewFiles = 256;
  constexpr off_t kSmallFile = 1 << 20;
  constexpr auto kTimeAfterInterrupt = std::chrono::milliseconds(30);
  std::vector<std::string> files;
  std::optional<std::chrono::steady_clock::time_point> deadline;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (interrupted()) {
      if (!deadline_) deadline_ = std::chrono::steady_clock::now() + kTimeAfterInterrupt;
      deadline = deadline_;
      if (discarded_.size() > kFewFiles) return;
    }
    files.swap(discarded_);
  }
  if (files.empty()) return;
  std::vector<char> removed(files.size(), 0);
  if (deadline) {
    // One thread, looking at the clock: starting threads would take longer
    // than removing the few files of a small run.
    for (std::size_t i = 0; i < files.size() && std::chrono::steady_clock::now() < *deadline; ++i) {
      struct stat st {};
      if (::lstat(files[i].c_str(), &st) != 0) {
        removed[i] = errno == ENOENT;
      } else if (!S_ISDIR(st.st_mode) && st.st_size <= kSmallFile) {
        removed[i] = remove_tree(files[i]);
      }
    }
  } else {
    const auto remove = [&](std::size_t i) { removed[i] = remove_tree(files[i]); };
    try {
      parallel_for(files.size(), std::max(1u, threads), remove);
    } catch (...) {
      // Threads that could not start: the rest on this one.
      for (std::size_t i = 0; i < files.size(); ++i) {
        if (!removed[i]) remove(i);
      }
    }
  }
  std::lock_guard<std::mutex> lock(mutex_);
  for (std::size_t i = 0; i < files.size(); ++i) {
    if (!removed[i]) discarded_.push_back(std::move(files[i]));
  }
}

void Journal::finish() noexcept {
  remove_discarded();
  std::lock_guard<std::mutex> lock(mutex_);
  if (fd_ < 0) return;
  ::close(fd_);
  fd_ = -1;
  // What could not be removed stays listed for the next run.
  if (discarded_.empty()) ::unlink(path_.c_str());
}

namespace {

// The longest journal that is read: far more than the directories of any
// site, and little enough that a damaged or planted file costs nothing.
constexpr std::size_t kJournalLimit = 4 << 20;

// The part of `path` below `folder` ("" for the folder itself), or nothing
// when `path` does not lie there. Both are collapsed paths.
std::optional<std::string> part_below(const std::string& path, const std::string& folder) {
  if (path == folder) return std::string();
  if (folder == ".") {
    if (path.starts_with('/')) return std::nullopt;
    return path;
  }
  const std::string prefix = folder == "/" ? folder : folder + "/";
  if (!path.starts_with(prefix)) return std::nullopt;
  return path.substr(prefix.size());
}

// Opens the directory that a journal entry names when it is one of the
// project's output folders or lies below the output folder; -1 otherwise.
// The configured folders are reached as every write of the program reaches
// them; below them no link is followed, and ".." is refused.
int open_own_directory(std::string_view entry, const OutputFolders& own) {
  if (entry.empty()) return -1;
  const std::string path = collapse_path(entry);
  const int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
  for (const std::string& folder : own.folders) {
    if (collapse_path(folder) == path) return ::open(path.c_str(), flags);
  }
  const std::string tree = collapse_path(own.tree);
  const std::optional<std::string> rest = part_below(path, tree);
  if (!rest) return -1;
  int fd = ::open(tree.c_str(), flags);
  std::size_t start = 0;
  while (fd >= 0 && start < rest->size()) {
    auto slash = rest->find('/', start);
    if (slash == std::string::npos) slash = rest->size();
    const std::string name = rest->substr(start, slash - start);
    const int next = name == ".." ? -1 : ::openat(fd, name.c_str(), flags | O_NOFOLLOW);
    ::close(fd);
    fd = next;
    start = slash + 1;
  }
  return fd;
}

}  // namespace

Recovery recover_journal(const std::string& path, const OutputFolders& own) {
  Recovery recovery;
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return recovery;
  recovery.found = true;
  const std::string text = S_ISREG(st.st_mode) ? read_at_most(path, kJournalLimit, Part::kFirst) : std::string();
  std::string_view rest = text;
  const auto entry = [&rest]() -> std::optional<std::string_view> {
    const auto end = rest.find('\0');
    if (end == std::string_view::npos) return std::nullopt;  // none left, or one cut short
    const std::string_view e = rest.substr(0, end);
    rest.remove_prefix(end + 1);
    return e;
  };
  // The run's process id comes first: no longer needed, since the lock is
  // held, but it tells a reader whose journal it was.
  entry();
  int error = 0;
  while (const std::optional<std::string_view> directory = entry()) {
    const int fd = open_own_directory(*directory, own);
    if (fd < 0) continue;
    const int err = remove_leftover_temps(fd, TempOwners::kNone);
    ::close(fd);
    if (error == 0) error = err;
  }
  if (error == 0 && ::unlink(path.c_str()) != 0 && errno != ENOENT) error = errno;
  if (error != 0) recovery.failure = path + ": cannot remove what a stopped run left: " + std::strerror(error);
  return recovery;
}

}  // namespace quillmora::io
