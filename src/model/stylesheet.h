#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "model/cache_file.h"

// The global stylesheet: the fixed order of breakpoints, selector suffixes and
// declarations in the cache, and the text written from it. Free functions
// without state.
namespace quillmora {

// Selector suffixes in selector order: a stable sort by the selector key.
std::vector<std::string> sorted_selector_list(const std::vector<std::string>& selector_list);

// One selector's declarations in declaration order: a stable sort by the
// length of the property name (text before the first ":") in characters.
CacheRecord::Declarations sorted_attributes(CacheRecord::Declarations attributes);

// One breakpoint group with its suffixes in selector order and each suffix's
// declarations in declaration order.
CacheRecord::SelectorGroups sorted_selectors(CacheRecord::SelectorGroups data);

// The save step's clean-up of `styles`: declarations whose id is not live
// go, then selector and breakpoint groups left empty; what remains is put in
// breakpoint, selector and declaration order. Query kinds stay in place.
void prune_and_order_styles(OrderedMap<CacheRecord::BreakpointGroups>& styles, const IdSet& live);

// The stylesheet text of an ordered `styles`: per query kind and breakpoint,
// ".z<id><suffix>{<declaration>}" for each class, wrapped in its query.
std::string stylesheet_text(const OrderedMap<CacheRecord::BreakpointGroups>& styles);

namespace detail {

// The segments of a selector suffix: ":hover>a" gives ":hover", ">", "a".
std::vector<std::string> split_css_selector(std::string_view selector);

// The weighted key of a list of segments (consumed from the front).
double get_selector_list_value(std::vector<std::string>& selector, double multiplier = 1);

// The selector key of a selector suffix: ">a" 1.0704, "" 4, ":hover" 6.24.
double get_selector_value(std::string_view selector);

}  // namespace detail
}  // namespace quillmora
