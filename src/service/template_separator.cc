#include "service/template_separator.h"

#include <algorithm>

#include "io/interrupt.h"
#include "text/byte_set.h"
#include "text/unicode.h"
#include "text/utf8.h"

namespace quillmora {

namespace {

// Table lookups, since these tests run for most characters of a rule.
constexpr text::ByteSet kRuleBeginChar(BEFORE_RULE_BEGIN_CHARS);
constexpr text::ByteSet kSelectorStartChar(CSS_SELECTORS_START_CHARS);
constexpr text::ByteSet kSelectorSymbol(CSS_SELECTORS_SYMBOLS);
constexpr text::ByteSet kCharAfterCombinator(U"*:.#");

bool is_rule_begin(char32_t prev_char) {
  return prev_char == HtmlSeparationBuffer::NO_CHAR || kRuleBeginChar.has(prev_char);
}

// Compares the bytes of `name` from `offset` on, at most as many as `ext`
// has, with `ext` (as std::string::compare would, without a call to memcmp
// for the one or two bytes compared here).
int compare_at(const std::string& name, std::size_t offset, std::string_view ext) {
  const std::size_t available = name.size() - offset;
  const std::size_t count = std::min(available, ext.size());
  for (std::size_t k = 0; k < count; ++k) {
    const auto a = static_cast<unsigned char>(name[offset + k]);
    const auto b = static_cast<unsigned char>(ext[k]);
    if (a != b) return a < b ? -1 : 1;
  }
  return count < ext.size() ? -1 : 0;
}

// The character that ends at `end` (a run of text never ends inside one).
char32_t char_before(std::string_view s, std::size_t end) {
  std::size_t start = end - 1;
  while (start > 0 && end - start < 4 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
  return text::decode(s, start);
}

bool is_string_literal_char(char c) { return c == '\'' || c == '"' || c == '`'; }

}  // namespace

HtmlSeparationBuffer::HtmlSeparationBuffer(const Breakpoints& breakpoints_map) : breakpoints(breakpoints_map) {
  breakpoint_names_reset.reserve(breakpoints.size());
  for (const auto& [name, value] : breakpoints) breakpoint_names_reset.push_back(name);
  std::sort(breakpoint_names_reset.begin(), breakpoint_names_reset.end());
  breakpoint_names = {0, breakpoint_names_reset.size()};
  // After a rule-begin character, a rule can start with a digit, "-" or the
  // first character of a name; a byte of a multi-byte character needs the
  // Unicode tests.
  for (int b = '0'; b <= '9'; ++b) may_start_rule_[b] = true;
  may_start_rule_[static_cast<unsigned char>('-')] = true;
  for (int b = 0x80; b < 256; ++b) may_start_rule_[b] = true;
  for (std::size_t k = 0; k < breakpoint_names_reset.size(); ++k) {
    const std::string& name = breakpoint_names_reset[k];
    if (name.empty()) continue;
    const auto b = static_cast<unsigned char>(name.front());
    may_start_rule_[b] = true;
    BreakpointNameRange& range = names_by_first_byte_[b];
    if (range.lo == range.hi) range.lo = k;
    range.hi = k + 1;
  }
}

std::size_t HtmlSeparationBuffer::html_run_end(std::string_view html, std::size_t from) const {
  const auto* p = reinterpret_cast<const unsigned char*>(html.data());
  const std::size_t n = html.size();
  if (from < n && is_rule_begin(prev_char) && may_start_rule_[p[from]]) return from;
  // Looks for a byte pair "rule-begin byte, byte that may start a rule". A
  // rule-begin character is ASCII, so its byte alone tells. Eight pairs are
  // tested at a time without a branch: in text, a rule-begin byte comes
  // every few bytes, a pair seldom.
  std::size_t k = from;
  for (; k + 8 < n; k += 8) {
    bool hit = false;
    for (std::size_t j = 0; j < 8; ++j) hit |= kRuleBeginChar.has(p[k + j]) & may_start_rule_[p[k + j + 1]];
    if (hit) break;
  }
  for (; k + 1 < n; ++k) {
    if (kRuleBeginChar.has(p[k]) && may_start_rule_[p[k + 1]]) return k + 1;
  }
  return n;
}

std::vector<std::string> HtmlSeparationBuffer::separate(std::string_view html) {
  flat_ = nullptr;
  scan(html);
  return std::move(segments);  // one buffer serves one text
}

void HtmlSeparationBuffer::separate_into(std::string_view html, SegmentText& out) {
  out.text.clear();
  out.ends.clear();
  // Segments lose a little whitespace and gain breakpoint values: the input's
  // size is the usual size.
  out.text.reserve(html.size() + html.size() / 8);
  flat_ = &out;
  scan(html);
  flat_ = nullptr;
}

void HtmlSeparationBuffer::push_html(std::string_view html_segment) {
  if (flat_ == nullptr) {
    segments.push_back(html_segment_cleaner(html_segment));
    return;
  }
  append_cleaned_html_segment(flat_->text, html_segment);
  flat_->ends.push_back(flat_->text.size());
}

void HtmlSeparationBuffer::push_rule(std::string_view rule) {
  if (flat_ == nullptr) {
    segments.emplace_back(rule);
    return;
  }
  flat_->text.append(rule);
  flat_->ends.push_back(flat_->text.size());
}

void HtmlSeparationBuffer::scan(std::string_view html) {
  const std::size_t n = html.size();
  // Room for a typical HTML piece and rule, so that the buffers seldom grow.
  html_buffer.reserve(std::min<std::size_t>(n, 256));
  possible_rule_buffer.reserve(std::min<std::size_t>(n, 128));
  std::size_t i = 0;
  while (i < n) {
    io::throw_if_interrupted();
    // Fast paths. In Html, every character is plain HTML except one that
    // follows a rule-begin character and may start a rule: copy whole runs.
    // `curr_char` is only read by the handlers, so it is set where one runs.
    if (status == Status::Html) {
      const std::size_t end = html_run_end(html, i);
      if (end > i) {
        html_buffer.append(html.substr(i, end - i));
        prev_char = char_before(html, end);
        i = end;
        if (i == n) break;
      }
    } else if (status == Status::CssStyles) {
      // A declaration block runs to the first "}", whatever precedes it.
      const std::size_t j = html.find('}', i);
      if (j == std::string_view::npos) {
        possible_rule_buffer.append(html.substr(i));
        break;
      }
      possible_rule_buffer.append(html.substr(i, j - i));
      i = j;
    }

    std::size_t next = i;
    curr_char = static_cast<unsigned char>(html[i]) < 0x80 ? static_cast<unsigned char>(html[next++])
                                                          : text::decode(html, next);
    curr_char_text = html.substr(i, next - i);
    switch (status) {
      case Status::Html: on_html_char(); break;
      case Status::PrevRule: on_prev_rule_char(); break;
      case Status::BreakpointName: on_breakpoint_name_char(); break;
      case Status::FirstBreakpoint: on_first_breakpoint_char(); break;
      case Status::SecondBreakpoint: on_second_breakpoint_char(); break;
      case Status::CssSelectors: on_css_selectors_char(); break;
      case Status::CssStyles: on_css_style_char(); break;
    }
    prev_char = curr_char;
    i = next;
  }

  // A rule left unfinished at the end goes back to the HTML.
  html_buffer += breakpoint_name_buffer;
  html_buffer += possible_rule_buffer;
  html_buffer += css_selectors_buffer;
  breakpoint_name_buffer.clear();
  possible_rule_buffer.clear();
  css_selectors_buffer.clear();
  push_html(html_buffer);
  html_buffer.clear();
}

void HtmlSeparationBuffer::on_html_char() {
  if (!is_rule_begin(prev_char)) {
    html_buffer += curr_char_text;
  } else if (text::is_digit(curr_char)) {
    possible_rule_buffer += curr_char_text;
    status = Status::FirstBreakpoint;
  } else if (curr_char == '-') {
    possible_rule_buffer += curr_char_text;
    status = Status::PrevRule;
  } else if (extend_breakpoint_name()) {
    status = Status::BreakpointName;
  } else {
    html_buffer += curr_char_text;
  }
}

void HtmlSeparationBuffer::on_prev_rule_char() {
  if (text::is_digit(curr_char)) {
    // "-0" is no reference; later zeros are ("-10").
    if (curr_char == '0' && prev_char == '-') {
      reset_to_html();
    } else {
      possible_rule_buffer += curr_char_text;
    }
  } else if (curr_char == '{' && text::is_digit(prev_char)) {
    possible_rule_buffer += curr_char_text;
    status = Status::CssStyles;
  } else {
    reset_to_html();
  }
}

void HtmlSeparationBuffer::on_breakpoint_name_char() {
  if (extend_breakpoint_name()) return;
  // Greedy: the text read must itself be a name, a shorter name inside it
  // does not count.
  if (!is_complete_breakpoint_name()) {
    reset_to_html();
  } else {
    on_char_after_breakpoint();
  }
}

void HtmlSeparationBuffer::on_first_breakpoint_char() {
  if (text::is_digit(curr_char)) {
    possible_rule_buffer += curr_char_text;
  } else if (curr_char == '-') {
    possible_rule_buffer += curr_char_text;
    status = Status::SecondBreakpoint;
  } else {
    on_char_after_breakpoint();
  }
}

void HtmlSeparationBuffer::on_second_breakpoint_char() {
  if (text::is_digit(curr_char)) {
    possible_rule_buffer += curr_char_text;
  } else {
    on_char_after_breakpoint();
  }
}

void HtmlSeparationBuffer::on_char_after_breakpoint() {
  if (kSelectorStartChar.has(curr_char)) {
    css_selectors_buffer += curr_char_text;
    status = Status::CssSelectors;
  } else if (curr_char == '{') {
    possible_rule_buffer += curr_char_text;
    status = Status::CssStyles;
  } else {
    reset_to_html();
  }
}

void HtmlSeparationBuffer::on_css_selectors_char() {
  if (text::is_letter_or_digit(curr_char) || kSelectorSymbol.has(curr_char)) {
    css_selectors_buffer += curr_char_text;
  } else if (curr_char == '{' && are_selectors_valid(css_selectors_buffer)) {
    possible_rule_buffer += css_selectors_buffer;
    possible_rule_buffer += curr_char_text;
    css_selectors_buffer.clear();
    status = Status::CssStyles;
  } else {
    reset_to_html();
  }
}

void HtmlSeparationBuffer::on_css_style_char() {
  if (curr_char == '}') {
    emit_rule();
  } else {
    possible_rule_buffer += curr_char_text;
  }
}

void HtmlSeparationBuffer::reset_to_html() {
  status = Status::Html;
  html_buffer += breakpoint_name_buffer;
  html_buffer += possible_rule_buffer;
  html_buffer += css_selectors_buffer;
  html_buffer += curr_char_text;
  breakpoint_names = {0, breakpoint_names_reset.size()};
  breakpoint_name_buffer.clear();
  possible_rule_buffer.clear();
  css_selectors_buffer.clear();
}

void HtmlSeparationBuffer::emit_rule() {
  status = Status::Html;
  push_html(html_buffer);
  if (!breakpoint_name_buffer.empty()) {
    possible_rule_buffer.insert(0, breakpoints.at(breakpoint_name_buffer));
    breakpoint_name_buffer.clear();
    breakpoint_names = {0, breakpoint_names_reset.size()};
  }
  possible_rule_buffer += '}';
  // A copy, so that the buffer keeps its capacity for the next rule.
  push_rule(possible_rule_buffer);
  html_buffer.clear();
  possible_rule_buffer.clear();
  css_selectors_buffer.clear();
}

bool HtmlSeparationBuffer::extend_breakpoint_name() {
  // Every candidate begins with the buffer; compare the bytes after it. In
  // UTF-8 a byte prefix of well-formed text is a code point prefix.
  const std::size_t offset = breakpoint_name_buffer.size();
  const std::string_view ext = curr_char_text;
  if (offset == 0 && ext.size() == 1) {
    const BreakpointNameRange range = names_by_first_byte_[static_cast<unsigned char>(ext.front())];
    if (range.lo == range.hi) return false;
    breakpoint_names = range;
    breakpoint_name_buffer += ext;
    return true;
  }
  const auto first = breakpoint_names_reset.begin() + static_cast<std::ptrdiff_t>(breakpoint_names.lo);
  const auto last = breakpoint_names_reset.begin() + static_cast<std::ptrdiff_t>(breakpoint_names.hi);
  const auto lo = std::partition_point(
      first, last, [&](const std::string& name) { return compare_at(name, offset, ext) < 0; });
  const auto hi = std::partition_point(
      lo, last, [&](const std::string& name) { return compare_at(name, offset, ext) == 0; });
  if (lo == hi) return false;
  breakpoint_names = {static_cast<std::size_t>(lo - breakpoint_names_reset.begin()),
                      static_cast<std::size_t>(hi - breakpoint_names_reset.begin())};
  breakpoint_name_buffer += ext;
  return true;
}

bool HtmlSeparationBuffer::is_complete_breakpoint_name() const {
  // The buffer itself, when it is a name, sorts first among the candidates.
  return breakpoint_names.lo < breakpoint_names.hi &&
         breakpoint_names_reset[breakpoint_names.lo].size() == breakpoint_name_buffer.size();
}

std::vector<std::string> separate(const Breakpoints& breakpoints, std::string_view html) {
  return HtmlSeparationBuffer(breakpoints).separate(html);
}

void separate_into(const Breakpoints& breakpoints, std::string_view html, SegmentText& out) {
  HtmlSeparationBuffer(breakpoints).separate_into(html, out);
}

std::string html_segment_cleaner(std::string_view html_segment) {
  std::string out;
  append_cleaned_html_segment(out, html_segment);
  return out;
}

void append_cleaned_html_segment(std::string& out, std::string_view html_segment) {
  const std::string_view trimmed = text::trim_whitespace(html_segment);
  if (trimmed.empty()) {
    if (!html_segment.empty()) out += ' ';
    return;
  }
  const std::size_t begin = static_cast<std::size_t>(trimmed.data() - html_segment.data());
  const bool first = begin > 0;
  const bool last = begin + trimmed.size() < html_segment.size();
  if (first && !is_string_literal_char(trimmed.front())) out += ' ';
  out += trimmed;
  if (last && !is_string_literal_char(trimmed.back())) out += ' ';
}

bool are_selectors_valid(std::string_view after_breakpoint) {
  std::string_view s = after_breakpoint;
  if (!s.empty() && s.front() == '@') {
    s.remove_prefix(1);
    if (s.empty()) return true;
  }
  for (const std::string_view pseudoclass : CSS_PSEUDOCLASSES) {
    if (s.starts_with(pseudoclass)) return true;
  }
  if (s.empty() || (s.front() != '>' && s.front() != '+' && s.front() != '~')) return false;
  if (s.size() == 1) return true;
  std::size_t i = 1;
  const char32_t char_after_combinator = text::decode(s, i);
  return kCharAfterCombinator.has(char_after_combinator) || text::is_letter(char_after_combinator);
}

}  // namespace quillmora
