#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "model/cache_file.h"

// The global stylesheet: the fixed order of breakpoints, selector suffixes and
// declarations in the cache, and the text written from it. Free functions
// without state.
namespace quillmora {

// The save step's clean-up of `styles`: declarations whose id is not live
// go, then selector and breakpoint groups left empty; what remains is put in
// breakpoint, selector and declaration order. Query kinds stay in place.
void prune_and_order_styles(OrderedMap<CacheRecord::BreakpointGroups>& styles, const IdSet& live);

// The stylesheet text of an ordered `styles`: per query kind and breakpoint,
// ".z<id><suffix>{<declaration>}" for each class, wrapped in its query.
std::string stylesheet_text(const OrderedMap<CacheRecord::BreakpointGroups>& styles);

}  // namespace quillmora
