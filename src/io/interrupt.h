#pragma once

#include <atomic>
#include <memory>
#include <type_traits>
#include <utility>

namespace quillmora::io {

namespace detail {
// Lock-free, so that the signal handler may set it; read by every thread.
extern std::atomic<bool> interrupt_flag;
static_assert(std::atomic<bool>::is_always_lock_free);
[[noreturn]] void throw_interrupted();
// For tests: called by sleep_seconds after it has checked the flag and before
// it waits, so that a test can raise a signal at that very moment. Null in
// the program.
extern void (*after_sleep_check)();
}  // namespace detail

// SIGINT and SIGTERM only set a flag; the build checks it between steps and
// inside every loop that can run long on a large input, and ends as a failed
// run; the watch loop's sleep returns early.
void install_interrupt_handlers();

inline bool interrupted() noexcept { return detail::interrupt_flag.load(std::memory_order_relaxed); }

// Throws quillmora::Failure("interrupted") once an interrupt has arrived.
// Cheap enough for inner loops: one load when there is none.
inline void throw_if_interrupted() {
  if (interrupted()) detail::throw_interrupted();
}

// Moves `object` to memory that is never freed. For the ways out of an
// interrupted run: the process ends right after, the system takes its
// memory back at once, and freeing a large build piece by piece would only
// delay the end.
void keep_until_exit(std::shared_ptr<void> object);
template <class T>
void keep_until_exit(T&& object) {
  keep_until_exit(std::shared_ptr<void>(std::make_shared<std::decay_t<T>>(std::forward<T>(object))));
}

// Sleeps whole seconds. Returns false when an interrupt cut the sleep short:
// one that arrives at any moment of the call ends it at once.
bool sleep_seconds(unsigned seconds);

}  // namespace quillmora::io
