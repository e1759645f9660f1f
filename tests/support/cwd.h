#pragma once

// Test support: run a test inside a directory. The configuration loader and
// discovery work relative to the current working directory.

#include <unistd.h>

#include <stdexcept>
#include <string>

namespace quillmora::testing {

class ScopedChdir {
 public:
  explicit ScopedChdir(const std::string& dir) {
    char buf[4096];
    if (::getcwd(buf, sizeof buf) == nullptr) throw std::runtime_error("getcwd failed");
    previous_ = buf;
    if (::chdir(dir.c_str()) != 0) throw std::runtime_error("chdir failed: " + dir);
  }
  ~ScopedChdir() { (void)::chdir(previous_.c_str()); }
  ScopedChdir(const ScopedChdir&) = delete;
  ScopedChdir& operator=(const ScopedChdir&) = delete;

 private:
  std::string previous_;
};

}  // namespace quillmora::testing
