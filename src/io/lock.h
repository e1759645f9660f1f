#pragma once

#include <string>

namespace quillmora::io {

// An exclusive lock on a file (flock), held for the object's life, so that
// build runs of one project never overlap: a second process waits for the
// first. The file is created when missing (with its directory) and stays.
// An interrupt while waiting throws Failure("interrupted").
class FileLock {
 public:
  explicit FileLock(const std::string& path);
  ~FileLock();
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;

 private:
  int fd_ = -1;
};

}  // namespace quillmora::io
