#include <string>

#include "cli/setup/setup.h"
#include "io/file.h"
#include "service/file_manager.h"
#include "text/replace.h"

namespace quillmora::cli::setup {

namespace {

const char* const VIEW_CONFIG = "config/view.php";
const char* const VIEWS_DIR = "resources/views";
const char* const MIDDLEWARE_DIR = "app/Http/Middleware";
const char* const MIDDLEWARE_FILE = "app/Http/Middleware/QuillMora.php";
const char* const KERNEL_FILE = "app/Http/Kernel.php";
const char* const APP_CONFIG = "config/app.php";

const char* const HEAD_MARKER = "<quillmora:css><quillmora:js><?=QuillMora::head()?>\n";

// Points Laravel's view path at the compiled templates. Only a file that
// names the default view path is changed; otherwise the user is told what to
// change, since the integration does not work without it.
void patch_view_config() {
  if (!io::is_file(VIEW_CONFIG)) return;
  const std::string text = io::read_text(VIEW_CONFIG);
  if (text.find("quillmora") != std::string::npos) return;
  const std::string anchor = "resource_path('views')";
  if (text.find(anchor) == std::string::npos) {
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
    if (head == std::string::npos || text.find("QuillMora::head()") != std::string::npos) continue;
    const std::string indent = head_indentation(text, head);
    io::write_atomic(file, text::replace_all(text, "</head>", indent + HEAD_MARKER + indent + "</head>"));
    print_line("  The " + path + " view layout has been modified.");
  }
}

// Inserts `line` on a new line after every `anchor` of a host file that does
// not name the class yet.
void register_class(const char* path, const std::string& anchor, const std::string& line) {
  if (!io::is_file(path)) return;
  const std::string text = io::read_text(path);
  if (text.find("QuillMora::class") != std::string::npos) return;
  io::write_atomic(path, text::replace_all(text, anchor, anchor + "\n        " + line));
}

void install_middleware() {
  if (io::is_file(MIDDLEWARE_FILE)) return;
  // A project without the directory would otherwise be left with layouts
  // that call a class which was never installed.
  create_dir(MIDDLEWARE_DIR);
  create_file("laravel/QuillMora.php", MIDDLEWARE_FILE, php_runner());
  register_class(KERNEL_FILE, "protected $middleware = [", "\\App\\Http\\Middleware\\QuillMora::class,");
  register_class(APP_CONFIG, "Facade::defaultAliases()->merge([",
                 "'QuillMora' => App\\Http\\Middleware\\QuillMora::class,");
  print_line("  The QuillMora middleware has been created.");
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
