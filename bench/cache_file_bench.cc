// The save step and the cache file on a cache the size of a large project:
// N templates of 60 class ids each over 3000 classes. These are what a build
// that compiles a single template pays beyond discovery: reading the cache
// file, pruning and ordering it, and writing the stylesheet and the file.

#include <benchmark/benchmark.h>

#include <random>
#include <string>

#include "model/cache_file.h"
#include "model/stylesheet.h"

namespace quillmora {
namespace {

constexpr int kClasses = 3000;

CacheRecord make_cache(int templates) {
  static const char* const kBreakpoints[] = {"0", "641", "1025", "641-1024", "0-640", "1440"};
  static const char* const kSuffixes[] = {"", ":hover", ">a", ":first-child", "::before"};
  std::mt19937 rng(7);
  CacheRecord r = CacheRecord::fresh();
  for (int id = 1; id <= kClasses; ++id) {
    const char* query = id % 7 == 0 ? "container" : "media";
    r.styles[query][kBreakpoints[rng() % 6]][kSuffixes[rng() % 5]]["prop-" + std::to_string(id % 40) + ":" +
                                                                     std::to_string(id) + "px"] = id;
  }
  r.last_id = kClasses;
  for (int t = 0; t < templates; ++t) {
    std::vector<ClassId> ids;
    for (int i = 0; i < 60; ++i) ids.push_back(1 + rng() % kClasses);
    r.templates["section-" + std::to_string(t / 100) + "/page-" + std::to_string(t) + ".html"] = IdList(ids);
  }
  return r;
}

void BM_WriteCacheFile(benchmark::State& state) {
  const CacheRecord r = make_cache(static_cast<int>(state.range(0)));
  std::size_t bytes = 0;
  for (auto _ : state) {
    const std::string text = cache_to_json(r);
    bytes = text.size();
    benchmark::DoNotOptimize(text.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes * state.iterations()));
}
BENCHMARK(BM_WriteCacheFile)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

void read_cache_file(benchmark::State& state, const std::string& text) {
  for (auto _ : state) {
    std::string cause;
    auto r = parse_cache_json(text, cause);
    if (!r) state.SkipWithError(cause.c_str());
    benchmark::DoNotOptimize(r);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(text.size() * state.iterations()));
}

void BM_ReadCacheFile(benchmark::State& state) {
  read_cache_file(state, cache_to_json(make_cache(static_cast<int>(state.range(0)))));
}
BENCHMARK(BM_ReadCacheFile)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

// A project with a non-ASCII template name: its escapes are decoded on the
// fast path too.
void BM_ReadCacheFileWithEscapes(benchmark::State& state) {
  CacheRecord record = make_cache(static_cast<int>(state.range(0)));
  record.templates["caf\xc3\xa9.html"] = {1};
  read_cache_file(state, cache_to_json(record));
}
BENCHMARK(BM_ReadCacheFileWithEscapes)->Arg(10000)->Unit(benchmark::kMillisecond);

void BM_PruneOrderAndWriteStylesheet(benchmark::State& state) {
  const CacheRecord r = make_cache(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    state.PauseTiming();
    auto styles = r.styles;
    state.ResumeTiming();
    IdSet live(r.last_id);
    for (const auto& entry : r.templates) {
      entry.second.for_each([&live](ClassId id) { live.insert(id); });
    }
    prune_and_order_styles(styles, live);
    benchmark::DoNotOptimize(stylesheet_text(styles));
  }
}
BENCHMARK(BM_PruneOrderAndWriteStylesheet)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace quillmora
