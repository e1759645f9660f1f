#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "cli/setup/setup.h"
#include "io/commit.h"
#include "io/file.h"
#include "service/file_manager.h"
#include "text/replace.h"
#include "text/contains.h"

namespace quillmora::cli::setup {

namespace {

const char* const CONFIG_DIR = "config";
const char* const VIEW_CONFIG = "config/view.php";
const char* const VIEWS_DIR = "resources/views";
const char* const MIDDLEWARE_DIR = "app/Http/Middleware";
const char* const MIDDLEWARE_FILE = "app/Http/Middleware/QuillMora.php";
const char* const KERNEL_FILE = "app/Http/Kernel.php";
const char* const BOOTSTRAP_FILE = "bootstrap/app.php";
const char* const APP_CONFIG = "config/app.php";

const char* const HEAD_MARKER = "<quillmora:css><quillmora:js><?=QuillMora::head()?>\n";
const std::string MIDDLEWARE_CLASS = "\\App\\Http\\Middleware\\QuillMora::class";

// What a run does, worked out before it writes anything: every host file and
// every setup source is read (and checked) first, so that one that cannot be
// read ends the run with the project as it was.
struct Plan {
  struct File {
    std::string path, text;
  };
  std::vector<File> files;         // written together, all or none
  std::vector<std::string> lines;  // printed once the files are in place
  // Every folder a run may write into, whether or not this one writes there:
  // where a run killed while writing may have left temporary files.
  std::vector<std::string> folders = {".", io::parent_directory(VIEW_CONFIG), io::parent_directory(KERNEL_FILE),
                                      MIDDLEWARE_DIR, io::parent_directory(BOOTSTRAP_FILE)};
};

// Adds a file to write, and the line that reports it unless `line` is empty.
void add_file(Plan& plan, const std::string& path, std::string text, const std::string& line) {
  plan.files.push_back({path, std::move(text)});
  if (!line.empty()) plan.lines.push_back(line);
}

// Adds the installation of a setup source at `dest_path`, where no file is.
void add_source(Plan& plan, const std::string& source_path, const std::string& dest_path,
                const Replacements& replacements = {}) {
  add_file(plan, dest_path, source_text(source_path, replacements), created_line(dest_path));
}

// Points Laravel's view path at the compiled templates. Only a file that
// names the default view path is changed; otherwise the user is told what to
// change, since the integration does not work without it. A project without
// the file (Laravel 11 and later publish it only on request) gets one.
void plan_view_config(Plan& plan) {
  if (!io::is_file(VIEW_CONFIG)) {
    if (io::is_directory(CONFIG_DIR)) add_source(plan, "laravel/view.php", VIEW_CONFIG);
    return;
  }
  const std::string text = io::read_text(VIEW_CONFIG);
  if (text::contains(text, "quillmora")) return;
  const std::string anchor = "resource_path('views')";
  if (!text::contains(text, anchor)) {
    plan.lines.push_back("  The view config file has no resource_path('views'): set its view path to "
                         "storage_path('quillmora').");
    return;
  }
  add_file(plan, VIEW_CONFIG, text::replace_all(text, anchor, "storage_path('quillmora')"),
           "  The view config file has been modifed.");
}

// The text between the first "</head>" and the line break or tag end before
// it: the marker line is indented like the closing tag.
std::string head_indentation(const std::string& text, std::size_t head_pos) {
  std::size_t begin = head_pos;
  while (begin > 0) {
    const char c = text[begin - 1];
    if (c == '\n' || c == '\r' || c == '>') break;
    --begin;
  }
  return text.substr(begin, head_pos - begin);
}

void plan_layouts(Plan& plan) {
  for (const std::string& path : get_templates_paths(VIEWS_DIR, {".blade.php"}, {})) {
    const std::string file = std::string(VIEWS_DIR) + "/" + path;
    const std::string text = io::read_text(file);
    const std::size_t head = text.find("</head>");
    if (head == std::string::npos) continue;
    // The folder of every layout counts, of a marked one too: a run killed
    // while marking it may have left a temporary file beside it.
    const std::string folder = io::parent_directory(file);
    if (std::find(plan.folders.begin(), plan.folders.end(), folder) == plan.folders.end()) {
      plan.folders.push_back(folder);
    }
    if (text::contains(text, "QuillMora::head()")) continue;
    const std::string indent = head_indentation(text, head);
    add_file(plan, file, text::replace_all(text, "</head>", indent + HEAD_MARKER + indent + "</head>"),
             "  The " + path + " view layout has been modified.");
  }
}

// A change that registers the middleware or its alias: the new text of a
// project file, or the line that tells the user what to add by hand. Empty
// when the registration is there already.
struct Registration {
  std::string path, text, by_hand;
};

// Registration as global middleware: in the $middleware list of
// app/Http/Kernel.php (Laravel 10 and before), or, without a kernel, in the
// middleware callback of bootstrap/app.php (Laravel 11 and later). Where
// neither anchor is found the user is told what to add: without the
// middleware nothing is compiled and the layouts' QuillMora::head() fails.
Registration middleware_registration() {
  if (io::is_file(KERNEL_FILE)) {
    const std::string text = io::read_text(KERNEL_FILE);
    if (text::contains(text, "QuillMora::class")) return {};
    const std::string anchor = "protected $middleware = [";
    if (text::contains(text, anchor)) {
      return {KERNEL_FILE, text::replace_all(text, anchor, anchor + "\n        " + MIDDLEWARE_CLASS + ","), ""};
    }
    return {"", "", "  Add " + MIDDLEWARE_CLASS + " to the $middleware list of " + KERNEL_FILE + "."};
  }
  if (io::is_file(BOOTSTRAP_FILE)) {
    std::string text = io::read_text(BOOTSTRAP_FILE);
    if (text::contains(text, "QuillMora::class")) return {};
    // The callback's opening brace, after an optional return type.
    const std::size_t call = text.find("->withMiddleware(function (Middleware $middleware)");
    const std::size_t brace = call == std::string::npos ? call : text.find('{', call);
    if (brace != std::string::npos) {
      text.insert(brace + 1, "\n        $middleware->append(" + MIDDLEWARE_CLASS + ");");
      return {BOOTSTRAP_FILE, text, ""};
    }
  }
  return {"", "",
          "  Add $middleware->append(" + MIDDLEWARE_CLASS + "); to the ->withMiddleware() callback of " +
              BOOTSTRAP_FILE + "."};
}

// The facade alias, for projects whose config/app.php lists aliases: the
// merge of Laravel 9 and 10, or the plain array of Laravel 8. The class
// registers the alias itself when the middleware runs, so a configuration
// without an alias list (Laravel 11 and later) needs none.
Registration alias_registration() {
  if (!io::is_file(APP_CONFIG)) return {};
  const std::string text = io::read_text(APP_CONFIG);
  if (text::contains(text, "QuillMora::class")) return {};
  const std::string line = "\n        'QuillMora' => App\\Http\\Middleware\\QuillMora::class,";
  for (const std::string anchor : {"Facade::defaultAliases()->merge([", "'aliases' => ["}) {
    if (text::contains(text, anchor)) return {APP_CONFIG, text::replace_all(text, anchor, anchor + line), ""};
  }
  return {};
}

// Installs the middleware when its file is missing and registers it (and its
// alias) wherever it is not registered, whether or not this run installs it,
// so that running the setup again completes one that failed or was undone.
// Such a repair names each file it changes; a first installation reports the
// middleware as a whole, as it always has.
void plan_middleware(Plan& plan) {
  const bool install = !io::is_file(MIDDLEWARE_FILE);
  if (install) {
    // A project without the directory gets it with the file, so that the
    // layouts never call a class which was not installed.
    if (!io::is_directory(MIDDLEWARE_DIR)) {
      plan.lines.push_back("  The " + std::string(MIDDLEWARE_DIR) + " source directory has been created.");
    }
    add_source(plan, "laravel/QuillMora.php", MIDDLEWARE_FILE, php_runner());
  }
  for (const Registration& registration : {middleware_registration(), alias_registration()}) {
    if (!registration.path.empty()) {
      add_file(plan, registration.path, registration.text,
               install ? "" : "  The " + registration.path + " file has been modified.");
    }
    if (!registration.by_hand.empty()) plan.lines.push_back(registration.by_hand);
  }
  if (install) plan.lines.push_back("  The QuillMora middleware has been created.");
}

// Writes every file of the plan, all or none: each text is staged beside its
// file, and the staged files are moved into place together. When a step
// fails (a disk that is full, a file over the size limit) or an interrupt
// arrives before the last move, the files moved so far are put back, and the
// directories created for the new files are removed again.
void write_files(const std::vector<Plan::File>& files) {
  std::vector<std::string> created;  // in the order made: a folder before those in it
  std::vector<io::StagedFile> staged;
  try {
    for (const Plan::File& file : files) {
      io::create_directories(io::parent_directory(file.path), &created);
    }
    io::Stager stager;
    for (const Plan::File& file : files) staged.push_back(stager.take(stager.stage(file.path, file.text)));
    io::commit_staged(staged, {});
  } catch (...) {
    io::discard_staged(staged);
    for (auto dir = created.rbegin(); dir != created.rend(); ++dir) io::remove_empty_directory_quietly(*dir);
    throw;
  }
}

}  // namespace

void laravel() {
  print_line("Setting up QuillMora on Laravel:");
  Plan plan;
  plan_view_config(plan);
  plan_layouts(plan);
  plan_middleware(plan);
  if (!io::is_file("quillmora.json")) {
    add_source(plan, "laravel/quillmora.json", "quillmora.json");
    plan.lines.push_back("  The quillmora.json QuillMora config file has been created.");
  }
  remove_leftovers(plan.folders);
  write_files(plan.files);
  for (const std::string& line : plan.lines) print_line(line);
  print_line("\nOverview:\n  QuillMora is called automatically.\n");
}

}  // namespace quillmora::cli::setup
