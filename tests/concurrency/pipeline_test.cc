/*
 * Tests run_pipeline and parallel_for by watching what their callbacks do. traced builds
 * PipelineSteps whose four callbacks all record into one Trace. A per-item stage counter catches
 * any step that runs before the previous step for the same item. Atomic entry counters catch two
 * serial or two collect calls running at once. The gap between items started and items collected
 * measures how many items are in flight. RefusedThreads sets detail::thread_starts_left, so a test
 * can check what happens when a worker thread cannot start.
 */
#include "concurrency/pipeline.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "concurrency/thread.h"
#include "error.h"

namespace quillmora {
namespace {

// What the steps saw, recorded under one lock.
struct Trace {
  // Guards every non-atomic field. The in_serial and in_collect counters are touched outside it,
  // so that a call can notice another one already inside.
  std::mutex mutex;
  std::vector<std::size_t> serial_order;
  std::vector<std::size_t> collect_order;
  std::vector<int> stage;  // per item: how many steps it has done
  std::size_t started = 0;
  std::size_t collected = 0;
  // Highest value of started minus collected, sampled each time an item starts. For example, 5
  // started and 2 collected gives 3.
  std::size_t most_in_flight = 0;
  // fetch_add returns the previous count, so any nonzero result means another serial call was
  // still inside.
  std::atomic<int> in_serial{0};
  std::atomic<int> in_collect{0};
  bool out_of_order = false;
  bool overlapped = false;
};

// The returned callbacks capture trace by reference, so trace must outlive run_pipeline. Item
// indices must be below count, because stage has exactly count entries.
PipelineSteps traced(Trace& trace, std::size_t count) {
  trace.stage.assign(count, 0);
  const auto step = [&trace](std::size_t i, int expected) {
    std::lock_guard<std::mutex> lock(trace.mutex);
    // For example, serial on item 7 expects stage 1. If item 7's first step has not finished, the
    // stage is still 0 and the flag is set. The stage is then set to expected + 1 either way, so
    // later checks carry on.
    if (trace.stage[i] != expected) trace.out_of_order = true;
    trace.stage[i] = expected + 1;
  };
  // Sleeps vary per item so that workers finish out of order. Item 6 sleeps 222 % 200 = 22
  // microseconds.
  const auto pause = [](std::size_t i) { std::this_thread::sleep_for(std::chrono::microseconds((i * 37) % 200)); };
  return {
      .first =
          [&trace, step, pause](std::size_t i, unsigned) {
            {
              std::lock_guard<std::mutex> lock(trace.mutex);
              ++trace.started;
              // Sampled before the pause, so the item just admitted already counts as in flight.
              trace.most_in_flight = std::max(trace.most_in_flight, trace.started - trace.collected);
            }
            pause(i);
            step(i, 0);
          },
      .serial =
          [&trace, step](std::size_t i, unsigned) {
            if (trace.in_serial.fetch_add(1) != 0) trace.overlapped = true;
            step(i, 1);
            {
              std::lock_guard<std::mutex> lock(trace.mutex);
              trace.serial_order.push_back(i);
            }
            trace.in_serial.fetch_sub(1);
          },
      .last = [step, pause](std::size_t i, unsigned) {
        // Offset by one from first's pause, so an item's two sleeps differ and the finishing order
        // shuffles again.
        pause(i + 1);
        step(i, 2);
      },
      .collect =
          [&trace, step](std::size_t i, unsigned) {
            if (trace.in_collect.fetch_add(1) != 0) trace.overlapped = true;
            step(i, 3);
            {
              std::lock_guard<std::mutex> lock(trace.mutex);
              trace.collect_order.push_back(i);
              ++trace.collected;
            }
            trace.in_collect.fetch_sub(1);
          },
  };
}

// Every pairing of 1, 2 or 8 threads with a window of 1, 5 or 32 must keep serial and collect in
// index order, with no overlap and at most window items in flight.
TEST(Pipeline, RunsSerialStepsInOrderAndBoundsTheItemsInFlight) {
  constexpr std::size_t kCount = 300;
  std::vector<std::size_t> in_order(kCount);
  for (std::size_t i = 0; i < kCount; ++i) in_order[i] = i;
  for (const unsigned threads : {1u, 2u, 8u}) {
    for (const std::size_t window : {std::size_t{1}, std::size_t{5}, std::size_t{32}}) {
      SCOPED_TRACE(std::to_string(threads) + " threads, window " + std::to_string(window));
      Trace trace;
      run_pipeline(kCount, threads, window, traced(trace, kCount));
      EXPECT_EQ(trace.serial_order, in_order);
      EXPECT_EQ(trace.collect_order, in_order);
      EXPECT_FALSE(trace.out_of_order);
      EXPECT_FALSE(trace.overlapped);
      EXPECT_LE(trace.most_in_flight, window);
    }
  }
}

TEST(Pipeline, ReportsTheFirstFailingItemInOrder) {
  constexpr std::size_t kCount = 200;
  for (const unsigned threads : {1u, 4u}) {
    SCOPED_TRACE(std::to_string(threads) + " threads");
    Trace trace;
    PipelineSteps steps = traced(trace, kCount);
    // Item 40 fails late in its last step; item 41 fails at once in its
    // first, usually before 40 does.
    const auto first = steps.first;
    const auto last = steps.last;
    steps.first = [first](std::size_t i, unsigned w) {
      if (i == 41) throw std::runtime_error("41");
      first(i, w);
    };
    steps.last = [last](std::size_t i, unsigned w) {
      if (i == 40) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        throw std::runtime_error("40");
      }
      last(i, w);
    };
    try {
      run_pipeline(kCount, threads, 16, steps);
      FAIL() << "no failure";
    } catch (const std::runtime_error& e) {
      // Item 41 throws first in time, but item 40 comes first in item order, so its error is the
      // one reported.
      EXPECT_EQ(std::string(e.what()), "40");
    }
    // Everything before the failure was collected, nothing after it.
    ASSERT_EQ(trace.collect_order.size(), 40u);
    EXPECT_EQ(trace.collect_order.back(), 39u);
    // Item 41 throws before reaching the traced first, so it never adds to started. The bound
    // allows the window of 16 beyond items 0 to 41.
    EXPECT_LE(trace.started, 42u + 16u);
  }
}

TEST(ParallelFor, VisitsEveryNumberOnceAndPassesOnAFailure) {
  for (const unsigned threads : {1u, 3u, 8u}) {
    // A vector of atomics, because several threads increment it. Each index must end at exactly 1.
    std::vector<std::atomic<int>> visits(1000);
    parallel_for(visits.size(), threads, [&](std::size_t i) { ++visits[i]; });
    for (std::size_t i = 0; i < visits.size(); ++i) ASSERT_EQ(visits[i], 1) << i << " with " << threads;
    EXPECT_THROW(parallel_for(100, threads,
                              [](std::size_t i) {
                                if (i == 60) throw std::runtime_error("60");
                              }),
                 std::runtime_error);
  }
  // With a count of 0 the callback must never run; FAIL inside it would mark the test failed.
  parallel_for(0, 4, [](std::size_t) { FAIL(); });
}

// The system refuses a thread after `starts` more, for one test.
class RefusedThreads {
 public:
  explicit RefusedThreads(int starts) { detail::thread_starts_left = starts; }
  // Restores -1 when the scope ends, so the limit applies only to the block holding this object.
  ~RefusedThreads() { detail::thread_starts_left = -1; }
};

// With 0, 1 or 2 threads allowed to start, both run_pipeline and parallel_for must throw Failure
// with exactly the refusal message, instead of finishing on fewer threads.
TEST(Threads, AThreadThatCannotStartEndsTheWorkWithOneFailure) {
  const std::string refused = "cannot start a thread: Resource temporarily unavailable";
  for (const int starts : {0, 1, 2}) {
    SCOPED_TRACE(std::to_string(starts) + " threads start");
    {
      const RefusedThreads limit(starts);
      std::atomic<int> done{0};
      const PipelineSteps steps{
          .first = [&](std::size_t, unsigned) { ++done; },
          .serial = [](std::size_t, unsigned) {},
          .last = [](std::size_t, unsigned) {},
          .collect = [](std::size_t, unsigned) {},
      };
      try {
        run_pipeline(1000, 4, 64, steps);
        ADD_FAILURE() << "the pipeline ran without its threads";
      } catch (const Failure& e) {
        EXPECT_EQ(e.what(), refused);
      }
    }
    {
      const RefusedThreads limit(starts);
      std::atomic<int> calls{0};
      try {
        parallel_for(10000, 4, [&](std::size_t) { ++calls; });
        ADD_FAILURE() << "parallel_for ran without its threads";
      } catch (const Failure& e) {
        EXPECT_EQ(e.what(), refused);
      }
    }
  }
}

}  // namespace
}  // namespace quillmora
