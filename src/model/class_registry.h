#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "model/cache_file.h"
#include "model/rule.h"

namespace quillmora {

// Hands out class ids. Owns the cache record: every class id with its query
// kind, breakpoint, suffix and declaration, and the ids of each template.
// Used by one thread at a time, in template order, so that ids follow
// discovery and rule order.
class ClassRegistry {
 public:
  // Files every declaration of the rule under its query kind, breakpoint and
  // suffix, handing out a new id for each new combination, and returns the
  // ids in the order of the rule's declarations, each once. During a run, a
  // shared rule is filed only once (its ids are kept with the run's data).
  // The result is valid until the next call.
  std::span<const ClassId> generate_classes_ids(const RulePtr& rule);

  // Records the distinct ids of a template's latest compilation, in place of
  // the ones before. A template without ids keeps an empty list, which the
  // save step drops (removing one entry would move every entry after it).
  void record_template(const std::string& path, IdList ids);

  // Filed rules are remembered for one run only: the save step drops unused
  // ids, and a failed run puts the cache back.
  void start_run();
  void end_run();

  CacheRecord cache = CacheRecord::fresh();

 private:
  // Where a shared rule's ids stand in filed_ids_.
  struct Filed {
    std::uint32_t begin = 0;
    std::uint32_t end = 0;
    bool filed = false;
  };
  // The run's data: the ids of each shared rule filed in this run, by its
  // number counted from first_number_ (rules made since the run began), or
  // by number in filed_before_ (older rules).
  std::uint64_t first_number_ = next_rule_number();
  std::vector<Filed> filed_;
  std::unordered_map<std::uint64_t, Filed> filed_before_;
  std::vector<ClassId> filed_ids_;
  std::vector<ClassId> unshared_;  // the ids of the latest rule that is not shared
};

}  // namespace quillmora
