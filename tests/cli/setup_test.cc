// End-to-end tests of --setup: the built program runs in temporary project
// directories, and the tests look at what it prints and what it leaves behind.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "support/consistency.h"
#include "support/harness.h"
#include "support/processes.h"

extern char** environ;

namespace quillmora::testing {
namespace {

namespace fs = std::filesystem;

const std::string HTML_CLOSING =
    "\nOverview:\n"
    "  QuillMora is applied in the ./view directory.\n"
    "  To activate, call QuillMora via cmd in watch mode:\n"
    "    quillmora --watch\n\n";
const std::string PHP_CLOSING =
    "\nOverview:\n"
    "  QuillMora is called automatically.\n"
    "  QuillMora is applied in the ./view directory.\n"
    "  In production environment, remove this function call:\n"
    "    QuillMora::compile();\n\n";
const std::string LARAVEL_CLOSING = "\nOverview:\n  QuillMora is called automatically.\n\n";
// The rest of a Laravel run that installs the middleware and its directory
// and registers it without a word, in a project without a quillmora.json.
const std::string LARAVEL_INSTALL =
    "  The app/Http/Middleware source directory has been created.\n"
    "  The app/Http/Middleware/QuillMora.php file has been created.\n"
    "  The QuillMora middleware has been created.\n"
    "  The quillmora.json file has been created.\n"
    "  The quillmora.json QuillMora config file has been created.\n" +
    LARAVEL_CLOSING;

std::string setup_source(const std::string& rel) {
  std::ifstream f(source_dir() + "/public/setup/" + rel, std::ios::binary);
  std::ostringstream s;
  s << f.rdbuf();
  if (!f) throw std::runtime_error("cannot read setup source " + rel);
  return s.str();
}

std::string replace_all(std::string text, const std::string& from, const std::string& to) {
  for (std::size_t pos = text.find(from); pos != std::string::npos; pos = text.find(from, pos + to.size()))
    text.replace(pos, from.size(), to);
  return text;
}

// A PHP runner as installed: its class with the program runner that the PHP
// example and the Laravel middleware share put in.
std::string with_runner(const std::string& rel) {
  return replace_all(setup_source(rel), "    // SETUP_RUN_PROGRAM\n", setup_source("php/run-program.inc"));
}

// Every regular file under `dir` with its content, to show that a run changed
// nothing at all.
std::map<std::string, std::string> snapshot(const TempDir& dir) {
  std::map<std::string, std::string> files;
  for (const auto& e : fs::recursive_directory_iterator(dir.path())) {
    const std::string rel = fs::relative(e.path(), dir.path()).string();
    files[rel] = e.is_regular_file() ? dir.read(rel) : "<dir>";
  }
  return files;
}

RunResult setup(const TempDir& dir, const std::string& what) { return run_quillmora(dir.path(), {"--setup", what}); }

// Runs the setup `what` again: it prints `output` and changes no file.
void expect_rerun_changes_nothing(const TempDir& d, const std::string& what, const std::string& output) {
  const auto before = snapshot(d);
  const RunResult again = setup(d, what);
  ASSERT_EQ(again.status, 0) << again.err;
  EXPECT_EQ(again.out, output);
  EXPECT_EQ(snapshot(d), before);
}

// ---------------------------------------------------------------- html, php

struct ExampleCase {
  std::string what, title, closing;
  std::vector<std::string> lines;  // progress lines of a first run
  // Installed file to its setup source; `versioned` ones get the version,
  // `runners` the shared program runner.
  std::vector<std::pair<std::string, std::string>> copied, versioned, runners;
};

const std::vector<ExampleCase>& example_cases() {
  static const std::vector<ExampleCase> cases = {
      {"html",
       "Creating a basic QuillMora example in Plain Html:\n",
       HTML_CLOSING,
       {"  The view source directory has been created.\n", "  The view/index.html file has been created.\n",
        "  The quillmora.json file has been created.\n"},
       {{"quillmora.json", "html/quillmora.json"}},
       {{"view/index.html", "html/index.html"}},
       {}},
      {"php",
       "Creating a basic QuillMora example in Vanilla Php:\n",
       PHP_CLOSING,
       {"  The view source directory has been created.\n",
        "  The storage/quillmora source directory has been created.\n",
        "  The QuillMora.php file has been created.\n", "  The index.php file has been created.\n",
        "  The view/home.php file has been created.\n", "  The quillmora.json file has been created.\n"},
       {{"index.php", "php/index.php"}, {"quillmora.json", "php/quillmora.json"}},
       {{"view/home.php", "php/home.php"}},
       {{"QuillMora.php", "php/QuillMora.php"}}},
  };
  return cases;
}

TEST(SetupExamples, FirstRunPrintsEachStepAndInstallsTheFiles) {
  for (const ExampleCase& c : example_cases()) {
    SCOPED_TRACE(c.what);
    TempDir d;
    const RunResult r = setup(d, c.what);
    ASSERT_EQ(r.status, 0) << r.err;
    std::string expected = c.title;
    for (const std::string& line : c.lines) expected += line;
    EXPECT_EQ(r.out, expected + c.closing);
    EXPECT_EQ(r.err, "");
    for (const auto& [dest, source] : c.copied) EXPECT_EQ(d.read(dest), setup_source(source)) << dest;
    for (const auto& [dest, source] : c.versioned) {
      EXPECT_EQ(d.read(dest), replace_all(setup_source(source), "SETUP_VERSION", "8.0.0")) << dest;
    }
    for (const auto& [dest, source] : c.runners) {
      EXPECT_EQ(d.read(dest), with_runner(source)) << dest;
      EXPECT_EQ(d.read(dest).find("SETUP_"), std::string::npos) << dest;
    }
  }
  TempDir php;  // the php example leaves its storage directory empty
  ASSERT_EQ(setup(php, "php").status, 0);
  EXPECT_TRUE(fs::is_directory(php / "storage/quillmora"));
  EXPECT_TRUE(fs::is_empty(php / "storage/quillmora"));
}

TEST(SetupExamples, SecondRunKeepsEveryFileAndPrintsOnlyTitleAndOverview) {
  for (const ExampleCase& c : example_cases()) {
    SCOPED_TRACE(c.what);
    TempDir d;
    ASSERT_EQ(setup(d, c.what).status, 0);
    for (const auto& [dest, source] : c.versioned) d.write(dest, "my page");
    d.write("quillmora.json", "{\"mine\": true}");
    const auto before = snapshot(d);
    const RunResult r = setup(d, c.what);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, c.title + c.closing);
    EXPECT_EQ(snapshot(d), before);
  }
}

TEST(SetupPhp, AfterHtmlKeepsItsConfigurationAndAddsThePhpFiles) {
  TempDir d;
  ASSERT_EQ(setup(d, "html").status, 0);
  const RunResult r = setup(d, "php");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "Creating a basic QuillMora example in Vanilla Php:\n"
            "  The storage/quillmora source directory has been created.\n"
            "  The QuillMora.php file has been created.\n"
            "  The index.php file has been created.\n"
            "  The view/home.php file has been created.\n" +
                PHP_CLOSING);
  EXPECT_EQ(d.read("quillmora.json"), setup_source("html/quillmora.json"));
  EXPECT_TRUE(d.exists("view/index.html"));
}

TEST(SetupPhp, FailingStepEndsWithStatusOneAndKeepsEarlierSteps) {
  TempDir d;
  d.write("view", "a file where the directory should be");
  const RunResult r = setup(d, "php");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "Creating a basic QuillMora example in Vanilla Php:\n");
  EXPECT_NE(r.err.find("view"), std::string::npos) << r.err;
  EXPECT_FALSE(d.exists("quillmora.json"));

  TempDir blocked;  // a directory standing where a file goes
  blocked.mkdir("index.php");
  const RunResult b = setup(blocked, "php");
  EXPECT_EQ(b.status, 1);
  EXPECT_EQ(b.out,
            "Creating a basic QuillMora example in Vanilla Php:\n"
            "  The view source directory has been created.\n"
            "  The storage/quillmora source directory has been created.\n"
            "  The QuillMora.php file has been created.\n");
  EXPECT_TRUE(blocked.exists("QuillMora.php"));
}

// Each example's configuration is accepted by the program, and one build
// compiles the example page with its breakpoints into the global stylesheet.
TEST(SetupExamples, BuildOnceInstalled) {
  struct Case {
    std::string what, compiled, stylesheet;
  };
  for (const Case& c : {Case{"html", "public/index.html", "public/css/quillmora.css"},
                        Case{"php", "storage/quillmora/home.php", "assets/quillmora.css"}}) {
    SCOPED_TRACE(c.what);
    TempDir d;
    ASSERT_EQ(setup(d, c.what).status, 0);
    const RunResult r = run_quillmora(d.path(), {});
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_TRUE(d.exists(c.compiled));
    const std::string page = d.read(c.compiled);
    EXPECT_EQ(page.find("641{"), std::string::npos) << page;
    EXPECT_EQ(page.find("QUILLMORA_"), std::string::npos) << page;
    EXPECT_NE(page.find("8.0.0"), std::string::npos);
    const std::string css = d.read(c.stylesheet);
    EXPECT_NE(css.find("@media(min-width:641px){"), std::string::npos) << css;
    EXPECT_NE(css.find("@media(min-width:641px) and (max-width:1024px){"), std::string::npos) << css;
    EXPECT_NE(css.find(":hover{"), std::string::npos) << css;
  }
}

// ---------------------------------------------------------------- laravel

// The files that register the middleware and its alias, and what the setup
// writes into them or asks the user to add.
const std::string KERNEL = "app/Http/Kernel.php";
const std::string BOOTSTRAP = "bootstrap/app.php";
const std::string APP_CONFIG = "config/app.php";
const std::string MIDDLEWARE = "app/Http/Middleware/QuillMora.php";
const std::string CLASS_LINE = "\n        \\App\\Http\\Middleware\\QuillMora::class,";
const std::string APPEND = "\n        $middleware->append(\\App\\Http\\Middleware\\QuillMora::class);";
const std::string ALIAS = "\n        'QuillMora' => App\\Http\\Middleware\\QuillMora::class,";
const std::string KERNEL_BY_HAND =
    "  Add \\App\\Http\\Middleware\\QuillMora::class to the $middleware list of app/Http/Kernel.php.\n";
const std::string BOOTSTRAP_BY_HAND =
    "  Add $middleware->append(\\App\\Http\\Middleware\\QuillMora::class); to the ->withMiddleware() callback of "
    "bootstrap/app.php.\n";
const std::string CALLBACK = "    ->withMiddleware(function (Middleware $middleware) {\n        //\n    })\n";

// A project's own middleware file, which the setup must keep.
const std::string OWN_MIDDLEWARE = "<?php // mine\n";

// A project set up but for the registrations: its own middleware file and a
// quillmora.json are there, so a run prints only what it registers or asks.
void install_own_middleware(const TempDir& d) {
  d.write(MIDDLEWARE, OWN_MIDDLEWARE);
  d.write("quillmora.json", "{}\n");
}

// A tree shaped like a Laravel project: only the files the setup touches.
void write_laravel_project(const TempDir& d) {
  d.write("config/view.php",
          "<?php\nreturn [\n    'paths' => [\n        resource_path('views'),\n    ],\n"
          "    'compiled' => env('VIEW_COMPILED_PATH', realpath(storage_path('framework/views'))),\n];\n");
  d.write("resources/views/layouts/app.blade.php",
          "<html>\n<head>\n    <title>App</title>\n    </head>\n<body>@yield('content')</body>\n</html>\n");
  d.write("resources/views/welcome.blade.php", "@extends('layouts.app')\n@section('content') Hi @endsection\n");
  d.mkdir("app/Http/Middleware");
  d.write("app/Http/Kernel.php",
          "<?php\nclass Kernel extends HttpKernel\n{\n    protected $middleware = [\n"
          "        \\App\\Http\\Middleware\\TrimStrings::class,\n    ];\n}\n");
  d.write("config/app.php",
          "<?php\nreturn [\n    'aliases' => Facade::defaultAliases()->merge([\n"
          "        // 'Example' => App\\Facades\\Example::class,\n    ])->toArray(),\n];\n");
}

TEST(SetupLaravel, IntegratesIntoTheProject) {
  TempDir d;
  write_laravel_project(d);
  const RunResult r = setup(d, "laravel");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "Setting up QuillMora on Laravel:\n"
            "  The view config file has been modifed.\n"
            "  The layouts/app.blade.php view layout has been modified.\n"
            "  The app/Http/Middleware/QuillMora.php file has been created.\n"
            "  The QuillMora middleware has been created.\n"
            "  The quillmora.json file has been created.\n"
            "  The quillmora.json QuillMora config file has been created.\n" +
                LARAVEL_CLOSING);
  EXPECT_EQ(d.read("config/view.php"),
            "<?php\nreturn [\n    'paths' => [\n        storage_path('quillmora'),\n    ],\n"
            "    'compiled' => env('VIEW_COMPILED_PATH', realpath(storage_path('framework/views'))),\n];\n");
  // The marker line carries the indentation twice: once from the file, once inserted.
  EXPECT_EQ(d.read("resources/views/layouts/app.blade.php"),
            "<html>\n<head>\n    <title>App</title>\n"
            "        <quillmora:css><quillmora:js><?=QuillMora::head()?>\n    </head>\n"
            "<body>@yield('content')</body>\n</html>\n");
  EXPECT_EQ(d.read("resources/views/welcome.blade.php"),
            "@extends('layouts.app')\n@section('content') Hi @endsection\n");
  EXPECT_EQ(d.read("app/Http/Kernel.php"),
            "<?php\nclass Kernel extends HttpKernel\n{\n    protected $middleware = [\n"
            "        \\App\\Http\\Middleware\\QuillMora::class,\n"
            "        \\App\\Http\\Middleware\\TrimStrings::class,\n    ];\n}\n");
  EXPECT_EQ(d.read("config/app.php"),
            "<?php\nreturn [\n    'aliases' => Facade::defaultAliases()->merge([\n"
            "        'QuillMora' => App\\Http\\Middleware\\QuillMora::class,\n"
            "        // 'Example' => App\\Facades\\Example::class,\n    ])->toArray(),\n];\n");
  EXPECT_EQ(d.read("app/Http/Middleware/QuillMora.php"), with_runner("laravel/QuillMora.php"));
  EXPECT_EQ(d.read("quillmora.json"), setup_source("laravel/quillmora.json"));

  expect_rerun_changes_nothing(d, "laravel", "Setting up QuillMora on Laravel:\n" + LARAVEL_CLOSING);

  // The installed configuration compiles the views into Laravel's new view path.
  const RunResult build = run_quillmora(d.path(), {});
  ASSERT_EQ(build.status, 0) << build.err;
  const std::string compiled = d.read("storage/quillmora/layouts/app.blade.php");
  EXPECT_NE(compiled.find("<?=QuillMora::head()?>"), std::string::npos) << compiled;
  EXPECT_EQ(compiled.find("quillmora:css"), std::string::npos) << compiled;
}

TEST(SetupLaravel, MarkerGoesBeforeEveryClosingHeadWithTheFirstOnesIndentation) {
  struct Case {
    std::string name, layout, expected;
  };
  const std::string M = "<quillmora:css><quillmora:js><?=QuillMora::head()?>\n";
  const std::vector<Case> cases = {
      {"after_tag", "<title>x</title></head>", "<title>x</title>" + M + "</head>"},
      {"any_text_counts", "<head>\n  {{ $x }} </head>",
       "<head>\n  {{ $x }}   {{ $x }} " + M + "  {{ $x }} </head>"},
      {"start_of_text", "  </head>", "    " + M + "  </head>"},
      {"every_head", "<a>\t</head>\n</head>", "<a>\t\t" + M + "\t</head>\n\t" + M + "\t</head>"},
      {"no_head", "<p>partial</p>", "<p>partial</p>"},
      {"already_marked", "<?=QuillMora::head()?></head>", "<?=QuillMora::head()?></head>"},
  };
  TempDir d;
  for (const Case& c : cases) d.write("resources/views/" + c.name + ".blade.php", c.layout);
  d.write("resources/views/other.php", "</head>");  // not a Blade file
  const RunResult r = setup(d, "laravel");
  ASSERT_EQ(r.status, 0) << r.err;
  for (const Case& c : cases) {
    EXPECT_EQ(d.read("resources/views/" + c.name + ".blade.php"), c.expected) << c.name;
    const bool changed = c.layout != c.expected;
    EXPECT_EQ(r.out.find("  The " + c.name + ".blade.php view layout has been modified.\n") != std::string::npos,
              changed)
        << c.name << "\n"
        << r.out;
  }
  EXPECT_EQ(d.read("resources/views/other.php"), "</head>");
}

TEST(SetupLaravel, MarkerTestsAreCaseSensitiveSubstrings) {
  TempDir d;
  d.write("config/view.php", "<?php // quillmora was here\nreturn ['paths' => [resource_path('views')]];\n");
  d.write("app/Http/Kernel.php", "protected $middleware = [\n    QuillMora::class,\n];\n");
  d.write("config/app.php", "Facade::defaultAliases()->merge([\n]);\n");
  const RunResult r = setup(d, "laravel");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(d.read("config/view.php"), "<?php // quillmora was here\nreturn ['paths' => [resource_path('views')]];\n");
  EXPECT_EQ(d.read("app/Http/Kernel.php"), "protected $middleware = [\n    QuillMora::class,\n];\n");
  EXPECT_EQ(d.read("config/app.php"),
            "Facade::defaultAliases()->merge([\n        'QuillMora' => App\\Http\\Middleware\\QuillMora::class,\n]);\n");
  EXPECT_EQ(r.out.find("view config"), std::string::npos) << r.out;

  TempDir upper;  // only the lower-case word marks the view configuration as done
  upper.write("config/view.php", "<?php // QuillMora\nreturn [resource_path('views')];\n");
  ASSERT_EQ(setup(upper, "laravel").status, 0);
  EXPECT_EQ(upper.read("config/view.php"), "<?php // QuillMora\nreturn [storage_path('quillmora')];\n");
}

// A view configuration without the default view path cannot be pointed at
// the compiled views: the user is told so instead of reading that it changed.
TEST(SetupLaravel, ViewConfigurationWithoutItsAnchorIsReportedNotRewritten) {
  TempDir d;
  d.write("config/view.php", "<?php\nreturn ['paths' => [base_path('views')]];\n");
  const RunResult r = setup(d, "laravel");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(d.read("config/view.php"), "<?php\nreturn ['paths' => [base_path('views')]];\n");
  EXPECT_EQ(r.out.find("has been modifed"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("  The view config file has no resource_path('views'): set its view path to "
                       "storage_path('quillmora').\n"),
            std::string::npos)
      << r.out;
}

// Layouts that call QuillMora::head() need the class: a project without the
// middleware directory gets it instead of a run that stops half-way.
TEST(SetupLaravel, MissingMiddlewareDirectoryIsCreated) {
  TempDir d;
  write_laravel_project(d);
  fs::remove(d / "app/Http/Middleware");
  const RunResult r = setup(d, "laravel");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("  The app/Http/Middleware source directory has been created.\n"
                       "  The app/Http/Middleware/QuillMora.php file has been created.\n"),
            std::string::npos)
      << r.out;
  EXPECT_TRUE(d.exists("app/Http/Middleware/QuillMora.php"));
}

// Without a kernel or a bootstrap file to register the middleware in, the
// user is told what to add instead of reading only that all went well.
TEST(SetupLaravel, EmptyDirectoryGetsTheMiddlewareAndConfigurationAndIsToldToRegisterIt) {
  TempDir d;
  const RunResult r = setup(d, "laravel");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "Setting up QuillMora on Laravel:\n"
            "  The app/Http/Middleware source directory has been created.\n"
            "  The app/Http/Middleware/QuillMora.php file has been created.\n"
            "  Add $middleware->append(\\App\\Http\\Middleware\\QuillMora::class); to the ->withMiddleware() "
            "callback of bootstrap/app.php.\n"
            "  The QuillMora middleware has been created.\n"
            "  The quillmora.json file has been created.\n"
            "  The quillmora.json QuillMora config file has been created.\n" +
                LARAVEL_CLOSING);
  EXPECT_FALSE(d.exists("config"));
}

// The global middleware list of each layout: app/Http/Kernel.php up to
// Laravel 10, the callback in bootstrap/app.php from Laravel 11 on (with a
// return type from Laravel 12 on). Where no anchor is found, the file stays
// as it was and one line says what to add by hand. The same holds when the
// middleware is installed already (a run that failed half-way, or a
// registration removed since): the run registers it and keeps the file.
TEST(SetupLaravel, MiddlewareRegistration) {
  const std::string TYPED = "    ->withMiddleware(function (Middleware $middleware): void {\n        //\n    })\n";
  struct Case {
    std::string name;
    std::map<std::string, std::string> before, after;
    std::string by_hand;
  };
  const std::vector<Case> cases = {
      {"kernel",
       {{KERNEL, "    protected $middleware = [\n    ];\n"}},
       {{KERNEL, "    protected $middleware = [" + CLASS_LINE + "\n    ];\n"}},
       ""},
      {"kernel_without_anchor",
       {{KERNEL, "    protected $middleware=[\n    ];\n"}},
       {{KERNEL, "    protected $middleware=[\n    ];\n"}},
       KERNEL_BY_HAND},
      {"kernel_before_bootstrap",
       {{KERNEL, "protected $middleware = [];\n"}, {BOOTSTRAP, CALLBACK}},
       {{KERNEL, "protected $middleware = [" + CLASS_LINE + "];\n"}, {BOOTSTRAP, CALLBACK}},
       ""},
      {"bootstrap",
       {{BOOTSTRAP, CALLBACK}},
       {{BOOTSTRAP, "    ->withMiddleware(function (Middleware $middleware) {" + APPEND + "\n        //\n    })\n"}},
       ""},
      {"bootstrap_with_return_type",
       {{BOOTSTRAP, TYPED}},
       {{BOOTSTRAP, "    ->withMiddleware(function (Middleware $middleware): void {" + APPEND + "\n        //\n    })\n"}},
       ""},
      {"bootstrap_without_anchor",
       {{BOOTSTRAP, "    ->withMiddleware(fn (Middleware $m) => $m)\n"}},
       {{BOOTSTRAP, "    ->withMiddleware(fn (Middleware $m) => $m)\n"}},
       BOOTSTRAP_BY_HAND},
      {"bootstrap_already_registered",
       {{BOOTSTRAP, "$middleware->prepend(\\App\\Http\\Middleware\\QuillMora::class);\n"}},
       {{BOOTSTRAP, "$middleware->prepend(\\App\\Http\\Middleware\\QuillMora::class);\n"}},
       ""},
  };
  for (const bool installed : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name + (installed ? " (installed)" : ""));
      TempDir d;
      if (installed) install_own_middleware(d);
      for (const auto& [path, text] : c.before) d.write(path, text);
      const RunResult r = setup(d, "laravel");
      ASSERT_EQ(r.status, 0) << r.err;
      for (const auto& [path, text] : c.after) EXPECT_EQ(d.read(path), text) << path;
      if (installed) {
        // The repair names the file it changes.
        std::string modified;
        for (const auto& [path, text] : c.after) {
          if (c.before.at(path) != text) modified += "  The " + path + " file has been modified.\n";
        }
        const std::string title = "Setting up QuillMora on Laravel:\n";
        EXPECT_EQ(r.out, title + modified + c.by_hand + LARAVEL_CLOSING);
        EXPECT_EQ(d.read(MIDDLEWARE), OWN_MIDDLEWARE);
        expect_rerun_changes_nothing(d, "laravel", title + c.by_hand + LARAVEL_CLOSING);
        continue;
      }
      const std::string created = "  The app/Http/Middleware/QuillMora.php file has been created.\n";
      const std::size_t from = r.out.find(created);
      ASSERT_NE(from, std::string::npos) << r.out;
      EXPECT_EQ(r.out.substr(from + created.size(), r.out.find("  The QuillMora middleware") - from - created.size()),
                c.by_hand);
    }
  }
}

// The facade alias goes into the alias list of each layout: the merge of
// Laravel 9 and 10 or the plain array of Laravel 8. Laravel 11 lists no
// aliases; the class then registers its name itself. A run registers the
// alias whether or not the middleware is installed already.
TEST(SetupLaravel, AliasGoesIntoEitherAliasList) {
  struct Case {
    std::string name, before, after;
  };
  const std::vector<Case> cases = {
      {"merge", "    'aliases' => Facade::defaultAliases()->merge([\n    ])->toArray(),\n",
       "    'aliases' => Facade::defaultAliases()->merge([" + ALIAS + "\n    ])->toArray(),\n"},
      {"plain_array", "    'aliases' => [\n\n        'App' => Illuminate\\Support\\Facades\\App::class,\n    ],\n",
       "    'aliases' => [" + ALIAS + "\n\n        'App' => Illuminate\\Support\\Facades\\App::class,\n    ],\n"},
      {"no_aliases", "    'name' => env('APP_NAME', 'Laravel'),\n", "    'name' => env('APP_NAME', 'Laravel'),\n"},
      {"already_named", "    'aliases' => [\n        'QM' => QuillMora::class,\n    ],\n",
       "    'aliases' => [\n        'QM' => QuillMora::class,\n    ],\n"},
  };
  for (const bool installed : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name + (installed ? " (installed)" : ""));
      TempDir d;
      if (installed) install_own_middleware(d);
      d.write("config/app.php", "<?php\nreturn [\n" + c.before + "];\n");
      ASSERT_EQ(setup(d, "laravel").status, 0);
      EXPECT_EQ(d.read("config/app.php"), "<?php\nreturn [\n" + c.after + "];\n");
    }
  }
}

// Copies a fixture tree of tests/cli/fixtures into `d`.
void copy_fixture(const TempDir& d, const std::string& name) {
  fs::copy(source_dir() + "/tests/cli/fixtures/" + name, d.path(), fs::copy_options::recursive);
}

// A bootstrap file with the middleware appended in its middleware callback.
std::string with_registration(const std::string& bootstrap) {
  const std::string callback = "->withMiddleware(function (Middleware $middleware) {";
  return replace_all(bootstrap, callback, callback + APPEND);
}

// What the first run prints in the Laravel 11 skeleton of tests/cli/fixtures.
const std::string LARAVEL11_FIRST_RUN =
    "Setting up QuillMora on Laravel:\n"
    "  The config/view.php file has been created.\n"
    "  The welcome.blade.php view layout has been modified.\n" +
    LARAVEL_INSTALL;

// The files of a Laravel 11 skeleton: no kernel, no aliases, no
// config/view.php. The setup registers the middleware in bootstrap/app.php,
// writes a view configuration that reads the compiled views, and leaves
// config/app.php alone; the installed quillmora.json compiles the views.
TEST(SetupLaravel, Laravel11SkeletonIsWiredThroughItsBootstrapFile) {
  TempDir d;
  copy_fixture(d, "laravel11");
  const auto before = snapshot(d);
  const RunResult r = setup(d, "laravel");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, LARAVEL11_FIRST_RUN);
  EXPECT_EQ(d.read("bootstrap/app.php"), with_registration(before.at("bootstrap/app.php")));
  EXPECT_NE(d.read("bootstrap/app.php"), before.at("bootstrap/app.php"));
  EXPECT_EQ(d.read("config/view.php"), setup_source("laravel/view.php"));
  EXPECT_NE(d.read("config/view.php").find("storage_path('quillmora')"), std::string::npos);
  EXPECT_EQ(d.read("config/app.php"), before.at("config/app.php"));
  EXPECT_NE(d.read("resources/views/welcome.blade.php").find("<?=QuillMora::head()?>\n    </head>"),
            std::string::npos);
  EXPECT_EQ(d.read("app/Http/Middleware/QuillMora.php"), with_runner("laravel/QuillMora.php"));

  expect_rerun_changes_nothing(d, "laravel", "Setting up QuillMora on Laravel:\n" + LARAVEL_CLOSING);

  const RunResult build = run_quillmora(d.path(), {});
  ASSERT_EQ(build.status, 0) << build.err;
  EXPECT_NE(d.read("storage/quillmora/welcome.blade.php").find("<?=QuillMora::head()?>"), std::string::npos);
}

// A bootstrap file that cannot be read (not UTF-8) ends the run with one
// line naming it, before anything is written; once the file is fixed, the
// next run does the whole setup.
TEST(SetupLaravel, RunAfterAnUnreadableBootstrapFileInstallsAndRegistersTheMiddleware) {
  TempDir d;
  copy_fixture(d, "laravel11");
  const std::string bootstrap = d.read(BOOTSTRAP);
  d.write(BOOTSTRAP, replace_all(bootstrap, "<?php\n", "<?php\n// Caf\xe9\n"));
  const RunResult failed = setup(d, "laravel");
  EXPECT_EQ(failed.status, 1);
  EXPECT_NE(failed.err.find(BOOTSTRAP), std::string::npos) << failed.err;
  EXPECT_EQ(std::count(failed.err.begin(), failed.err.end(), '\n'), 1) << failed.err;
  EXPECT_FALSE(d.exists(MIDDLEWARE));

  d.write(BOOTSTRAP, bootstrap);
  const RunResult r = setup(d, "laravel");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, LARAVEL11_FIRST_RUN);
  EXPECT_EQ(d.read(BOOTSTRAP), with_registration(bootstrap));
  EXPECT_EQ(d.read(MIDDLEWARE), with_runner("laravel/QuillMora.php"));
  expect_rerun_changes_nothing(d, "laravel", "Setting up QuillMora on Laravel:\n" + LARAVEL_CLOSING);
}

// A run that fails, at a file it reads (not UTF-8) or at one it writes (over
// the file size limit, or a directory in the way), ends with one line and
// leaves every file and directory of the project as it was: no layout that
// calls a class which was never installed, no temporary file, and no report
// of a change.
TEST(SetupLaravel, FailedRunLeavesTheProjectAsItWas) {
  const std::string NOT_UTF8 = "<?php\n// Caf\xe9\n";
  // Lets every file of write_laravel_project through, not the middleware.
  const std::size_t SMALL_FILES = 1024;
  struct Case {
    std::string name;
    std::function<void(const TempDir&)> prepare;
    std::size_t file_limit;  // 0 for none
    std::string err;
  };
  const std::vector<Case> cases = {
      {"bootstrap_not_utf8",
       [&](const TempDir& d) {
         copy_fixture(d, "laravel11");
         d.write(BOOTSTRAP, NOT_UTF8 + d.read(BOOTSTRAP));
       },
       0, "quillmora: bootstrap/app.php: not valid UTF-8 text\n"},
      {"kernel_not_utf8",
       [&](const TempDir& d) {
         write_laravel_project(d);
         d.write(KERNEL, NOT_UTF8 + d.read(KERNEL));
       },
       0, "quillmora: app/Http/Kernel.php: not valid UTF-8 text\n"},
      {"layout_not_utf8",
       [&](const TempDir& d) {
         write_laravel_project(d);
         d.write("resources/views/mail.blade.php", NOT_UTF8);
       },
       0, "quillmora: resources/views/mail.blade.php: not valid UTF-8 text\n"},
      // Fails in the middle of the writes, in a directory the run creates.
      {"middleware_over_the_size_limit",
       [](const TempDir& d) {
         write_laravel_project(d);
         fs::remove(d / "app/Http/Middleware");
       },
       SMALL_FILES, "quillmora: app/Http/Middleware/QuillMora.php: cannot write: File too large\n"},
      // The same where the run creates app/ and the folders below it.
      {"middleware_over_the_size_limit_in_an_empty_project", [](const TempDir&) {}, SMALL_FILES,
       "quillmora: app/Http/Middleware/QuillMora.php: cannot write: File too large\n"},
      // Fails after every file is written, when they are moved into place.
      {"directory_at_the_configuration",
       [](const TempDir& d) {
         write_laravel_project(d);
         d.mkdir("quillmora.json");
       },
       0, "quillmora: quillmora.json: cannot write: Is a directory\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir d;
    c.prepare(d);
    const auto before = snapshot(d);
    const RunResult r = c.file_limit == 0
                            ? setup(d, "laravel")
                            : run_quillmora_with_file_limit(d.path(), {"--setup", "laravel"}, c.file_limit);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "Setting up QuillMora on Laravel:\n");
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(snapshot(d), before);
  }
}

// A file that cannot be replaced, found only when the new files are moved
// into place: the files moved before it are put back, the new ones removed
// with the directory made for them.
TEST(SetupLaravel, MoveThatFailsPutsBackTheFilesMovedBeforeIt) {
  TempDir d;
  write_laravel_project(d);
  fs::remove(d / "app/Http/Middleware");
  if (!set_immutable(d / APP_CONFIG, true)) GTEST_SKIP() << "no immutable files here";
  struct Mutable {
    std::string path;
    ~Mutable() { set_immutable(path, false); }
  } guard{d / APP_CONFIG};
  const auto before = snapshot(d);
  const RunResult r = setup(d, "laravel");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "Setting up QuillMora on Laravel:\n");
  EXPECT_EQ(r.err, "quillmora: config/app.php: cannot write: Operation not permitted\n");
  EXPECT_EQ(snapshot(d), before);
}

// A run after a setup whose registrations were undone by hand (the middleware
// file is there) registers the middleware and its alias again: it names each
// file it changes in a line of its own, and changes no other.
TEST(SetupLaravel, RepairNamesEachFileItChangesAndNoOther) {
  struct Case {
    std::string name;
    std::function<void(const TempDir&)> project;
    std::vector<std::string> undone;  // put back as they were before the setup
  };
  const std::vector<Case> cases = {
      {"kernel_and_alias", write_laravel_project, {KERNEL, APP_CONFIG}},
      {"alias", write_laravel_project, {APP_CONFIG}},
      {"bootstrap", [](const TempDir& d) { copy_fixture(d, "laravel11"); }, {BOOTSTRAP}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir d;
    c.project(d);
    const auto original = snapshot(d);
    ASSERT_EQ(setup(d, "laravel").status, 0);
    const auto set_up = snapshot(d);
    for (const std::string& path : c.undone) d.write(path, original.at(path));
    const RunResult r = setup(d, "laravel");
    ASSERT_EQ(r.status, 0) << r.err;
    std::string lines;
    for (const std::string& path : c.undone) lines += "  The " + path + " file has been modified.\n";
    EXPECT_EQ(r.out, "Setting up QuillMora on Laravel:\n" + lines + LARAVEL_CLOSING);
    EXPECT_EQ(snapshot(d), set_up);
  }
}

// ---------------------------------------------------------------- vite

const std::string VITE_TITLE = "Setting up QuillMora on Vite:\n";
// What the first run prints in a plain project before it turns to the
// stylesheets and the Vite configuration.
const std::string VITE_PLAIN_INSTALL =
    "  The src source directory has been created.\n"
    "  The quillmora/cache source directory has been created.\n"
    "  The quillmora/index.js file has been created.\n"
    "  The quillmora.json file has been created.\n";

// Vite needs no configuration file: a project without one is a plain one,
// written in TypeScript when it has a tsconfig.json, and gets a configuration
// that registers the plugin.
TEST(SetupVite, WithoutConfigurationWritesOneForAPlainProject) {
  for (const bool typescript : {false, true}) {
    SCOPED_TRACE(typescript ? "tsconfig.json" : "plain");
    TempDir d;
    if (typescript) d.write("tsconfig.json", "{}\n");
    const RunResult r = setup(d, "vite");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, VITE_TITLE + VITE_PLAIN_INSTALL + "  The vite.config.js file has been created.\n");
    EXPECT_EQ(d.read("vite.config.js"),
              replace_all(setup_source("vite/vite.config.js"), "SETUP_MODULE_PATH", "./quillmora/index.js"));
    EXPECT_NE(d.read("vite.config.js").find("plugins: [quillmora()]"), std::string::npos);
    EXPECT_EQ(nlohmann::json::parse(d.read("quillmora.json"))["extensions"].get<std::vector<std::string>>(),
              (typescript ? std::vector<std::string>{".js", ".ts"} : std::vector<std::string>{".js"}));

    expect_rerun_changes_nothing(d, "vite", VITE_TITLE);
  }
}

// Every name Vite looks for, each taking precedence over the ones after it
// as in Vite; the TypeScript names make the TypeScript extensions templates.
TEST(SetupVite, RecognisesEveryConfigurationNameInVitesOrder) {
  const std::vector<std::pair<std::string, bool>> names = {
      {"vite.config.js", false}, {"vite.config.mjs", false}, {"vite.config.ts", true},
      {"vite.config.cjs", false}, {"vite.config.mts", true}, {"vite.config.cts", true}};
  const std::string config = "import react from '@vitejs/plugin-react'\nexport default { plugins: [] }\n";
  for (std::size_t chosen = 0; chosen < names.size(); ++chosen) {
    SCOPED_TRACE(names[chosen].first);
    TempDir d;
    for (std::size_t i = chosen; i < names.size(); ++i) d.write(names[i].first, config);
    ASSERT_EQ(setup(d, "vite").status, 0);
    for (std::size_t i = chosen; i < names.size(); ++i) {
      EXPECT_EQ(d.read(names[i].first).find("quillmora()") != std::string::npos, i == chosen) << names[i].first;
    }
    EXPECT_EQ(nlohmann::json::parse(d.read("quillmora.json"))["extensions"].get<std::vector<std::string>>(),
              (names[chosen].second ? std::vector<std::string>{".jsx", ".tsx"} : std::vector<std::string>{".jsx"}));
  }
}

// Script modules import the per-template files by a root-absolute path; Vue
// takes the css through a <style> block and the script through a custom
// block of language js; Svelte links the css from Vite's public folder and
// imports the script from a module script.
TEST(SetupVite, ChoosesExtensionsAndIncludesByFramework) {
  struct Case {
    std::string name, file, config;
    std::vector<std::string> extensions;
    std::string check, css_directory, css_include, js_include;
  };
  const std::string MODULES = "src/quillmora";
  const std::string IMPORT_CSS = "import'/src/quillmora/QUILLMORA_ID.css';";
  const std::string IMPORT_JS = "import'/src/quillmora/QUILLMORA_ID.js';";
  const std::string VUE_CSS = "<style>@import'/src/quillmora/QUILLMORA_ID.css';</style>";
  const std::string VUE_JS = "<quillmora lang=\"js\">import'/src/quillmora/QUILLMORA_ID.js';export default 0</quillmora>";
  const std::string SVELTE_CSS =
      "<link rel=\"stylesheet\" href=\"{import.meta.env.BASE_URL}quillmora/QUILLMORA_ID.css?v=QUILLMORA_TIME\">";
  const std::string SVELTE_JS = "<script module>import'/src/quillmora/QUILLMORA_ID.js'</script>";
  const std::vector<Case> cases = {
      {"react", "vite.config.js", "import react from '@vitejs/plugin-react'", {".jsx"}, "!path.endsWith('.jsx')",
       MODULES, IMPORT_CSS, IMPORT_JS},
      {"react_ts", "vite.config.ts", "import react from '@vitejs/plugin-react'", {".jsx", ".tsx"},
       "!path.endsWith('.jsx')&&!path.endsWith('.tsx')", MODULES, IMPORT_CSS, IMPORT_JS},
      {"preact", "vite.config.js", "@preact/preset-vite", {".jsx"}, "!path.endsWith('.jsx')", MODULES, IMPORT_CSS,
       IMPORT_JS},
      {"solid_ts", "vite.config.ts", "vite-plugin-solid", {".jsx", ".tsx"},
       "!path.endsWith('.jsx')&&!path.endsWith('.tsx')", MODULES, IMPORT_CSS, IMPORT_JS},
      {"react_before_vue", "vite.config.js", "// @vitejs/plugin-vue\n// @vitejs/plugin-react", {".jsx"},
       "!path.endsWith('.jsx')", MODULES, IMPORT_CSS, IMPORT_JS},
      {"vue_ts", "vite.config.ts", "import vue from '@vitejs/plugin-vue'", {".vue"}, "!path.endsWith('.vue')", MODULES,
       VUE_CSS, VUE_JS},
      {"svelte", "vite.config.js", "import { svelte } from '@sveltejs/vite-plugin-svelte'", {".svelte"},
       "!path.endsWith('.svelte')", "public/quillmora", SVELTE_CSS, SVELTE_JS},
      {"plain", "vite.config.js", "export default {}", {".js"}, "!path.endsWith('.js')", MODULES, IMPORT_CSS,
       IMPORT_JS},
      {"plain_ts", "vite.config.ts", "export default {}", {".js", ".ts"},
       "!path.endsWith('.js')&&!path.endsWith('.ts')", MODULES, IMPORT_CSS, IMPORT_JS},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir d;
    d.write(c.file, c.config);
    d.mkdir("src");
    ASSERT_EQ(setup(d, "vite").status, 0);
    const auto json = nlohmann::ordered_json::parse(d.read("quillmora.json"));
    EXPECT_EQ(json["extensions"].get<std::vector<std::string>>(), c.extensions);
    EXPECT_EQ(json["css_directory"].get<std::string>(), c.css_directory);
    EXPECT_EQ(json["js_directory"].get<std::string>(), MODULES);
    EXPECT_EQ(json["css_include"].get<std::string>(), c.css_include);
    EXPECT_EQ(json["js_include"].get<std::string>(), c.js_include);
    EXPECT_EQ(json["out_directory"].get<std::string>(), "quillmora/cache");
    const std::string plugin = d.read("quillmora/index.js");
    EXPECT_NE(plugin.find("if (" + c.check + ") return false;"), std::string::npos) << plugin;
    EXPECT_EQ(plugin.find("SETUP_"), std::string::npos);
  }
}

// The plugin and its cache go into a folder of the project, which npm never
// prunes, imported by a relative path; nothing goes into node_modules.
TEST(SetupVite, PlainProjectGetsSourceDirectoryPluginAndRegistration) {
  TempDir d;
  d.write("vite.config.js",
          "import { defineConfig } from 'vite';\n\nexport default defineConfig({\n  plugins: [legacy()],\n});\n");
  const RunResult r = setup(d, "vite");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, VITE_TITLE + VITE_PLAIN_INSTALL + "  QuillMora plugin added to vite.config.js.\n");
  EXPECT_EQ(d.read("vite.config.js"),
            "import { defineConfig } from 'vite'\nimport quillmora from './quillmora/index.js';\n\n"
            "export default defineConfig({\n  plugins: [\n    quillmora(),\n    legacy()],\n});\n");
  EXPECT_TRUE(fs::is_directory(d / "quillmora/cache"));
  EXPECT_FALSE(d.exists("node_modules"));

  expect_rerun_changes_nothing(d, "vite", VITE_TITLE);
}

// A project set up when the plugin lived in node_modules, where npm prunes
// it: a new setup installs the plugin in the project folder and points the
// import there, and keeps the project's quillmora.json.
TEST(SetupVite, ProjectSetUpBeforeImportsThePluginFromTheProjectFolder) {
  TempDir d;
  d.write("vite.config.js",
          "import { defineConfig } from 'vite'\nimport quillmora from 'quillmora'\n"
          "export default defineConfig({ plugins: [\n    quillmora(),\n    ] })\n");
  d.write("quillmora.json", "{\"out_directory\": \"node_modules/quillmora/cache\"}\n");
  d.write("src/style.css", "@import'./assets/quillmora.css';\n");
  const RunResult r = setup(d, "vite");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, VITE_TITLE +
                       "  The quillmora/cache source directory has been created.\n"
                       "  The quillmora/index.js file has been created.\n"
                       "  QuillMora plugin now imported from ./quillmora/index.js in vite.config.js.\n");
  EXPECT_EQ(d.read("vite.config.js"),
            "import { defineConfig } from 'vite'\nimport quillmora from './quillmora/index.js'\n"
            "export default defineConfig({ plugins: [\n    quillmora(),\n    ] })\n");
  EXPECT_EQ(d.read("quillmora.json"), "{\"out_directory\": \"node_modules/quillmora/cache\"}\n");

  expect_rerun_changes_nothing(d, "vite", VITE_TITLE);
}

TEST(SetupVite, ImportsTheStylesheetIntoTheFirstMainStylesheetOfEachDirectory) {
  TempDir d;
  d.write("vite.config.js", "import vue from '@vitejs/plugin-vue'\n");
  d.write("src/style.css", "a{}\n");
  d.write("src/main.css", "b{}\n");
  d.write("src/assets/app.css", "c{}\n");
  d.write("src/assets/base.css", "d{}\n");
  const RunResult r = setup(d, "vite");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(d.read("src/style.css"), "@import'./assets/quillmora.css';\na{}\n");
  EXPECT_EQ(d.read("src/main.css"), "b{}\n");
  EXPECT_EQ(d.read("src/assets/app.css"), "@import'./quillmora.css';\nc{}\n");
  EXPECT_EQ(d.read("src/assets/base.css"), "d{}\n");
  EXPECT_NE(r.out.find("  QuillMora import added to src/style.css.\n"
                       "  QuillMora import added to src/assets/app.css.\n"),
            std::string::npos)
      << r.out;

  TempDir marked;  // "quillmora" anywhere marks a stylesheet as done; "QuillMora" does not
  marked.write("vite.config.js", "export default {}\n");
  marked.write("src/index.css", "/* quillmora */\n");
  marked.write("src/assets/main.css", "/* QuillMora */\n");
  ASSERT_EQ(setup(marked, "vite").status, 0);
  EXPECT_EQ(marked.read("src/index.css"), "/* quillmora */\n");
  EXPECT_EQ(marked.read("src/assets/main.css"), "@import'./quillmora.css';\n/* QuillMora */\n");
}

TEST(SetupVite, PluginRegistration) {
  struct Case {
    std::string name, file, config, expected, message;
  };
  const std::string ADDED = "  QuillMora plugin added to vite.config.js.\n";
  const std::string REQUIRE = "const quillmora = require('./quillmora/index.js').default";
  const std::vector<Case> cases = {
      // The import must come with the call, or the configuration no longer loads.
      {"double_quotes", "vite.config.js",
       "import { defineConfig } from \"vite\";\nexport default defineConfig({ plugins: [vue()] });\n",
       "import { defineConfig } from \"vite\"\nimport quillmora from './quillmora/index.js';\n"
       "export default defineConfig({ plugins: [\n    quillmora(),\n    vue()] });\n",
       ADDED},
      {"no_vite_import", "vite.config.js", "export default { plugins: [] }\n",
       "import quillmora from './quillmora/index.js'\nexport default { plugins: [\n    quillmora(),\n    ] }\n", ADDED},
      {"typescript", "vite.config.mts",
       "import { defineConfig } from 'vite'\nexport default defineConfig({plugins: []})",
       "import { defineConfig } from 'vite'\nimport quillmora from './quillmora/index.js'\n"
       "export default defineConfig({plugins: [\n    quillmora(),\n    ]})",
       ADDED},
      // A CommonJS configuration requires the plugin (an ES module: its
      // default export) after its require of vite, or at the top.
      {"common_js", "vite.config.cjs",
       "const { defineConfig } = require('vite');\nmodule.exports = defineConfig({ plugins: [] });\n",
       "const { defineConfig } = require('vite')\n" + REQUIRE + ";\n"
       "module.exports = defineConfig({ plugins: [\n    quillmora(),\n    ] });\n",
       ADDED},
      {"common_js_in_js", "vite.config.js",
       "const vite = require(\"vite\")\nmodule.exports = vite.defineConfig({ plugins: [] })\n",
       "const vite = require(\"vite\")\n" + REQUIRE + "\n"
       "module.exports = vite.defineConfig({ plugins: [\n    quillmora(),\n    ] })\n",
       ADDED},
      {"common_js_without_vite", "vite.config.cjs", "module.exports = { plugins: [] }\n",
       REQUIRE + "\nmodule.exports = { plugins: [\n    quillmora(),\n    ] }\n", ADDED},
      {"already_named", "vite.config.js", "// quillmora\nimport 'vite'\nexport default { plugins: [] }\n",
       "// quillmora\nimport 'vite'\nexport default { plugins: [] }\n", ""},
      // Without a plugin list nothing is inserted and the user is told what to add.
      {"no_plugin_list", "vite.config.js", "import { defineConfig } from 'vite'\nexport default defineConfig({})\n",
       "import { defineConfig } from 'vite'\nexport default defineConfig({})\n",
       "  Add quillmora() to the plugins of vite.config.js, imported with: import quillmora from "
       "'./quillmora/index.js'\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir d;
    d.mkdir("src");
    d.write(c.file, c.config);
    const RunResult r = setup(d, "vite");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(d.read(c.file), c.expected);
    const std::string created = "  The quillmora.json file has been created.\n";
    const std::size_t at = r.out.find(created);
    ASSERT_NE(at, std::string::npos) << r.out;
    const std::string last = r.out.substr(at + created.size());
    EXPECT_EQ(last, c.message);
  }
}

// The installed configuration compiles a plain project: the marked blocks of
// a module become its own files, which the compiled module imports by a
// root-absolute path before its code.
TEST(SetupVite, InstalledConfigurationBuilds) {
  TempDir d;
  d.write("vite.config.js", "export default { plugins: [] }\n");
  d.write("src/style.css", "body{margin:0}\n");
  d.write("src/pages/main.js",
          "document.body.className = '0{color:red} 641{color:blue}'\n"
          "/* <style mora>body { margin: 1px }</style><script mora>window.ran = 1</script> */\n");
  ASSERT_EQ(setup(d, "vite").status, 0);
  const RunResult r = run_quillmora(d.path(), {});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(d.read("src/assets/quillmora.css").find("@media(min-width:641px)"), std::string::npos);
  const std::string compiled = d.read("quillmora/cache/pages/main.js");
  EXPECT_EQ(compiled.find("641{"), std::string::npos) << compiled;
  const std::string path = "pages/main.js";
  const std::string id = std::to_string(crc32(0, reinterpret_cast<const Bytef*>(path.data()), path.size()));
  EXPECT_EQ(compiled.rfind("import'/src/quillmora/" + id + ".js';import'/src/quillmora/" + id + ".css';", 0), 0u)
      << compiled;
  EXPECT_EQ(d.read("src/quillmora/" + id + ".css"), "body{margin:1px}");
  EXPECT_EQ(d.read("src/quillmora/" + id + ".js"), "window.ran=1");
}

// ---------------------------------------------------------------- stopped setups

using ::testing::IsEmpty;
using ::testing::Not;

// A project for each setup to be stopped in. The setups write new files and
// (Vite, Laravel) replace files, in several folders, some made by the run.
struct StoppedCase {
  std::string name, what;
  std::function<void(const TempDir&)> project;
  bool all_or_none;  // an interrupted run leaves the project as it was
};

const std::vector<StoppedCase>& stopped_cases() {
  static const std::vector<StoppedCase> cases = {
      {"html", "html", [](const TempDir&) {}, false},
      {"php", "php", [](const TempDir&) {}, false},
      {"vite", "vite",
       [](const TempDir& d) {
         d.write("vite.config.js",
                 "import { defineConfig } from 'vite'\nexport default defineConfig({ plugins: [] })\n");
         d.write("src/style.css", "a{}\n");
         d.write("src/assets/app.css", "b{}\n");
       },
       false},
      // A layout in a folder of its own, and no middleware folder yet.
      {"laravel", "laravel",
       [](const TempDir& d) {
         write_laravel_project(d);
         fs::remove(d / "app/Http/Middleware");
       },
       true},
      {"laravel11", "laravel", [](const TempDir& d) { copy_fixture(d, "laravel11"); }, true},
  };
  return cases;
}

// What the setup makes of its project when nothing stops it.
std::map<std::string, std::string> completed(const StoppedCase& c) {
  TempDir d;
  c.project(d);
  const RunResult r = setup(d, c.what);
  if (r.status != 0) throw std::runtime_error(c.name + " setup failed: " + r.err);
  return snapshot(d);
}

RunResult setup_under(const std::vector<std::string>& prefix, const TempDir& d, const std::string& what) {
  return run_quillmora_under(prefix, d.path(), {"--setup", what});
}

// A setup killed at any of its moves leaves temporary files: the new version
// of the file it was moving, and the old versions of files it replaced. The
// next run completes the setup and removes them, also from the folders it
// has nothing left to write into.
TEST(SetupStopped, RunAfterAKillCompletesTheSetupAndRemovesWhatTheKilledRunLeft) {
  if (!can_trace()) GTEST_SKIP() << "needs strace";
  for (const StoppedCase& c : stopped_cases()) {
    const auto complete = completed(c);
    int kills = 0;
    // A new file is moved into place with rename; a file that the Laravel
    // setup replaces trades places with its new version with renameat2.
    for (const char* call : {"rename", "renameat2"}) {
      for (int n = 1;; ++n) {
        SCOPED_TRACE(c.name + ", killed at " + call + " " + std::to_string(n));
        ASSERT_LE(n, 50);
        TempDir d;
        c.project(d);
        const RunResult killed = setup_under(strace_signal(call, n, "KILL"), d, c.what);
        if (killed.status == 0) break;  // past the last move
        ASSERT_EQ(killed.status, 128 + SIGKILL) << killed.err;
        ++kills;
        EXPECT_THAT(leftovers(d.path()), Not(IsEmpty()));
        const RunResult rerun = setup(d, c.what);
        ASSERT_EQ(rerun.status, 0) << rerun.err;
        EXPECT_THAT(leftovers(d.path()), IsEmpty());
        EXPECT_EQ(snapshot(d), complete);
      }
    }
    EXPECT_GT(kills, 0) << c.name;
  }
}

// A container gives every run the same process id: what a killed setup left
// under that id is removed by the next setup, which has it too.
TEST(SetupStopped, ARerunWithTheKilledRunsProcessIdRemovesWhatItLeft) {
  if (!have_program("unshare") || std::system("unshare --pid --fork true 2>/dev/null") != 0) {
    GTEST_SKIP() << "needs a process id namespace (unshare --pid, as root)";
  }
  TempDir d;
  // As a setup killed in a container, where it was process 1, leaves them.
  d.write(".quillmora-tmp.1.0", "{\"in_directory\": \"old\"}");
  d.write("view/.quillmora-tmp.1.1", "<p>old</p>");
  const RunResult r = setup_under({"unshare", "--pid", "--fork"}, d, "html");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(leftovers(d.path()), IsEmpty());
  EXPECT_TRUE(d.exists("view/index.html"));
}

// SIGINT or SIGTERM at any write (of a file or of the output) or move of a
// setup leaves no temporary file. Before the last move it ends the run as
// interrupted, and the next run completes the setup; a Laravel run, whose
// files go in together or not at all, leaves the project as it was. At the
// last move or after it the setup is complete, and the run succeeds.
TEST(SetupStopped, AnInterruptLeavesNoTemporaryFile) {
  if (!can_trace()) GTEST_SKIP() << "needs strace";
  for (const StoppedCase& c : stopped_cases()) {
    const auto complete = completed(c);
    TempDir traced;
    c.project(traced);
    const auto calls = traced_calls("write,rename,renameat2", traced.path(), {"--setup", c.what});
    ASSERT_TRUE(calls) << c.name;
    std::size_t last_move = 0;
    for (std::size_t i = 0; i < calls->size(); ++i) {
      if ((*calls)[i] != "write") last_move = i;
    }
    ASSERT_GT(last_move, 0u) << c.name;
    for (const char* signal : {"INT", "TERM"}) {
      std::map<std::string, int> seen;  // calls of each kind up to this one
      for (std::size_t i = 0; i < calls->size(); ++i) {
        const std::string& call = (*calls)[i];
        const int n = ++seen[call];
        SCOPED_TRACE(c.name + ", " + signal + " at " + call + " " + std::to_string(n) +
                     (i == last_move ? " (the last move)" : ""));
        TempDir d;
        c.project(d);
        const auto before = snapshot(d);
        const RunResult r = setup_under(strace_signal(call, n, signal), d, c.what);
        EXPECT_THAT(leftovers(d.path()), IsEmpty());
        if (i >= last_move) {
          EXPECT_EQ(r.status, 0) << r.err;
          EXPECT_EQ(snapshot(d), complete);
          continue;
        }
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "quillmora: interrupted\n");
        if (c.all_or_none) {
          EXPECT_EQ(snapshot(d), before);
        }
        const RunResult rerun = setup(d, c.what);
        ASSERT_EQ(rerun.status, 0) << rerun.err;
        EXPECT_EQ(snapshot(d), complete);
      }
    }
  }
}

// ---------------------------------------------------------------- setup source tree

// Runs a copy of the program, which finds the setup source tree laid out
// beside it. Output goes to files in `cwd` and is read back.
RunResult run_copy(const std::string& exe, const TempDir& cwd, const std::vector<std::string>& args) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, (cwd.path() + "/.out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, (cwd.path() + "/.err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addchdir_np(&actions, cwd.path().c_str());
  std::vector<char*> argv{const_cast<char*>(exe.c_str())};
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, exe.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) throw std::runtime_error("cannot start " + exe);
  int status = 0;
  waitpid(pid, &status, 0);
  RunResult r;
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  r.out = cwd.read(".out");
  r.err = cwd.read(".err");
  fs::remove(cwd / ".out");
  fs::remove(cwd / ".err");
  return r;
}

TEST(SetupSourceTree, CopiesBytesWithoutPlaceholdersAndNormalisesTextWithThem) {
  TempDir tree;
  const std::string exe = tree / "quillmora";
  fs::copy_file(binary_path(), exe);
  tree.write("public/setup/html/index.html", "<p>SETUP_VERSION</p>\r\n<i>SETUP_VERSION</i>\rSETUP_VERSIONX\r\n");
  tree.write("public/setup/html/quillmora.json", "{\r\n}\r\n");
  TempDir project;
  const RunResult r = run_copy(exe, project, {"--setup", "html"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(project.read("view/index.html"), "<p>8.0.0</p>\n<i>8.0.0</i>\n8.0.0X\n");
  EXPECT_EQ(project.read("quillmora.json"), "{\r\n}\r\n");
}

TEST(SetupSourceTree, MissingSourceFailsWithoutItsProgressLine) {
  TempDir tree;
  const std::string exe = tree / "quillmora";
  fs::copy_file(binary_path(), exe);
  tree.write("public/setup/html/index.html", "x");
  TempDir project;
  const RunResult r = run_copy(exe, project, {"--setup", "html"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out,
            "Creating a basic QuillMora example in Plain Html:\n"
            "  The view source directory has been created.\n"
            "  The view/index.html file has been created.\n");
  EXPECT_NE(r.err.find("quillmora.json"), std::string::npos) << r.err;
  EXPECT_FALSE(project.exists("quillmora.json"));
}

// Every source a Laravel run installs is read before it writes anything: a
// missing one ends the run with the project as it was.
TEST(SetupSourceTree, MissingLaravelSourceLeavesTheProjectAsItWas) {
  TempDir tree;
  const std::string exe = tree / "quillmora";
  fs::copy_file(binary_path(), exe);
  for (const std::string rel : {"laravel/QuillMora.php", "php/run-program.inc"}) {
    tree.write("public/setup/" + rel, setup_source(rel));
  }
  TempDir project;
  write_laravel_project(project);
  const auto before = snapshot(project);
  const RunResult r = run_copy(exe, project, {"--setup", "laravel"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "Setting up QuillMora on Laravel:\n");
  EXPECT_NE(r.err.find("/public/setup/laravel/quillmora.json: "), std::string::npos) << r.err;
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
  EXPECT_EQ(snapshot(project), before);
}

TEST(SetupSourceTree, InstalledLayoutIsFoundUnderShare) {
  TempDir prefix;
  prefix.mkdir("bin");
  const std::string exe = prefix / "bin/quillmora";
  fs::copy_file(binary_path(), exe);
  prefix.write("share/quillmora/public/setup/html/index.html", "installed SETUP_VERSION");
  prefix.write("share/quillmora/public/setup/html/quillmora.json", "{}");
  TempDir project;
  const RunResult r = run_copy(exe, project, {"--setup", "html"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(project.read("view/index.html"), "installed 8.0.0");
}

}  // namespace
}  // namespace quillmora::testing
