#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace quillmora {

// Removes every "{}" in one left-to-right pass: text that becomes "{}"
// through a removal stays ("{{}}" gives "{}").
std::string remove_empty_brace_pairs(std::string_view text);

// Splits text into its top-level brace groups and the text runs between them,
// after removing every "{}". Braces nest (only the outermost group is split
// off) and every "{" and "}" counts: there is no quoting. Each piece goes to a
// callback as soon as it is complete:
//   value_fn(index, content) for a group, `index` counting groups only;
//   string_fn(text) for a non-empty text run outside the groups.
// Returns the callbacks' results in text order, or an empty list when the
// braces do not balance (the callbacks already called have run). Exceptions
// from a callback propagate. Iterative: any nesting depth is fine.
template <class ValueFn, class StringFn>
auto parse_mustache(std::string_view input_string, ValueFn&& value_fn, StringFn&& string_fn)
    -> std::vector<std::invoke_result_t<ValueFn&, std::size_t, std::string>> {
  using Result = std::vector<std::invoke_result_t<ValueFn&, std::size_t, std::string>>;
  const std::string text = remove_empty_brace_pairs(input_string);
  Result result;
  std::size_t index = 0;
  std::size_t deny = 0;          // brace depth
  std::size_t word_begin = 0;    // start of the piece being collected
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '{') {
      if (deny == 0) {
        if (i > word_begin) result.push_back(string_fn(text.substr(word_begin, i - word_begin)));
        word_begin = i + 1;
      }
      ++deny;
    } else if (c == '}') {
      if (deny == 0) return Result();
      if (--deny == 0) {
        result.push_back(value_fn(index, text.substr(word_begin, i - word_begin)));
        ++index;
        word_begin = i + 1;
      }
    }
  }
  if (deny != 0) return Result();
  if (word_begin < text.size()) result.push_back(string_fn(text.substr(word_begin)));
  return result;
}

// With the identity for both callbacks: the texts of the pieces in order.
std::vector<std::string> parse_mustache(std::string_view input_string);

}  // namespace quillmora
