#pragma once

#include <string>
#include <string_view>

namespace quillmora::text {

// Every occurrence of `from` replaced by `to`, found left to right without
// overlaps; replaced text is not searched again. An empty `from` matches
// nothing.
std::string replace_all(std::string_view text, std::string_view from, std::string_view to);

// replace_all on `text` itself; a text without `from` is left as it is,
// without a copy.
void replace_all_in_place(std::string& text, std::string_view from, std::string_view to);

}  // namespace quillmora::text
