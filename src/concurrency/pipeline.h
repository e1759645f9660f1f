#pragma once

#include <cstddef>
#include <functional>

namespace quillmora {

// The four steps of an ordered pipeline. Each gets the item's number and the
// number of the worker that runs it (0 .. threads - 1), so that a step can
// keep state per worker without locks.
struct PipelineSteps {
  // Any worker, several items at once, items started in order.
  std::function<void(std::size_t item, unsigned worker)> first;
  // One item at a time, in item order, after `first` of that item.
  std::function<void(std::size_t item, unsigned worker)> serial;
  // Any worker, several items at once, after `serial` of that item.
  std::function<void(std::size_t item, unsigned worker)> last;
  // One item at a time, in item order, after `last` of that item.
  std::function<void(std::size_t item, unsigned worker)> collect;
};

// Runs the items 0 .. count - 1 through the steps on `threads` workers (the
// calling thread is one of them). At most `window` items are in flight at
// once: item i starts only after item i - window has been collected, so the
// caller can keep per-item state in `window` slots (slot i % window).
//
// When a step throws for an item, that item skips its later steps and no
// item after it starts; items before it run to the end. Once every worker
// has stopped, the exception of the first failed item in item order is
// rethrown. Items after it may have run some steps but were not collected.
void run_pipeline(std::size_t count, unsigned threads, std::size_t window, const PipelineSteps& steps);

// Calls fn(0) .. fn(count - 1) on up to `threads` workers (the calling thread
// is one of them; a few calls run on it alone), each worker a contiguous
// block of the numbers in order.
// When a call throws, the workers take no further number, and once all have
// stopped the exception of the first block that failed is rethrown.
void parallel_for(std::size_t count, unsigned threads, const std::function<void(std::size_t)>& fn);

// The number of build threads: QUILLMORA_THREADS when it holds a number from
// 1 up, else the number of processors.
unsigned build_threads();

}  // namespace quillmora
