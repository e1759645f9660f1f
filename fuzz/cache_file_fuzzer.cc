// The cache file reader on arbitrary bytes: it never crashes, and whatever it
// accepts is written back in the program's own form, which reads back to the
// same record and the same text.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "model/cache_file.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  std::string cause;
  const auto record = quillmora::parse_cache_json(text, cause);
  if (!record) {
    if (cause.empty()) std::abort();  // a refusal always says why
    return 0;
  }
  const std::string written = quillmora::cache_to_json(*record);
  for (const char c : written) {
    if (c < 0x20 || c > 0x7E) std::abort();  // the file is printable ASCII
  }
  std::string again_cause;
  const auto again = quillmora::parse_cache_json(written, again_cause);
  if (!again || quillmora::cache_to_json(*again) != written) std::abort();
  return 0;
}
