#include <string>

#include "cli/setup/setup.h"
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

// Points Laravel's view path at the compiled templates. Only a file that
// names the default view path is changed; otherwise the user is told what to
// change, since the integration does not work without it. A project without
// the file (Laravel 11 and later publish it only on request) gets one.
void patch_view_config() {
  if (!io::is_file(VIEW_CONFIG)) {
    if (io::is_directory(CONFIG_DIR)) create_file("laravel/view.php", VIEW_CONFIG);
    return;
  }
  const std::string text = io::read_text(VIEW_CONFIG);
  if (text::contains(text, "quillmora")) return;
  const std::string anchor = "resource_path('views')";
  if (!text::contains(text, anchor)) {
    print_line("  The view config file has no resource_path('views'): set its view path to "
               "storage_path('quillmora').");
    return;
  }
  io::write_atomic(VIEW_CONFIG, text::replace_all(text, anchor, "storage_path('quillmora')"));
  print_line("  The view config file has been modifed.");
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

void patch_layouts() {
  for (const std::string& path : get_templates_paths(VIEWS_DIR, {".blade.php"}, {})) {
    const std::string file = std::string(VIEWS_DIR) + "/" + path;
    const std::string text = io::read_text(file);
    const std::size_t head = text.find("</head>");
    if (head == std::string::npos || text::contains(text, "QuillMora::head()")) continue;
    const std::string indent = head_indentation(text, head);
    io::write_atomic(file, text::replace_all(text, "</head>", indent + HEAD_MARKER + indent + "</head>"));
    print_line("  The " + path + " view layout has been modified.");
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

void apply(const Registration& registration) {
  if (!registration.path.empty()) io::write_atomic(registration.path, registration.text);
  if (!registration.by_hand.empty()) print_line(registration.by_hand);
}

// Installs the middleware when its file is missing and registers it (and its
// alias) wherever it is not registered, whether or not this run installs it,
// so that running the setup again completes one that failed or was undone.
// The files that register it are read before anything is installed: one that
// cannot be read ends the run without leaving an unregistered middleware.
void install_middleware() {
  const Registration middleware = middleware_registration();
  const Registration alias = alias_registration();
  const bool install = !io::is_file(MIDDLEWARE_FILE);
  if (install) {
    // A project without the directory would otherwise be left with layouts
    // that call a class which was never installed.
    create_dir(MIDDLEWARE_DIR);
    create_file("laravel/QuillMora.php", MIDDLEWARE_FILE, php_runner());
  }
  apply(middleware);
  apply(alias);
  if (install) print_line("  The QuillMora middleware has been created.");
}

}  // namespace

void laravel() {
  print_line("Setting up QuillMora on Laravel:");
  patch_view_config();
  patch_layouts();
  install_middleware();
  if (!io::is_file("quillmora.json")) {
    create_file("laravel/quillmora.json", "quillmora.json");
    print_line("  The quillmora.json QuillMora config file has been created.");
  }
  print_line("\nOverview:\n  QuillMora is called automatically.\n");
}

}  // namespace quillmora::cli::setup
