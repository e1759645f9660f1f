// Inputs that grow in one direction: one rule with ever more declarations.
// The time per declaration must stay flat (the reported complexity is
// linear).

#include <benchmark/benchmark.h>

#include <string>

#include "model/class_registry.h"
#include "model/rule.h"

namespace quillmora {
namespace {

void BM_RuleWithManyDeclarations(benchmark::State& state) {
  const auto n = static_cast<int>(state.range(0));
  std::string raw = "0{";
  for (int i = 0; i < n; ++i) raw += "p" + std::to_string(i) + ":v" + std::to_string(i) + ";";
  raw += "}";
  for (auto _ : state) {
    ClassRegistry registry;
    const RulePtr rule = make_rule(raw, nullptr, {}, nullptr);
    benchmark::DoNotOptimize(registry.generate_classes_ids(rule).size());
  }
  state.SetComplexityN(n);
}
BENCHMARK(BM_RuleWithManyDeclarations)
    ->RangeMultiplier(4)
    ->Range(1 << 12, 1 << 18)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oN);

}  // namespace
}  // namespace quillmora
