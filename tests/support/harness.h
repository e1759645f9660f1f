#pragma once

// Test support: a temporary project directory and a way to run the built
// program in it, capturing status, standard output and standard error.

#include <cstddef>
#include <string>
#include <vector>

namespace quillmora::testing {

struct RunResult {
  int status = -1;  // exit status, or 128 + signal number
  std::string out;
  std::string err;
};

// A fresh directory under $TMPDIR, removed with everything in it at the end.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  // Path of a file or directory inside it.
  std::string operator/(const std::string& rel) const { return path_ + "/" + rel; }

  // Writes a file (creating its parent directories) and reads one back.
  void write(const std::string& rel, const std::string& content) const;
  std::string read(const std::string& rel) const;
  bool exists(const std::string& rel) const;
  void mkdir(const std::string& rel) const;
  // Sets a file's modification time to `seconds` since the epoch.
  void set_mtime(const std::string& rel, long long seconds) const;

 private:
  std::string path_;
};

// Runs the built quillmora binary with `args` in `cwd`. `timeout_seconds`
// bounds the run (the child is killed with SIGKILL after it).
RunResult run_quillmora(const std::string& cwd, const std::vector<std::string>& args, int timeout_seconds = 60);

// run_quillmora with the size of the files the program may write limited to
// `max_file_bytes` (RLIMIT_FSIZE, as `ulimit -f` sets it), and SIGXFSZ at its
// default action, as when started from a shell.
RunResult run_quillmora_with_file_limit(const std::string& cwd, const std::vector<std::string>& args,
                                        std::size_t max_file_bytes);

// run_quillmora with the words of `prefix` in front of the binary: a program
// that runs it (strace, setpriv), found on PATH.
RunResult run_quillmora_under(const std::vector<std::string>& prefix, const std::string& cwd,
                              const std::vector<std::string>& args, int timeout_seconds = 60);

// Whether a program of that name is on PATH.
bool have_program(const std::string& name);

// Sets or clears the immutable flag of a file or folder (as chattr does):
// then not even root may replace, rename or link it, nor add or remove
// anything in the folder. False where the file system or the process's
// rights do not allow it.
bool set_immutable(const std::string& path, bool on);

// Starts the built binary with `args` in `cwd` without waiting for it; its
// output is discarded. Returns its process id.
int start_quillmora(const std::string& cwd, const std::vector<std::string>& args = {});
// Waits for a process that start_quillmora started: its exit status, or 128
// + the number of the signal that ended it.
int wait_quillmora(int pid);

// Path of the built binary (or of the program that QUILLMORA_TEST_BINARY
// names) and of the source tree.
std::string binary_path();
std::string source_dir();

}  // namespace quillmora::testing
