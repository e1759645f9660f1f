#include "io/journal.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <string_view>
#include <utility>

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
  if (fd_ >= 0) return;
  fd_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0666);
  if (fd_ < 0) fail(path_, "cannot write the journal", errno);
  const std::string pid = std::to_string(::getpid());
  append(fd_, std::string_view(pid.c_str(), pid.size() + 1), path_);
}

void Journal::note_directory(const std::string& directory) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (noted_.contains(directory)) return;
  open_locked();
  append(fd_, std::string_view(directory.c_str(), directory.size() + 1), path_);
  noted_.insert(directory);
}

bool Journal::leave_to_next_run() noexcept {
  if (!interrupted()) return false;
  std::lock_guard<std::mutex> lock(mutex_);
  stays_ = true;
  return true;
}

void Journal::finish() noexcept {
  std::lock_guard<std::mutex> lock(mutex_);
  if (fd_ < 0) return;
  ::close(fd_);
  fd_ = -1;
  if (!stays_) ::unlink(path_.c_str());
}

bool recover_journal(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return false;
  std::string text;
  if (S_ISREG(st.st_mode)) {
    try {
      text = read_bytes(path);
    } catch (const Failure&) {
      // Unreadable: nothing to learn from it, but it still goes.
    }
  }
  std::string_view rest = text;
  const auto entry = [&rest]() -> std::string_view {
    const auto end = rest.find('\0');
    if (end == std::string_view::npos) return {};
    const std::string_view e = rest.substr(0, end);
    rest.remove_prefix(end + 1);
    return e;
  };
  const std::string_view pid_text = entry();
  int pid = 0;
  const auto [end, error] = std::from_chars(pid_text.data(), pid_text.data() + pid_text.size(), pid);
  if (error != std::errc() || end != pid_text.data() + pid_text.size() || pid <= 0) pid = 0;
  for (std::string_view directory = entry(); !directory.empty(); directory = entry()) {
    remove_stale_temps(std::string(directory), pid);
  }
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
    fail(path, "cannot remove what a stopped run left", errno);
  }
  return true;
}

}  // namespace quillmora::io
