// Builds under the conditions of real projects: runs that overlap (a request
// each, a watch beside a manual run), edits saved within the second of the
// last compile or while a run compiles, templates that vanish for a run,
// commits that fail half-way, and outputs that name the templates' folder.

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "support/consistency.h"
#include "support/harness.h"

namespace quillmora {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using testing::expect_consistent;
using testing::RunResult;
using testing::TempDir;

constexpr const char* kConfig = testing::kProjectConfig;

class Trust : public ::testing::Test {
 protected:
  Trust() { dir.write("quillmora.json", kConfig); }

  std::string build_ok(std::vector<std::string> args = {}) {
    const RunResult r = testing::run_quillmora(dir.path(), std::move(args));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    return r.out;
  }

  // `count` templates whose declarations change with `round`, so that each
  // round hands out new class ids and drops some old ones.
  std::vector<std::string> write_templates(int count, int round) {
    std::vector<std::string> paths;
    for (int i = 0; i < count; ++i) {
      const std::string path = "p" + std::to_string(i) + ".html";
      dir.write("src/" + path, "<div class=\"0{color:#" + std::to_string(round * 1000 + i % 30) + "} 641{margin:" +
                                   std::to_string((i + round) % 20) + "px}\">" + path + "</div>\n");
      paths.push_back(path);
    }
    return paths;
  }

  TempDir dir;
};

TEST_F(Trust, OverlappingRunsKeepEveryClassDefined) {
  std::vector<std::string> paths = write_templates(150, 0);
  build_ok();
  // A watch rebuilds every second beside the runs started by hand.
  const int watch = testing::start_quillmora(dir.path(), {"--watch"});
  std::mt19937 rng(7);
  for (int round = 1; round <= 50; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    paths = write_templates(150, round);
    std::vector<int> runs;
    for (int k = 0; k < 4; ++k) {
      runs.push_back(testing::start_quillmora(dir.path()));
      std::this_thread::sleep_for(std::chrono::microseconds(std::uniform_int_distribution<int>(500, 4000)(rng)));
    }
    for (const int pid : runs) EXPECT_EQ(testing::wait_quillmora(pid), 0);
    expect_consistent(dir, paths);
    if (HasFatalFailure()) break;
  }
  ::kill(watch, SIGTERM);
  EXPECT_EQ(testing::wait_quillmora(watch), 1);
  // What the watch left is consistent too, and a later run hands out no id
  // twice.
  build_ok();
  expect_consistent(dir, paths);
}

TEST_F(Trust, EditsWithinTheSecondOfTheLastCompileAreCompiled) {
  for (int round = 0; round < 20; ++round) {
    const std::string text = "<p class=\"0{margin:" + std::to_string(round) + "px}\">" + std::to_string(round);
    dir.write("src/a.html", text);
    build_ok();
    EXPECT_THAT(dir.read("out/a.html"), HasSubstr(">" + std::to_string(round))) << "round " << round;
  }
}

TEST_F(Trust, AnEditWhileARunCompilesIsCompiledByTheNextRun) {
  // Enough templates that a run takes a while; the edited one is in the
  // middle of the walk.
  for (int i = 0; i < 400; ++i) {
    dir.write("src/m" + std::to_string(i) + ".html",
              "<p class=\"0{top:" + std::to_string(i) + "px} 641{left:" + std::to_string(i) + "px}\">" +
                  std::string(2000, 'x'));
  }
  build_ok();
  std::mt19937 rng(11);
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    for (int i = 0; i < 400; i += 7) dir.set_mtime("out/m" + std::to_string(i) + ".html", 1);
    const int pid = testing::start_quillmora(dir.path());
    std::this_thread::sleep_for(std::chrono::microseconds(std::uniform_int_distribution<int>(0, 15000)(rng)));
    dir.write("src/m200.html", "<p class=\"0{top:1px}\">edit " + std::to_string(round));
    EXPECT_EQ(testing::wait_quillmora(pid), 0);
    build_ok();
    EXPECT_THAT(dir.read("out/m200.html"), HasSubstr("edit " + std::to_string(round)));
  }
}

TEST_F(Trust, ATemplateThatComesBackIsCompiledAgain) {
  dir.write("src/a.html", "<p class=\"0{color:red}\">");
  dir.write("src/sub/b.html", "<p class=\"0{margin:0}\">");
  build_ok();
  // The folder is away for one run that compiles something else: its ids
  // leave the cache, and its copy is marked out of date.
  fs::rename(dir / "src/sub", dir / "away");
  dir.write("src/a.html", "<p class=\"0{color:blue}\">");
  EXPECT_EQ(build_ok({"--log", "path"}), "a.html\n");
  EXPECT_EQ(dir.read("out/style.css"), ".z3{color:blue}");
  EXPECT_EQ(dir.read("out/sub/b.html"), "<p class=\"z2\">");  // the copy stays
  fs::rename(dir / "away", dir / "src/sub");
  EXPECT_EQ(build_ok({"--log", "path"}), "sub/b.html\n");
  expect_consistent(dir, {"a.html", "sub/b.html"});
}

TEST_F(Trust, AFailedMoveAfterTheFirstPutsEveryOutputBack) {
  dir.write("src/a.html", "<p class=\"0{color:red}\"><style mora>.a{top:0}</style>");
  dir.write("src/b.html", "<p class=\"0{margin:0}\">");
  build_ok();
  // The copy of b cannot be replaced (an immutable file stands there; only
  // root may set that, on file systems that have it). The stylesheet and the
  // cache file are moved before it and must come back.
  if (::geteuid() != 0 || std::system(("chattr +i '" + (dir / "out/b.html") + "' 2>/dev/null").c_str()) != 0) {
    GTEST_SKIP() << "needs root and chattr";
  }
  const std::string style = dir.read("out/style.css");
  const std::string cache = dir.read("out/.quillmora-cache.json");
  const std::string a = dir.read("out/a.html");
  dir.write("src/a.html", "<p class=\"0{color:blue}\"><style mora>.a{top:1px}</style>");
  dir.write("src/b.html", "<p class=\"0{margin:1px}\">");
  const RunResult r = testing::run_quillmora(dir.path(), {});
  std::system(("chattr -i '" + (dir / "out/b.html") + "'").c_str());
  EXPECT_EQ(r.status, 1);
  EXPECT_THAT(r.err, HasSubstr("out/b.html: cannot write"));
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
  EXPECT_EQ(dir.read("out/style.css"), style);
  EXPECT_EQ(dir.read("out/.quillmora-cache.json"), cache);
  EXPECT_EQ(dir.read("out/a.html"), a);
  for (const auto& e : fs::recursive_directory_iterator(dir / "out")) {
    EXPECT_EQ(e.path().filename().string().find(".quillmora-tmp"), std::string::npos) << e.path();
  }
  // Once the way is clear, the next run builds both.
  EXPECT_EQ(build_ok({"--log"}), "2\n");
  expect_consistent(dir, {"a.html", "b.html"});
}

TEST_F(Trust, OutputsNamingTheTemplatesFolderAreRefusedBeforeAnythingIsDeleted) {
  dir.write("site/views/index.html", "<p class=\"0{color:red}\">");
  for (const char* out : {"site//views", "site/views/.", "site/./views"}) {
    SCOPED_TRACE(out);
    dir.write("quillmora.json", std::string(R"({"in_directory":"site/views","out_directory":")") + out +
                                    R"(","css_directory":"css","js_directory":"js","css_file":"app.css",)"
                                    R"("extensions":[".html"],"css_include":"","js_include":""})");
    for (const char* command : {"--refresh", ""}) {
      const RunResult r = testing::run_quillmora(dir.path(), {command});
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.err, "The \"in_directory\" cannot be the same as the \"out_directory\".\n");
      ASSERT_TRUE(dir.exists("site/views/index.html"));
    }
  }
}

TEST_F(Trust, AnOutputFolderInsideTheTemplatesIsNeverCompiled) {
  dir.write("quillmora.json",
            R"({"in_directory":"src","out_directory":"src//out","css_directory":"src/./out/css",)"
            R"("js_directory":"src/./out/js","css_file":"src//out/app.css","extensions":[".html"],)"
            R"("css_include":"","js_include":""})");
  dir.write("src/a.html", "<p class=\"0{color:red}\">");
  EXPECT_EQ(build_ok({"--log", "path"}), "a.html\n");
  dir.write("src/a.html", "<p class=\"0{color:blue}\">");
  EXPECT_EQ(build_ok({"--log", "path"}), "a.html\n");
  EXPECT_FALSE(dir.exists("src/out/out"));
}

TEST_F(Trust, TwoOutputsThatAreOneFileEndTheRunBeforeAnythingIsWritten) {
  // A template with the extension .css whose copy would be the stylesheet.
  std::string config = kConfig;
  config.replace(config.find("[\".html\"]"), 9, "[\".html\",\".css\"]");
  dir.write("quillmora.json", config);
  dir.write("src/a.html", "<p class=\"0{color:red}\">");
  build_ok();
  dir.write("src/style.css", ".x{y:z}");
  dir.write("src/a.html", "<p class=\"0{color:blue}\">");
  // Older than the new template, whatever the clock's tick: the stylesheet
  // stands where its copy belongs.
  dir.set_mtime("out/style.css", 1);
  const auto before = testing::snapshot(dir.path());
  const RunResult r = testing::run_quillmora(dir.path(), {});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            "quillmora: two outputs of this run are the same file: the stylesheet out/style.css and the compiled copy "
            "of src/style.css (out/style.css)\n");
  EXPECT_EQ(testing::snapshot(dir.path()), before);
}

TEST_F(Trust, TemplatesSharingAnIdAreRefusedOnlyWhenTheyWouldWriteOneFile) {
  // Two paths with one CRC-32, so one id: their css files would be one file,
  // and so would their js files.
  const std::string a = "uablaijhsa.html";
  const std::string b = "pfcxpytzcn.html";  // first in discovery order
  const std::string css = "<style mora>.a{color:red}</style>";
  const std::string js = "<script mora>f()</script>";
  const std::string both_css = "the templates \"" + b + "\" and \"" + a + "\"";
  const std::string a_then_b = "the templates \"" + a + "\" and \"" + b + "\"";
  const struct {
    const char* name;
    std::string a_code, b_code;
    bool b_up_to_date;  // b is compiled by an earlier run, a on its own afterwards
    std::string refused;  // the start of the message, or "" when the run goes through
  } cases[] = {
      {"css and nothing", css, "", false, ""},
      {"css and js", css, js, false, ""},
      {"js and css", js, css, false, ""},
      {"css and css", css, css, false, both_css},
      {"js and js", js, js, false, both_css},
      {"css and js against js", css + js, js, false, both_css},
      {"css against an up-to-date css", css, css, true, a_then_b},
      {"js against an up-to-date js", js, js, true, a_then_b},
      {"css against an up-to-date js", css, js, true, ""},
      {"css against an up-to-date template without code", css, "", true, ""},
      {"nothing against an up-to-date css", "", css, true, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir project;
    project.write("quillmora.json", kConfig);
    project.write("src/other.html", "<p class=\"0{left:0}\">");
    project.write("src/" + b, "<p class=\"0{top:0}\">" + c.b_code);
    if (c.b_up_to_date) {
      project.write("src/" + a, "<p>");
      ASSERT_EQ(testing::run_quillmora(project.path(), {}).status, 0);
      project.write("src/other.html", "<p class=\"0{left:1px}\">");
    }
    project.write("src/" + a, "<p class=\"0{top:0}\">" + c.a_code);
    auto before = testing::snapshot(project.path());
    const RunResult r = testing::run_quillmora(project.path(), {});
    auto after = testing::snapshot(project.path());
    before.erase("out/.quillmora-lock");  // the first run of a project makes it
    after.erase("out/.quillmora-lock");
    if (c.refused.empty()) {
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(r.err, "");
      continue;
    }
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "quillmora: " + c.refused +
                         " have the same id 2669818272, so their css and js files would be the same files: rename "
                         "one of them\n");
    EXPECT_EQ(after, before);
  }
}

TEST_F(Trust, UnbalancedStyleCodeIsReportedAndTheRunGoesOn) {
  dir.write("src/a.html", "<style mora>.a{color:red</style><p class=\"0{top:0}\">");
  const RunResult r = testing::run_quillmora(dir.path(), {});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err,
            "quillmora: warning: src/a.html: the braces of its <style mora> code do not balance, so it gives no "
            "css\n");
  EXPECT_EQ(dir.read("out/a.html"), "<p class=\"z1\">");
  EXPECT_TRUE(fs::is_empty(dir / "out/css"));
}

TEST_F(Trust, AFileNameThatIsNotUtf8IsShownEscaped) {
  dir.write("src/a.html", "<p class=\"0{top:0}\">");
  dir.write("src/bad\xFF\xFE.html", "<p class=\"0{left:0}\">");
  const RunResult r = testing::run_quillmora(dir.path(), {});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "quillmora: cannot store the name \"bad\\xFF\\xFE.html\": not valid UTF-8\n");
}

TEST_F(Trust, AnInterruptInALargeTemplateChangesNothing) {
  // One template of several megabytes: rules, a long rule, marked code.
  std::string text;
  for (int i = 0; i < 40000; ++i) {
    text += "<div class=\"0{color:#" + std::to_string(i % 4096) + "} 641:hover{padding:" + std::to_string(i % 13) +
            "px}\">" + std::to_string(i) + "</div>\n";
  }
  text += "<p class=\"0{";
  for (int i = 0; i < 40000; ++i) text += "q" + std::to_string(i) + ":v;";
  text += "}\"><style mora>";
  for (int i = 0; i < 40000; ++i) text += ".c" + std::to_string(i) + "{color:red}\n";
  text += "</style>";
  dir.write("src/a.html", "<p class=\"0{top:0}\">");
  build_ok();
  dir.write("src/big.html", text);
  dir.write("src/a.html", "<p class=\"0{top:1px}\">");
  const auto before = testing::outputs_snapshot(dir.path());
  bool interrupted = false;
  for (const int delay_ms : {5, 30, 80, 150, 300}) {
    const int pid = testing::start_quillmora(dir.path());
    std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms));
    ::kill(pid, SIGINT);
    const int status = testing::wait_quillmora(pid);
    if (status == 0) break;  // done before the interrupt arrived
    interrupted = true;
    // Before its handlers are in place the signal ends the process itself.
    EXPECT_TRUE(status == 1 || status == 128 + SIGINT) << status << " after " << delay_ms << " ms";
    EXPECT_TRUE(testing::outputs_snapshot(dir.path()) == before) << "outputs changed, interrupted after " << delay_ms
                                                                  << " ms";
  }
  EXPECT_TRUE(interrupted);
  // What the interrupted runs left aside goes with the next run.
  build_ok();
  EXPECT_THAT(testing::leftovers(dir.path()), ::testing::IsEmpty());
}

TEST_F(Trust, ALinkAtAnOutputIsReplacedNeverFollowed) {
  dir.write("src/a.html", "<p class=\"0{top:0}\">");
  dir.write("src/b.html", "<p class=\"0{left:0}\">");
  build_ok();
  // A copy replaced by a link to a file outside the outputs, then a full
  // rebuild (the cache file is gone).
  dir.write("elsewhere.html", "not an output");
  dir.set_mtime("elsewhere.html", 3000);
  fs::remove(dir / "out/a.html");
  fs::create_symlink(dir / "elsewhere.html", dir / "out/a.html");
  fs::remove(dir / "out/.quillmora-cache.json");
  EXPECT_EQ(build_ok({"--log", "path"}), "a.html\nb.html\n");
  EXPECT_FALSE(fs::is_symlink(dir / "out/a.html"));
  EXPECT_EQ(dir.read("out/a.html"), "<p class=\"z1\">");
  EXPECT_EQ(dir.read("elsewhere.html"), "not an output");
  struct stat st {};
  ASSERT_EQ(::stat((dir / "elsewhere.html").c_str(), &st), 0);
  EXPECT_EQ(st.st_mtim.tv_sec, 3000);
}

TEST_F(Trust, ReplacedOutputsKeepTheirPermissionsAndGroup) {
  dir.write("src/a.html", "<p class=\"0{top:0}\"><style mora>.a{b:c}</style>");
  build_ok();
  const std::string css_file = "out/css/900123584.css";  // the id of a.html
  ASSERT_TRUE(dir.exists(css_file)) << css_file;
  const bool root = ::geteuid() == 0;
  for (const std::string& output : {std::string("out/a.html"), std::string("out/style.css"), css_file}) {
    ASSERT_EQ(::chmod((dir / output).c_str(), 0640), 0);
    if (root) {
      ASSERT_EQ(::chown((dir / output).c_str(), static_cast<uid_t>(-1), 4321), 0);
    }
  }
  dir.write("src/a.html", "<p class=\"0{top:1px}\"><style mora>.a{b:d}</style>");
  build_ok();
  EXPECT_EQ(dir.read("out/a.html"), "<link href=\"900123584.css\"><p class=\"z2\">");
  for (const std::string& output : {std::string("out/a.html"), std::string("out/style.css"), css_file}) {
    struct stat st {};
    ASSERT_EQ(::stat((dir / output).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u) << output;
    if (root) {
      EXPECT_EQ(st.st_gid, 4321u) << output;
    }
  }
}

}  // namespace
}  // namespace quillmora
