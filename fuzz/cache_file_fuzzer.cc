// The cache file reader on arbitrary bytes: it never crashes, and whatever it
// accepts is written back in the program's own form, which reads back to the
// same record and the same text.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "model/cache_file.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  std::string cause;
  const auto record = quillmora::parse_cache_json(text, cause);
  if (!record) {
    if (cause.empty()) std::abort();  // a refusal always says why
    return 0;
  }
  // The use counts kept with the record agree with its lists.
  if (record->uses_counted) {
    std::vector<std::uint32_t> counted(record->uses.size(), 0);
    for (const auto& entry : record->templates) {
      entry.second.for_each([&](quillmora::ClassId id) {
        if (id >= counted.size()) std::abort();
        ++counted[id];
      });
    }
    if (counted != record->uses) std::abort();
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
