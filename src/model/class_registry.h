#pragma once

#include <cstdint>
#include <span>
#include <string>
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
  // shared rule is mostly filed only once (its ids are kept with the run's
  // data). The result is valid until the next call.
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
  // The ids of the shared rules filed in this run, by rule number, in a
  // small direct-mapped table: a rule whose slot another one took is filed
  // again (which gives the same ids), so that the run's data stays small
  // however many rules a run makes.
  struct Filed {
    std::uint64_t number = 0;  // 0: empty
    std::vector<ClassId> ids;
  };
  static constexpr std::size_t kFiledSlots = 8192;  // a power of two
  std::vector<Filed> filed_;
  std::vector<ClassId> unshared_;  // the ids of the latest rule that is not shared
};

}  // namespace quillmora
