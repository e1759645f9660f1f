#include "service/code_minifier.h"

#include <algorithm>
#include <string>
#include <unordered_set>
#include <vector>

#include "io/interrupt.h"
#include "text/byte_set.h"
#include "text/css_lexer.h"
#include "text/unicode.h"

namespace quillmora {

namespace {

std::string_view strip_spaces(std::string_view s) {
  const auto b = s.find_first_not_of(' ');
  if (b == std::string_view::npos) return {};
  const auto e = s.find_last_not_of(' ');
  return s.substr(b, e - b + 1);
}

}  // namespace

std::string minify_style_attributes(std::string_view rules) {
  // Line breaks and tabs become spaces, and each run of spaces one space.
  std::string text;
  text.reserve(rules.size());
  for (char c : rules) {
    if (c == '\n' || c == '\r' || c == '\t') c = ' ';
    if (c == ' ' && !text.empty() && text.back() == ' ') continue;
    text.push_back(c);
  }
  // Semicolons and spaces go from both ends.
  const auto b = text.find_first_not_of("; ");
  if (b == std::string::npos) return {};
  const auto e = text.find_last_not_of("; ");
  const std::string_view body = std::string_view(text).substr(b, e - b + 1);

  // Each item is trimmed, around its first ":" too; duplicates keep the place
  // of their first occurrence. Items are built in place at the end of `out`
  // and taken back when already there; `out` never outgrows `body` (items
  // only lose spaces), so the views into it stay valid.
  std::string out;
  out.reserve(body.size());
  std::vector<std::string_view> kept;  // the items in `out`
  std::unordered_set<std::string_view> index;  // the same, once there are many
  constexpr std::size_t kLinearLimit = 16;
  std::size_t start = 0;
  for (;;) {
    io::throw_if_interrupted();
    const auto semi = body.find(';', start);
    const std::string_view raw = body.substr(start, semi == std::string_view::npos ? body.npos : semi - start);
    const std::size_t mark = out.size();
    if (!kept.empty()) out += ';';
    const std::size_t item_begin = out.size();
    const auto colon = raw.find(':');
    if (colon == std::string_view::npos) {
      out += strip_spaces(raw);
    } else {
      out += strip_spaces(raw.substr(0, colon));
      out += ':';
      out += strip_spaces(raw.substr(colon + 1));
    }
    const std::string_view item = std::string_view(out).substr(item_begin);
    bool seen;
    if (kept.size() < kLinearLimit) {
      seen = std::find(kept.begin(), kept.end(), item) != kept.end();
    } else {
      if (index.empty()) index.insert(kept.begin(), kept.end());
      seen = !index.insert(item).second;
    }
    if (seen) {
      out.resize(mark);
    } else {
      kept.push_back(item);
    }
    if (semi == std::string_view::npos) break;
    start = semi + 1;
  }
  return out;
}

namespace {

// Character classes of the two minifiers, one table lookup per byte.
enum : unsigned {
  kSpace = 1 << 0,       // space, tab, line feed, carriage return
  kJsWord = 1 << 1,      // part of a JavaScript identifier, keyword or number
  kCssName = 1 << 2,     // part of a CSS identifier or number
  kJsOp = 1 << 3,        // punctuation that needs no space next to it in JavaScript
  kCssOp = 1 << 4,       // the same in a CSS declaration block
  kCssSplit = 1 << 5,    // stops a plain run in the CSS splitter
  kJsSplit = 1 << 6,     // stops a plain run in the JavaScript splitter
  kCssSqueeze = 1 << 7,  // stops a plain run when squeezing CSS code
  kHex = 1 << 8,
  kCssSegment = 1 << 9,      // ends a stretch of CSS code, or escapes
  kSelectorAfter = 1 << 10,  // needs no space after it in a selector
  kSelectorBefore = 1 << 11, // needs no space before it in a selector
  kJsContinues = 1 << 12,    // no JavaScript statement ends after it
  kJsNoStart = 1 << 13,      // no JavaScript statement starts with it
  kJsBeforeValue = 1 << 14,  // a "/" after it opens a regex
};

constexpr text::ByteTable<unsigned> make_char_table() {
  text::ByteTable<unsigned> t;
  t.mark(" \t\n\r", kSpace);
  // Bytes of non-ASCII characters count as word characters: a space between
  // two of them is never removed.
  t.mark_range('0', '9', kJsWord | kCssName);
  t.mark_range('a', 'z', kJsWord | kCssName);
  t.mark_range('A', 'Z', kJsWord | kCssName);
  t.mark_range(0x80, 0xFF, kJsWord | kCssName);
  t.mark("0123456789abcdefABCDEF", kHex);
  t.mark("_$\\", kJsWord);
  t.mark("_-\\", kCssName);
  t.mark("=+-*/%!&?:.,;<>()[]{}", kJsOp);
  t.mark("*,>+~=|^$:()[]{};", kCssOp);
  t.mark(" \t\n\r'\"/\\", kCssSplit);
  t.mark(" \t\n\r'\"`/\\{}", kJsSplit);
  t.mark(" \t\n\r\\{};[]", kCssSqueeze);
  t.mark("{};\\", kCssSegment);
  // In a selector or an at-rule prelude a space before ":" or "*" or after
  // ")" may be a descendant combinator, and one before "(" makes a function
  // of a word: those stay.
  t.mark(">+~,{};([:=", kSelectorAfter);
  t.mark(">+~,{};)]=", kSelectorBefore);
  t.mark("([{,;:=*/%&|^?!~<>+-.", kJsContinues);
  t.mark(")]},:;=*/%&|^?<>.", kJsNoStart);
  t.mark("(,=:[!&|?{};+-*%<>~^", kJsBeforeValue);
  return t;
}
constexpr text::ByteTable<unsigned> kChars = make_char_table();

bool is_space(char c) { return kChars.has(c, kSpace); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// U+2028 and U+2029 end a line in JavaScript, like the line feed.
bool is_js_line_end(std::string_view s, std::size_t i) {
  const char c = s[i];
  if (c == '\n' || c == '\r') return true;
  return c == '\xE2' && i + 2 < s.size() && s[i + 1] == '\x80' && (s[i + 2] == '\xA8' || s[i + 2] == '\xA9');
}

// Index just past the string literal that opens at s[start] (its quote), or
// s.size() + 1 when the text ends inside the string.
std::size_t skip_string(std::string_view s, std::size_t start) {
  const std::size_t close = css_lexer::string_close(s, start);
  return close == std::string_view::npos ? s.size() + 1 : close + 1;
}

// The piece list a splitter builds: the pieces so far and the code piece in
// progress.
struct PieceList {
  std::vector<std::string> pieces;
  std::string code;

  // Ends the code piece and appends the literal s[start, end) (clamped) as a
  // piece of its own. Returns false when the text ended inside it: then the
  // literal is the list's last item.
  bool literal(std::string_view s, std::size_t start, std::size_t end) {
    pieces.push_back(std::move(code));
    code.clear();
    const bool closed = end <= s.size();
    pieces.emplace_back(s.substr(start, (closed ? end : s.size()) - start));
    return closed;
  }
  // The list, once the text has been read to its end.
  std::vector<std::string> finish() {
    pieces.push_back(std::move(code));
    return std::move(pieces);
  }
};

// Index of the first byte from `from` + 1 on that has the flag `stop`, or
// the text's size: the end of a run that needs no closer look.
std::size_t run_end(std::string_view s, std::size_t from, unsigned stop) {
  std::size_t j = from + 1;
  while (j < s.size() && !kChars.has(s[j], stop)) ++j;
  return j;
}

// The reading loop of a splitter: Derived::step reads the token at i_ and
// returns false when the text ends inside a literal.
template <class Derived>
class Splitter {
 public:
  std::vector<std::string> run() {
    while (i_ < text_.size()) {
      io::throw_if_interrupted();
      if (!static_cast<Derived*>(this)->step(text_[i_])) return std::move(out_.pieces);
    }
    return out_.finish();
  }

 protected:
  explicit Splitter(std::string_view text) : text_(text) {}

  // Appends the bytes up to the next one with the flag `stop` to the code
  // piece.
  void code_run(unsigned stop) {
    const std::size_t j = run_end(text_, i_, stop);
    out_.code.append(text_.substr(i_, j - i_));
    i_ = j;
  }

  std::string_view text_;
  std::size_t i_ = 0;
  PieceList out_;
};

// Removes whitespace (the Unicode class) from both ends, in place.
std::string trimmed(std::string text) {
  const std::string_view kept = text::trim_whitespace(text);
  const std::size_t start = static_cast<std::size_t>(kept.data() - text.data());
  text.resize(start + kept.size());
  text.erase(0, start);
  return text;
}

// --- CSS ---------------------------------------------------------------------

// True when `a` directly followed by `b` would read as one token where the
// two were apart: the space (or comment) between them must stay.
bool css_would_join(char a, char b) {
  if (kChars.has(a, kCssName)) return kChars.has(b, kCssName) || b == '(' || b == '%' || (is_digit(a) && b == '.');
  switch (a) {
    case '#':
    case '@': return kChars.has(b, kCssName);
    case '.': return is_digit(b);
    case '+': return is_digit(b) || b == '.';
    case '/': return b == '*' || b == '/';
    case '<': return b == '!';
    case '|': return b == '|' || b == '=';
    case '~':
    case '^':
    case '$':
    case '*': return b == '=';
    default: return false;
  }
}

// Cuts CSS into code pieces and string literals (split_css_by_strings): one
// method per kind of token, the loop in run().
class CssSplitter : public Splitter<CssSplitter> {
 public:
  explicit CssSplitter(std::string_view css) : Splitter(css) {}

 private:
  friend class Splitter<CssSplitter>;

  // Reads the token that starts with `c`; false when the text ends inside a
  // string.
  bool step(char c) {
    if (after_comment_ && !is_space(c) && c != '/') space_for_comment(c);
    if (!kChars.has(c, kCssSplit)) {
      code_run(kCssSplit);
      escaped_end_ = false;
      return true;
    }
    switch (c) {
      case '\'':
      case '"':
        return string();
      case '/':
        slash();
        return true;
      case '\\':
        escape();
        return true;
      default:
        whitespace();
        return true;
    }
  }

  // The last character of the code piece, as far as joining goes: an escaped
  // character is part of a name.
  char last_code() const { return escaped_end_ ? 'a' : out_.code.back(); }

  // A dropped comment separates tokens: a space stays where the two sides
  // would otherwise run together ("1px/**/2px", "a/**/b").
  void space_for_comment(char next) {
    if (!out_.code.empty() && css_would_join(last_code(), next)) out_.code.push_back(' ');
    after_comment_ = false;
  }

  // False when the text ends inside the string.
  bool string() {
    escaped_end_ = false;
    after_comment_ = false;
    const std::size_t end = skip_string(text_, i_);
    if (!out_.literal(text_, i_, end)) return false;
    i_ = end;
    return true;
  }

  // A comment, dropped, or a "/" of the code.
  void slash() {
    if (css_lexer::opens_comment(text_, i_)) {
      const std::size_t close = css_lexer::comment_close(text_, i_);
      if (close == std::string_view::npos) {
        i_ = text_.size();
      } else {
        i_ = close + 2;
        after_comment_ = true;
      }
      return;
    }
    // "/" itself may join with what preceded a comment.
    if (after_comment_) space_for_comment('/');
    out_.code.push_back('/');
    escaped_end_ = false;
    ++i_;
  }

  // An escaped character is part of a name: it never opens a string or a
  // comment.
  void escape() {
    out_.code.push_back('\\');
    if (i_ + 1 < text_.size()) out_.code.push_back(text_[i_ + 1]);
    escaped_end_ = true;
    i_ += 2;
  }

  void whitespace() {
    after_comment_ = false;
    out_.code.push_back(text_[i_]);
    escaped_end_ = false;
    ++i_;
  }

  bool after_comment_ = false;  // a comment was dropped right before this point
  bool escaped_end_ = false;    // the code piece ends with an escaped character
};

}  // namespace

std::vector<std::string> split_css_by_strings(std::string_view css) { return CssSplitter(css).run(); }

namespace {

// What the code between two of "{", "}" and ";" is, which decides the
// spaces that may go.
enum class CssContext {
  kSelector,     // ends at "{": spaces may be descendant combinators
  kAtPrelude,    // starts with "@", ends at "{": "+" also keeps its spaces
  kDeclaration,  // anything else: declarations, "@import ...;"
};

// Looks ahead from pieces[k][pos] to the end of the current stretch of code.
CssContext css_context_at(const std::vector<std::string>& pieces, std::size_t k, std::size_t pos) {
  bool at_rule = false;
  if (k < pieces.size()) {
    const std::string& p = pieces[k];
    while (pos < p.size() && is_space(p[pos])) ++pos;
    at_rule = pos < p.size() && p[pos] == '@';
  }
  for (; k < pieces.size(); k += 2, pos = 0) {
    const std::string& p = pieces[k];
    for (std::size_t i = pos; i < p.size(); ++i) {
      if (!kChars.has(p[i], kCssSegment)) continue;
      const char c = p[i];
      if (c == '\\') {
        ++i;
      } else if (c == '{') {
        return at_rule ? CssContext::kAtPrelude : CssContext::kSelector;
      } else {
        return CssContext::kDeclaration;
      }
    }
  }
  return CssContext::kDeclaration;
}

// True when a space next to `c` may go; `side` is kSelectorAfter or
// kSelectorBefore.
bool css_drops_space(char c, CssContext ctx, int brackets, unsigned side) {
  if (ctx == CssContext::kDeclaration || brackets > 0) {
    // "+" keeps its spaces in values: calc(1px + 2px).
    return kChars.has(c, kCssOp) && !(c == '+' && ctx != CssContext::kSelector);
  }
  return kChars.has(c, side) && !(c == '+' && ctx == CssContext::kAtPrelude);
}

// Squeezes the whitespace out of the code pieces of CSS (minify_css): one
// method per kind of token, the loop in code_piece().
class CssSqueezer {
 public:
  explicit CssSqueezer(std::string_view css) : pieces_(split_css_by_strings(css)) {
    out_.reserve(css.size());
    ctx_ = css_context_at(pieces_, 0, 0);
  }

  std::string run() {
    for (k_ = 0; k_ < pieces_.size(); ++k_) {
      if (k_ % 2 == 1) {
        out_ += pieces_[k_];
      } else {
        code_piece();
      }
    }
    return trimmed(std::move(out_));
  }

 private:
  void code_piece() {
    p_ = pieces_[k_];
    piece_start_ = out_.size();
    escape_end_ = std::string::npos;
    i_ = 0;
    while (i_ < p_.size()) {
      io::throw_if_interrupted();
      const char c = p_[i_];
      if (!kChars.has(c, kCssSqueeze)) {
        code_run();
      } else if (is_space(c)) {
        whitespace();
      } else if (c == '\\') {
        escape();
      } else {
        punctuation(c);
      }
    }
  }

  // Bytes that need no closer look.
  void code_run() {
    const std::size_t j = run_end(p_, i_, kCssSqueeze);
    out_.append(p_, i_, j - i_);
    i_ = j;
  }

  void whitespace() {
    std::size_t j = i_ + 1;
    while (j < p_.size() && is_space(p_[j])) ++j;
    if (keeps_space(j)) out_.push_back(' ');
    i_ = j;
  }

  // Whether the whitespace run that ends before p_[j] leaves a space. Only
  // neighbours inside this piece count: nothing crosses a string.
  bool keeps_space(std::size_t j) const {
    const bool has_x = out_.size() > piece_start_;
    const bool has_y = j < p_.size();
    const bool x_escaped = has_x && out_.size() == escape_end_;
    const char x = has_x ? (x_escaped ? 'a' : out_.back()) : '\0';
    const char y = has_y ? p_[j] : '\0';
    const bool drop = (has_x && !x_escaped && css_drops_space(x, ctx_, brackets_, kSelectorAfter)) ||
                      (has_y && css_drops_space(y, ctx_, brackets_, kSelectorBefore));
    if (!drop || (has_x && has_y && css_would_join(x, y))) return true;
    // In values a "+" or "-" standing alone is an operator that needs its
    // spaces on both sides, whatever stands on the other:
    // calc(var(--a) + 1px), calc((1px) - 2px); a sign may lose them: "0, -1px".
    if (ctx_ != CssContext::kSelector) {
      const bool x_operator = (x == '+' || x == '-') && !x_escaped &&
                              (out_.size() - 1 == piece_start_ || is_space(out_[out_.size() - 2]));
      const bool y_operator = (y == '+' || y == '-') && (j + 1 == p_.size() || is_space(p_[j + 1]));
      if (x_operator || y_operator) return true;
    }
    // "--x: ;" sets a custom property to a space; "--x:;" was long invalid.
    return x == ':' && (y == ';' || y == '}') && ctx_ == CssContext::kDeclaration;
  }

  // An escape is copied whole; a hex escape takes one whitespace character
  // after it as its end.
  void escape() {
    const std::size_t n = p_.size();
    out_.push_back(p_[i_++]);
    if (i_ < n) {
      if (kChars.has(p_[i_], kHex)) {
        const std::size_t limit = std::min(n, i_ + 6);
        while (i_ < limit && kChars.has(p_[i_], kHex)) out_.push_back(p_[i_++]);
        if (i_ < n && is_space(p_[i_])) {
          if (p_[i_] == '\r' && i_ + 1 < n && p_[i_ + 1] == '\n') out_.push_back(p_[i_++]);
          out_.push_back(p_[i_++]);
        }
      } else {
        out_.push_back(p_[i_++]);
      }
    }
    escape_end_ = out_.size();
  }

  // Brackets, and the "{", "}" and ";" that end a stretch of code.
  void punctuation(char c) {
    switch (c) {
      case '[':
        ++brackets_;
        break;
      case ']':
        if (brackets_ > 0) --brackets_;
        break;
      case '}':
        // The last declaration needs no ";".
        if (out_.size() > piece_start_ && out_.back() == ';' && out_.size() != escape_end_) out_.pop_back();
        [[fallthrough]];
      case '{':
      case ';':
        out_.push_back(c);
        ++i_;
        ctx_ = css_context_at(pieces_, k_, i_);
        brackets_ = 0;
        return;
      default:
        break;
    }
    out_.push_back(c);
    ++i_;
  }

  const std::vector<std::string> pieces_;
  std::string out_;
  CssContext ctx_ = CssContext::kDeclaration;
  int brackets_ = 0;
  std::size_t k_ = 0;             // the piece being read
  std::string_view p_;            // pieces_[k_]
  std::size_t i_ = 0;             // the index in p_
  std::size_t piece_start_ = 0;   // out_.size() where the piece began
  std::size_t escape_end_ = std::string::npos;  // out_.size() right after an escape
};

}  // namespace

std::string minify_css(std::string_view css) { return CssSqueezer(css).run(); }

// --- JavaScript ----------------------------------------------------------------

namespace {

// True when `a` directly followed by `b` would read differently from the two
// apart: two words, "+ +", "- -", a new comment opener, an HTML comment
// marker, or a number meeting a dot.
bool js_would_join(char a, char b) {
  if (kChars.has(a, kJsWord) && kChars.has(b, kJsWord)) return true;
  switch (a) {
    case '+': return b == '+';
    case '-': return b == '-' || b == '>';
    case '/': return b == '/' || b == '*';
    case '<': return b == '!';
    case '.': return is_digit(b);
    default: return is_digit(a) && b == '.';
  }
}

bool is_regex_keyword(std::string_view word) {
  static constexpr std::string_view kKeywords[] = {"return", "typeof", "case",   "do",   "else",  "in",    "instanceof",
                                                    "new",    "void",   "delete", "throw", "yield", "await"};
  for (std::string_view k : kKeywords) {
    if (k == word) return true;
  }
  return false;
}

// Scanning state of the JavaScript splitter that decides whether a "/"
// opens a regular expression.
struct JsScan {
  static constexpr char kValue = '\x01';  // a string, template or regex just ended
  char last = '\0';                       // last code character that is not whitespace; '\0' at the start
  std::size_t last_pos = 0;               // its index in the current code piece
  bool line_break = false;                // a line break came after it

  void code(const std::string& buf) {
    last = buf.back();
    last_pos = buf.size() - 1;
    line_break = false;
  }
  void literal(char what) {
    last = what;
    line_break = false;
  }

  bool regex_allowed(const std::string& buf) const {
    if (last == '\0') return true;
    // A line break ends no expression before a "/", so only where a control
    // statement's head may have ended ("if (a)\n/re/.test(s)") does it make
    // a regex likelier; after a word or a literal it stays a division.
    if (line_break && last == ')') return true;
    if (last == kValue) return false;
    if (kChars.has(last, kJsBeforeValue)) {
      // After "++" or "--" a value has just ended: "i++ / 2".
      return !((last == '+' || last == '-') && last_pos > 0 && buf[last_pos - 1] == last);
    }
    if (!kChars.has(last, kJsWord)) return false;
    std::size_t start = last_pos;
    while (start > 0 && kChars.has(buf[start - 1], kJsWord) && last_pos - start < 10) --start;
    if (start > 0 && (kChars.has(buf[start - 1], kJsWord) || buf[start - 1] == '.')) return false;
    return is_regex_keyword(std::string_view(buf).substr(start, last_pos + 1 - start));
  }
};

// Index just past the template text that starts at s[start] (a "`" or the
// "}" that closes a substitution): past its closing "`" or past a "${".
// Returns s.size() + 1 when the text ends inside it.
std::size_t skip_template(std::string_view s, std::size_t start, bool& opens_substitution) {
  opens_substitution = false;
  for (std::size_t i = start + 1; i < s.size(); ++i) {
    const char c = s[i];
    if (c == '\\') {
      ++i;
    } else if (c == '`') {
      return i + 1;
    } else if (c == '$' && i + 1 < s.size() && s[i + 1] == '{') {
      opens_substitution = true;
      return i + 2;
    }
  }
  return s.size() + 1;
}

// Index of the "/" that closes the regular expression opened at s[start], or
// where the line (or text) ends without one: then it was no regex.
std::size_t find_regex_end(std::string_view s, std::size_t start, bool& closed) {
  bool in_class = false;
  std::size_t i = start + 1;
  closed = false;
  while (i < s.size() && !is_js_line_end(s, i)) {
    const char c = s[i];
    if (c == '\\') {
      if (i + 1 < s.size() && is_js_line_end(s, i + 1)) return i + 1;
      i += 2;
      continue;
    }
    if (in_class) {
      in_class = c != ']';
    } else if (c == '[') {
      in_class = true;
    } else if (c == '/') {
      closed = true;
      return i;
    }
    ++i;
  }
  return std::min(i, s.size());
}

bool block_comment_breaks_line(std::string_view s, std::size_t from, std::size_t to) {
  for (std::size_t i = from; i < to; ++i) {
    if (is_js_line_end(s, i)) return true;
  }
  return false;
}

// Cuts JavaScript into code pieces and literals (split_js_by_strings): one
// method per kind of token, the loop in run().
class JsSplitter : public Splitter<JsSplitter> {
 public:
  explicit JsSplitter(std::string_view js) : Splitter(js) {}

 private:
  friend class Splitter<JsSplitter>;

  // Reads the token that starts with `c`; false when the text ends inside a
  // literal.
  bool step(char c) {
    if (!kChars.has(c, kJsSplit)) {
      code_run(kJsSplit);
      scan_.code(out_.code);
      return true;
    }
    switch (c) {
      case ' ':
      case '\t':
        out_.code.push_back(c);
        ++i_;
        return true;
      case '\n':
      case '\r':
        out_.code.push_back(c);
        scan_.line_break = true;
        ++i_;
        return true;
      case '\'':
      case '"':
        return string();
      case '`':
        return template_part();
      case '{':
        if (!substitutions_.empty()) ++substitutions_.back();
        code_char();
        return true;
      case '}':
        return close_brace();
      case '\\':
        escape();
        return true;
      default:
        slash();
        return true;
    }
  }

  void code_char() {
    out_.code.push_back(text_[i_]);
    scan_.code(out_.code);
    ++i_;
  }

  bool string() {
    const std::size_t end = skip_string(text_, i_);
    if (!out_.literal(text_, i_, end)) return false;
    scan_.literal(JsScan::kValue);
    i_ = end;
    return true;
  }

  // A template part: after it, either code continues or a substitution
  // opens.
  bool template_part() {
    bool opens = false;
    const std::size_t end = skip_template(text_, i_, opens);
    if (!out_.literal(text_, i_, end)) return false;
    if (opens) {
      substitutions_.push_back(0);
      scan_.literal('{');
    } else {
      scan_.literal(JsScan::kValue);
    }
    i_ = end;
    return true;
  }

  // A "}" that closes a substitution goes on with its template.
  bool close_brace() {
    if (!substitutions_.empty()) {
      if (substitutions_.back() == 0) {
        substitutions_.pop_back();
        return template_part();
      }
      --substitutions_.back();
    }
    code_char();
    return true;
  }

  // Only in identifiers ("\u0061"): copied with the next character.
  void escape() {
    out_.code.push_back('\\');
    if (i_ + 1 < text_.size()) out_.code.push_back(text_[i_ + 1]);
    scan_.code(out_.code);
    i_ += 2;
  }

  // A comment, a regular-expression literal or a division.
  void slash() {
    const char next = i_ + 1 < text_.size() ? text_[i_ + 1] : '\0';
    if (next == '/') {
      line_comment();
    } else if (next == '*') {
      block_comment();
    } else if (!regex()) {
      code_char();
    }
  }

  // A line comment ends before its line break, which stays.
  void line_comment() {
    std::size_t j = i_ + 2;
    while (j < text_.size() && !is_js_line_end(text_, j)) ++j;
    i_ = j;
  }

  // A block comment reads as a space, or as a line break when it holds one.
  void block_comment() {
    const std::size_t close = css_lexer::comment_close(text_, i_);
    if (close == std::string_view::npos) {
      i_ = text_.size();
      return;
    }
    if (block_comment_breaks_line(text_, i_ + 2, close)) {
      out_.code.push_back('\n');
      scan_.line_break = true;
    } else {
      out_.code.push_back(' ');
    }
    i_ = close + 2;
  }

  // A regular-expression literal where one may stand; false when the "/" is
  // a division.
  bool regex() {
    if (i_ < no_regex_before_ || !scan_.regex_allowed(out_.code)) return false;
    bool closed = false;
    const std::size_t end = find_regex_end(text_, i_, closed);
    if (!closed) {
      no_regex_before_ = end;  // a division after all
      return false;
    }
    out_.literal(text_, i_, end + 1);
    scan_.literal(JsScan::kValue);
    i_ = end + 1;
    return true;
  }

  JsScan scan_;
  std::vector<int> substitutions_;  // brace depth inside each open "${"
  std::size_t no_regex_before_ = 0;  // a "/" that failed to open a regex covers up to here
};

}  // namespace

std::vector<std::string> split_js_by_strings(std::string_view js) { return JsSplitter(js).run(); }

namespace {

// One side of a whitespace run in a JavaScript code piece.
struct JsSide {
  bool present = false;   // false at the ends of the text
  char c = '\0';
  bool op = false;        // needs no space next to it
  bool joins_on = false;  // for the left side: no statement can end after it
                          // for the right side: no statement can start with it
};

// A character before a line break after which no statement can end.
bool js_continues_after(const std::string& out, std::size_t piece_start) {
  const char x = out.back();
  const bool has_before = out.size() - 1 > piece_start;
  const char before = has_before ? out[out.size() - 2] : '\0';
  switch (x) {
    case '+':
    case '-': return before != x;  // "i++" may end a statement
    case '.': return !is_digit(before);  // "1." is a number
    default: return kChars.has(x, kJsContinues);
  }
}

// A character after a line break that no statement can start with.
bool js_cannot_start(std::string_view p, std::size_t j) {
  const char y = p[j];
  if (y == '.') return !(j + 1 < p.size() && is_digit(p[j + 1]));  // ".5" starts one
  return kChars.has(y, kJsNoStart);
}

// The text that replaces a whitespace run between `x` and `y`: nothing, one
// space or one line feed.
const char* js_gap(const JsSide& x, const JsSide& y, bool line_break) {
  if (!x.present || !y.present) return "";  // trimmed away anyway
  if (line_break && !x.joins_on && !y.joins_on) return "\n";
  if ((x.op || y.op) && !js_would_join(x.c, y.c)) return "";
  return " ";
}

}  // namespace

std::string minify_javascript(std::string_view js) {
  const std::vector<std::string> pieces = split_js_by_strings(js);
  std::string out;
  out.reserve(js.size());
  for (std::size_t k = 0; k < pieces.size(); ++k) {
    const std::string& p = pieces[k];
    if (k % 2 == 1) {
      out += p;
      continue;
    }
    const std::size_t piece_start = out.size();
    const std::size_t n = p.size();
    std::size_t i = 0;
    while (i < n) {
      io::throw_if_interrupted();
      if (!is_space(p[i])) {
        const std::size_t j = run_end(p, i, kSpace);
        out.append(p, i, j - i);
        i = j;
        continue;
      }
      std::size_t j = i;
      bool line_break = false;
      for (; j < n && is_space(p[j]); ++j) line_break = line_break || p[j] == '\n' || p[j] == '\r';

      JsSide x;
      if (out.size() > piece_start) {
        x.present = true;
        x.c = out.back();
        x.op = kChars.has(x.c, kJsOp);
        x.joins_on = js_continues_after(out, piece_start);
      } else if (k > 0) {
        // After a literal: a value ended, unless it is the "${" of a template.
        const std::string& prev = pieces[k - 1];
        x.present = true;
        x.c = prev.back();
        x.op = x.joins_on = prev.back() == '{';
      }
      JsSide y;
      if (j < n) {
        y.present = true;
        y.c = p[j];
        y.op = kChars.has(y.c, kJsOp);
        y.joins_on = js_cannot_start(p, j);
      } else if (k + 1 < pieces.size()) {
        // Before a literal: a value starts, unless a template goes on.
        y.present = true;
        y.c = pieces[k + 1][0];
        y.op = y.joins_on = y.c == '}';
      }
      out += js_gap(x, y, line_break);
      i = j;
    }
  }
  return trimmed(std::move(out));
}

}  // namespace quillmora
