#include <array>
#include <string>
#include <vector>

#include "cli/setup/setup.h"
#include "io/file.h"
#include "text/replace.h"
#include "text/contains.h"

namespace quillmora::cli::setup {

namespace {

// The plugin and its cache live in a folder of the project: npm prunes from
// node_modules whatever no package.json names, and with it the plugin and
// the class cache, on every later `npm install` or `npm ci`.
const std::string PLUGIN_DIR = "quillmora";
const std::string MODULE_PATH = "./" + PLUGIN_DIR + "/index.js";
// How setups before the project-local folder imported the plugin.
const std::string OLD_IMPORT = "import quillmora from 'quillmora'";

// The names Vite looks for, in its order; the TypeScript ones make the
// TypeScript extensions templates too.
struct ConfigName {
  const char* name;
  bool typescript;
};
constexpr std::array<ConfigName, 6> CONFIG_NAMES = {{{"vite.config.js", false},
                                                    {"vite.config.mjs", false},
                                                    {"vite.config.ts", true},
                                                    {"vite.config.cjs", false},
                                                    {"vite.config.mts", true},
                                                    {"vite.config.cts", true}}};

// The per-template files of script modules go to src/quillmora, and a module
// imports them by a root-absolute path, which Vite resolves from the project
// root in any subfolder, bundles in a build and serves in the dev server.
// The include values stand inside JSON strings of quillmora.json.
const std::string MODULE_DIR = "src/quillmora";
const std::string IMPORT_CSS = "import'/src/quillmora/QUILLMORA_ID.css';";
const std::string IMPORT_JS = "import'/src/quillmora/QUILLMORA_ID.js';";
// Vue: any number of <style> blocks may sit beside the component's own, and
// a custom block of language js is imported by the Vue plugin as a module of
// its own (it needs a default export), where a second <script> would clash
// with a <script setup> of another language or with a plain <script>.
const std::string VUE_CSS = "<style>@import'/src/quillmora/QUILLMORA_ID.css';</style>";
const std::string VUE_JS =
    "<quillmora lang=\\\"js\\\">import'/src/quillmora/QUILLMORA_ID.js';export default 0</quillmora>";
// Svelte allows one <style>, one instance <script> and one <script module>
// per component, and the component usually has the first two: the script is
// imported from the module script, and the css is linked from Vite's public
// folder, which the dev server serves and a build copies.
const std::string SVELTE_CSS_DIR = "public/quillmora";
const std::string SVELTE_CSS =
    "<link rel=\\\"stylesheet\\\" href=\\\"{import.meta.env.BASE_URL}quillmora/QUILLMORA_ID.css?v=QUILLMORA_TIME\\\">";
const std::string SVELTE_JS = "<script module>import'/src/quillmora/QUILLMORA_ID.js'</script>";

struct Framework {
  std::vector<std::string> extensions;
  std::string css_directory, css_include, js_include;
  bool plain = false;
};

Framework detect_framework(const std::string& config, bool has_typescript) {
  if (text::contains(config, "@vitejs/plugin-react") || text::contains(config, "@preact/preset-vite") ||
      text::contains(config, "vite-plugin-solid")) {
    Framework f{{".jsx"}, MODULE_DIR, IMPORT_CSS, IMPORT_JS};
    if (has_typescript) f.extensions.push_back(".tsx");
    return f;
  }
  if (text::contains(config, "@vitejs/plugin-vue")) return {{".vue"}, MODULE_DIR, VUE_CSS, VUE_JS};
  if (text::contains(config, "@sveltejs")) return {{".svelte"}, SVELTE_CSS_DIR, SVELTE_CSS, SVELTE_JS};
  Framework f{{".js"}, MODULE_DIR, IMPORT_CSS, IMPORT_JS, true};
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
    if (text::contains(text, "quillmora")) return;
    write_file(path, "@import'./" + subpath + "quillmora.css';\n" + text);
    print_line("  QuillMora import added to " + path + ".");
    return;
  }
}

// Inserts `insert` after the first of `anchors` found; false when there is
// none.
bool insert_after_first(std::string& text, std::initializer_list<std::string_view> anchors, const std::string& insert) {
  for (const std::string_view anchor : anchors) {
    const std::size_t pos = text.find(anchor);
    if (pos == std::string::npos) continue;
    text.insert(pos + anchor.size(), insert);
    return true;
  }
  return false;
}

// Registers the plugin as the first element of the plugin list, with its
// import: an import declaration after the one of vite, or a require() after
// the require of vite in a CommonJS configuration. The call is only added
// together with an import that defines it, and a configuration without a
// plugin list is left for the user to edit.
void register_plugin(const std::string& config_path, std::string text) {
  if (text::contains(text, OLD_IMPORT)) {
    write_file(config_path, text::replace_all(text, OLD_IMPORT, "import quillmora from '" + MODULE_PATH + "'"));
    print_line("  QuillMora plugin now imported from " + MODULE_PATH + " in " + config_path + ".");
    return;
  }
  if (text::contains(text, "quillmora")) return;
  const bool common_js = text::contains(text, "require('vite')") || text::contains(text, "require(\"vite\")") ||
                         config_path.ends_with(".cjs");
  const std::string import_line = common_js ? "const quillmora = require('" + MODULE_PATH + "').default"
                                            : "import quillmora from '" + MODULE_PATH + "'";
  if (!insert_after_first(text, {"plugins: ["}, "\n    quillmora(),\n    ")) {
    print_line("  Add quillmora() to the plugins of " + config_path + ", imported with: " + import_line);
    return;
  }
  const bool placed = common_js ? insert_after_first(text, {"require('vite')", "require(\"vite\")"}, "\n" + import_line)
                                : insert_after_first(text, {"'vite'", "\"vite\""}, "\n" + import_line);
  if (!placed) text.insert(0, import_line + "\n");
  write_file(config_path, text);
  // The report names vite.config.js whatever the configuration's name:
  // scripts that drive the setup match this exact line.
  print_line("  QuillMora plugin added to vite.config.js.");
}

}  // namespace

void vite() {
  print_line("Setting up QuillMora on Vite:");
  remove_leftovers({".", PLUGIN_DIR, "src", "src/assets"});
  // Vite needs no configuration file: without one, the project is a plain
  // one, written in TypeScript when it has a tsconfig.json, and it gets a
  // configuration that registers the plugin.
  std::string config_path;
  bool has_typescript = io::is_file("tsconfig.json");
  for (const ConfigName& candidate : CONFIG_NAMES) {
    if (!io::is_file(candidate.name)) continue;
    config_path = candidate.name;
    has_typescript = candidate.typescript;
    break;
  }
  const std::string config = config_path.empty() ? "" : io::read_text(config_path);
  const Framework framework = detect_framework(config, has_typescript);
  if (framework.plain) create_dir("src");

  create_dir(PLUGIN_DIR + "/cache");
  create_file("vite/index.js", PLUGIN_DIR + "/index.js",
              {{"SETUP_PLUGIN_DIR", PLUGIN_DIR},
               {"SETUP_CHECK_FILE_EXTENSIONS",
                join(framework.extensions, "!path.endsWith('", "')&&!path.endsWith('", "')")}});
  create_file("vite/quillmora.json", "quillmora.json",
              {{"SETUP_PLUGIN_DIR", PLUGIN_DIR},
               {"SETUP_CSS_DIRECTORY", framework.css_directory},
               {"SETUP_CSS_INCLUDE", framework.css_include},
               {"SETUP_JS_INCLUDE", framework.js_include},
               {"SETUP_FILE_EXTENSIONS", join(framework.extensions, "\"", "\",\"", "\"")}});

  add_stylesheet_import("src/", "assets/");
  add_stylesheet_import("src/assets/", "");
  if (config_path.empty()) {
    create_file("vite/vite.config.js", "vite.config.js", {{"SETUP_MODULE_PATH", MODULE_PATH}});
  } else {
    register_plugin(config_path, config);
  }
}

}  // namespace quillmora::cli::setup
