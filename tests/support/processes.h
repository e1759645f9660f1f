#pragma once

// Test support: the program run under a tracer that stops it at a chosen
// system call, as another user, or resident (--watch).

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace quillmora::testing {

// Whether strace can trace here.
bool can_trace();

// The words that run the program under strace, following its threads, with
// the environment `env` ("NAME=value") and strace's `options` ("-e",
// "inject=rename:delay_enter=1000", say). A program built with the leak
// checker runs without it: it cannot end under a tracer.
std::vector<std::string> under_strace(const std::vector<std::string>& options,
                                      const std::vector<std::string>& env = {});

// The words of a strace run that sends `signal` ("KILL", "INT") to the
// program at its `n`-th call of `call` (counted in each thread), with the
// environment `env` ("NAME=value") and further tampering `more`
// ("renameat2:error=EINVAL", say). An output that did not exist is moved
// into place with rename, one that did trades places with its new version
// with renameat2.
std::vector<std::string> strace_signal(const std::string& call, int n, const char* signal,
                                       const std::vector<std::string>& env = {},
                                       const std::vector<std::string>& more = {});

// How many times the program calls `call` before it does anything of its own
// (a sanitizer's runtime may unlink a file at start, say): what a count of
// the program's own calls starts from.
int calls_at_start(const std::string& call);

// The calls among `calls` ("write,rename", say) that the program makes, in
// their order, run to its end with `args` in `cwd`: the points at which a
// test can stop it. Nothing when the run fails.
std::optional<std::vector<std::string>> traced_calls(const std::string& calls, const std::string& cwd,
                                                     const std::vector<std::string>& args);

// The words that run the program as the user nobody (setpriv), so that file
// permissions apply: empty when the tests do not run as root (they apply
// then), nothing when it cannot be done here. `dir` is made readable by all.
std::optional<std::vector<std::string>> as_another_user(const std::string& dir);

// Whether `test` holds within `seconds`, asked every 20 ms.
bool eventually(const std::function<bool()>& test, double seconds);

// A watch started for a test, stopped at the end of the scope whatever the
// test found.
class WatchProcess {
 public:
  WatchProcess(const std::string& cwd, const std::vector<std::string>& args);
  ~WatchProcess();
  WatchProcess(const WatchProcess&) = delete;
  WatchProcess& operator=(const WatchProcess&) = delete;
  // Whether the watch is still running.
  bool running() const;
  // Interrupts the watch and returns its exit status.
  int interrupt();

 private:
  int pid_;
};

}  // namespace quillmora::testing
