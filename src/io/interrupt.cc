#include "io/interrupt.h"

#include <poll.h>
#include <pthread.h>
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

void (*after_sleep_check)() = nullptr;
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
  // SIGINT and SIGTERM stay blocked from the check of the flag until the
  // wait begins, and ppoll unblocks them in the same step as it starts to
  // wait: one that arrives after the check is held until then and ends the
  // wait at once, however late it came. The caller's mask is back before
  // this returns, so that the threads of the next build see interrupts.
  sigset_t interrupts;
  sigemptyset(&interrupts);
  sigaddset(&interrupts, SIGINT);
  sigaddset(&interrupts, SIGTERM);
  sigset_t old_mask;
  pthread_sigmask(SIG_BLOCK, &interrupts, &old_mask);
  sigset_t waiting_mask = old_mask;
  sigdelset(&waiting_mask, SIGINT);
  sigdelset(&waiting_mask, SIGTERM);

  // Another signal can end a wait early too: each wait is for what is left
  // until the end of the period.
  timespec end{};
  clock_gettime(CLOCK_MONOTONIC, &end);
  end.tv_sec += static_cast<time_t>(seconds);
  bool slept = false;
  while (!interrupted()) {
    if (detail::after_sleep_check != nullptr) detail::after_sleep_check();
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    timespec left{end.tv_sec - now.tv_sec, end.tv_nsec - now.tv_nsec};
    if (left.tv_nsec < 0) {
      left.tv_nsec += 1000000000;
      --left.tv_sec;
    }
    if (left.tv_sec < 0) {
      slept = true;
      break;
    }
    if (ppoll(nullptr, 0, &left, &waiting_mask) == 0) {
      slept = true;
      break;
    }
    if (errno != EINTR) break;
  }
  pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
  return slept && !interrupted();
}

}  // namespace quillmora::io
