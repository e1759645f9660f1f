#include "io/lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "error.h"
#include "io/file.h"
#include "io/interrupt.h"

namespace quillmora::io {

FileLock::FileLock(const std::string& path) {
  create_directories(parent_directory(path));
  fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0666);
  if (fd_ < 0) throw Failure(path + ": cannot open the lock file: " + std::strerror(errno));
  while (::flock(fd_, LOCK_EX) != 0) {
    const int err = errno;
    if (err == EINTR && !interrupted()) continue;
    ::close(fd_);
    throw_if_interrupted();
    throw Failure(path + ": cannot lock: " + std::strerror(err));
  }
}

FileLock::~FileLock() {
  if (fd_ >= 0) ::close(fd_);
}

}  // namespace quillmora::io
