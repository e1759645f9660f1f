#pragma once

#include <string>
#include <utility>
#include <vector>

#include <tsl/ordered_map.h>

namespace quillmora {

// Insertion-ordered, hashed map from text: the order of a configuration file
// or of the cache is kept, lookups stay O(1).
template <class T>
using OrderedMap = tsl::ordered_map<std::string, T>;

// Named breakpoints: name to breakpoint text, in the order of quillmora.json.
using Breakpoints = OrderedMap<std::string>;

// Property to value; a later value of the same property replaces the earlier
// one in its place.
using DeclarationMap = OrderedMap<std::string>;

}  // namespace quillmora
