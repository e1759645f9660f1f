/*
 * Builds command prefixes and helpers for tests that run the program under strace, as the user
 * nobody, or as a long-running watch. under_strace produces the env and strace words that
 * run_quillmora_under puts in front of the binary. strace_signal adds trace and inject filters to
 * those words, while traced_calls and calls_at_start run a trace into a file and count or list the
 * calls found in it. WatchProcess owns a child started with start_quillmora and reaps it on
 * interrupt or on destruction.
 */
#include "support/processes.h"

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "support/harness.h"

namespace quillmora::testing {

// Finding strace on PATH is not enough; a trial trace of true shows whether tracing is permitted
// here.
bool can_trace() { return have_program("strace") && std::system("strace -o /dev/null true >/dev/null 2>&1") == 0; }

std::vector<std::string> under_strace(const std::vector<std::string>& options, const std::vector<std::string>& env) {
  std::vector<std::string> prefix{"env"};
  prefix.insert(prefix.end(), env.begin(), env.end());
  const char* asan = std::getenv("ASAN_OPTIONS");
  // Keeps the current value and appends detect_leaks=0; an unset variable gives
  // ASAN_OPTIONS=:detect_leaks=0.
  prefix.push_back("ASAN_OPTIONS=" + std::string(asan != nullptr ? asan : "") + ":detect_leaks=0");
  prefix.push_back("strace");
  // -f follows every thread and child process of the program.
  prefix.push_back("-f");
  prefix.insert(prefix.end(), options.begin(), options.end());
  return prefix;
}

std::vector<std::string> strace_signal(const std::string& call, int n, const char* signal,
                                       const std::vector<std::string>& env, const std::vector<std::string>& more) {
  // Only what is traced can be tampered with.
  std::string traced = call;
  // Each further injection such as renameat2:error=EINVAL adds its call name to the trace list, so
  // call rename gives trace=rename,renameat2.
  for (const std::string& m : more) traced += "," + m.substr(0, m.find(':'));
  std::vector<std::string> options{"-o", "/dev/null", "-e", "trace=" + traced};
  for (const std::string& m : more) {
    options.push_back("-e");
    options.push_back("inject=" + m);
  }
  options.push_back("-e");
  // With call rename, n 3 and signal KILL this is inject=rename:signal=KILL:when=3, the third
  // call.
  options.push_back("inject=" + call + ":signal=" + signal + ":when=" + std::to_string(n));
  return under_strace(options, env);
}

int calls_at_start(const std::string& call) {
  // mkstemp needs a writable array ending in XXXXXX; the file only reserves a unique name for
  // strace to write to.
  char trace[] = "/tmp/quillmora-trace-XXXXXX";
  const int fd = ::mkstemp(trace);
  if (fd < 0) return 0;
  ::close(fd);
  const char* asan = std::getenv("ASAN_OPTIONS");
  // --version ends before the program does work of its own, so every call it makes is a startup
  // call.
  const std::string command = "ASAN_OPTIONS='" + std::string(asan != nullptr ? asan : "") +
                              ":detect_leaks=0' strace -f -o '" + trace + "' -e trace=" + call + " '" +
                              binary_path() + "' --version >/dev/null 2>&1";
  int count = 0;
  if (std::system(command.c_str()) == 0) {
    std::ifstream in(trace);
    for (std::string line; std::getline(in, line);) {
      // Each line containing the call name and an opening parenthesis counts once; a failing
      // command leaves the count at 0.
      if (line.find(call + "(") != std::string::npos) ++count;
    }
  }
  ::unlink(trace);
  return count;
}

std::optional<std::vector<std::string>> traced_calls(const std::string& calls, const std::string& cwd,
                                                     const std::vector<std::string>& args) {
  char trace[] = "/tmp/quillmora-trace-XXXXXX";
  const int fd = ::mkstemp(trace);
  if (fd < 0) return std::nullopt;
  ::close(fd);
  const RunResult r = run_quillmora_under(under_strace({"-o", trace, "-e", "trace=" + calls}), cwd, args);
  std::optional<std::vector<std::string>> found;
  // A non-zero exit status leaves found empty, so the caller gets nullopt.
  if (r.status == 0) {
    found.emplace();
    std::ifstream in(trace);
    for (std::string line; std::getline(in, line);) {
      // "<pid> <call>(<arguments>) = <result>"; the lines of signals and of
      // the end of a process begin with other characters.
      const std::size_t start = line.find_first_not_of("0123456789 ");
      const std::size_t paren = line.find('(', start);
      if (start == std::string::npos || paren == std::string::npos) continue;
      const std::string name = line.substr(start, paren - start);
      // Only lowercase letters, digits and underscores form a call name, which drops lines whose
      // text before the parenthesis is not a plain name.
      if (!name.empty() && name.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789_") == std::string::npos) {
        found->push_back(name);
      }
    }
  }
  ::unlink(trace);
  return found;
}

std::optional<std::vector<std::string>> as_another_user(const std::string& dir) {
  // Without root, file permissions already apply, so the empty prefix runs the program as the
  // current user.
  if (::geteuid() != 0) return std::vector<std::string>{};
  if (!have_program("setpriv")) return std::nullopt;
  if (::chmod(dir.c_str(), 0755) != 0) return std::nullopt;
  // 65534 serves as both user and group id, and supplementary groups are cleared.
  return std::vector<std::string>{"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
}

bool eventually(const std::function<bool()>& test, double seconds) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (std::chrono::steady_clock::now() < deadline) {
    if (test()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // One last check after the deadline, so a condition that came true during the final sleep still
  // counts.
  return test();
}

WatchProcess::WatchProcess(const std::string& cwd, const std::vector<std::string>& args)
    : pid_(start_quillmora(cwd, args)) {}

WatchProcess::~WatchProcess() {
  // pid_ is -1 after interrupt, which has already reaped the process.
  if (pid_ > 0) {
    ::kill(pid_, SIGKILL);
    wait_quillmora(pid_);
  }
}

bool WatchProcess::running() const {
  int status = 0;
  // With WNOHANG, waitpid returns 0 while the child lives; once it has exited, this call reaps it
  // and later calls return -1, so the answer stays false.
  return ::waitpid(pid_, &status, WNOHANG) == 0;
}

int WatchProcess::interrupt() {
  ::kill(pid_, SIGINT);
  const int status = wait_quillmora(pid_);
  // Marks the process as reaped so the destructor skips it.
  pid_ = -1;
  return status;
}

}  // namespace quillmora::testing
