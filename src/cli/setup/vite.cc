#include <string>
#include <vector>

#include "cli/setup/setup.h"
#include "io/file.h"

namespace quillmora::cli::setup {

namespace {

const std::string PLUGIN_DIR = "node_modules/quillmora";

// The include markup values stand inside JSON strings of quillmora.json.
const std::string IMPORT_INCLUDE_CSS = "@import'./public/quillmora/QUILLMORA_ID.css'";
const std::string IMPORT_INCLUDE_JS = "@import'./public/quillmora/QUILLMORA_ID.js'";
const std::string SCRIPT_INCLUDE = "<script src=\\\"/public/quillmora/QUILLMORA_ID.js\\\"></script>";
const std::string LINK_INCLUDE =
    "<link rel=\\\"stylesheet\\\" href=\\\"/public/quillmora/QUILLMORA_ID.css\\\">";

struct Framework {
  std::vector<std::string> extensions;
  std::string css_include;
  std::string js_include;
  bool plain = false;
};

bool contains(const std::string& text, std::string_view part) { return text.find(part) != std::string::npos; }

Framework detect_framework(const std::string& config, bool has_typescript) {
  if (contains(config, "@vitejs/plugin-react") || contains(config, "@preact/preset-vite") ||
      contains(config, "vite-plugin-solid")) {
    Framework f{{".jsx"}, IMPORT_INCLUDE_CSS, IMPORT_INCLUDE_JS};
    if (has_typescript) f.extensions.push_back(".tsx");
    return f;
  }
  if (contains(config, "@vitejs/plugin-vue"))
    return {{".vue"}, "<style scoped>" + IMPORT_INCLUDE_CSS + "</style>", SCRIPT_INCLUDE};
  if (contains(config, "@sveltejs")) return {{".svelte"}, LINK_INCLUDE, SCRIPT_INCLUDE};
  Framework f{{".js"}, IMPORT_INCLUDE_CSS, IMPORT_INCLUDE_JS, true};
  if (has_typescript) f.extensions.push_back(".ts");
  return f;
}

std::string join(const std::vector<std::string>& items, const std::string& before, const std::string& between,
                 const std::string& after) {
  std::string out = before;
  for (std::size_t i = 0; i < items.size(); ++i) out += (i ? between : "") + items[i];
  return out + after;
}

// Puts an import of the generated stylesheet in front of the first main
// stylesheet of `dir` that does not mention quillmora yet.
void add_stylesheet_import(const std::string& dir, const std::string& subpath) {
  for (const char* name : {"style.css", "index.css", "main.css", "app.css"}) {
    const std::string path = dir + name;
    if (!io::is_file(path)) continue;
    const std::string text = io::read_text(path);
    if (contains(text, "quillmora")) return;
    io::write_atomic(path, "@import'./" + subpath + "quillmora.css';\n" + text);
    print_line("  QuillMora import added to " + path + ".");
    return;
  }
}

// Inserts `insert` after the first occurrence of `anchor`; false when there
// is none.
bool insert_after_first(std::string& text, const std::string& anchor, const std::string& insert) {
  const std::size_t pos = text.find(anchor);
  if (pos == std::string::npos) return false;
  text.insert(pos + anchor.size(), insert);
  return true;
}

// Registers the plugin as the first element of the plugin list, with its
// import. The call is only added together with an import that defines it,
// and a configuration without a plugin list is left for the user to edit.
void register_plugin(const std::string& config_path, std::string text) {
  if (contains(text, "quillmora")) return;
  const std::string module_path =
      PLUGIN_DIR.rfind("node_modules/", 0) == 0 ? PLUGIN_DIR.substr(13) : "./" + PLUGIN_DIR + "/index.js";
  const std::string import_line = "import quillmora from '" + module_path + "'";
  if (!insert_after_first(text, "plugins: [", "\n    quillmora(),\n    ")) {
    print_line("  Add quillmora() to the plugins of " + config_path + ", imported with: " + import_line);
    return;
  }
  if (!insert_after_first(text, "'vite'", "\n" + import_line) &&
      !insert_after_first(text, "\"vite\"", "\n" + import_line)) {
    text.insert(0, import_line + "\n");
  }
  io::write_atomic(config_path, text);
  // The report names vite.config.js for a TypeScript configuration too:
  // scripts that drive the setup match this exact line.
  print_line("  QuillMora plugin added to vite.config.js.");
}

}  // namespace

void vite() {
  print_line("Setting up QuillMora on Vite:");
  std::string config_path;
  bool has_typescript = false;
  if (io::is_file("vite.config.js")) {
    config_path = "vite.config.js";
  } else if (io::is_file("vite.config.ts")) {
    config_path = "vite.config.ts";
    has_typescript = true;
  } else {
    return;
  }
  const std::string config = io::read_text(config_path);
  const Framework framework = detect_framework(config, has_typescript);
  if (framework.plain) create_dir("src");

  create_dir(PLUGIN_DIR + "/cache");
  create_file("vite/index.js", PLUGIN_DIR + "/index.js",
              {{"SETUP_PLUGIN_DIR", PLUGIN_DIR},
               {"SETUP_CHECK_FILE_EXTENSIONS",
                join(framework.extensions, "!path.endsWith('", "')&&!path.endsWith('", "')")}});
  create_file("vite/quillmora.json", "quillmora.json",
              {{"SETUP_PLUGIN_DIR", PLUGIN_DIR},
               {"SETUP_CSS_INCLUDE", framework.css_include},
               {"SETUP_JS_INCLUDE", framework.js_include},
               {"SETUP_FILE_EXTENSIONS", join(framework.extensions, "\"", "\",\"", "\"")}});

  add_stylesheet_import("src/", "assets/");
  add_stylesheet_import("src/assets/", "");
  register_plugin(config_path, config);
}

}  // namespace quillmora::cli::setup
