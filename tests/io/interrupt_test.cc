#include "io/interrupt.h"

#include <gtest/gtest.h>

#include <pthread.h>
#include <signal.h>

#include <chrono>
#include <cstddef>

namespace quillmora::io {
namespace {

using std::chrono::steady_clock;

// Installs the program's signal handlers for one test and puts back what the
// test process had, the interrupt flag included: the other tests run builds
// in this process, which end at once while the flag is set, and start the
// program, which inherits an ignored signal.
class Interrupts : public ::testing::Test {
 protected:
  static constexpr int kSignals[] = {SIGINT, SIGTERM, SIGXFSZ};

  void SetUp() override {
    for (std::size_t i = 0; i < std::size(kSignals); ++i) ::sigaction(kSignals[i], nullptr, &saved_[i]);
    install_interrupt_handlers();
  }

  void TearDown() override {
    detail::after_sleep_check = nullptr;
    for (std::size_t i = 0; i < std::size(kSignals); ++i) ::sigaction(kSignals[i], &saved_[i], nullptr);
    detail::interrupt_flag.store(false);
  }

 private:
  struct sigaction saved_[std::size(kSignals)] {};
};

// The signal that raise_in_window raises (none when 0).
int signal_in_window = 0;
void raise_in_window() {
  if (signal_in_window != 0) ::raise(signal_in_window);
}

bool interrupts_blocked() {
  sigset_t mask;
  ::pthread_sigmask(SIG_BLOCK, nullptr, &mask);
  return sigismember(&mask, SIGINT) == 1 || sigismember(&mask, SIGTERM) == 1;
}

TEST_F(Interrupts, ASignalRightAfterTheCheckEndsTheSleepAtOnce) {
  const struct {
    int signal;  // raised after the check of the flag, before the wait
    unsigned seconds;
    bool slept;  // what sleep_seconds returns
  } cases[] = {
      {SIGINT, 5, false},
      {SIGTERM, 5, false},
      {0, 1, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.signal);
    detail::interrupt_flag.store(false);
    signal_in_window = c.signal;
    detail::after_sleep_check = raise_in_window;
    const auto start = steady_clock::now();
    EXPECT_EQ(sleep_seconds(c.seconds), c.slept);
    const auto took = steady_clock::now() - start;
    if (c.slept) {
      EXPECT_GE(took, std::chrono::seconds(c.seconds));
    } else {
      // Seen when the signal arrived, not when the period ended.
      EXPECT_LT(took, std::chrono::seconds(2));
      EXPECT_TRUE(interrupted());
    }
    // A build after the sleep starts its threads with the signals it must see.
    EXPECT_FALSE(interrupts_blocked());
  }
}

}  // namespace
}  // namespace quillmora::io
