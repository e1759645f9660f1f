#include "service/output.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "error.h"
#include "io/interrupt.h"
#include "text/utf8.h"

namespace quillmora {

void print(std::string_view text) {
  if ((!text.empty() && std::fwrite(text.data(), 1, text.size(), stdout) != text.size()) || std::fflush(stdout) != 0) {
    // An interrupt can cut a write to a full pipe short; it is reported as
    // what it is.
    io::throw_if_interrupted();
    throw Failure(std::string("cannot write to standard output: ") + std::strerror(errno));
  }
}

std::string diagnostic(std::string_view what) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string line = "quillmora: ";
  line.reserve(line.size() + what.size());
  std::size_t i = 0;
  while (i < what.size()) {
    const auto byte = static_cast<unsigned char>(what[i]);
    if (byte < 0x80) {
      line.push_back(byte < 0x20 || byte == 0x7F ? '?' : what[i]);
      ++i;
      continue;
    }
    // A character is kept; a byte that is not part of one (a file name from
    // another system) is shown as \xHH, never sent raw to the terminal.
    const std::size_t length = std::min(text::sequence_length(byte), what.size() - i);
    if (length > 1 && text::is_valid_utf8(what.substr(i, length))) {
      line.append(what.substr(i, length));
      i += length;
    } else {
      line += "\\x";
      line.push_back(kHex[byte >> 4]);
      line.push_back(kHex[byte & 0xF]);
      ++i;
    }
  }
  return line;
}

void log(const OptionTable& options, const std::vector<std::string>& modified_templates_paths) {
  const auto it = options.find("log");
  if (it == options.end() || modified_templates_paths.empty()) return;
  if (!it->second.empty() && it->second.front() == "path") {
    for (const auto& path : modified_templates_paths) print(path + "\n");
  } else {
    print(std::to_string(modified_templates_paths.size()) + "\n");
  }
}

}  // namespace quillmora
