// quillmora: compiles the style rules written inline in web templates into
// shared class names and one global stylesheet.
//
// The first command present decides: --version, --help, --setup, --refresh;
// otherwise one build runs, and with --watch the program keeps polling and
// rebuilding until it is stopped.

#include <csignal>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <optional>
#include <string>
#include <vector>

#include "cli/help.h"
#include "cli/refresh.h"
#include "cli/setup/setup.h"
#include "config.h"
#include "error.h"
#include "io/file.h"
#include "io/interrupt.h"
#include "model/root.h"
#include "service/options.h"
#include "service/output.h"

namespace {

const char kConfigFile[] = "quillmora.json";

int fail(const std::string& message) {
  std::fputs((message + "\n").c_str(), stderr);
  return 1;
}

// The first value of an option that is present, or the empty text.
std::string first_value(const quillmora::OptionTable& options, const char* name) {
  const auto& values = options.at(name);
  return values.empty() ? std::string() : values.front();
}

void setup(const std::string& arg) {
  using namespace quillmora;
  // An interrupt only sets a flag, which a setup checks before each write and
  // each move: it ends the setup with no temporary file left, unless it comes
  // after the last move and finds the setup complete.
  io::install_interrupt_handlers();
  if (arg == "html") {
    cli::setup::html();
  } else if (arg == "php") {
    cli::setup::php();
  } else if (arg == "laravel") {
    cli::setup::laravel();
  } else if (arg == "vite") {
    cli::setup::vite();
  } else {
    throw UserError(
        "You must specify a valid value in the --setup command. Eg: --setup html. Available values: html, php, "
        "laravel.");
  }
}

// Runs the first of --version, --help, --setup and --refresh present; false
// when none is.
bool run_command(const quillmora::OptionTable& options) {
  using namespace quillmora;
  if (options.contains("version")) {
    print(std::string(VERSION) + "\n");
  } else if (options.contains("help")) {
    if (first_value(options, "help") == "setup") {
      cli::help::print_setup();
    } else {
      cli::help::print_default();
    }
  } else if (options.contains("setup")) {
    setup(first_value(options, "setup"));
  } else if (options.contains("refresh")) {
    cli::refresh();
  } else {
    return false;
  }
  return true;
}

// One build, and with --watch the polling and rebuilding after it.
int build(const quillmora::OptionTable& options) {
  using namespace quillmora;
  const unsigned watch = watch_period(options);

  // From here an interrupt only sets a flag: a build ends as a failed run
  // (its outputs untouched), the watch loop's sleep ends the process.
  io::install_interrupt_handlers();
  Root root(config(kConfigFile));
  log(options, root.run());
  if (watch == 0) return 0;

  // Taken after the first build: a change during it is not seen as one.
  std::optional<io::FileStamp> old_stamp = io::stamp(kConfigFile);
  for (;;) {
    if (!io::sleep_seconds(watch)) return fail("");
    if (!io::is_file(kConfigFile)) throw UserError("Create a valid quillmora.json file in the current directory.");
    // Any change counts, also one within the second of the last.
    const std::optional<io::FileStamp> new_stamp = io::stamp(kConfigFile);
    if (new_stamp != old_stamp) {
      old_stamp = new_stamp;
      root.config = config(kConfigFile);
    }
    log(options, root.run());
  }
}

}  // namespace

int main(int argc, char** argv) {
  using namespace quillmora;
  // A write past the file size limit (ulimit -f) would otherwise end the
  // process at once, leaving its temporary files; ignored, the write fails
  // with EFBIG and the command ends as a failed one that names the file.
  std::signal(SIGXFSZ, SIG_IGN);
  try {
    const OptionTable options = cli_options(std::vector<std::string>(argv + 1, argv + argc));
    if (run_command(options)) return 0;
    return build(options);
  } catch (const UserError& e) {
    return fail(e.what());
  } catch (const std::exception& e) {
    return fail(diagnostic(e.what()));
  } catch (...) {
    return fail(diagnostic("unexpected failure"));
  }
}
