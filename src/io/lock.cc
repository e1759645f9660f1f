/*
 * Takes an exclusive flock on a lock file, creating the file and its directory when missing. Both
 * ways of construction go through lock(), which returns a failure text or throws. The constructor
 * turns any failure text into an exception through require(), while unless_read_only keeps it for
 * a later require(). The descriptor stays open, holding the lock, until destruction.
 */
#include "io/lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "error.h"
#include "io/file.h"
#include "io/interrupt.h"

namespace quillmora::io {

namespace {

// Errors that say nothing may be written at that place.
bool is_read_only(int err) { return err == EROFS || err == EACCES || err == EPERM; }

}  // namespace

FileLock::FileLock(const std::string& path) {
  failure_ = lock(path, false);
  require();
}

FileLock FileLock::unless_read_only(const std::string& path) {
  FileLock lock;
  lock.failure_ = lock.lock(path, true);
  return lock;
}

// The source is left with -1, so its destructor closes nothing and only this object releases the
// lock.
FileLock::FileLock(FileLock&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), failure_(std::move(other.failure_)) {}

FileLock::~FileLock() {
  if (fd_ >= 0) ::close(fd_);
}

void FileLock::require() const {
  if (!held()) throw Failure(failure_);
}

std::string FileLock::lock(const std::string& path, bool tolerate_read_only) {
  try {
    create_directories(parent_directory(path));
  } catch (const Failure& e) {
    if (tolerate_read_only) return e.what();
    throw;
  }
  int flags = O_RDONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW;
  for (;;) {
    fd_ = ::open(path.c_str(), flags, 0666);
    if (fd_ < 0) {
      const int err = errno;
      const std::string failure = path + ": cannot open the lock file: " + std::strerror(err);
      if (tolerate_read_only && is_read_only(err)) return failure;
      throw Failure(failure);
    }
    if (::flock(fd_, LOCK_EX) == 0) return {};
    int err = errno;
    while (err == EINTR && !interrupted()) err = ::flock(fd_, LOCK_EX) == 0 ? 0 : errno;
    if (err == 0) return {};
    ::close(fd_);
    fd_ = -1;
    // The descriptor is closed before this check, so an interrupted wait leaves no file open.
    throw_if_interrupted();
    // Where locks are emulated with record locks (NFS), an exclusive lock
    // needs a file open for writing.
    if (err == EBADF && (flags & O_ACCMODE) == O_RDONLY) {
      // This switch happens at most once: with O_RDWR set, a second EBADF fails the test above and
      // throws.
      flags = (flags & ~O_ACCMODE) | O_RDWR;
      continue;
    }
    throw Failure(path + ": cannot lock: " + std::strerror(err));
  }
}

}  // namespace quillmora::io
