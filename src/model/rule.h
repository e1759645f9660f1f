#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "model/cache_file.h"
#include "service/custom_attributes.h"
#include "service/types.h"

namespace quillmora {

// One inline style rule of a template ("641:hover{color:red}", "-1{margin:0}"),
// resolved: its declarations, query kind, canonical breakpoint and selector
// suffix. A pure function of the rule text, the configuration's custom
// attributes and, for a previous-rule reference, the rules before it. Never
// changed once made: a rule that is not a reference is shared by every
// template of a worker that holds the same text.
struct Rule {
  // The rule text lower-cased, except inside quoted strings and url(...)
  // arguments of the declarations, which stay as written.
  std::string raw;
  // Declarations that can stand alone in a ".zN{...}" rule of the stylesheet.
  DeclarationMap css;
  std::string query;
  std::string breakpoint;
  std::string pseudoclass;
  // Made through a memo, so shared between templates (never a reference).
  bool shared = false;
  // A shared rule's number: no other rule of the process has it (the class
  // registry keeps what it filed for a rule during a run by this number). 0
  // for a rule that is not shared.
  std::uint64_t number = 0;

  // Whether the rule gets classes: a suffix with an open parenthesis cannot
  // be written into the stylesheet without swallowing the rules after it.
  bool has_classes() const;
};

using RulePtr = std::shared_ptr<const Rule>;

// Rule segment text (not a previous-rule reference) to the rule it resolved
// to, shared by the workers of one run (a rule depends on the configuration).
// Safe to use from several threads. Bounded: when it holds more than about
// `capacity` rules, the ones not asked for since the last such moment go, so
// that a site's common rules stay while its one-off rules do not pile up.
class RuleMemo {
 public:
  explicit RuleMemo(std::size_t capacity = 4096);

  // A text with its hash, computed once per lookup.
  struct HashedText {
    std::string_view text;
    std::size_t hash;
  };

  // The rule made for `key`, or null.
  RulePtr find(const HashedText& key);
  // Keeps `rule` for `key` unless another worker kept one first; returns the
  // one kept.
  RulePtr keep(const HashedText& key, RulePtr rule);

 private:
  struct TextHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const noexcept { return std::hash<std::string_view>{}(text); }
    std::size_t operator()(const HashedText& key) const noexcept { return key.hash; }
  };
  struct TextEqual {
    using is_transparent = void;
    bool operator()(std::string_view a, std::string_view b) const noexcept { return a == b; }
    bool operator()(const HashedText& a, std::string_view b) const noexcept { return a.text == b; }
    bool operator()(std::string_view a, const HashedText& b) const noexcept { return a == b.text; }
  };
  using Map = std::unordered_map<std::string, RulePtr, TextHash, TextEqual>;
  struct Shard {
    std::mutex mutex;
    Map current;
    Map previous;  // the generation before: moved back into current when asked for
  };
  static constexpr std::size_t kShards = 64;
  Shard& shard_of(const HashedText& key) { return shards_[(key.hash >> 48) % kShards]; }

  std::size_t shard_capacity_;
  std::array<Shard, kShards> shards_;
};

// One worker's way into a RuleMemo: a small table of the rules it met last,
// looked up without a lock (a page repeats its rules, and every page of a
// site its header and footer), in front of the shared memo.
class WorkerRuleMemo {
 public:
  explicit WorkerRuleMemo(RuleMemo& shared) : shared_(&shared), recent_(kRecent) {}

  RulePtr find(std::string_view raw);
  RulePtr keep(std::string_view raw, RulePtr rule);

 private:
  struct Recent {
    std::size_t hash = 0;
    std::string text;
    RulePtr rule;
  };
  static constexpr std::size_t kRecent = 1024;  // a power of two
  Recent& slot(std::size_t hash) { return recent_[hash & (kRecent - 1)]; }

  RuleMemo* shared_;
  std::vector<Recent> recent_;
};

// Resolves one rule segment of a template. `before` holds the template's
// rules so far (a previous-rule reference counts back through them); `memo`,
// when given, keeps and hands out rules that are not references.
RulePtr make_rule(std::string_view raw, const ParsedCustomAttributes* attributes, const std::vector<RulePtr>& before,
                  WorkerRuleMemo* memo);

// Whether "property:value" can be written as the only declaration of a
// ".zN{...}" rule without reaching outside it: no unquoted brace or ";", every
// quote, comment, parenthesis and bracket closed, no dangling escape, and no
// at-keyword in front.
bool is_self_contained_declaration(std::string_view declaration);

// Whether a selector suffix keeps its parentheses balanced (an open one would
// swallow the stylesheet's following rules).
bool is_self_contained_suffix(std::string_view suffix);

}  // namespace quillmora
