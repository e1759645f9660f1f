/*
 * Checks, canonicalizes, orders and wraps breakpoint texts as digit strings, so widths longer than
 * any machine integer still compare by value. prune_and_order_styles sorts breakpoint groups with
 * breakpoint_less, and stylesheet_text opens each group with get_query_selector. Comparison strips
 * leading zeros first, so that string length decides magnitude.
 */
#include "service/breakpoint.h"

#include <algorithm>

#include "text/unicode.h"

namespace quillmora {

namespace {

// "0", or ASCII digits without a leading zero.
bool is_width(std::string_view w) {
  // Empty text fails, and "0641" fails for its leading zero, while "0" alone passes.
  if (w.empty() || (w.size() > 1 && w[0] == '0')) return false;
  return std::all_of(w.begin(), w.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// A width without its leading zeros; "0" for none at all.
std::string_view digits_value(std::string_view w) {
  // All zeros, as in "000", give "0", so they compare equal to "0".
  const auto first = w.find_first_not_of('0');
  return first == std::string_view::npos ? std::string_view("0") : w.substr(first);
}

// Numeric comparison of two digit strings without leading zeros.
int compare_widths(std::string_view a, std::string_view b) {
  // Without leading zeros the longer string is the larger number: "99" against "100" gives -1 by
  // size alone, before any byte is compared.
  if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
  return a.compare(b) < 0 ? -1 : (a == b ? 0 : 1);
}

struct Widths {
  std::string_view first;
  std::string_view second;  // "0" when the key has none
};

Widths read_widths(std::string_view key) {
  const auto dash = key.find('-');
  // A missing second width reads as "0", so "641" and "641-0" compare equal and keep their order
  // in the stable sort.
  if (dash == std::string_view::npos) return {digits_value(key), "0"};
  return {digits_value(key.substr(0, dash)), digits_value(key.substr(dash + 1))};
}

}  // namespace

bool is_breakpoint_syntax(std::string_view value) {
  const auto dash = value.find('-');
  if (dash == std::string_view::npos) return is_width(value);
  return is_width(value.substr(0, dash)) && is_width(value.substr(dash + 1));
}

bool is_canonical_breakpoint(std::string_view key) {
  // "641-0" passes the syntax check but is rejected here.
  return is_breakpoint_syntax(key) && !key.ends_with("-0");
}

std::string canonical_breakpoint(std::string_view breakpoint) {
  // Fast path: one width in ASCII digits without a leading zero ("0" alone).
  if (is_width(breakpoint)) return std::string(breakpoint);
  const auto dash = breakpoint.find('-');
  std::string begin = text::digit_string(breakpoint.substr(0, dash));
  // An empty first width becomes "0"; an empty second width below drops the dash.
  if (begin.empty()) begin.push_back('0');
  if (dash == std::string_view::npos) return begin;
  const std::string end = text::digit_string(breakpoint.substr(dash + 1));
  if (end.empty()) return begin;
  begin += '-';
  begin += end;
  return begin;
}

bool breakpoint_less(std::string_view a, std::string_view b) {
  const Widths wa = read_widths(a);
  const Widths wb = read_widths(b);
  const int first = compare_widths(wa.first, wb.first);
  if (first != 0) return first < 0;
  return compare_widths(wa.second, wb.second) < 0;
}

std::string get_query_selector(std::string_view query, std::string_view breakpoint) {
  // The "0" group gets no wrapper, so stylesheet_text writes its classes at the top level.
  if (breakpoint == "0") return {};
  std::string out = "@";
  out += query;
  const auto dash = breakpoint.find('-');
  if (dash == std::string_view::npos) {
    out += "(min-width:";
    out += breakpoint;
    out += "px)";
  } else if (breakpoint.substr(0, dash) == "0") {
    out += "(max-width:";
    out += breakpoint.substr(dash + 1);
    out += "px)";
  } else {
    out += "(min-width:";
    out += breakpoint.substr(0, dash);
    out += "px) and (max-width:";
    out += breakpoint.substr(dash + 1);
    out += "px)";
  }
  return out;
}

}  // namespace quillmora
