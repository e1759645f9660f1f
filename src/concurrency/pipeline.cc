#include "concurrency/pipeline.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <exception>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "concurrency/thread.h"

namespace quillmora {

namespace {

enum class Step { kFirst, kSerial, kLast, kCollect, kNone };

enum class State { kStarted, kFirstDone, kSerialDone, kLastDone, kFailed };

// Hands out the steps to the workers. Everything here is guarded by one
// mutex; the steps themselves run outside it.
class Scheduler {
 public:
  Scheduler(std::size_t count, std::size_t window)
      : count_(count), window_(window), limit_(count), state_(window), error_(window) {}

  // Reports the step a worker finished (Step::kNone for none yet) and waits
  // for its next one; Step::kNone when the run is over. One lock for both.
  Step next(Step finished, std::size_t finished_item, std::exception_ptr error, std::size_t& item) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (finished != Step::kNone) record(finished, finished_item, error);
    for (;;) {
      if (!aborted_) {
        const Step step = pick(item);
        if (step != Step::kNone) {
          ++running_;
          // Another worker is woken only when there is more to do than this.
          if (waiting_ > 0 && has_work()) wake_.notify_one();
          return step;
        }
      }
      if (aborted_ ? running_ == 0 : next_collect_ == count_) {
        wake_.notify_all();  // the others may be waiting for this
        return Step::kNone;
      }
      ++waiting_;
      wake_.wait(lock);
      --waiting_;
    }
  }

  std::exception_ptr first_error() const { return first_error_; }

  // Ends the run early with `error` (a worker that could not start): the
  // workers finish the step they are in and take no other.
  void abort(std::exception_ptr error) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!aborted_) first_error_ = error;
    aborted_ = true;
    wake_.notify_all();
  }

 private:
  void record(Step step, std::size_t item, std::exception_ptr error) {
    --running_;
    State& state = state_[item % window_];
    if (error) {
      state = State::kFailed;
      error_[item % window_] = error;
      limit_ = std::min(limit_, item + 1);  // nothing after it starts
    } else if (step == Step::kFirst) {
      state = State::kFirstDone;
    } else if (step == Step::kSerial) {
      state = State::kSerialDone;
      ready_for_last_.push_back(item);
    } else if (step == Step::kLast) {
      state = State::kLastDone;
    }
    if (step == Step::kSerial) serial_busy_ = false;
    if (step == Step::kCollect) {
      collect_busy_ = false;
      if (error) {
        fail_at_collect();
      } else {
        ++next_collect_;
      }
    }
  }

  // Whether pick() would find a step, without taking it.
  bool has_work() const {
    if (!ready_for_last_.empty() || may_start()) return true;
    if (!serial_busy_ && next_serial_ < started_ && state_[next_serial_ % window_] != State::kStarted) return true;
    return !collect_busy_ && next_collect_ < started_ && state_[next_collect_ % window_] != State::kStarted;
  }

  bool may_start() const { return started_ < limit_ && started_ < next_collect_ + window_; }

  Step pick(std::size_t& item) {
    // The serial steps first: they are the ones the others wait for.
    if (!collect_busy_ && next_collect_ < started_) {
      const State state = state_[next_collect_ % window_];
      if (state == State::kFailed) {
        fail_at_collect();
        return Step::kNone;
      }
      if (state == State::kLastDone) {
        collect_busy_ = true;
        item = next_collect_;
        return Step::kCollect;
      }
    }
    while (!serial_busy_ && next_serial_ < started_) {
      const State state = state_[next_serial_ % window_];
      if (state == State::kFailed) {
        ++next_serial_;  // collect reports it
        continue;
      }
      if (state != State::kFirstDone) break;
      serial_busy_ = true;
      item = next_serial_++;
      return Step::kSerial;
    }
    if (!ready_for_last_.empty()) {
      item = ready_for_last_.front();
      ready_for_last_.pop_front();
      return Step::kLast;
    }
    if (may_start()) {
      item = started_++;
      state_[item % window_] = State::kStarted;
      error_[item % window_] = nullptr;
      return Step::kFirst;
    }
    return Step::kNone;
  }

  // The item to collect next failed: it is the first failure in item order.
  void fail_at_collect() {
    first_error_ = error_[next_collect_ % window_];
    aborted_ = true;
  }

  const std::size_t count_;
  const std::size_t window_;
  std::size_t limit_;  // no item from here on starts
  std::mutex mutex_;
  std::condition_variable wake_;
  std::vector<State> state_;
  std::vector<std::exception_ptr> error_;
  std::deque<std::size_t> ready_for_last_;
  std::size_t started_ = 0;
  std::size_t next_serial_ = 0;
  std::size_t next_collect_ = 0;
  std::size_t running_ = 0;
  std::size_t waiting_ = 0;
  bool serial_busy_ = false;
  bool collect_busy_ = false;
  bool aborted_ = false;
  std::exception_ptr first_error_;
};

void work(Scheduler& scheduler, const PipelineSteps& steps, unsigned worker) {
  std::size_t item = 0;
  Step done = Step::kNone;
  std::size_t done_item = 0;
  std::exception_ptr error;
  for (;;) {
    const Step step = scheduler.next(done, done_item, error, item);
    if (step == Step::kNone) return;
    error = nullptr;
    try {
      switch (step) {
        case Step::kFirst:
          steps.first(item, worker);
          break;
        case Step::kSerial:
          steps.serial(item, worker);
          break;
        case Step::kLast:
          steps.last(item, worker);
          break;
        case Step::kCollect:
          steps.collect(item, worker);
          break;
        case Step::kNone:
          break;
      }
    } catch (...) {
      error = std::current_exception();
    }
    done = step;
    done_item = item;
  }
}

}  // namespace

void run_pipeline(std::size_t count, unsigned threads, std::size_t window, const PipelineSteps& steps) {
  if (count == 0) return;
  threads = std::max(1u, threads);
  window = std::max<std::size_t>(1, window);
  Scheduler scheduler(count, window);
  {
    std::vector<std::jthread> helpers;
    const unsigned extra = static_cast<unsigned>(std::min<std::size_t>(threads, count)) - 1;
    helpers.reserve(extra);
    try {
      for (unsigned w = 1; w <= extra; ++w) {
        helpers.push_back(start_thread([&scheduler, &steps, w] { work(scheduler, steps, w); }));
      }
    } catch (...) {
      scheduler.abort(std::current_exception());
    }
    work(scheduler, steps, 0);
  }
  if (const std::exception_ptr error = scheduler.first_error()) std::rethrow_exception(error);
}

void parallel_for(std::size_t count, unsigned threads, const std::function<void(std::size_t)>& fn) {
  if (count == 0) return;
  // A thread is worth starting for a few hundred calls, not for a handful.
  constexpr std::size_t kPerWorker = 256;
  const std::size_t workers = std::clamp<std::size_t>(threads, 1, (count + kPerWorker - 1) / kPerWorker);
  std::atomic<bool> stop{false};
  std::vector<std::exception_ptr> errors(workers);
  const auto block = [&](std::size_t w) {
    const std::size_t begin = count * w / workers;
    const std::size_t end = count * (w + 1) / workers;
    for (std::size_t i = begin; i < end && !stop.load(std::memory_order_relaxed); ++i) {
      try {
        fn(i);
      } catch (...) {
        errors[w] = std::current_exception();
        stop = true;
      }
    }
  };
  {
    std::vector<std::jthread> helpers;
    helpers.reserve(workers - 1);
    try {
      for (std::size_t w = 1; w < workers; ++w) helpers.push_back(start_thread(block, w));
    } catch (...) {
      errors[0] = std::current_exception();
      stop = true;
    }
    if (!stop) block(0);
  }
  for (const std::exception_ptr& error : errors) {
    if (error) std::rethrow_exception(error);
  }
}

unsigned build_threads() {
  if (const char* value = std::getenv("QUILLMORA_THREADS"); value != nullptr && *value != '\0') {
    char* end = nullptr;
    const unsigned long n = std::strtoul(value, &end, 10);
    if (*end == '\0' && n >= 1 && n <= 1024) return static_cast<unsigned>(n);
  }
  const unsigned cores = std::thread::hardware_concurrency();
  return cores == 0 ? 1 : cores;
}

}  // namespace quillmora
