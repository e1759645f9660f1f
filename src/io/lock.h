#pragma once

#include <string>

namespace quillmora::io {

// An exclusive lock on a file (flock), held for the object's life, so that
// build runs of one project never overlap: a second process waits for the
// first. The file is created when missing (with its directory) and stays; it
// is opened for reading only, so a lock file that exists can be locked in a
// folder that nobody may write. An interrupt while waiting throws
// Failure("interrupted").
class FileLock {
 public:
  // Throws Failure naming the file when it cannot be opened or locked.
  explicit FileLock(const std::string& path);
  // Like the constructor, except where the lock file cannot be created
  // because nothing may be written there (a read-only file system, a folder
  // without write permission): the object then holds no lock, and require()
  // throws the failure. A run that writes nothing needs no lock there, as no
  // run can write there either.
  static FileLock unless_read_only(const std::string& path);
  ~FileLock();
  FileLock(FileLock&& other) noexcept;
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;

  bool held() const { return fd_ >= 0; }
  // Throws the failure to take the lock when it is not held.
  void require() const;

 private:
  FileLock() = default;
  // The failure, or "" when the lock is held.
  std::string lock(const std::string& path, bool tolerate_read_only);

  int fd_ = -1;
  std::string failure_;
};

}  // namespace quillmora::io
