#include "model/stylesheet.h"

#include <algorithm>
#include <charconv>
#include <cstddef>
#include <utility>

#include "io/interrupt.h"
#include "service/breakpoint.h"
#include "text/unicode.h"
#include "text/utf8.h"

namespace quillmora {

namespace {

// The segments of a selector suffix: ":hover>a" gives ":hover", ">", "a".
std::vector<std::string> split_css_selector(std::string_view selector) {
  std::vector<std::string> segments;
  std::string current;
  for (const char c : selector) {
    if (c == '>' || c == '+' || c == '~') {
      if (!current.empty()) segments.push_back(std::move(current));
      segments.emplace_back(1, c);
      current.clear();
    } else if (c == ':' || c == '.' || c == '#') {
      if (!current.empty()) segments.push_back(std::move(current));
      current.assign(1, c);
    } else {
      current.push_back(c);  // multi-byte characters pass through byte by byte
    }
  }
  if (!current.empty()) segments.push_back(std::move(current));
  return segments;
}

// Weight of a segment's first character: its place in > + ~ (end) * : t . #
double segment_weight(std::string_view segment) {
  static constexpr std::string_view kPseudo[] = {":focus", ":hover", ":active"};
  double value = 0;
  const char c = segment[0];
  if (c == ':') {
    for (std::size_t p = 0; p < std::size(kPseudo); ++p) {
      if (segment == kPseudo[p]) value += 0.1 * static_cast<double>(p + 1);
    }
    return value + 6;
  }
  switch (c) {
    case '>': return value + 1;
    case '+': return value + 2;
    case '~': return value + 3;
    case '*': return value + 5;
    case '.': return value + 8;
    case '#': return value + 9;
    default: break;
  }
  std::size_t i = 0;
  if (text::is_letter(text::decode(segment, i))) return value + 7;
  return value;
}

// The weighted key of a list of segments.
double selector_list_value(const std::vector<std::string>& selector) {
  // key(list, m) = weight(first) * m + key(rest, m * 0.01), with key([], m) =
  // 4 * m; evaluated from the end so each sum is formed in the same order.
  std::vector<double> multipliers;
  multipliers.reserve(selector.size() + 1);
  double m = 1;
  for (std::size_t i = 0; i <= selector.size(); ++i) {
    multipliers.push_back(m);
    m = m * 0.01;
  }
  double key = 4 * multipliers.back();
  for (std::size_t i = selector.size(); i-- > 0;) key = segment_weight(selector[i]) * multipliers[i] + key;
  return key;
}

// The selector key of a selector suffix: ">a" 1.0704, "" 4, ":hover" 6.24.
double selector_value(std::string_view selector) { return selector_list_value(split_css_selector(selector)); }

// Indices 0..n-1 stably sorted by the given keys.
template <class Key>
std::vector<std::size_t> stable_order(const std::vector<Key>& keys) {
  std::vector<std::size_t> order(keys.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(), [&keys](std::size_t a, std::size_t b) { return keys[a] < keys[b]; });
  return order;
}

// A map rebuilt in the given order of its entries, values moved over.
template <class T>
OrderedMap<T> reordered(OrderedMap<T>& map, const std::vector<std::size_t>& order) {
  OrderedMap<T> out;
  out.reserve(map.size());
  for (const std::size_t i : order) {
    auto it = map.begin() + static_cast<std::ptrdiff_t>(i);
    out.insert({it->first, std::move(it.value())});
  }
  return out;
}

// One selector's declarations in declaration order: a stable sort by the
// length of the property name (text before the first ":") in characters.
CacheRecord::Declarations sorted_attributes(CacheRecord::Declarations attributes) {
  std::vector<std::size_t> lengths;
  lengths.reserve(attributes.size());
  for (const auto& [declaration, id] : attributes) {
    io::throw_if_interrupted();
    const std::string_view d = declaration;
    lengths.push_back(text::code_point_count(d.substr(0, d.find(':'))));
  }
  return reordered(attributes, stable_order(lengths));
}

// One breakpoint group with its suffixes in selector order and each suffix's
// declarations in declaration order.
CacheRecord::SelectorGroups sorted_selectors(CacheRecord::SelectorGroups data) {
  std::vector<double> keys;
  keys.reserve(data.size());
  for (const auto& entry : data) keys.push_back(selector_value(entry.first));
  CacheRecord::SelectorGroups out = reordered(data, stable_order(keys));
  for (auto it = out.begin(); it != out.end(); ++it) it.value() = sorted_attributes(std::move(it.value()));
  return out;
}

}  // namespace

void prune_and_order_styles(OrderedMap<CacheRecord::BreakpointGroups>& styles, const IdSet& live) {
  for (auto query = styles.begin(); query != styles.end(); ++query) {
    std::vector<std::pair<std::string, CacheRecord::SelectorGroups>> groups;
    for (auto bp = query.value().begin(); bp != query.value().end(); ++bp) {
      io::throw_if_interrupted();
      CacheRecord::SelectorGroups selectors;
      for (auto sel = bp.value().begin(); sel != bp.value().end(); ++sel) {
        CacheRecord::Declarations declarations;
        for (const auto& [declaration, id] : sel->second) {
          io::throw_if_interrupted();
          if (live.contains(id)) declarations.insert({declaration, id});
        }
        if (!declarations.empty()) selectors.insert({sel->first, std::move(declarations)});
      }
      if (!selectors.empty()) groups.emplace_back(bp->first, sorted_selectors(std::move(selectors)));
    }
    std::stable_sort(groups.begin(), groups.end(),
                     [](const auto& a, const auto& b) { return breakpoint_less(a.first, b.first); });
    CacheRecord::BreakpointGroups ordered;
    ordered.reserve(groups.size());
    for (auto& [breakpoint, selectors] : groups) ordered.insert({std::move(breakpoint), std::move(selectors)});
    query.value() = std::move(ordered);
  }
}

std::string stylesheet_text(const OrderedMap<CacheRecord::BreakpointGroups>& styles) {
  std::string out;
  char id_text[24];
  for (const auto& [query, breakpoints] : styles) {
    for (const auto& [breakpoint, selectors] : breakpoints) {
      io::throw_if_interrupted();
      const std::string wrapper = get_query_selector(query, breakpoint);
      if (!wrapper.empty()) {
        out += wrapper;
        out += '{';
      }
      for (const auto& [suffix, declarations] : selectors) {
        for (const auto& [declaration, id] : declarations) {
          io::throw_if_interrupted();
          out += ".z";
          out.append(id_text, std::to_chars(id_text, id_text + sizeof id_text, id).ptr);
          out += suffix;
          out += '{';
          out += declaration;
          out += '}';
        }
      }
      if (!wrapper.empty()) out += '}';
    }
  }
  return out;
}

}  // namespace quillmora
