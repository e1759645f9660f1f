// Test-only: prints the minified form of a file (or of standard input).
//   minify_tool css|js [FILE]
#include <cstdio>
#include <exception>
#include <iostream>
#include <iterator>
#include <string>
#include <string_view>

#include "io/file.h"
#include "service/code_minifier.h"

int main(int argc, char** argv) {
  // Exits with status 2 unless the first argument is exactly "css" or "js" and at most one FILE
  // follows.
  if (argc < 2 || argc > 3 || (std::string_view(argv[1]) != "css" && std::string_view(argv[1]) != "js")) {
    std::cerr << "usage: minify_tool css|js [FILE]\n";
    return 2;
  }
  std::string input;
  if (argc == 3) {
    // An unreadable file ends the tool with status 1 and the exception's message.
    try {
      input = quillmora::io::read_bytes(argv[2]);
    } catch (const std::exception& e) {
      std::cerr << "minify_tool: " << e.what() << "\n";
      return 1;
    }
  } else {
    // With no FILE, reads standard input to end of file, bytes unchanged.
    input.assign(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
  }
  const bool css = std::string_view(argv[1]) == "css";
  const std::string out = css ? quillmora::minify_css(input) : quillmora::minify_javascript(input);
  // Writes exactly out.size() bytes, so NUL bytes survive and no newline is added.
  std::fwrite(out.data(), 1, out.size(), stdout);
  return 0;
}
