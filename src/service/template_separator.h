#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "service/types.h"

namespace quillmora {

// A rule may start only at the start of the text or right after one of these.
inline constexpr std::u32string_view BEFORE_RULE_BEGIN_CHARS = U"\"' \t";
// The first character of a selector suffix.
inline constexpr std::u32string_view CSS_SELECTORS_START_CHARS = U":>+~@";
// Characters other than letters and digits allowed inside a selector suffix.
inline constexpr std::u32string_view CSS_SELECTORS_SYMBOLS = U":>+~-()*.#";
// Accepted beginnings of a selector suffix that starts with ":".
inline constexpr std::string_view CSS_PSEUDOCLASSES[] = {
    ":active",        ":checked",      ":disabled",      ":empty",        ":enabled",
    ":first-child",   ":first-of-type", ":focus",        ":hover",        ":in-range",
    ":invalid",       ":lang(",        ":last-child",    ":last-of-type", ":link",
    ":not(",          ":nth-child(",   ":nth-last-child(", ":nth-last-of-type(", ":nth-of-type(",
    ":only-of-type",  ":only-child",   ":optional",      ":out-of-range", ":read-only",
    ":read-write",    ":required",     ":root",          ":target",       ":valid",
    ":visited",       "::after",       "::before",       "::first-letter", "::first-line",
    "::marker",       "::selection",
};

// States of the scanner.
enum class Status {
  Html = 1,              // plain template text
  FirstBreakpoint = 2,   // reading the first number
  SecondBreakpoint = 3,  // reading the number after "-"
  CssSelectors = 4,      // reading the selector suffix
  CssStyles = 5,         // inside the declaration block
  PrevRule = 6,          // reading a previous-rule reference ("-1")
  BreakpointName = 7,    // reading a breakpoint name
};

// The candidate breakpoint names while a name is read: the half-open range
// [lo, hi) of the sorted name list. Names that begin with the same text are
// neighbours in byte order (which is code point order in UTF-8), so each
// character narrows the range with two binary searches instead of testing
// every name.
struct BreakpointNameRange {
  std::size_t lo = 0;
  std::size_t hi = 0;
};

// A segment list in one buffer: segment k is text[ends[k - 1], ends[k])
// (from 0 for the first). One allocation for a whole template's segments.
struct SegmentText {
  std::string text;
  std::vector<std::size_t> ends;

  std::size_t size() const { return ends.size(); }
  std::string_view operator[](std::size_t k) const {
    const std::size_t begin = k == 0 ? 0 : ends[k - 1];
    return std::string_view(text).substr(begin, ends[k] - begin);
  }
};

// One pass of the template scanner over one text: a character-level state
// machine without look-ahead or backtracking. Used once and discarded.
struct HtmlSeparationBuffer {
  explicit HtmlSeparationBuffer(const Breakpoints& breakpoints);

  // Runs the scanner over `html` and returns `segments`.
  std::vector<std::string> separate(std::string_view html);
  // The same, into one buffer (`out` is cleared first).
  void separate_into(std::string_view html, SegmentText& out);

  // The state handlers: each handles `curr_char` in its state.
  void on_html_char();
  void on_prev_rule_char();
  void on_breakpoint_name_char();
  void on_first_breakpoint_char();
  void on_second_breakpoint_char();
  void on_css_selectors_char();
  void on_css_style_char();

  // Gives the pending rule text and the character that broke it back to the
  // HTML.
  void reset_to_html();

  // No character: before the first one, at the start of the text.
  static constexpr char32_t NO_CHAR = 0xFFFFFFFF;

  std::vector<std::string> segments;
  const Breakpoints& breakpoints;
  // Every name, or while a name is pending the names that begin with
  // `breakpoint_name_buffer`; a range of `breakpoint_names_reset`.
  BreakpointNameRange breakpoint_names;
  // All names of `breakpoints`, sorted (map order never changes the outcome).
  std::vector<std::string> breakpoint_names_reset;
  std::string breakpoint_name_buffer;
  char32_t curr_char = NO_CHAR;
  // The bytes of `curr_char` as they stand in the text (a malformed byte is
  // kept as it is, so the segments always give the input back).
  std::string_view curr_char_text;
  char32_t prev_char = NO_CHAR;
  Status status = Status::Html;
  std::string html_buffer;
  std::string possible_rule_buffer;
  std::string css_selectors_buffer;

 private:
  // Narrows `breakpoint_names` to the names that begin with
  // `breakpoint_name_buffer` + `curr_char_text` and extends the buffer; false
  // (nothing changed) when no name does.
  bool extend_breakpoint_name();
  bool is_complete_breakpoint_name() const;
  void scan(std::string_view html);
  // Adds an HTML segment (cleaned) or a rule segment to the result.
  void push_html(std::string_view html_segment);
  void push_rule(std::string_view rule);
  // After a complete breakpoint: a selector suffix or the declaration block
  // begins, anything else breaks the rule.
  void on_char_after_breakpoint();
  void emit_rule();
  // The end of the run of plain HTML from `from` on: the position of the
  // first character that follows a rule-begin character and may start a
  // rule, or the end of the text.
  std::size_t html_run_end(std::string_view html, std::size_t from) const;

  // Where separate_into() puts the segments; null for `segments`.
  SegmentText* flat_ = nullptr;
  // Bytes that may start a rule after a rule-begin character.
  bool may_start_rule_[256]{};
  // The names that begin with each byte, the candidates after a name's first
  // character when that character is ASCII.
  BreakpointNameRange names_by_first_byte_[256]{};
};

// Splits template text into the segment list: HTML piece, rule, HTML piece,
// ..., HTML piece (odd length). Never fails.
std::vector<std::string> separate(const Breakpoints& breakpoints, std::string_view html);
void separate_into(const Breakpoints& breakpoints, std::string_view html, SegmentText& out);

// Edge-whitespace normalisation of one HTML piece.
std::string html_segment_cleaner(std::string_view html_segment);
// The same, appended to `out`.
void append_cleaned_html_segment(std::string& out, std::string_view html_segment);

// Whether a selector suffix (the text after the breakpoint) may stand in a rule.
bool are_selectors_valid(std::string_view after_breakpoint);

}  // namespace quillmora
