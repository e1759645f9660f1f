#include "cli/help.h"

#include "service/output.h"

namespace quillmora::cli::help {

namespace {

// Each text is printed as it stands, followed by one line end. Descriptions
// start in the 24th column (the 27th in the block of constants).
constexpr const char kDefault[] =
    "\n"
    "CLI SYNTAX\n"
    "\n"
    "  --version            prints the version\n"
    "\n"
    "  --help               syntax overview\n"
    "  --help setup         more options of the --setup command\n"
    "\n"
    "  --setup html         creates a basic working example in vanilla html\n"
    "  --setup laravel      setups quillmora to an existing laravel project\n"
    "\n"
    "  --refresh            regenerates the templates on the next run\n"
    "\n"
    "  --log                prints the quantity of modified templates\n"
    "  --log path           prints the path of each modified template\n"
    "\n"
    "  --watch              start a deamon that watch for changes every 1 second\n"
    "  --watch 3            start a deamon that watch for changes every 3 seconds\n"
    "\n"
    "\n"
    "CONFIG SYNTAX\n"
    "\n"
    "  in_directory         * the source directory where you write your templates\n"
    "  out_directory        * the destination directory of the compiled templates\n"
    "  css_directory        * the directory of the compiled template-specific css\n"
    "  js_directory         * the directory of the compiled template-specific js\n"
    "\n"
    "  css_file             * the compiled global css file\n"
    "  extensions           * list of the template files extensions\n"
    "  exclude              list of the relative paths to exclude from \"in_directory\"\n"
    "\n"
    "  css_include          * defines how the template-specific css is included\n"
    "  js_include           * defines how the template-specific js is included\n"
    "\n"
    "  attributes           defines custom css attributes\n"
    "  breakpoints          defines custom named breakpoints\n"
    "  replace              text to be replaced from templates\n"
    "\n"
    "\n"
    "\n"
    "TEMPLATE SYNTAX\n"
    "\n"
    "  0{\u2026}                 all screens\n"
    "  641{\u2026}               641 screen and more\n"
    "  1025{\u2026}              1025 screen and more\n"
    "  641-1024{\u2026}          from 641 to 1024 screen\n"
    "\n"
    "  0:hover{\u2026}           on hover for all screens\n"
    "  641:hover{\u2026}         on hover for 641 screen and more\n"
    "  0>:first-child{\u2026}    selectes the first child of the element on all screens\n"
    "\n"
    "  -1{}                 clone the previous declaration\n"
    "  -2{}                 clone the declatation before the previous declaration\n"
    "  -1{\u2026}                clone the previous declaration and add or overwrite styles\n"
    "\n"
    "  EXAMPLES\n"
    "\n"
    "    <div class=\"0{text-align:center;color:red} 641{color:green} 1025{color:blue}\">\u2026</div>\n"
    "    <div class=\"0:hover{color:red}\">\u2026</div>\n"
    "    <div class=\"my-css-class 0{color:red}\">\u2026</div>\n"
    "\n"
    "\n"
    "CONSTANTS                 they work in config and templates\n"
    "\n"
    "  QUILLMORA_ID            the template id\n"
    "  QUILLMORA_TIME          the template generation time\n"
    "  QUILLMORA_CSS_INCLUDE   the css inclusion code\n"
    "  QUILLMORA_JS_INCLUDE    the js inclusion code\n"
    "\n";

// Printed by print_setup. It repeats the html and laravel lines of the default text and adds the
// php and vite targets, so a change to a shared line belongs in both texts.
constexpr const char kSetup[] =
    "\n"
    "SETUP SYNTAX\n"
    "\n"
    "  --setup html         creates a basic working example in vanilla html\n"
    "  --setup php          creates a basic working example in vanilla php\n"
    "  --setup laravel      setups quillmora to an existing laravel project\n"
    "  --setup vite         setups quillmora to an existing vite project\n"
    "\n";

}  // namespace

// Reached for --help with no topic. The text opens and closes with a line break, which sets the
// help apart from whatever was printed before it.
void print_default() { print(kDefault); }
// Reached for --help setup. The same opening and closing line breaks frame this shorter text.
void print_setup() { print(kSetup); }

}  // namespace quillmora::cli::help
