#include "io/interrupt.h"

#include <signal.h>
#include <time.h>

#include <cerrno>
#include <mutex>
#include <vector>

#include "error.h"

namespace quillmora::io {

namespace detail {
std::atomic<bool> interrupt_flag{false};

void throw_interrupted() { throw Failure("interrupted"); }
}  // namespace detail

namespace {
extern "C" void on_interrupt(int) { detail::interrupt_flag.store(true, std::memory_order_relaxed); }
}  // namespace

void install_interrupt_handlers() {
  struct sigaction sa {};
  sa.sa_handler = on_interrupt;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = 0;  // no SA_RESTART: a sleep returns at once with EINTR
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
}

void keep_until_exit(std::shared_ptr<void> object) {
  // Reachable from here to the end, so that leak checkers do not count it.
  static std::mutex mutex;
  static auto* const kept = new std::vector<std::shared_ptr<void>>();
  std::lock_guard<std::mutex> lock(mutex);
  kept->push_back(std::move(object));
}

bool sleep_seconds(unsigned seconds) {
  timespec left{static_cast<time_t>(seconds), 0};
  while (!interrupted()) {
    if (nanosleep(&left, &left) == 0) return !interrupted();
    if (errno != EINTR) return false;
  }
  return false;
}

}  // namespace quillmora::io
