/*
 * Runs the built program from tests and gives each test a private directory. TempDir makes that
 * directory with mkdtemp, offers file helpers on paths relative to it, and deletes it on
 * destruction. The run functions fork and exec the binary, or the program that
 * QUILLMORA_TEST_BINARY names, in a given directory. run_limited is their shared core: it pipes
 * the child's standard output and error back, polls both until they close, sends SIGKILL once the
 * deadline passes and reaps the child into a RunResult. start_quillmora and wait_quillmora split
 * launching and reaping for programs that must run alongside the test.
 */
#include "support/harness.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <stdexcept>

namespace quillmora::testing {

namespace fs = std::filesystem;

TempDir::TempDir() {
  const char* base = std::getenv("TMPDIR");
  // An empty TMPDIR counts as unset, giving /tmp/quillmora-test-XXXXXX; mkdtemp rewrites the six
  // X's in place, which is why the buffer is passed through data().
  std::string tmpl = std::string(base && *base ? base : "/tmp") + "/quillmora-test-XXXXXX";
  if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
  path_ = tmpl;
}

TempDir::~TempDir() {
  std::error_code ec;
  // Make everything writable again first, in case a test removed permissions.
  for (auto it = fs::recursive_directory_iterator(path_, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    // Without write and execute on every directory, remove_all could not delete their contents;
    // errors go into ec so the destructor never throws.
    fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
  }
  fs::remove_all(path_, ec);
}

void TempDir::write(const std::string& rel, const std::string& content) const {
  const fs::path p = fs::path(path_) / rel;
  // For a file directly inside the directory the parent is the temporary directory itself, which
  // already exists.
  fs::create_directories(p.parent_path());
  std::ofstream f(p, std::ios::binary | std::ios::trunc);
  f << content;
  // The state is checked after the write, so both a failed open and a failed write throw.
  if (!f) throw std::runtime_error("cannot write " + p.string());
}

std::string TempDir::read(const std::string& rel) const {
  std::ifstream f(fs::path(path_) / rel, std::ios::binary);
  // The message names the relative path the test passed in.
  if (!f) throw std::runtime_error("cannot read " + rel);
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

bool TempDir::exists(const std::string& rel) const { return fs::exists(fs::path(path_) / rel); }

void TempDir::mkdir(const std::string& rel) const { fs::create_directories(fs::path(path_) / rel); }

void TempDir::set_mtime(const std::string& rel, long long seconds) const {
  const std::string p = path_ + "/" + rel;
  // utimes takes the access time and then the modification time; both are set to the same whole
  // second with zero microseconds.
  struct timeval tv[2] = {{static_cast<time_t>(seconds), 0}, {static_cast<time_t>(seconds), 0}};
  if (::utimes(p.c_str(), tv) != 0) throw std::runtime_error("utimes failed on " + p);
}

int start_quillmora(const std::string& cwd, const std::vector<std::string>& args) {
  const std::string bin = binary_path();
  std::vector<char*> argv;
  // argv is built before fork, so the child does no allocation between fork and exec.
  argv.push_back(const_cast<char*>(bin.c_str()));
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  const pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    const int null = ::open("/dev/null", O_RDWR);
    // Status 127 marks a child that never reached the program; _exit leaves the stdio buffers and
    // exit handlers copied from the parent untouched.
    if (null < 0 || ::chdir(cwd.c_str()) != 0) ::_exit(127);
    ::dup2(null, 0);
    ::dup2(null, 1);
    ::dup2(null, 2);
    ::execv(bin.c_str(), argv.data());
    ::_exit(127);
  }
  return pid;
}

int wait_quillmora(int pid) {
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid) return -1;
  // A normal exit gives its code and a death by signal gives 128 plus the signal number, so
  // SIGKILL (9) reads as 137.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

std::string binary_path() {
  // Another program may be tried with the same tests (an earlier build, say).
  const char* other = std::getenv("QUILLMORA_TEST_BINARY");
  // An unset or empty variable falls back to the path compiled in as QUILLMORA_BINARY.
  return other != nullptr && *other != '\0' ? other : QUILLMORA_BINARY;
}
std::string source_dir() { return QUILLMORA_SOURCE_DIR; }

namespace {
// Reads once per call; a zero-byte read or any error other than EINTR or EAGAIN marks the stream
// closed, and run_limited loops until both streams are.
void drain(int fd, std::string& into, bool& open) {
  char buf[4096];
  const ssize_t n = ::read(fd, buf, sizeof buf);
  if (n > 0) {
    into.append(buf, static_cast<std::size_t>(n));
  } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
    open = false;
  }
}

// Runs `prefix`, the built binary and `args`, with the file size limit of
// `file_limit` when given.
RunResult run_limited(const std::vector<std::string>& prefix, const std::string& cwd,
                      const std::vector<std::string>& args, int timeout_seconds, std::optional<rlim_t> file_limit) {
  int out_pipe[2], err_pipe[2];
  if (::pipe(out_pipe) != 0 || ::pipe(err_pipe) != 0) throw std::runtime_error("pipe failed");
  const std::string bin = binary_path();
  const pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    ::dup2(out_pipe[1], 1);
    ::dup2(err_pipe[1], 2);
    ::close(out_pipe[0]);
    ::close(err_pipe[0]);
    ::close(out_pipe[1]);
    ::close(err_pipe[1]);
    // Standard input is /dev/null, so a read from it returns end of file at once.
    int devnull = ::open("/dev/null", O_RDONLY);
    if (devnull >= 0) ::dup2(devnull, 0);
    if (::chdir(cwd.c_str()) != 0) ::_exit(127);
    if (file_limit) {
      const rlimit limit{*file_limit, *file_limit};
      // The soft and hard limits are equal, so the program cannot raise its own limit; SIGXFSZ
      // goes back to its default action, which ends a process that writes past the limit.
      if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) ::_exit(127);
      ::signal(SIGXFSZ, SIG_DFL);
    }
    std::vector<char*> argv;
    // The prefix comes first, so {"strace", "-f"} gives strace -f <binary> <args>; execvp searches
    // PATH for argv[0], and with an empty prefix argv[0] is the binary's path.
    for (const auto& a : prefix) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(const_cast<char*>(bin.c_str()));
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execvp(argv[0], argv.data());
    ::_exit(127);
  }
  ::close(out_pipe[1]);
  ::close(err_pipe[1]);
  // The parent closed its copies of the write ends just above; an open write end would keep the
  // pipes from ever reporting end of file, and this loop would not end.
  RunResult r;
  bool out_open = true, err_open = true;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeout_seconds);
  bool killed = false;
  while (out_open || err_open) {
    pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
    // poll waits at most 100 ms, so the deadline is checked even while the child prints nothing.
    const int ready = ::poll(fds, 2, 100);
    if (ready > 0) {
      // POLLHUP counts too, so a closed pipe still gets the zero-byte read that marks it closed.
      if (out_open && (fds[0].revents & (POLLIN | POLLHUP))) drain(out_pipe[0], r.out, out_open);
      if (err_open && (fds[1].revents & (POLLIN | POLLHUP))) drain(err_pipe[0], r.err, err_open);
    }
    // After SIGKILL the loop keeps reading until both pipes close, so output written before the
    // kill is kept.
    if (!killed && std::chrono::steady_clock::now() > deadline) {
      ::kill(pid, SIGKILL);
      killed = true;
    }
  }
  ::close(out_pipe[0]);
  ::close(err_pipe[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return r;
}

}  // namespace

RunResult run_quillmora(const std::string& cwd, const std::vector<std::string>& args, int timeout_seconds) {
  return run_limited({}, cwd, args, timeout_seconds, std::nullopt);
}

RunResult run_quillmora_with_file_limit(const std::string& cwd, const std::vector<std::string>& args,
                                        std::size_t max_file_bytes) {
  // This variant always uses a 60-second timeout.
  return run_limited({}, cwd, args, 60, static_cast<rlim_t>(max_file_bytes));
}

RunResult run_quillmora_under(const std::vector<std::string>& prefix, const std::string& cwd,
                              const std::vector<std::string>& args, int timeout_seconds) {
  return run_limited(prefix, cwd, args, timeout_seconds, std::nullopt);
}

bool have_program(const std::string& name) {
  // command -v exits with 0 only when the shell finds the name.
  return std::system(("command -v " + name + " >/dev/null 2>&1").c_str()) == 0;
}

bool set_immutable(const std::string& path, bool on) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  int flags = 0;
  // The flags are read first and only the immutable bit is changed, so other attributes stay;
  // false if either ioctl fails.
  bool done = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
  if (done) {
    flags = on ? flags | FS_IMMUTABLE_FL : flags & ~FS_IMMUTABLE_FL;
    done = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
  }
  ::close(fd);
  return done;
}

}  // namespace quillmora::testing
