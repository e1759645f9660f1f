// Fuzzes the rebuild of marked style code: no crash on any nesting depth, the
// result is empty or has balanced braces outside strings, comments and
// escapes, it is never longer than the input, and rebuilding it again changes
// nothing.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "model/dedicated.h"
#include "text/css_lexer.h"
#include "text/utf8.h"

namespace {

void require(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "invariant broken: %s\n", what);
    std::abort();
  }
}

bool braces_balance(std::string_view css) {
  std::size_t depth = 0;
  for (std::size_t i = 0; i < css.size();) {
    const char c = css[i];
    if (c == '\'' || c == '"') {
      i = quillmora::css_lexer::string_end(css, i);
    } else if (c == '\\') {
      i = quillmora::css_lexer::escape_end(css, i);
    } else if (quillmora::css_lexer::opens_comment(css, i)) {
      i = quillmora::css_lexer::comment_end(css, i);
    } else {
      if (c == '{') ++depth;
      if (c == '}' && depth-- == 0) return false;
      ++i;
    }
  }
  return depth == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  // Style code comes from template text, which is valid UTF-8.
  if (!quillmora::text::is_valid_utf8(input)) return 0;
  const std::string once = quillmora::apply_custom_attributes(nullptr, input);
  require(once.size() <= input.size(), "rebuilding never makes css longer");
  require(once.empty() || braces_balance(once), "rebuilt css has balanced braces");
  require(quillmora::apply_custom_attributes(nullptr, once) == once, "rebuilding twice changes nothing");
  return 0;
}
