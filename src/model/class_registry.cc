/*
 * Files each rule's declarations in the cache record's styles tree under query kind, breakpoint
 * and pseudoclass, handing out ids from last_id, and records each template's id list. Shared
 * rules' ids are kept per run in a direct-mapped table that start_run and end_run empty.
 */
#include "model/class_registry.h"

#include <algorithm>
#include <unordered_set>
#include <utility>

#include "io/interrupt.h"

namespace quillmora {

namespace {

void file(CacheRecord& cache, const Rule& rule, std::vector<ClassId>& ids) {
  ids.clear();
  if (!rule.has_classes()) return;
  auto& group = cache.styles[rule.query][rule.breakpoint][rule.pseudoclass];
  ids.reserve(rule.css.size());
  // Each id once: looked up in `ids` while they are few, in a hash set when a
  // rule has many declarations (a search per declaration would take time
  // that grows with the square of their number).
  constexpr std::size_t kLinear = 32;
  std::unordered_set<ClassId> seen;
  std::string declaration;
  for (const auto& [property, value] : rule.css) {
    io::throw_if_interrupted();
    declaration.assign(property);
    declaration += ':';
    declaration += value;
    ClassId id;
    if (const auto it = group.find(declaration); it != group.end()) {
      id = it->second;
    } else {
      // A declaration new to its group gets the next id, so ids run from 1 upwards in order of
      // discovery.
      id = ++cache.last_id;
      group.emplace(declaration, id);
    }
    if (ids.size() < kLinear) {
      if (std::find(ids.begin(), ids.end(), id) == ids.end()) ids.push_back(id);
      continue;
    }
    // At the 32nd distinct id the hash set is filled once from ids, then takes over the check.
    if (seen.empty()) seen.insert(ids.begin(), ids.end());
    if (seen.insert(id).second) ids.push_back(id);
  }
}

}  // namespace

std::span<const ClassId> ClassRegistry::generate_classes_ids(const RulePtr& rule) {
  if (!rule->shared) {
    file(cache, *rule, unshared_);
    return unshared_;
  }
  if (filed_.empty()) filed_.resize(kFiledSlots);
  // The slot is the number modulo 8192: rule 8193 shares slot 1 with rule 1, and whichever was
  // filed last is kept.
  Filed& filed = filed_[rule->number & (kFiledSlots - 1)];
  if (filed.number != rule->number) {
    file(cache, *rule, filed.ids);
    filed.number = rule->number;
  }
  return filed.ids;
}

void ClassRegistry::start_run() { end_run(); }

void ClassRegistry::end_run() {
  for (Filed& filed : filed_) filed.number = 0;
}

void ClassRegistry::record_template(const std::string& path, IdList ids) {
  auto it = cache.templates.find(path);
  if (it != cache.templates.end()) {
    // The old list's counts drop before the new one's rise.
    cache.count_uses(it->second, -1);
    cache.count_uses(ids, +1);
    it.value() = std::move(ids);
  } else if (!ids.empty()) {
    cache.count_uses(ids, +1);
    cache.templates.insert({path, std::move(ids)});
  }
}

}  // namespace quillmora
