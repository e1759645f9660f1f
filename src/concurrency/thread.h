#pragma once

#include <atomic>
#include <system_error>
#include <thread>
#include <utility>

#include "error.h"

namespace quillmora {

namespace detail {
// For tests: how many more threads start_thread may start before it fails as
// the system would when it refuses one; negative for no limit.
extern std::atomic<int> thread_starts_left;
[[noreturn]] void fail_thread_start(const std::system_error& cause);
}  // namespace detail

// Starts a thread running `fn(args...)`. When the system refuses one (too
// many threads, too little memory), throws Failure("cannot start a thread:
// <cause>") instead of the bare system error.
template <class F, class... Args>
std::jthread start_thread(F&& fn, Args&&... args) {
  try {
    if (detail::thread_starts_left.load(std::memory_order_relaxed) >= 0 &&
        detail::thread_starts_left.fetch_sub(1, std::memory_order_relaxed) <= 0) {
      throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
    }
    return std::jthread(std::forward<F>(fn), std::forward<Args>(args)...);
  } catch (const std::system_error& e) {
    detail::fail_thread_start(e);
  }
}

}  // namespace quillmora
