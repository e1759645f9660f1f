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
      id = ++cache.last_id;
      group.emplace(declaration, id);
    }
    if (ids.size() < kLinear) {
      if (std::find(ids.begin(), ids.end(), id) == ids.end()) ids.push_back(id);
      continue;
    }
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
  Filed* filed;
  if (rule->number >= first_number_) {
    const std::uint64_t slot = rule->number - first_number_;
    if (slot >= filed_.size()) filed_.resize(std::max<std::size_t>(slot + 1, filed_.size() * 2));
    filed = &filed_[slot];
  } else {
    filed = &filed_before_[rule->number];
  }
  if (!filed->filed) {
    file(cache, *rule, unshared_);
    filed->begin = static_cast<std::uint32_t>(filed_ids_.size());
    filed_ids_.insert(filed_ids_.end(), unshared_.begin(), unshared_.end());
    filed->end = static_cast<std::uint32_t>(filed_ids_.size());
    filed->filed = true;
  }
  return std::span<const ClassId>(filed_ids_).subspan(filed->begin, filed->end - filed->begin);
}

void ClassRegistry::start_run() {
  end_run();
  first_number_ = next_rule_number();
}

void ClassRegistry::end_run() {
  filed_.clear();
  filed_before_.clear();
  filed_ids_.clear();
}

void ClassRegistry::record_template(const std::string& path, IdList ids) {
  auto it = cache.templates.find(path);
  if (it != cache.templates.end()) {
    cache.count_uses(it->second, -1);
    cache.count_uses(ids, +1);
    it.value() = std::move(ids);
  } else if (!ids.empty()) {
    cache.count_uses(ids, +1);
    cache.templates.insert({path, std::move(ids)});
  }
}

}  // namespace quillmora
