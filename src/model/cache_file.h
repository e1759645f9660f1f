#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "service/types.h"

namespace quillmora {

using ClassId = std::uint64_t;

// The class ids of one template, kept as the cache file writes them: the
// decimal ids joined by ", ". Most of a large site's cache is these lists;
// as text they take less room than as integers, are read from the cache
// file without a number-by-number parse, and written back as they are.
class IdList {
 public:
  IdList() = default;
  explicit IdList(const std::vector<ClassId>& ids);
  IdList(std::initializer_list<ClassId> ids) : IdList(std::vector<ClassId>(ids)) {}
  // A text already in that form (from a cache file this program wrote).
  static IdList from_text(std::string_view text);

  bool empty() const { return text_.empty(); }
  const std::string& text() const { return text_; }
  std::vector<ClassId> ids() const;
  // Calls f(id) for each id, in order.
  template <class F>
  void for_each(F&& f) const {
    // The text is always in that form: digits, then ", " before the next.
    const char* p = text_.data();
    const char* const end = p + text_.size();
    while (p < end) {
      ClassId id = static_cast<ClassId>(*p++ - '0');
      while (p < end && *p != ',') id = id * 10 + static_cast<ClassId>(*p++ - '0');
      f(id);
      p += 2;
    }
  }
  bool operator==(const IdList&) const = default;

 private:
  std::string text_;
};

// The class cache: every class id with its query kind, canonical breakpoint,
// selector suffix and declaration text, and the ids each template uses.
struct CacheRecord {
  using Declarations = OrderedMap<ClassId>;            // declaration text -> id
  using SelectorGroups = OrderedMap<Declarations>;     // selector suffix -> declarations
  using BreakpointGroups = OrderedMap<SelectorGroups>; // canonical breakpoint -> selectors

  ClassId last_id = 0;
  OrderedMap<BreakpointGroups> styles;           // "media", "container"
  OrderedMap<IdList> templates;                  // template path -> ids in order of first use
  // Order of the three top-level keys as the loaded file had them.
  std::vector<std::string> key_order{"last_id", "styles", "templates"};
  // How many template lists hold each id (indexed by id), so that the save
  // step need not read every list to find the ids still in use. Not part of
  // the file. Valid while `uses_counted`: ids too large for a table leave it
  // unset, and the save step then reads the lists.
  std::vector<std::uint32_t> uses;
  bool uses_counted = false;

  // Keeps `uses` in step when a template's list is replaced or dropped.
  void count_uses(const IdList& list, int delta);

  // last_id 0, styles with empty "media" then "container", no templates.
  static CacheRecord fresh();
};

// A set of class ids: a flag per id while the ids are small enough (they are
// handed out from 1 upwards, so they nearly always are), else a hash set.
class IdSet {
 public:
  // `max_id`: the largest id that will be inserted (the cache's last_id).
  explicit IdSet(ClassId max_id);
  // Returns false when the id was already present.
  bool insert(ClassId id) {
    if (!use_bits_) return hashed_.insert(id).second;
    if (id >= bits_.size()) bits_.resize(static_cast<std::size_t>(id) + 1);
    if (bits_[id] != 0) return false;
    bits_[id] = 1;
    return true;
  }
  bool contains(ClassId id) const {
    if (!use_bits_) return hashed_.count(id) != 0;
    return id < bits_.size() && bits_[id] != 0;
  }

 private:
  std::vector<unsigned char> bits_;  // one byte per id: faster than bits
  std::unordered_set<ClassId> hashed_;
  bool use_bits_;
};

// The cache file's text: the record on one line of JSON, members joined by
// ", ", keys and values by ": ", every character outside the printable ASCII
// range escaped (lowercase \u escapes, surrogate pairs above U+FFFF), so the
// text is pure ASCII. No line break at the end.
std::string cache_to_json(const CacheRecord& record);

// The same text, handed to `sink` piece after piece.
void write_cache_json(const CacheRecord& record, const std::function<void(std::string_view)>& sink);

// Reads a cache file's text. Nothing is returned, and `cause` says why, when
// the text is not a cache record this program could have written: not UTF-8,
// not JSON, a key or a query kind missing or unknown, last_id at 2^63 or above, a breakpoint key that is
// not canonical, an id that is not a positive integer, an id used for two
// declarations or above last_id, or a template listing an id that no
// declaration has. Key order is kept at every level.
std::optional<CacheRecord> parse_cache_json(std::string_view text, std::string& cause);

}  // namespace quillmora
