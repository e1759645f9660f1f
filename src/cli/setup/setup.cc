/*
 * Shared helpers of the setup procedures. They locate the bundled setup sources, turn each into
 * text with placeholders replaced, and install it through a temporary file that is then moved into
 * place. create_file chains these steps and skips a destination that exists. remove_leftovers
 * clears the temporaries of ended runs before a setup writes.
 */
#include "cli/setup/setup.h"

#include "io/file.h"
#include "io/interrupt.h"
#include "service/output.h"
#include "text/replace.h"

namespace quillmora::cli::setup {

const std::string& PUBLIC_DIR() {
  // Beside the program in a build tree; the install layout keeps the program
  // in bin/ and the tree in share/quillmora/.
  static const std::string dir = [] {
    const std::string exe_dir = io::executable_directory();
    const std::string beside = exe_dir + "/public";
    // The build-tree location wins when both exist. The result is computed once per process, so a
    // folder created later is not seen.
    if (io::is_directory(beside)) return beside;
    return exe_dir + "/../share/quillmora/public";
  }();
  return dir;
}

Replacements php_runner() {
  return {{"    // SETUP_RUN_PROGRAM\n", io::read_text(PUBLIC_DIR() + "/setup/php/run-program.inc")}};
}

void print_line(std::string_view line) { print(std::string(line) + "\n"); }

void create_dir(const std::string& path) {
  if (io::is_directory(path)) return;
  io::create_directories(path);
  print_line("  The " + path + " source directory has been created.");
}

std::string source_text(const std::string& source_path, const Replacements& replacements) {
  const std::string source = PUBLIC_DIR() + "/setup/" + source_path;
  // Without replacements the bytes are copied unchanged, so a source that is not UTF-8 text
  // installs intact; only texts to be edited go through read_text.
  if (replacements.empty()) return io::read_bytes(source);
  std::string text = io::read_text(source);
  for (const auto& [placeholder, value] : replacements) text = text::replace_all(text, placeholder, value);
  return text;
}

std::string created_line(const std::string& dest_path) { return "  The " + dest_path + " file has been created."; }

void write_file(const std::string& path, std::string_view text) {
  io::throw_if_interrupted();
  // write_temp also stops at an interrupt between the pieces it writes, and
  // removes its file then.
  const std::string temp = io::write_temp(path, text);
  // Checked again after write_temp returns, so an interrupt that came during the write leaves no
  // temporary file and the target untouched.
  if (io::interrupted()) {
    io::remove_quietly(temp);
    io::throw_if_interrupted();
  }
  io::commit(temp, path);
}

void remove_leftovers(const std::vector<std::string>& directories) {
  for (const std::string& directory : directories) {
    io::remove_leftover_temps(directory, io::TempOwners::kOtherLiveProcesses);
  }
}

void create_file(const std::string& source_path, const std::string& dest_path, const Replacements& replacements) {
  // An existing file is kept and not reported, so running a setup again leaves files the user
  // edited as they are.
  if (io::is_file(dest_path)) return;
  write_file(dest_path, source_text(source_path, replacements));
  print_line(created_line(dest_path));
}

}  // namespace quillmora::cli::setup
