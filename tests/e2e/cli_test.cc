// The program as a user runs it: commands, messages, exit statuses and files.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/harness.h"
#include "text/utf8.h"

namespace quillmora::testing {
namespace {

using Args = std::vector<std::string>;

// The closing brace is left off. Callers append further members and "}". When a key is appended a
// second time, the tests expect the later value to take effect.
const char kConfig[] = R"({"in_directory":"views","out_directory":"dist","css_directory":"dist/css",
"js_directory":"dist/js","css_file":"dist/app.css","extensions":[".html"],
"css_include":"<link rel=\"stylesheet\" href=\"/css/QUILLMORA_ID.css\">",
"js_include":"<script src=\"/js/QUILLMORA_ID.js\"></script>")";

// A project with the configuration above plus `extra` members (JSON text
// beginning with ","), and its template directory.
void write_project(const TempDir& dir, const std::string& extra = "") {
  dir.write("quillmora.json", std::string(kConfig) + extra + "}");
  // Created because the tests expect the in_directory to exist.
  dir.mkdir("views");
}

// Expected on standard error when quillmora.json is missing, empty or not a single JSON value.
const char kInvalidFile[] = "Create a valid quillmora.json file in the current directory.\n";

// Checks the status and both streams together. what labels each failure with the case that caused
// it.
void expect_run(const RunResult& r, int status, const std::string& out, const std::string& err,
                const std::string& what) {
  EXPECT_EQ(r.status, status) << what;
  EXPECT_EQ(r.out, out) << what;
  EXPECT_EQ(r.err, err) << what;
}

// The exact help text. HelpColumnsLineUp checks its layout: the line count, no trailing spaces,
// and the description column.
const char kDefaultHelp[] =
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
    "  0{\xE2\x80\xA6}                 all screens\n"
    "  641{\xE2\x80\xA6}               641 screen and more\n"
    "  1025{\xE2\x80\xA6}              1025 screen and more\n"
    "  641-1024{\xE2\x80\xA6}          from 641 to 1024 screen\n"
    "\n"
    "  0:hover{\xE2\x80\xA6}           on hover for all screens\n"
    "  641:hover{\xE2\x80\xA6}         on hover for 641 screen and more\n"
    "  0>:first-child{\xE2\x80\xA6}    selectes the first child of the element on all screens\n"
    "\n"
    "  -1{}                 clone the previous declaration\n"
    "  -2{}                 clone the declatation before the previous declaration\n"
    "  -1{\xE2\x80\xA6}                clone the previous declaration and add or overwrite styles\n"
    "\n"
    "  EXAMPLES\n"
    "\n"
    "    <div class=\"0{text-align:center;color:red} 641{color:green} 1025{color:blue}\">\xE2\x80\xA6</div>\n"
    "    <div class=\"0:hover{color:red}\">\xE2\x80\xA6</div>\n"
    "    <div class=\"my-css-class 0{color:red}\">\xE2\x80\xA6</div>\n"
    "\n"
    "\n"
    "CONSTANTS                 they work in config and templates\n"
    "\n"
    "  QUILLMORA_ID            the template id\n"
    "  QUILLMORA_TIME          the template generation time\n"
    "  QUILLMORA_CSS_INCLUDE   the css inclusion code\n"
    "  QUILLMORA_JS_INCLUDE    the js inclusion code\n"
    "\n";

const char kSetupHelp[] =
    "\n"
    "SETUP SYNTAX\n"
    "\n"
    "  --setup html         creates a basic working example in vanilla html\n"
    "  --setup php          creates a basic working example in vanilla php\n"
    "  --setup laravel      setups quillmora to an existing laravel project\n"
    "  --setup vite         setups quillmora to an existing vite project\n"
    "\n";

// getline drops the empty piece after a final newline, but keeps blank lines in the middle. The
// leading "\n" of kDefaultHelp therefore yields one empty first line.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The configuration is "not json", so a status of 0 proves it was never read. --version wins
// wherever it appears. Only the argument right after --help, once empty arguments are dropped,
// selects the setup help.
TEST(Cli, VersionAndHelpComeFirstAndNeverReadTheConfiguration) {
  TempDir dir;
  dir.write("quillmora.json", "not json");
  const std::pair<Args, std::string> cases[] = {
      {{"--version"}, "8.0.0\n"},
      {{"--version", "--help"}, "8.0.0\n"},
      {{"--watch", "0", "--version"}, "8.0.0\n"},
      {{"--setup", "nothing", "--version"}, "8.0.0\n"},
      {{"--help"}, kDefaultHelp},
      {{"--help", "foo"}, kDefaultHelp},
      {{"--help", "Setup"}, kDefaultHelp},
      {{"--help", "--watch", "0"}, kDefaultHelp},
      {{"--help", "foo", "setup"}, kDefaultHelp},
      {{"--help", "setup"}, kSetupHelp},
      {{"--help", "setup", "x", "--setup", "nothing"}, kSetupHelp},
      {{"--help", "", "setup"}, kSetupHelp},  // the empty argument is dropped
  };
  for (const auto& [args, out] : cases) {
    expect_run(run_quillmora(dir.path(), args), 0, out, "", ::testing::PrintToString(args));
  }
}

TEST(Cli, HelpColumnsLineUp) {
  const auto lines = lines_of(kDefaultHelp);
  // Line counts as lines_of computes them.
  ASSERT_EQ(lines.size(), 69u);
  EXPECT_EQ(lines_of(kSetupHelp).size(), 8u);
  bool in_constants = false;
  for (const auto& line : lines) {
    EXPECT_TRUE(line.empty() || line.back() != ' ') << line;
    if (line.starts_with("CONSTANTS")) in_constants = true;
    // Skips headings, the four-space example lines and the EXAMPLES heading. What remains are
    // option, key and constant rows.
    if (!line.starts_with("  ") || line.starts_with("    ") || line == "  EXAMPLES") continue;
    // The description begins as the 24th character (27th for constants),
    // counted in characters: the ellipsis is three bytes.
    const std::size_t description = line.find_first_not_of(' ', line.find("  ", 2));
    EXPECT_EQ(text::code_point_count(line.substr(0, description)), in_constants ? 26u : 23u) << line;
  }
}

TEST(Cli, SetupNeedsAKnownValue) {
  TempDir dir;
  dir.write("quillmora.json", "not json");
  const std::string message =
      "You must specify a valid value in the --setup command. Eg: --setup html. Available values: html, php, "
      "laravel.\n";
  // Rejected cases: no value, wrong case, a dashed value, a known value that is not first, and a
  // flag in the value position.
  for (const Args& args : {Args{"--setup"}, Args{"--setup", "HTML"}, Args{"--setup", "--html"},
                           Args{"--setup", "x", "html"}, Args{"--setup", "--refresh"}}) {
    expect_run(run_quillmora(dir.path(), args), 1, "", message, ::testing::PrintToString(args));
  }
  // view/index.html is what the html setup writes, so this checks that nothing was set up.
  EXPECT_FALSE(dir.exists("view"));
}

// Only php, the argument right after --setup, runs. html is ignored, so view/index.html is not
// written.
TEST(Cli, SetupRunsTheProcedureOfTheFirstValueOnly) {
  TempDir dir;
  const RunResult r = run_quillmora(dir.path(), {"--setup", "php", "html", "--refresh"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(dir.exists("QuillMora.php"));
  EXPECT_FALSE(dir.exists("view/index.html"));
}

// No configuration exists. Every bad watch value is reported ahead of the invalid-file message.
// Only an accepted value, or no arguments at all, reaches the configuration check.
TEST(Cli, WatchValueIsCheckedBeforeTheConfigurationIsRead) {
  TempDir dir;  // no quillmora.json at all
  const std::string number = "The watch command value must be a number.\n";
  const std::string range = "The watch command value must be a positive number until 3600.\n";
  const std::pair<Args, std::string> cases[] = {
      {{"--watch", "0"}, range},
      {{"--watch", "0000"}, range},
      {{"--watch", "3601"}, range},
      {{"--watch", "99999999999999999999999999"}, range},
      {{"--watch", "-5"}, number},
      {{"--watch", "5s"}, number},
      {{"--watch", "\xC2\xB2"}, number},
      {{"--watch", "5", "6"}, "The watch command value accepts only than one value.\n"},
      {{"--log", "--watch", "1", "2", "--log"}, "The watch command value accepts only than one value.\n"},
      {{"--watch", "7"}, kInvalidFile},  // an accepted value goes on to the configuration
      {{}, kInvalidFile},
  };
  for (const auto& [args, err] : cases) {
    expect_run(run_quillmora(dir.path(), args), 1, "", err, ::testing::PrintToString(args));
  }
}

// An empty project builds nothing. --log prints nothing when no template was compiled, and
// unrecognised arguments such as --log=path or --dry-run do not fail the run.
TEST(Cli, BuildWithoutCommandsEndsWithStatusZero) {
  TempDir dir;
  write_project(dir);
  for (const Args& args : {Args{}, Args{"--log=path"}, Args{"--log"}, Args{"--dry-run", "x"}}) {
    expect_run(run_quillmora(dir.path(), args), 0, "", "", ::testing::PrintToString(args));
  }
}

// Most of these messages have no "quillmora: " prefix. The attributes message has the prefix and
// no final period.
TEST(Cli, ConfigurationMessagesReachStandardError) {
  const struct {
    std::string file;
    std::string err;
  } cases[] = {
      {"\xEF\xBB\xBF{}", kInvalidFile},
      {"", kInvalidFile},
      {"{} {}", kInvalidFile},
      {"[1]", "Specify the \"in_directory\" in the quillmora.json.\n"},
      {R"({"in_directory":".","extensions":[]})", "The \"in_directory\" cannot start with dot.\n"},
      {std::string(kConfig) + R"(,"in_directory":"src"})", "The \"in_directory\" has to be an existing directory.\n"},
      {std::string(kConfig) + R"(,"breakpoints":{"md":"641","lg":"1025px"}})",
       "The breakpoints must have a valid quillmora syntax.\n"},
      {std::string(kConfig) + R"(,"attributes":{"size:{s:Number}":["font-size:{s}"]}})",
       "quillmora: the \"attributes\" value of \"size:{s:Number}\" must be text\n"},
  };
  for (const auto& c : cases) {
    TempDir dir;
    dir.mkdir("views");
    dir.write("quillmora.json", c.file);
    expect_run(run_quillmora(dir.path(), {}), 1, "", c.err, c.file);
  }
}

// The configuration has no extensions. The css and js directories and the parent of css_file are
// still created before the failure, but out_directory is not.
TEST(Cli, LoaderDirectoriesStayAfterALaterFailure) {
  TempDir dir;
  dir.mkdir("views");
  dir.write("quillmora.json", R"({"in_directory":"views","out_directory":"dist","css_directory":"public/css",
    "js_directory":"public/js","css_file":"assets/css/app.css"})");
  for (const Args& args : {Args{}, Args{"--refresh"}}) {
    expect_run(run_quillmora(dir.path(), args), 1, "",
               "Specify the \"extensions\" in the quillmora.json. Eg: [\".html\",\".htm\"]\n",
               ::testing::PrintToString(args));
  }
  EXPECT_TRUE(dir.exists("public/css"));
  EXPECT_TRUE(dir.exists("public/js"));
  EXPECT_TRUE(dir.exists("assets/css"));
  EXPECT_FALSE(dir.exists("dist"));
}

// A file at dist blocks the directory. The message names the path and gives the system's reason.
TEST(Cli, DirectoryThatCannotBeCreatedIsNamed) {
  TempDir dir;
  write_project(dir);
  dir.write("dist", "a file where the output directory should be");
  const RunResult r = run_quillmora(dir.path(), {});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "quillmora: dist: cannot create the directory: Not a directory\n");
}

// A --watch 0 that would otherwise be rejected gives no message here. With --refresh the run exits
// 0 after deleting.
TEST(Cli, RefreshDeletesCompiledCopiesOfCurrentTemplatesOnly) {
  TempDir dir;
  write_project(dir, R"(,"exclude":["skip"])");
  for (const char* t : {"views/a.html", "views/sub/b.html", "views/skip/c.html", "views/note.txt", "views/x.html"})
    dir.write(t, "<p>template</p>");
  for (const char* c : {"dist/a.html", "dist/sub/b.html", "dist/skip/c.html", "dist/gone.html", "dist/note.txt",
                        "dist/.quillmora", "dist/.quillmora-cache.json", "dist/app.css"})
    dir.write(c, "compiled");
  dir.mkdir("dist/x.html");  // a directory where a compiled copy would be

  expect_run(run_quillmora(dir.path(), {"--refresh", "--watch", "0"}), 0, "", "", "refresh");
  // Deleted: the copies of the templates a.html and sub/b.html, plus the file dist/.quillmora.
  for (const char* deleted : {"dist/a.html", "dist/sub/b.html", "dist/.quillmora"}) EXPECT_FALSE(dir.exists(deleted)) << deleted;
  // Kept: copies of excluded templates, copies with no current template, the non-template
  // note.txt, the cache file, the stylesheet, and a directory standing where a copy would be.
  for (const char* kept : {"dist/skip/c.html", "dist/gone.html", "dist/note.txt", "dist/.quillmora-cache.json",
                           "dist/app.css", "dist/x.html", "views/a.html", "dist/sub", "dist/css", "dist/js"})
    EXPECT_TRUE(dir.exists(kept)) << kept;

  // Nothing left to delete; a directory named .quillmora is left alone.
  dir.mkdir("dist/.quillmora");
  // A refresh with nothing left to delete still exits 0.
  expect_run(run_quillmora(dir.path(), {"--refresh"}), 0, "", "", "second refresh");
  EXPECT_TRUE(dir.exists("dist/.quillmora"));
}

// The replace value is checked before anything is deleted, so a failed configuration leaves every
// compiled file in place.
TEST(Cli, RefreshWithAnInvalidConfigurationDeletesNothing) {
  TempDir dir;
  dir.mkdir("views");
  dir.write("views/a.html", "<p></p>");
  dir.write("dist/a.html", "compiled");
  dir.write("dist/.quillmora", "");
  dir.write("quillmora.json", std::string(kConfig) + R"(,"replace":[]})");
  expect_run(run_quillmora(dir.path(), {"--refresh"}), 1, "", "The \"replace\" must be a dictionary.\n", "refresh");
  EXPECT_TRUE(dir.exists("dist/a.html"));
  EXPECT_TRUE(dir.exists("dist/.quillmora"));
}

// Paths are listed sorted and relative to in_directory, and skip.txt is not a template. A "path"
// given before --log yields the count "3" instead. The empty argument is dropped, so "--log", "",
// "path" still lists paths.
TEST(Cli, LogReportsWhatABuildCompiled) {
  TempDir dir;
  write_project(dir);
  for (const char* t : {"views/b.html", "views/a.html", "views/sub/c.html", "views/skip.txt"})
    dir.write(t, "<p class=\"0{color:red}\">x</p>\n");
  expect_run(run_quillmora(dir.path(), {"--log", "path"}), 0, "a.html\nb.html\nsub/c.html\n", "", "first build");
  expect_run(run_quillmora(dir.path(), {"--log", "path"}), 0, "", "", "nothing out of date");
  expect_run(run_quillmora(dir.path(), {"--refresh"}), 0, "", "", "refresh");
  expect_run(run_quillmora(dir.path(), {"path", "--log"}), 0, "3\n", "", "count after refresh");
  expect_run(run_quillmora(dir.path(), {"--refresh"}), 0, "", "", "refresh");
  expect_run(run_quillmora(dir.path(), {"--log", "", "path"}), 0, "a.html\nb.html\nsub/c.html\n", "", "empty arg");
}

// A child process whose output goes to files, so a test can watch it while it
// runs and send it signals.
class Child {
 public:
  // binary_path is computed before fork. If opening the files, chdir or execv fails, the child
  // exits with 127.
  Child(const std::string& cwd, const Args& args, const std::string& out_path, const std::string& err_path) {
    const std::string bin = binary_path();
    pid_ = ::fork();
    if (pid_ == 0) {
      const int out = ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      const int err = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (out < 0 || err < 0 || ::chdir(cwd.c_str()) != 0) ::_exit(127);
      ::dup2(out, 1);
      ::dup2(err, 2);
      // execv needs char* entries. The strings behind them live until execv replaces the process.
      std::vector<char*> argv{const_cast<char*>(bin.c_str())};
      for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      ::execv(bin.c_str(), argv.data());
      ::_exit(127);
    }
  }
  // Kills and reaps a child that wait has not yet seen end. pid_ is -1 once reaped.
  ~Child() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  void signal(int sig) const { ::kill(pid_, sig); }

  // The exit status (128 + signal when killed by one), or -1 when the child
  // is still running after `seconds`.
  int wait(double seconds) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    for (;;) {
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      if (std::chrono::steady_clock::now() > deadline) return -1;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }

 private:
  pid_t pid_ = -1;
};

// Writes to /dev/full fail with ENOSPC. Each command must exit 1 and report the failure in one
// line on standard error.
TEST(Cli, OutputThatCannotBeWrittenIsAFailure) {
  TempDir dir;
  write_project(dir);
  dir.write("views/a.html", "<p></p>");
  for (const Args& args : {Args{"--version"}, Args{"--help"}, Args{"--log", "path"}}) {
    Child child(dir.path(), args, "/dev/full", dir / "err");
    EXPECT_EQ(child.wait(10), 1) << ::testing::PrintToString(args);
    EXPECT_EQ(dir.read("err"), "quillmora: cannot write to standard output: No space left on device\n");
  }
}

// A file over the size limit (ulimit -f) is a write that fails, in a setup as
// in a build: the signal the system sends for it must not end the program
// before it has named the file.
TEST(Cli, FileOverTheSizeLimitFailsTheSetupWithOneLine) {
  const struct {
    const char* what;
    const char* file;  // the first file the setup writes
  } cases[] = {
      {"html", "view/index.html"},
      {"php", "QuillMora.php"},
      {"vite", "quillmora/index.js"},
      {"laravel", "app/Http/Middleware/QuillMora.php"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    // The limit is given in bytes, here 64. The first file the setup writes must fail with a
    // single named line.
    const RunResult r = run_quillmora_with_file_limit(dir.path(), {"--setup", c.what}, 64);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "quillmora: " + std::string(c.file) + ": cannot write: File too large\n");
  }
}

// Rechecks the condition every 20 ms. Returns false once the deadline has passed and the condition
// is still false.
bool eventually(const std::function<bool()>& condition, double seconds) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

// A watched project and the files its watcher writes to.
struct Watched {
  // The logs live in a separate directory so they never appear inside the watched project.
  TempDir project;
  TempDir logs;
  // Empty until the child has created the file.
  std::string out() const { return logs.exists("out") ? logs.read("out") : ""; }
  std::string err() const { return logs.exists("err") ? logs.read("err") : ""; }
  // Child cannot be copied. Returning it by value relies on C++17's guaranteed copy elision.
  Child start(const Args& args) const { return Child(project.path(), args, logs / "out", logs / "err"); }
};

// Either signal during the 30-second sleep ends the watcher with status 1, nothing on standard
// output and a single newline on standard error.
TEST(Watch, InterruptDuringTheSleepEndsWithAnEmptyLine) {
  for (const int sig : {SIGINT, SIGTERM}) {
    Watched w;
    write_project(w.project);
    Child child = w.start({"--watch", "30"});
    // The first build of an empty project is done once the loader has
    // created its directories; leave it a moment to reach the sleep.
    ASSERT_TRUE(eventually([&] { return w.project.exists("dist/css"); }, 5));
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    child.signal(sig);
    EXPECT_EQ(child.wait(5), 1) << sig;
    EXPECT_EQ(w.out(), "");
    EXPECT_EQ(w.err(), "\n");
  }
}

TEST(Watch, ReloadsAChangedConfigurationAndEndsWhenItIsGone) {
  Watched w;
  write_project(w.project);
  Child child = w.start({"--watch"});
  ASSERT_TRUE(eventually([&] { return w.project.exists("dist/css"); }, 5));
  std::this_thread::sleep_for(std::chrono::milliseconds(500));  // past the first build
  // A valid change is loaded before the next build: its directory appears.
  w.project.write("quillmora.json", std::string(kConfig) + R"(,"css_directory":"styles"})");
  // The modification time is moved back 100 seconds, yet the reload is still expected. The change
  // must therefore be noticed even when the time does not move forward.
  w.project.set_mtime("quillmora.json", std::time(nullptr) - 100);
  EXPECT_TRUE(eventually([&] { return w.project.exists("styles"); }, 5));
  // Once the configuration is removed, the watcher exits 1 with the invalid-file message.
  ASSERT_EQ(::unlink((w.project / "quillmora.json").c_str()), 0);
  EXPECT_EQ(child.wait(5), 1);
  EXPECT_EQ(w.out(), "");
  EXPECT_EQ(w.err(), kInvalidFile);
}

TEST(Watch, EndsWithTheLoaderMessageWhenTheConfigurationBreaks) {
  Watched w;
  write_project(w.project);
  Child child = w.start({"--watch", "1"});
  ASSERT_TRUE(eventually([&] { return w.project.exists("dist/css"); }, 5));
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  // A breakpoint given as a number fails to load, and the watcher ends with the loader's message
  // unprefixed.
  w.project.write("quillmora.json", std::string(kConfig) + R"(,"breakpoints":{"md":641}})");
  w.project.set_mtime("quillmora.json", std::time(nullptr) + 100);
  EXPECT_EQ(child.wait(5), 1);
  EXPECT_EQ(w.err(), "The breakpoints must be a string.\n");
}

TEST(Watch, ReportsEachRebuildAtOnce) {
  Watched w;
  write_project(w.project);
  w.project.write("views/a.html", "<p class=\"0{color:red}\">a</p>\n");
  w.project.write("views/b.html", "<p class=\"0{color:blue}\">b</p>\n");
  Child child = w.start({"--watch", "--log", "path"});
  // Seen while the watcher still runs: standard output is flushed per line.
  EXPECT_TRUE(eventually([&] { return w.out() == "a.html\nb.html\n"; }, 5)) << w.out();
  // Making b's copy old triggers a rebuild of b alone, so exactly one more line is logged.
  w.project.set_mtime("dist/b.html", 1000);  // its compiled copy is now out of date
  EXPECT_TRUE(eventually([&] { return w.out() == "a.html\nb.html\nb.html\n"; }, 5)) << w.out();
  // -1 means the child was still running at the check.
  EXPECT_EQ(child.wait(0), -1);  // still watching
  child.signal(SIGINT);
  EXPECT_EQ(child.wait(5), 1);
  EXPECT_EQ(w.err(), "\n");
}

}  // namespace
}  // namespace quillmora::testing
