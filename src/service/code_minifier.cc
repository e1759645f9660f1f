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

// Appends the literal s[start, end) (clamped) as a piece of its own.
// Returns false when the text ended inside it.
bool push_literal(std::vector<std::string>& pieces, std::string_view s, std::size_t start, std::size_t end) {
  const bool closed = end <= s.size();
  pieces.emplace_back(s.substr(start, (closed ? end : s.size()) - start));
  return closed;
}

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

}  // namespace

std::vector<std::string> split_css_by_strings(std::string_view css) {
  std::vector<std::string> pieces;
  std::string buf;
  bool after_comment = false;  // a comment was dropped right before this point
  bool escaped_end = false;    // buf ends with an escaped character
  const std::size_t n = css.size();
  std::size_t i = 0;
  while (i < n) {
    io::throw_if_interrupted();
    const char c = css[i];
    if (after_comment && !is_space(c) && c != '/') {
      // A dropped comment separates tokens: keep a space where the two sides
      // would otherwise run together ("1px/**/2px", "a/**/b").
      char before = '\0';
      if (!buf.empty()) {
        before = escaped_end ? 'a' : buf.back();
      }
      if (before != '\0' && css_would_join(before, c)) buf.push_back(' ');
      after_comment = false;
    }
    if (!kChars.has(c, kCssSplit)) {
      std::size_t j = i + 1;
      while (j < n && !kChars.has(css[j], kCssSplit)) ++j;
      buf.append(css.substr(i, j - i));
      escaped_end = false;
      i = j;
      continue;
    }
    switch (c) {
      case '\'':
      case '"': {
        pieces.push_back(std::move(buf));
        buf.clear();
        escaped_end = false;
        after_comment = false;
        const std::size_t end = skip_string(css, i);
        if (!push_literal(pieces, css, i, end)) return pieces;
        i = end;
        continue;
      }
      case '/':
        if (i + 1 < n && css[i + 1] == '*') {
          const std::size_t end = css_lexer::comment_close(css, i);
          if (end == std::string_view::npos) {
            i = n;
          } else {
            i = end + 2;
            after_comment = true;
          }
          continue;
        }
        if (after_comment) {
          // "/" itself may join with what preceded the comment.
          if (!buf.empty() && css_would_join(escaped_end ? 'a' : buf.back(), '/')) buf.push_back(' ');
          after_comment = false;
        }
        buf.push_back(c);
        escaped_end = false;
        ++i;
        continue;
      case '\\':
        // An escaped character is part of a name: it never opens a string
        // or a comment.
        buf.push_back(c);
        if (i + 1 < n) buf.push_back(css[i + 1]);
        escaped_end = true;
        i += 2;
        continue;
      default:
        // Whitespace.
        if (is_space(c)) after_comment = false;
        buf.push_back(c);
        escaped_end = false;
        ++i;
        continue;
    }
  }
  pieces.push_back(std::move(buf));
  return pieces;
}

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

}  // namespace

std::string minify_css(std::string_view css) {
  const std::vector<std::string> pieces = split_css_by_strings(css);
  std::string out;
  out.reserve(css.size());
  CssContext ctx = css_context_at(pieces, 0, 0);
  int brackets = 0;
  for (std::size_t k = 0; k < pieces.size(); ++k) {
    const std::string& p = pieces[k];
    if (k % 2 == 1) {
      out += p;
      continue;
    }
    const std::size_t piece_start = out.size();
    std::size_t escape_end = std::string::npos;  // out.size() right after an escape
    const std::size_t n = p.size();
    std::size_t i = 0;
    while (i < n) {
      io::throw_if_interrupted();
      const char c = p[i];
      if (!kChars.has(c, kCssSqueeze)) {
        std::size_t j = i + 1;
        while (j < n && !kChars.has(p[j], kCssSqueeze)) ++j;
        out.append(p, i, j - i);
        i = j;
        continue;
      }
      if (is_space(c)) {
        std::size_t j = i + 1;
        while (j < n && is_space(p[j])) ++j;
        // Only neighbours inside this piece count: nothing crosses a string.
        const bool has_x = out.size() > piece_start;
        const bool has_y = j < n;
        const bool x_escaped = has_x && out.size() == escape_end;
        const char x = has_x ? (x_escaped ? 'a' : out.back()) : '\0';
        const char y = has_y ? p[j] : '\0';
        bool drop = (has_x && !x_escaped && css_drops_space(x, ctx, brackets, kSelectorAfter)) ||
                    (has_y && css_drops_space(y, ctx, brackets, kSelectorBefore));
        if (drop && has_x && has_y && css_would_join(x, y)) drop = false;
        // In values a "+" or "-" standing alone is an operator that needs its
        // spaces on both sides, whatever stands on the other:
        // calc(var(--a) + 1px), calc((1px) - 2px); a sign may lose them: "0, -1px".
        if (drop && ctx != CssContext::kSelector) {
          const bool x_operator = (x == '+' || x == '-') && !x_escaped &&
                                  (out.size() - 1 == piece_start || is_space(out[out.size() - 2]));
          const bool y_operator = (y == '+' || y == '-') && (j + 1 == n || is_space(p[j + 1]));
          if (x_operator || y_operator) drop = false;
        }
        // "--x: ;" sets a custom property to a space; "--x:;" was long invalid.
        if (drop && x == ':' && (y == ';' || y == '}') && ctx == CssContext::kDeclaration) drop = false;
        if (!drop) out.push_back(' ');
        i = j;
        continue;
      }
      switch (c) {
        case '\\': {
          // An escape is copied whole; a hex escape takes one whitespace
          // character after it as its end.
          out.push_back(c);
          ++i;
          if (i < n) {
            if (kChars.has(p[i], kHex)) {
              const std::size_t limit = std::min(n, i + 6);
              while (i < limit && kChars.has(p[i], kHex)) out.push_back(p[i++]);
              if (i < n && is_space(p[i])) {
                if (p[i] == '\r' && i + 1 < n && p[i + 1] == '\n') out.push_back(p[i++]);
                out.push_back(p[i++]);
              }
            } else {
              out.push_back(p[i++]);
            }
          }
          escape_end = out.size();
          continue;
        }
        case '[':
          ++brackets;
          break;
        case ']':
          if (brackets > 0) --brackets;
          break;
        case '}':
          // The last declaration needs no ";".
          if (out.size() > piece_start && out.back() == ';' && out.size() != escape_end) out.pop_back();
          [[fallthrough]];
        case '{':
        case ';':
          out.push_back(c);
          ++i;
          ctx = css_context_at(pieces, k, i);
          brackets = 0;
          continue;
        default:
          break;
      }
      out.push_back(c);
      ++i;
    }
  }
  return trimmed(std::move(out));
}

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

}  // namespace

std::vector<std::string> split_js_by_strings(std::string_view js) {
  std::vector<std::string> pieces;
  std::string buf;
  JsScan scan;
  std::vector<int> substitutions;  // brace depth inside each open "${"
  std::size_t no_regex_before = 0;  // a "/" that failed to open a regex covers up to here
  const std::size_t n = js.size();
  std::size_t i = 0;

  // Pushes the code piece and the literal js[start, end); false at the end
  // of the text inside the literal.
  auto literal = [&](std::size_t start, std::size_t end) {
    pieces.push_back(std::move(buf));
    buf.clear();
    return push_literal(pieces, js, start, end);
  };
  // A template part: after it, either code continues or a substitution opens.
  auto template_part = [&](std::size_t start) {
    bool opens = false;
    const std::size_t end = skip_template(js, start, opens);
    if (!literal(start, end)) return false;
    if (opens) {
      substitutions.push_back(0);
      scan.literal('{');
    } else {
      scan.literal(JsScan::kValue);
    }
    i = end;
    return true;
  };

  while (i < n) {
    io::throw_if_interrupted();
    const char c = js[i];
    if (!kChars.has(c, kJsSplit)) {
      std::size_t j = i + 1;
      while (j < n && !kChars.has(js[j], kJsSplit)) ++j;
      buf.append(js.substr(i, j - i));
      scan.code(buf);
      i = j;
      continue;
    }
    switch (c) {
      case ' ':
      case '\t':
        buf.push_back(c);
        ++i;
        continue;
      case '\n':
      case '\r':
        buf.push_back(c);
        scan.line_break = true;
        ++i;
        continue;
      case '\'':
      case '"': {
        const std::size_t end = skip_string(js, i);
        if (!literal(i, end)) return pieces;
        scan.literal(JsScan::kValue);
        i = end;
        continue;
      }
      case '`':
        if (!template_part(i)) return pieces;
        continue;
      case '{':
        if (!substitutions.empty()) ++substitutions.back();
        break;
      case '}':
        if (!substitutions.empty()) {
          if (substitutions.back() == 0) {
            substitutions.pop_back();
            if (!template_part(i)) return pieces;
            continue;
          }
          --substitutions.back();
        }
        break;
      case '\\':
        // Only in identifiers ("\u0061"): copied with the next character.
        buf.push_back(c);
        if (i + 1 < n) buf.push_back(js[i + 1]);
        scan.code(buf);
        i += 2;
        continue;
      case '/': {
        const char next = i + 1 < n ? js[i + 1] : '\0';
        if (next == '/') {
          // A line comment ends before its line break, which stays.
          std::size_t j = i + 2;
          while (j < n && !is_js_line_end(js, j)) ++j;
          i = j;
          continue;
        }
        if (next == '*') {
          // A block comment reads as a space, or as a line break when it
          // holds one.
          const std::size_t end = css_lexer::comment_close(js, i);
          if (end == std::string_view::npos) {
            i = n;
            continue;
          }
          if (block_comment_breaks_line(js, i + 2, end)) {
            buf.push_back('\n');
            scan.line_break = true;
          } else {
            buf.push_back(' ');
          }
          i = end + 2;
          continue;
        }
        if (i >= no_regex_before && scan.regex_allowed(buf)) {
          bool closed = false;
          const std::size_t end = find_regex_end(js, i, closed);
          if (closed) {
            literal(i, end + 1);
            scan.literal(JsScan::kValue);
            i = end + 1;
            continue;
          }
          no_regex_before = end;  // a division after all
        }
        break;
      }
      default:
        break;
    }
    buf.push_back(c);
    scan.code(buf);
    ++i;
  }
  pieces.push_back(std::move(buf));
  return pieces;
}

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
        std::size_t j = i + 1;
        while (j < n && !is_space(p[j])) ++j;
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
