#include "io/interrupt.h"

#include <signal.h>
#include <time.h>

#include <cerrno>

#include "error.h"

namespace quillmora::io {

namespace {
volatile sig_atomic_t g_interrupted = 0;

extern "C" void on_interrupt(int) { g_interrupted = 1; }
}  // namespace

void install_interrupt_handlers() {
  struct sigaction sa {};
  sa.sa_handler = on_interrupt;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = 0;  // no SA_RESTART: a sleep returns at once with EINTR
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
}

bool interrupted() noexcept { return g_interrupted != 0; }

void throw_if_interrupted() {
  if (interrupted()) throw Failure("interrupted");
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
