#pragma once

#include <string>
#include <utility>
#include <functional>
#include <memory>
#include <vector>

#include <tsl/ordered_map.h>

namespace quillmora {

// Insertion-ordered, hashed map from text: the order of a configuration file
// or of the cache is kept, lookups stay O(1). The entries lie in one vector:
// most maps are small (a rule's declarations, a selector group), and the
// default container (a deque) would allocate a block for each of them.
template <class T>
using OrderedMap = tsl::ordered_map<std::string, T, std::hash<std::string>, std::equal_to<std::string>,
                                    std::allocator<std::pair<std::string, T>>, std::vector<std::pair<std::string, T>>>;

// Named breakpoints: name to breakpoint text, in the order of quillmora.json.
using Breakpoints = OrderedMap<std::string>;

// Property to value; a later value of the same property replaces the earlier
// one in its place.
using DeclarationMap = OrderedMap<std::string>;

}  // namespace quillmora
