// Fuzzes the configuration loader: any file content either loads or ends with
// one of the program's failures (never a crash or another exception), and a
// record that loads holds what the rest of the program trusts it to hold.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

#include "error.h"
#include "io/file.h"
#include "service/configuration.h"
#include "service/breakpoint.h"

namespace {

// The whole file at once: written beside `path`, then moved onto it.
void write_whole(const std::string& path, std::string_view data) {
  quillmora::io::commit(quillmora::io::write_temp(path, data), path);
}

void check(bool condition, const char* what) {
  if (!condition) {
    std::fprintf(stderr, "invariant broken: %s\n", what);
    std::abort();
  }
}

bool is_normalised(const std::string& path) {
  if (path == ".") return true;
  if (path.empty() || path.front() == '.' || path.find("..") != std::string::npos) return false;
  for (const char end : {path.front(), path.back()})
    if (end == ' ' || end == '/' || end == '\\' || end == '\n' || end == '\r' || end == '\t') return false;
  return true;
}

// The loader works in the current directory and creates directories there:
// give it a scratch directory of its own with a template directory "views".
std::filesystem::path scratch;

void remove_scratch_directory() {
  std::error_code ec;
  std::filesystem::remove_all(scratch, ec);
}

void enter_scratch_directory() {
  if (!scratch.empty()) return;
  scratch = std::filesystem::temp_directory_path() / ("quillmora-config-fuzz-" + std::to_string(::getpid()));
  std::filesystem::create_directories(scratch / "views");
  std::filesystem::current_path(scratch);
  std::atexit(remove_scratch_directory);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quillmora;
  enter_scratch_directory();
  write_whole("quillmora.json", std::string_view(reinterpret_cast<const char*>(data), size));
  try {
    const Config c = config("quillmora.json");
    for (const std::string* path : {&c.in_directory, &c.out_directory, &c.css_directory, &c.js_directory, &c.css_file})
      check(is_normalised(*path), "paths are normalised");
    check(io::is_directory(c.in_directory), "in_directory exists");
    check(io::is_directory(c.css_directory) && io::is_directory(c.js_directory), "output directories exist");
    check(c.css_file.ends_with(".css"), "css_file ends with .css");
    check(c.in_directory != c.out_directory && c.in_directory != c.css_directory && c.in_directory != c.js_directory,
          "in_directory differs from the outputs");
    check(c.attributes != nullptr, "attributes are parsed");
    for (const auto& [name, value] : c.breakpoints) check(is_breakpoint_syntax(value), "breakpoints are valid");
  } catch (const UserError&) {
  } catch (const Failure&) {
  }
  return 0;
}
