/*
 * Holds the thread-start counter that start_thread checks, and turns a refused thread start into a
 * Failure that carries the system's reason.
 */
#include "concurrency/thread.h"

#include <string>

namespace quillmora::detail {

// Starts at -1, so start_thread never fails on purpose until a test stores a count.
std::atomic<int> thread_starts_left{-1};

void fail_thread_start(const std::system_error& cause) {
  throw Failure(std::string("cannot start a thread: ") + cause.code().message());
}

}  // namespace quillmora::detail
