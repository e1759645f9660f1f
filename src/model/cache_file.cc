#include "model/cache_file.h"

#include <algorithm>
#include <charconv>
#include <cstddef>

#include <nlohmann/json.hpp>

#include "error.h"
#include "text/utf8.h"

namespace quillmora {

CacheRecord CacheRecord::fresh() {
  CacheRecord r;
  r.styles["media"];
  r.styles["container"];
  return r;
}

namespace {

// Above this many possible ids a bitmap would cost more than it saves.
constexpr ClassId kMaxBitmapId = ClassId{1} << 24;
constexpr ClassId kMaxLastId = (ClassId{1} << 63) - 1;

}  // namespace

IdSet::IdSet(ClassId max_id) : use_bits_(max_id < kMaxBitmapId) {
  if (use_bits_) bits_.resize(static_cast<std::size_t>(max_id) + 1);
}

bool IdSet::insert(ClassId id) {
  if (!use_bits_) return hashed_.insert(id).second;
  if (id >= bits_.size()) bits_.resize(static_cast<std::size_t>(id) + 1);
  if (bits_[id]) return false;
  bits_[id] = true;
  return true;
}

bool IdSet::contains(ClassId id) const {
  if (!use_bits_) return hashed_.count(id) != 0;
  return id < bits_.size() && bits_[id];
}

bool is_canonical_breakpoint(std::string_view key) {
  const auto width = [](std::string_view w) {
    if (w.empty() || (w.size() > 1 && w[0] == '0')) return false;
    return std::all_of(w.begin(), w.end(), [](char c) { return c >= '0' && c <= '9'; });
  };
  const auto dash = key.find('-');
  if (dash == std::string_view::npos) return width(key);
  const std::string_view second = key.substr(dash + 1);
  return width(key.substr(0, dash)) && width(second) && second != "0";
}

// ---------------------------------------------------------------- writing

namespace {

void append_number(std::string& out, ClassId n) {
  char buf[24];
  const auto res = std::to_chars(buf, buf + sizeof buf, n);
  out.append(buf, res.ptr);
}

void append_u_escape(std::string& out, unsigned unit) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += "\\u";
  for (int shift = 12; shift >= 0; shift -= 4) out.push_back(kHex[(unit >> shift) & 0xF]);
}

bool is_plain(unsigned char c) { return c >= 0x20 && c < 0x7F && c != '"' && c != '\\'; }

void append_json_string(std::string& out, std::string_view s) {
  out.push_back('"');
  std::size_t i = 0;
  while (i < s.size()) {
    // Copy the run of characters that need no escape in one go.
    std::size_t run = i;
    while (run < s.size() && is_plain(static_cast<unsigned char>(s[run]))) ++run;
    out.append(s.data() + i, run - i);
    i = run;
    if (i == s.size()) break;
    const unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      ++i;
      switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default: append_u_escape(out, c);
      }
      continue;
    }
    const char32_t cp = text::decode(s, i);
    if (cp > 0xFFFF) {
      const char32_t v = cp - 0x10000;
      append_u_escape(out, 0xD800 + (v >> 10));
      append_u_escape(out, 0xDC00 + (v & 0x3FF));
    } else {
      append_u_escape(out, cp);
    }
  }
  out.push_back('"');
}

// Every text of the record goes into the file as characters; bytes that are
// not UTF-8 (a file name from another system) have no JSON form, and writing
// U+FFFD in their place would lose the template's entry at the next load.
void check_utf8(std::string_view s) {
  for (const char c : s) {
    if (static_cast<unsigned char>(c) >= 0x80) {
      if (!text::is_valid_utf8(s)) throw Failure("cannot store the name \"" + std::string(s) + "\": not valid UTF-8");
      return;
    }
  }
}

void append_key(std::string& out, std::string_view key) {
  check_utf8(key);
  append_json_string(out, key);
  out += ": ";
}

// Writes "{" member ", " member ... "}" with `value` writing each member's value.
template <class Map, class WriteValue>
void append_map(std::string& out, const Map& map, WriteValue value) {
  out.push_back('{');
  bool first = true;
  for (auto it = map.begin(); it != map.end(); ++it) {
    if (!first) out += ", ";
    first = false;
    append_key(out, it->first);
    value(it->second);
  }
  out.push_back('}');
}

}  // namespace

std::string cache_to_json(const CacheRecord& record) {
  std::string out;
  // Roughly what the ids and names take; saves most reallocations.
  std::size_t estimate = 64;
  for (const auto& [path, ids] : record.templates) estimate += path.size() + 8 + ids.size() * 7;
  out.reserve(estimate);

  const auto write_id = [&out](ClassId id) { append_number(out, id); };
  const auto write_declarations = [&](const CacheRecord::Declarations& d) { append_map(out, d, write_id); };
  const auto write_selectors = [&](const CacheRecord::SelectorGroups& s) { append_map(out, s, write_declarations); };
  const auto write_breakpoints = [&](const CacheRecord::BreakpointGroups& b) { append_map(out, b, write_selectors); };

  out.push_back('{');
  bool first = true;
  for (const std::string& key : record.key_order) {
    if (!first) out += ", ";
    first = false;
    append_key(out, key);
    if (key == "last_id") {
      append_number(out, record.last_id);
    } else if (key == "styles") {
      append_map(out, record.styles, write_breakpoints);
    } else {
      append_map(out, record.templates, [&out](const std::vector<ClassId>& ids) {
        out.push_back('[');
        for (std::size_t i = 0; i < ids.size(); ++i) {
          if (i != 0) out += ", ";
          append_number(out, ids[i]);
        }
        out.push_back(']');
      });
    }
  }
  out.push_back('}');
  return out;
}

// ---------------------------------------------------------------- reading

namespace {

using nlohmann::json;

// Builds the record straight from the parser's events, so every level lands
// in a hashed, insertion-ordered map without an intermediate DOM. Any event
// that does not fit the shape stops the parse with a cause.
class CacheSax {
 public:
  explicit CacheSax(CacheRecord& r) : r_(r) {}

  std::string cause;
  std::vector<ClassId> style_ids;  // every id of `styles`, checked afterwards

  bool null() { return shape("a null value"); }
  bool boolean(bool) { return shape("a boolean value"); }
  bool number_integer(json::number_integer_t v) {
    if (v >= 0) return number_unsigned(static_cast<json::number_unsigned_t>(v));
    return bad_number(std::to_string(v));
  }
  bool number_float(json::number_float_t, const json::string_t& s) { return bad_number(s); }
  bool string(json::string_t& s) { return shape("the text \"" + s + "\""); }
  bool binary(json::binary_t&) { return shape("binary data"); }

  bool number_unsigned(json::number_unsigned_t v) {
    if (expect_ == Expect::kLastId) {
      r_.last_id = v;
      expect_ = Expect::kKey;
      return true;
    }
    if (expect_ == Expect::kId || expect_ == Expect::kListId) {
      if (v == 0) return fail("class id 0 is not a positive integer");
      if (expect_ == Expect::kId) {
        if (!decls_->insert({key_, v}).second) return duplicate(key_);
        style_ids.push_back(v);
        expect_ = Expect::kKey;
      } else {
        ids_->push_back(v);
      }
      return true;
    }
    return shape("the number " + std::to_string(v));
  }

  bool start_object(std::size_t) {
    switch (expect_) {
      case Expect::kTop: stack_.push_back(Level::kTop); break;
      case Expect::kStyles: stack_.push_back(Level::kStyles); break;
      case Expect::kBreakpoints: stack_.push_back(Level::kBreakpoints); break;
      case Expect::kSelectors: stack_.push_back(Level::kSelectors); break;
      case Expect::kDeclarations: stack_.push_back(Level::kDeclarations); break;
      case Expect::kTemplates: stack_.push_back(Level::kTemplates); break;
      default: return shape("an object");
    }
    expect_ = Expect::kKey;
    return true;
  }

  bool end_object() {
    const Level level = stack_.back();
    stack_.pop_back();
    expect_ = Expect::kKey;
    if (level == Level::kTop) {
      for (const char* k : {"last_id", "styles", "templates"}) {
        if (std::find(r_.key_order.begin(), r_.key_order.end(), k) == r_.key_order.end())
          return fail(std::string("the key \"") + k + "\" is missing");
      }
      expect_ = Expect::kEnd;
    } else if (level == Level::kStyles) {
      for (const char* k : {"media", "container"}) {
        if (r_.styles.find(k) == r_.styles.end()) return fail(std::string("the query kind \"") + k + "\" is missing");
      }
    }
    return true;
  }

  bool start_array(std::size_t) {
    if (expect_ != Expect::kIdList) return shape("a list");
    stack_.push_back(Level::kIdList);
    expect_ = Expect::kListId;
    return true;
  }

  bool end_array() {
    stack_.pop_back();
    expect_ = Expect::kKey;
    return true;
  }

  bool key(json::string_t& k) {
    switch (stack_.back()) {
      case Level::kTop:
        if (k == "last_id") {
          expect_ = Expect::kLastId;
        } else if (k == "styles") {
          expect_ = Expect::kStyles;
        } else if (k == "templates") {
          expect_ = Expect::kTemplates;
        } else {
          return fail("unknown key \"" + k + "\"");
        }
        if (std::find(r_.key_order.begin(), r_.key_order.end(), k) != r_.key_order.end()) return duplicate(k);
        r_.key_order.push_back(k);
        return true;
      case Level::kStyles: {
        if (k != "media" && k != "container") return fail("unknown query kind \"" + k + "\"");
        auto [it, added] = r_.styles.insert({k, {}});
        if (!added) return duplicate(k);
        breakpoints_ = &it.value();
        expect_ = Expect::kBreakpoints;
        return true;
      }
      case Level::kBreakpoints: {
        if (!is_canonical_breakpoint(k)) return fail("the breakpoint \"" + k + "\" is not canonical");
        auto [it, added] = breakpoints_->insert({k, {}});
        if (!added) return duplicate(k);
        selectors_ = &it.value();
        expect_ = Expect::kSelectors;
        return true;
      }
      case Level::kSelectors: {
        if (!k.empty() && (std::string_view(":>+~").find(k[0]) == std::string_view::npos ||
                           k.find_first_of("{}") != std::string::npos))
          return fail("the selector suffix \"" + k + "\" is not valid");
        auto [it, added] = selectors_->insert({k, {}});
        if (!added) return duplicate(k);
        decls_ = &it.value();
        expect_ = Expect::kDeclarations;
        return true;
      }
      case Level::kDeclarations:
        if (k.find(':') == std::string::npos) return fail("the declaration \"" + k + "\" has no \":\"");
        key_ = std::move(k);
        expect_ = Expect::kId;
        return true;
      case Level::kTemplates: {
        auto [it, added] = r_.templates.insert({k, {}});
        if (!added) return duplicate(k);
        ids_ = &it.value();
        expect_ = Expect::kIdList;
        return true;
      }
      case Level::kIdList: break;
    }
    return shape("a key");
  }

  bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception&) {
    if (cause.empty()) cause = "not valid JSON at byte " + std::to_string(position);
    return false;
  }

 private:
  enum class Level { kTop, kStyles, kBreakpoints, kSelectors, kDeclarations, kTemplates, kIdList };
  // What the next event may be.
  enum class Expect {
    kTop, kKey, kLastId, kStyles, kBreakpoints, kSelectors, kDeclarations, kId, kTemplates, kIdList, kListId, kEnd
  };

  bool fail(std::string why) {
    cause = std::move(why);
    return false;
  }
  bool shape(const std::string& what) { return fail("unexpected " + what); }
  bool duplicate(const std::string& k) { return fail("the key \"" + k + "\" appears twice"); }
  bool bad_number(const std::string& text) {
    if (expect_ == Expect::kLastId) return fail("last_id " + text + " is not a non-negative integer");
    if (expect_ == Expect::kId || expect_ == Expect::kListId) return fail("class id " + text + " is not a positive integer");
    return shape("the number " + text);
  }

  CacheRecord& r_;
  std::vector<Level> stack_;
  Expect expect_ = Expect::kTop;
  CacheRecord::BreakpointGroups* breakpoints_ = nullptr;
  CacheRecord::SelectorGroups* selectors_ = nullptr;
  CacheRecord::Declarations* decls_ = nullptr;
  std::vector<ClassId>* ids_ = nullptr;
  std::string key_;
};

}  // namespace

std::optional<CacheRecord> parse_cache_json(std::string_view text, std::string& cause) {
  if (!text::is_valid_utf8(text)) {
    cause = "not UTF-8";
    return std::nullopt;
  }
  CacheRecord record;
  record.key_order.clear();
  CacheSax sax(record);
  if (!json::sax_parse(text.begin(), text.end(), &sax)) {
    cause = sax.cause.empty() ? "not valid JSON" : sax.cause;
    return std::nullopt;
  }
  // Ids are handed out by adding 1 to last_id; keep far away from overflow.
  if (record.last_id > kMaxLastId) {
    cause = "last_id " + std::to_string(record.last_id) + " is too large";
    return std::nullopt;
  }
  // One id per declaration, none above last_id, so the ids handed out next
  // cannot collide with a stored one.
  IdSet ids(record.last_id);
  for (const ClassId id : sax.style_ids) {
    if (id > record.last_id) {
      cause = "class id " + std::to_string(id) + " is above last_id";
      return std::nullopt;
    }
    if (!ids.insert(id)) {
      cause = "class id " + std::to_string(id) + " is used twice";
      return std::nullopt;
    }
  }
  for (const auto& [path, list] : record.templates) {
    for (const ClassId id : list) {
      if (!ids.contains(id)) {
        cause = "the template \"" + path + "\" uses class id " + std::to_string(id) + " that no declaration has";
        return std::nullopt;
      }
    }
  }
  return record;
}

}  // namespace quillmora
