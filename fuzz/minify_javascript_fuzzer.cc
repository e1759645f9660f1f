// Fuzzes minify_javascript: no crash, literals kept, never longer, on the
// input and on the output once more.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "minifier_invariants.h"
#include "service/code_minifier.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quillmora;
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const auto pieces = split_js_by_strings(input);
  fuzz::check_pieces(pieces, "'\"`}/");
  const std::string once = minify_javascript(input);
  fuzz::check_minified(input, pieces, once);
  // Not idempotent: a "/" that the first pass took for a division may open
  // a regex once lines are joined. Minifying the output is safe all the same.
  fuzz::check_minified(once, split_js_by_strings(once), minify_javascript(once));
  return 0;
}
