#include "model/cache_file.h"

#include <algorithm>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>

#include <nlohmann/json.hpp>

#include "error.h"
#include "io/interrupt.h"
#include "service/breakpoint.h"
#include "text/utf8.h"

namespace quillmora {

IdList::IdList(const std::vector<ClassId>& ids) {
  text_.reserve(ids.size() * 6);
  char digits[24];
  for (std::size_t i = 0; i < ids.size(); ++i) {
    if (i != 0) text_ += ", ";
    text_.append(digits, std::to_chars(digits, digits + sizeof digits, ids[i]).ptr);
  }
}

IdList IdList::from_text(std::string_view text) {
  IdList list;
  list.text_ = text;
  return list;
}

std::vector<ClassId> IdList::ids() const {
  std::vector<ClassId> out;
  for_each([&out](ClassId id) { out.push_back(id); });
  return out;
}

namespace {

// Above this many possible ids a bitmap would cost more than it saves.
constexpr ClassId kMaxBitmapId = ClassId{1} << 22;
constexpr ClassId kMaxLastId = (ClassId{1} << 63) - 1;

}  // namespace

void CacheRecord::count_uses(const IdList& list, int delta) {
  if (!uses_counted) return;
  list.for_each([&](ClassId id) {
    if (id >= kMaxBitmapId) {
      uses_counted = false;
      return;
    }
    if (id >= uses.size()) uses.resize(static_cast<std::size_t>(id) + 1);
    uses[id] = static_cast<std::uint32_t>(static_cast<std::int64_t>(uses[id]) + delta);
  });
  if (!uses_counted) uses = {};
}

CacheRecord CacheRecord::fresh() {
  CacheRecord r;
  r.uses_counted = true;
  r.styles["media"];
  r.styles["container"];
  return r;
}

IdSet::IdSet(ClassId max_id) : use_bits_(max_id < kMaxBitmapId) {
  if (use_bits_) bits_.resize(static_cast<std::size_t>(max_id) + 1);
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

void write_cache_json(const CacheRecord& record, const std::function<void(std::string_view)>& sink) {
  // Written out in pieces of about this size: a large cache never stands
  // whole in memory a second time.
  constexpr std::size_t kPiece = 1 << 16;
  std::string out;
  out.reserve(kPiece + 4096);
  const auto flush_if_full = [&] {
    if (out.size() >= kPiece) {
      io::throw_if_interrupted();
      sink(out);
      out.clear();
    }
  };

  const auto write_id = [&out](ClassId id) { append_number(out, id); };
  const auto write_declarations = [&](const CacheRecord::Declarations& d) { append_map(out, d, write_id); };
  const auto write_selectors = [&](const CacheRecord::SelectorGroups& s) {
    append_map(out, s, write_declarations);
    flush_if_full();
  };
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
      // The bulk of the file: the lists are kept in their written form.
      append_map(out, record.templates, [&](const IdList& ids) {
        out += '[';
        out += ids.text();
        out += ']';
        flush_if_full();
      });
    }
  }
  out.push_back('}');
  sink(out);
}

std::string cache_to_json(const CacheRecord& record) {
  std::string text;
  write_cache_json(record, [&text](std::string_view piece) { text += piece; });
  return text;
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
        list_.push_back(v);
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

  // While a template's list of ids is read: the vector its ids go to (the
  // fast reader fills it directly), else null.
  std::vector<ClassId>* id_list() { return expect_ == Expect::kListId ? &list_ : nullptr; }

  // A template's list given whole, in the form this program writes ("1, 22",
  // between the brackets), instead of item by item.
  bool expects_id_list() const { return expect_ == Expect::kIdList; }
  bool id_list_text(std::string_view text) {
    *ids_ = IdList::from_text(text);
    expect_ = Expect::kKey;
    if (!declared_) return true;
    // Checked and counted now, while the list is at hand.
    ids_->for_each([this](ClassId id) {
      if (!missing_ && !declared_->contains(id)) missing_.emplace(r_.templates.size() - 1, id);
      if (id < r_.uses.size()) ++r_.uses[id];
    });
    return true;
  }

  // Whether every template list was checked against the declared ids and
  // counted as it was read (the lists come after last_id and styles, as this
  // program writes them, and each in its written form); and the first id
  // that no declaration has, as (template index, id).
  bool lists_checked_on_read() const { return lists_checked_on_read_ && declared_.has_value(); }
  const std::optional<std::pair<std::size_t, ClassId>>& missing() const { return missing_; }

  bool end_array() {
    lists_checked_on_read_ = false;  // read item by item: checked afterwards
    *ids_ = IdList(list_);
    list_.clear();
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
          start_checking_lists();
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
        io::throw_if_interrupted();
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

  // At "templates": when last_id and every declaration are known already,
  // the lists can be checked as they are read.
  void start_checking_lists() {
    const auto& order = r_.key_order;
    const bool after_both = std::find(order.begin(), order.end(), "last_id") != order.end() &&
                            std::find(order.begin(), order.end(), "styles") != order.end();
    if (!after_both || r_.last_id > kMaxLastId) {
      lists_checked_on_read_ = false;
      return;
    }
    declared_.emplace(r_.last_id);
    // An id above last_id fails the record afterwards; it is not kept.
    for (const ClassId id : style_ids) {
      if (id <= r_.last_id) declared_->insert(id);
    }
    if (r_.last_id < kMaxBitmapId) r_.uses.assign(static_cast<std::size_t>(r_.last_id) + 1, 0);
  }

  CacheRecord& r_;
  std::optional<IdSet> declared_;
  bool lists_checked_on_read_ = true;
  std::optional<std::pair<std::size_t, ClassId>> missing_;
  std::vector<Level> stack_;
  Expect expect_ = Expect::kTop;
  CacheRecord::BreakpointGroups* breakpoints_ = nullptr;
  CacheRecord::SelectorGroups* selectors_ = nullptr;
  CacheRecord::Declarations* decls_ = nullptr;
  IdList* ids_ = nullptr;
  std::vector<ClassId> list_;  // the ids of the list being read
  std::string key_;
};

// The cache file this program writes is ASCII; checking that first, eight
// bytes at a time, spares the character-by-character UTF-8 check.
bool is_ascii(std::string_view text) {
  std::size_t i = 0;
  for (; i + 8 <= text.size(); i += 8) {
    std::uint64_t word;
    std::memcpy(&word, text.data() + i, 8);
    if ((word & 0x8080808080808080ULL) != 0) return false;
  }
  for (; i < text.size(); ++i) {
    if (static_cast<unsigned char>(text[i]) >= 0x80) return false;
  }
  return true;
}

// Reads the JSON this program writes, and any JSON of the same simple make,
// several times faster than the general parser: it feeds the same events to
// the same handler, so the checks are the same. Literals, numbers other than
// plain unsigned integers, and anything malformed are left to the general
// parser (kUnsupported), which has the last word and the error messages.
class FastReader {
 public:
  enum class Result { kDone, kRejected, kUnsupported };

  FastReader(std::string_view text, CacheSax& sax) : p_(text.data()), end_(text.data() + text.size()), sax_(sax) {}

  Result read() {
    if (!value()) return result_;
    skip_space();
    return p_ == end_ ? Result::kDone : Result::kUnsupported;
  }

 private:
  bool unsupported() {
    result_ = Result::kUnsupported;
    return false;
  }
  // The handler's verdict: false ends the read for good.
  bool handled(bool ok) {
    if (!ok) result_ = Result::kRejected;
    return ok;
  }

  void skip_space() {
    while (p_ != end_ && (*p_ == ' ' || *p_ == '\n' || *p_ == '\r' || *p_ == '\t')) ++p_;
  }

  // A string into scratch_; its escapes decoded. Control characters and
  // malformed escapes are left to the general parser, for its message.
  bool string() {
    ++p_;  // the opening quote
    scratch_.clear();
    for (;;) {
      const char* start = p_;
      while (p_ != end_ && *p_ != '"' && *p_ != '\\' && static_cast<unsigned char>(*p_) >= 0x20) ++p_;
      scratch_.append(start, p_);
      if (p_ == end_ || static_cast<unsigned char>(*p_) < 0x20) return unsupported();
      if (*p_ == '"') {
        ++p_;
        return true;
      }
      if (!escape()) return unsupported();
    }
  }

  bool escape() {
    if (end_ - p_ < 2) return false;
    const char c = p_[1];
    p_ += 2;
    switch (c) {
      case '"': scratch_ += '"'; return true;
      case '\\': scratch_ += '\\'; return true;
      case '/': scratch_ += '/'; return true;
      case 'b': scratch_ += '\b'; return true;
      case 'f': scratch_ += '\f'; return true;
      case 'n': scratch_ += '\n'; return true;
      case 'r': scratch_ += '\r'; return true;
      case 't': scratch_ += '\t'; return true;
      case 'u': break;
      default: return false;
    }
    char32_t unit = 0;
    if (!hex4(unit)) return false;
    if (unit >= 0xDC00 && unit <= 0xDFFF) return false;  // a lone low surrogate
    if (unit >= 0xD800 && unit <= 0xDBFF) {
      char32_t low = 0;
      if (end_ - p_ < 2 || p_[0] != '\\' || p_[1] != 'u') return false;
      p_ += 2;
      if (!hex4(low) || low < 0xDC00 || low > 0xDFFF) return false;
      unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
    }
    text::append_utf8(scratch_, unit);
    return true;
  }

  bool hex4(char32_t& value) {
    if (end_ - p_ < 4) return false;
    for (int i = 0; i < 4; ++i, ++p_) {
      const char c = *p_;
      value <<= 4;
      if (c >= '0' && c <= '9') {
        value |= static_cast<char32_t>(c - '0');
      } else if ((c | 0x20) >= 'a' && (c | 0x20) <= 'f') {
        value |= static_cast<char32_t>((c | 0x20) - 'a' + 10);
      } else {
        return false;
      }
    }
    return true;
  }

  bool number() {
    if (*p_ == '0' && p_ + 1 != end_ && *(p_ + 1) >= '0' && *(p_ + 1) <= '9') return unsupported();
    std::uint64_t v = 0;
    while (p_ != end_ && *p_ >= '0' && *p_ <= '9') {
      const auto digit = static_cast<std::uint64_t>(*p_ - '0');
      if (__builtin_mul_overflow(v, 10, &v) || __builtin_add_overflow(v, digit, &v)) return unsupported();
      ++p_;
    }
    if (p_ != end_ && (*p_ == '.' || *p_ == 'e' || *p_ == 'E')) return unsupported();
    return handled(sax_.number_unsigned(v));
  }

  bool value() {
    skip_space();
    if (p_ == end_) return unsupported();
    if (*p_ == '{') return object();
    if (*p_ == '[') return array();
    if (*p_ == '"') return string() && handled(sax_.string(scratch_));
    if (*p_ >= '0' && *p_ <= '9') return number();
    return unsupported();
  }

  // An object or a list: `member` reads one member (or item) each time.
  template <class Member>
  bool container(char close, bool (CacheSax::*open)(std::size_t), bool (CacheSax::*shut)(), Member member) {
    ++p_;
    if (!handled((sax_.*open)(static_cast<std::size_t>(-1)))) return false;
    skip_space();
    if (p_ == end_ || *p_ != close) {
      for (;;) {
        if (!member()) return false;
        skip_space();
        if (p_ == end_ || (*p_ != ',' && *p_ != close)) return unsupported();
        if (*p_ == close) break;
        ++p_;
      }
    }
    ++p_;
    return handled((sax_.*shut)());
  }

  bool object() {
    return container('}', &CacheSax::start_object, &CacheSax::end_object, [this] {
      skip_space();
      if (p_ == end_ || *p_ != '"') return unsupported();
      if (!string() || !handled(sax_.key(scratch_))) return false;
      skip_space();
      if (p_ == end_ || *p_ != ':') return unsupported();
      ++p_;
      return value();
    });
  }

  bool array() {
    // A template's list in this program's own form, the bulk of the file, is
    // taken whole.
    if (sax_.expects_id_list()) {
      if (const std::size_t length = written_id_list(); length != 0) {
        const std::string_view inner(p_ + 1, length - 2);
        p_ += length;
        return handled(sax_.id_list_text(inner));
      }
    }
    // Lists hold ids: numbers go straight to number(), and a template's list
    // is read in one tight loop.
    return container(']', &CacheSax::start_array, &CacheSax::end_array, [this] {
      skip_space();
      if (std::vector<ClassId>* ids = sax_.id_list(); ids != nullptr && p_ != end_ && *p_ >= '1' && *p_ <= '9') {
        return id_list(*ids);
      }
      return p_ != end_ && *p_ >= '0' && *p_ <= '9' ? number() : value();
    });
  }

  // The length of the list at p_ ("[" to "]") when it is in the exact form
  // this program writes: positive ids without leading zeros (at most 18
  // digits) joined by ", "; else 0.
  std::size_t written_id_list() const {
    const char* p = p_ + 1;
    if (p != end_ && *p == ']') return 2;
    for (;;) {
      if (p == end_ || *p < '1' || *p > '9') return 0;
      const char* start = p;
      while (p != end_ && *p >= '0' && *p <= '9') ++p;
      if (p - start > 18 || p == end_) return 0;
      if (*p == ']') return static_cast<std::size_t>(p + 1 - p_);
      if (end_ - p < 2 || p[0] != ',' || p[1] != ' ') return 0;
      p += 2;
    }
  }

  // Ids "1, 22, 333" up to the closing bracket, left in place. A number that
  // is not a plain positive id is left to number() (and its checks).
  bool id_list(std::vector<ClassId>& ids) {
    const char* p = p_;
    for (;;) {
      // p is at a digit from 1 to 9.
      const char* start = p;
      std::uint64_t v = static_cast<std::uint64_t>(*p++ - '0');
      unsigned digit = 0;
      while (p != end_ && (digit = static_cast<unsigned>(*p) - '0') < 10 && p - start < 18) {
        v = v * 10 + digit;
        ++p;
      }
      if (p != end_ && (*p == '.' || *p == 'e' || *p == 'E' || static_cast<unsigned>(*p) - '0' < 10)) {
        p_ = start;
        return number();
      }
      ids.push_back(v);
      // The separator this program writes, ", ", then the next id.
      if (end_ - p >= 3 && p[0] == ',' && p[1] == ' ' && p[2] >= '1' && p[2] <= '9') {
        p += 2;
        continue;
      }
      p_ = p;
      skip_space();
      if (p_ == end_ || *p_ != ',') return true;
      const char* comma = p_++;
      skip_space();
      if (p_ == end_ || *p_ < '1' || *p_ > '9') {
        p_ = comma;  // the container reads on from the comma
        return true;
      }
      p = p_;
    }
  }

  const char* p_;
  const char* end_;
  CacheSax& sax_;
  std::string scratch_;
  Result result_ = Result::kUnsupported;
};

}  // namespace

std::optional<CacheRecord> parse_cache_json(std::string_view text, std::string& cause) {
  if (!is_ascii(text) && !text::is_valid_utf8(text)) {
    cause = "not UTF-8";
    return std::nullopt;
  }
  CacheRecord record;
  record.key_order.clear();
  std::optional<CacheSax> sax(std::in_place, record);
  const FastReader::Result fast = FastReader(text, *sax).read();
  if (fast == FastReader::Result::kRejected) {
    cause = sax->cause;
    return std::nullopt;
  }
  if (fast == FastReader::Result::kUnsupported) {
    record = CacheRecord();
    record.key_order.clear();
    sax.emplace(record);
    if (!json::sax_parse(text.begin(), text.end(), &*sax)) {
      cause = sax->cause.empty() ? "not valid JSON" : sax->cause;
      return std::nullopt;
    }
  }
  // Ids are handed out by adding 1 to last_id; keep far away from overflow.
  if (record.last_id > kMaxLastId) {
    cause = "last_id " + std::to_string(record.last_id) + " is too large";
    return std::nullopt;
  }
  // One id per declaration, none above last_id, so the ids handed out next
  // cannot collide with a stored one.
  IdSet ids(record.last_id);
  for (const ClassId id : sax->style_ids) {
    if (id > record.last_id) {
      cause = "class id " + std::to_string(id) + " is above last_id";
      return std::nullopt;
    }
    if (!ids.insert(id)) {
      cause = "class id " + std::to_string(id) + " is used twice";
      return std::nullopt;
    }
  }
  // Lists read after the declarations were checked and counted already.
  if (sax->lists_checked_on_read()) {
    if (const auto& missing = sax->missing()) {
      cause = "the template \"" + (record.templates.begin() + static_cast<std::ptrdiff_t>(missing->first))->first +
              "\" uses class id " + std::to_string(missing->second) + " that no declaration has";
      return std::nullopt;
    }
    record.uses_counted = record.last_id < kMaxBitmapId;
    return record;
  }
  // The ids' uses are counted on the way, while they fit a table.
  record.uses_counted = record.last_id < kMaxBitmapId;
  record.uses.clear();
  if (record.uses_counted) record.uses.assign(static_cast<std::size_t>(record.last_id) + 1, 0);
  for (const auto& [path, list] : record.templates) {
    ClassId missing = 0;
    list.for_each([&](ClassId id) {
      if (missing == 0 && !ids.contains(id)) missing = id;
      if (record.uses_counted && id < record.uses.size()) ++record.uses[id];
    });
    if (missing != 0) {
      cause = "the template \"" + path + "\" uses class id " + std::to_string(missing) + " that no declaration has";
      return std::nullopt;
    }
  }
  return record;
}

}  // namespace quillmora
