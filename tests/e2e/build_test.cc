// Builds through the program in temporary projects: the cache file and the
// stylesheet byte for byte, runs that write nothing, failed runs that change
// nothing, a damaged or missing cache, and builds killed at random moments.

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "model/cache_file.h"
#include "support/consistency.h"
#include "support/harness.h"

namespace quillmora {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using testing::RunResult;
using testing::TempDir;
using testing::expect_consistent;
using testing::snapshot;

constexpr const char* kConfig = testing::kProjectConfig;

constexpr char kCache[] = "out/.quillmora-cache.json";

class Build : public ::testing::Test {
 protected:
  Build() { dir.write("quillmora.json", kConfig); }

  RunResult build(std::vector<std::string> args = {}) { return testing::run_quillmora(dir.path(), args); }

  // A successful build; returns its standard output.
  std::string build_ok(std::vector<std::string> args = {}) {
    const RunResult r = build(std::move(args));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    return r.out;
  }

  // Makes a compiled copy older than its template, so the next build takes it.
  void outdate(const std::string& path) { dir.set_mtime("out/" + path, 1); }

  TempDir dir;
};

TEST_F(Build, CacheFileExampleByteForByte) {
  dir.write("src/index.html", "<p class=\"0{color:red}\">i</p>");
  build_ok();
  dir.write("src/about.html", "<p class=\"641{color:green}\">a</p>");
  build_ok();
  EXPECT_EQ(dir.read(kCache),
            "{\"last_id\": 2, \"styles\": {\"media\": {\"0\": {\"\": {\"color:red\": 1}}, \"641\": {\"\": "
            "{\"color:green\": 2}}}, \"container\": {}}, \"templates\": {\"index.html\": [1], \"about.html\": [2]}}");

  dir.write("src/index.html", "<p class=\"0{color:red} 0:hover{color:red}\">i</p>");
  outdate("index.html");
  fs::remove(dir / "src/about.html");
  EXPECT_EQ(build_ok({"--log", "path"}), "index.html\n");
  EXPECT_EQ(dir.read(kCache),
            "{\"last_id\": 3, \"styles\": {\"media\": {\"0\": {\"\": {\"color:red\": 1}, \":hover\": "
            "{\"color:red\": 3}}}, \"container\": {}}, \"templates\": {\"index.html\": [1, 3]}}");
  EXPECT_EQ(dir.read("out/style.css"), ".z1{color:red}.z3:hover{color:red}");
  EXPECT_EQ(dir.read("out/index.html"), "<p class=\"z1 z3\">i</p>");
}

TEST_F(Build, CacheFileEscapesNonAsciiPaths) {
  dir.write("src/café.html", "<p class=\"0{content:'😀'}\">");
  build_ok();
  EXPECT_EQ(dir.read(kCache),
            "{\"last_id\": 1, \"styles\": {\"media\": {\"0\": {\"\": {\"content:'\\ud83d\\ude00'\": 1}}}, "
            "\"container\": {}}, \"templates\": {\"caf\\u00e9.html\": [1]}}");
  // Read back by a later build: the entry and its class stay.
  dir.write("src/b.html", "x");
  build_ok();
  EXPECT_EQ(dir.read("out/style.css"), ".z1{content:'😀'}");
}

TEST_F(Build, StylesheetExampleByteForByte) {
  dir.write("src/index.html",
            "<a class=\"0{color:red}\"></a><b class=\"641{color:green}\"></b><i class=\"1025{color:blue}\"></i>"
            "<u class=\"0:hover{color:red}\"></u>");
  build_ok();
  EXPECT_EQ(dir.read("out/style.css"),
            ".z1{color:red}.z4:hover{color:red}@media(min-width:641px){.z2{color:green}}"
            "@media(min-width:1025px){.z3{color:blue}}");
}

TEST_F(Build, StylesheetOrdersBreakpointsSelectorsAndDeclarations) {
  dir.write("src/index.html",
            "<a class=\"641-1024{text-align:center;top:0} 0-640@{color:red} 641{color:green} 0:hover>a{x:y} "
            "0{a:b} 0>a{c:d} 99999999999999999999999{e:f} 100000000000000000000{g:h}\"></a>");
  build_ok();
  EXPECT_EQ(dir.read("out/style.css"),
            ".z7>a{c:d}.z6{a:b}.z5:hover>a{x:y}@media(min-width:641px){.z4{color:green}}"
            "@media(min-width:641px) and (max-width:1024px){.z2{top:0}.z1{text-align:center}}"
            "@media(min-width:100000000000000000000px){.z9{g:h}}"
            "@media(min-width:99999999999999999999999px){.z8{e:f}}"
            "@container(max-width:640px){.z3{color:red}}");
}

TEST_F(Build, SavedRecordKeepsLoadedKeyOrderAndEmptyQueryKinds) {
  dir.write("src/a.html", "<p class=\"0{color:red}\">");
  build_ok();
  dir.write(kCache,
            "{\"templates\": {\"a.html\": [1]}, \"styles\": {\"container\": {}, \"media\": {\"0\": {\"\": "
            "{\"color:red\": 1}}}}, \"last_id\": 1}");
  // Every class goes: the stylesheet is empty, last_id stays.
  dir.write("src/a.html", "<p>");
  outdate("a.html");
  build_ok();
  EXPECT_EQ(dir.read(kCache), "{\"templates\": {}, \"styles\": {\"container\": {}, \"media\": {}}, \"last_id\": 1}");
  EXPECT_EQ(dir.read("out/style.css"), "");
}

TEST_F(Build, TemplatesNoLongerMatchedKeepTheirClasses) {
  std::string config = kConfig;
  config.replace(config.find("[\".html\"]"), 9, "[\".html\",\".htm\"]");
  dir.write("quillmora.json", config);
  dir.write("src/a.html", "<p class=\"0{color:red}\">");
  dir.write("src/b.htm", "<p class=\"0{margin:0}\">");
  dir.write("src/c.html", "<p class=\"0{top:0}\">");
  build_ok();
  // b is no longer a template, c is gone: c's class leaves, b's stays.
  dir.write("quillmora.json", kConfig);
  fs::remove(dir / "src/c.html");
  outdate("a.html");
  build_ok();
  EXPECT_EQ(dir.read("out/style.css"), ".z1{color:red}.z2{margin:0}");
}

TEST_F(Build, NoOpBuildWritesNothing) {
  dir.write("src/a.html", "<p class=\"0{color:red}\"><style mora>.x{y:z}</style>");
  dir.write("src/sub/b.html", "<p class=\"641{color:red}\">");
  build_ok();
  const auto before = snapshot(dir.path());
  ASSERT_TRUE(before.count("out/sub/b.html"));
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(build_ok({"--log"}), "");
  EXPECT_EQ(snapshot(dir.path()), before);
}

TEST_F(Build, NoOpBuildDoesNotReadTheCache) {
  dir.write("src/a.html", "<p class=\"0{color:red}\">");
  build_ok();
  dir.write(kCache, "damaged");
  const RunResult r = build();
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");  // no warning: there was nothing to compile
  EXPECT_EQ(dir.read(kCache), "damaged");
}

// A build that fails leaves every file as it was and no temporary file, also
// when an output outgrows the file size limit (ulimit -f).
TEST_F(Build, FailedBuildChangesNothing) {
  constexpr std::size_t kNoLimit = 0;
  constexpr std::size_t kLimit = 4096;  // ulimit -f 4
  const struct {
    const char* name;
    void (*add)(const TempDir& project);  // what makes the run fail
    std::size_t file_limit;
    const char* failing;  // the file named in the message, with the cause
  } cases[] = {
      {"invalid UTF-8", [](const TempDir& project) { project.write("src/c.html", "<p>\xc3\x28</p>"); }, kNoLimit,
       "src/c.html: not valid UTF-8 text"},
      {"template that cannot be read (a link to itself)",
       [](const TempDir& project) { fs::create_symlink("c.html", project / "src/c.html"); }, kNoLimit,
       "src/c.html: cannot read"},
      {"copy blocked by a file",
       [](const TempDir& project) {
         project.write("src/d/e.html", "<p class=\"0{e:f}\">");
         project.write("out/d", "a file where a directory belongs");
       },
       kNoLimit, "src/d/e.html: out/d: cannot create the directory"},
      {"copy over the size limit",
       [](const TempDir& project) {
         project.write("src/big.html", "<p class=\"0{color:blue}\">" + std::string(8192, 'x') + "</p>");
       },
       kLimit, "src/big.html: out/big.html: cannot write: File too large"},
      // Many small templates: only the stylesheet (and the cache file, written
      // after it) outgrow the limit.
      {"stylesheet over the size limit",
       [](const TempDir& project) {
         for (int i = 0; i < 100; ++i) {
           const std::string n = std::to_string(i);
           project.write("src/s" + n + ".html",
                         "<p class=\"0{color:#" + n + "} 641{margin:" + n + "px} 0:hover{padding:" + n + "px}\">");
         }
       },
       kLimit, "quillmora: out/style.css: cannot write: File too large"},
      // Many templates with long paths that share one class: only the cache
      // file, which lists every template, outgrows the limit.
      {"cache file over the size limit",
       [](const TempDir& project) {
         for (int i = 0; i < 100; ++i) {
           project.write("src/" + std::string(60, 'd') + "/page-" + std::to_string(i) + ".html",
                         "<p class=\"0{color:red}\">");
         }
       },
       kLimit, "quillmora: out/.quillmora-cache.json: cannot write: File too large"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir project;
    project.write("quillmora.json", kConfig);
    project.write("src/a.html", "<p class=\"0{color:red}\"><style mora>.a{b:c}</style>");
    ASSERT_EQ(testing::run_quillmora(project.path(), {}).status, 0);

    // a changes, b is new (with css and js), then one template fails.
    project.write("src/a.html", "<p class=\"0{color:blue}\"><style mora>.a{b:d}</style>");
    project.set_mtime("out/a.html", 1);
    project.write("src/b.html", "<p class=\"641{x:y}\"><style mora>.b{c:d}</style><script mora>f()</script>");
    c.add(project);
    const auto before = snapshot(project.path());

    const RunResult r = c.file_limit == kNoLimit
                            ? testing::run_quillmora(project.path(), {"--log"})
                            : testing::run_quillmora_with_file_limit(project.path(), {"--log"}, c.file_limit);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_THAT(r.err, StartsWith("quillmora: "));
    EXPECT_THAT(r.err, HasSubstr(c.failing));
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_EQ(snapshot(project.path()), before);  // no output changed, no temporary file left
  }
}

TEST_F(Build, DamagedCacheIsRecoveredAndEveryCopyRebuilt) {
  const std::vector<std::string> damages = {
      "{\"last_id\": 2, \"styles\": {\"media\": {}}, \"templates\": {}}",  // a query kind missing
      "{\"last_id\": 1",                                                   // cut short
      "\xff\xfe",                                                          // not UTF-8
  };
  for (const std::string& damage : damages) {
    SCOPED_TRACE(damage);
    TempDir project;
    project.write("quillmora.json", kConfig);
    project.write("src/a.html", "<p class=\"0{color:red} 641{top:0}\">");
    project.write("src/b.html", "<p class=\"0{margin:0}\">");
    project.write("src/c.html", "<p class=\"0{color:red}\">");
    ASSERT_EQ(testing::run_quillmora(project.path(), {}).status, 0);
    project.write(kCache, damage);
    // Copies newer than their templates, except b.
    for (const char* p : {"a.html", "b.html", "c.html"}) project.set_mtime(std::string("src/") + p, 1000);
    project.set_mtime("out/b.html", 1);

    const RunResult r = testing::run_quillmora(project.path(), {"--log", "path"});
    EXPECT_EQ(r.status, 0);
    EXPECT_THAT(r.err, StartsWith("quillmora: warning: "));
    EXPECT_THAT(r.err, HasSubstr(".quillmora-cache.json is damaged"));
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_EQ(r.out, "a.html\nb.html\nc.html\n");
    expect_consistent(project, {"a.html", "b.html", "c.html"});
    EXPECT_EQ(project.read("out/style.css"), ".z1{color:red}.z3{margin:0}@media(min-width:641px){.z2{top:0}}");

    // The next build finds nothing to do and warns no more.
    const RunResult again = testing::run_quillmora(project.path(), {"--log"});
    EXPECT_EQ(again.err, "");
    EXPECT_EQ(again.out, "");
  }
}

TEST_F(Build, MissingCacheRebuildsEveryCopy) {
  dir.write("src/a.html", "<p class=\"0{color:red}\">");
  dir.write("src/b.html", "<p class=\"0{margin:0}\">");
  build_ok();
  fs::remove(dir / kCache);
  // Only b changed; a's copy is up to date but carries ids the new cache
  // would hand out again, so it is compiled too.
  dir.write("src/b.html", "<p class=\"0{padding:0}\">");
  outdate("b.html");
  EXPECT_EQ(build_ok({"--log", "path"}), "a.html\nb.html\n");
  EXPECT_EQ(dir.read("out/style.css"), ".z1{color:red}.z2{padding:0}");
  expect_consistent(dir, {"a.html", "b.html"});
}

// Starts a build, sends it `signal` after `delay` and returns its status
// (exit status, or 128 + the signal that ended it). Output is discarded.
int build_and_signal(const std::string& cwd, std::chrono::microseconds delay, int signal) {
  const int pid = testing::start_quillmora(cwd);
  std::this_thread::sleep_for(delay);
  ::kill(pid, signal);
  return testing::wait_quillmora(pid);
}

// Many small templates, each a rule or two; `round` changes the declarations.
std::vector<std::string> write_templates(const TempDir& project, int count, int round) {
  std::vector<std::string> paths;
  for (int i = 0; i < count; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "t%d.html", i);
    const std::string path = name;
    // Every round brings new declarations and drops some of the old ones.
    char text[160];
    std::snprintf(text, sizeof text, "<div class=\"0{color:#%d} 641{margin:%dpx}\">%s</div>\n",
                  round * 100 + i % 40, (i + round) % 25, path.c_str());
    project.write("src/" + path, text);
    paths.push_back(path);
  }
  return paths;
}

TEST_F(Build, InterruptedBuildChangesNothing) {
  std::vector<std::string> paths = write_templates(dir, 3000, 0);
  build_ok();
  bool interrupted = false;
  int round = 1;
  for (const int delay_ms : {40, 15, 5}) {
    paths = write_templates(dir, 3000, round++);
    for (const std::string& p : paths) outdate(p);
    const auto before = testing::outputs_snapshot(dir.path());
    const int status = build_and_signal(dir.path(), std::chrono::milliseconds(delay_ms), SIGINT);
    if (status == 0) continue;  // done before the interrupt arrived
    interrupted = true;
    EXPECT_TRUE(status == 1 || status == 128 + SIGINT) << status;
    EXPECT_EQ(testing::outputs_snapshot(dir.path()), before);
    break;
  }
  EXPECT_TRUE(interrupted);
  // The interrupted run may leave its temporary files to this one.
  build_ok();
  expect_consistent(dir, paths);
  EXPECT_THAT(testing::leftovers(dir.path()), ::testing::IsEmpty());
}

TEST_F(Build, KilledBuildsNeverLeaveUnknownClassIds) {
  constexpr int kTemplates = 1500;
  std::vector<std::string> paths;
  const auto write_all = [&](int round) { paths = write_templates(dir, kTemplates, round); };
  write_all(0);
  build_ok();
  expect_consistent(dir, paths);

  const int delays_us[] = {2000, 5000, 10000, 20000, 35000, 60000, 150000};
  int round = 1;
  for (const bool drop_cache : {false, true}) {
    for (const int delay : delays_us) {
      SCOPED_TRACE("round " + std::to_string(round) + ", kill after " + std::to_string(delay) + " us" +
                   (drop_cache ? ", cache file removed" : ""));
      write_all(round++);
      for (const std::string& p : paths) outdate(p);
      if (drop_cache) fs::remove(dir / kCache);
      build_and_signal(dir.path(), std::chrono::microseconds(delay), SIGKILL);
      build_ok();
      expect_consistent(dir, paths);
      if (HasFatalFailure()) return;
    }
  }
}

}  // namespace
}  // namespace quillmora
