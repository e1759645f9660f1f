// Builds at the edges: killed or interrupted at chosen moments of the commit
// (strace stops the program at its n-th rename or unlink), output folders
// that may not be written, file systems that keep whole seconds, and
// templates deleted while a watch runs.

#include <fcntl.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "support/consistency.h"
#include "support/harness.h"
#include "support/processes.h"
#include "support/project_test.h"

namespace quillmora {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::StartsWith;
using testing::RunResult;
using testing::TempDir;

constexpr const char* kConfig = testing::kProjectConfig;

using testing::can_trace;
using testing::eventually;
using testing::strace_signal;
using testing::WatchProcess;

using Edges = testing::ProjectTest;

// A kill between two moves of the commit, at any of them, never leaves a
// compiled copy without its own css file, and the next run leaves every copy
// with its current code and nothing of the killed run behind. Two threads
// move the files, each a block of them.
TEST_F(Edges, AKillDuringTheCommitNeverLeavesACopyWithoutItsCode) {
  if (!can_trace()) GTEST_SKIP() << "needs strace";
  std::vector<std::string> paths;
  const auto plain = [&](char prefix, int n) {
    for (int i = 0; i < n; ++i) {
      const std::string path = prefix + std::to_string(i) + ".html";
      dir.write("src/" + path, "<p class=\"0{color:red}\">" + path + "</p>");
      paths.push_back(path);
    }
  };
  plain('t', 255);
  paths.push_back("u.html");
  plain('v', 255);
  const std::string css_file = "out/css/2917239629.css";  // the id of u.html
  int round = 0;
  for (const bool first_build : {true, false}) {
    // strace counts each thread's calls: the calling thread moves the
    // stylesheet, the cache file, the css file and one block of the copies,
    // the other thread the other block (about 256 each). A first build moves
    // new files, a later one replaces them.
    for (const int n : {1, 2, 3, 4, 50, 128, 200, 254, 255}) {
      SCOPED_TRACE(std::string(first_build ? "first build" : "edited style") + ", killed at rename " +
                   std::to_string(n));
      const std::string color = "#" + std::to_string(100 + ++round);
      dir.write("src/u.html", "<p class=\"0{color:blue}\">u</p><style mora>.x{color:" + color + "}</style>");
      if (first_build) {
        fs::remove_all(dir / "out");
      } else {
        for (const std::string& p : paths) dir.set_mtime("out/" + p, 1);
      }
      const RunResult killed =
          testing::run_quillmora_under(strace_signal(first_build ? "rename" : "renameat2", n, "KILL",
                                                     {"QUILLMORA_THREADS=2"}),
                                       dir.path(), {});
      EXPECT_EQ(killed.status, 128 + SIGKILL) << killed.err;
      build_ok();
      EXPECT_THAT(dir.read("out/u.html"), StartsWith("<link href=\"2917239629.css\"><p"));
      ASSERT_TRUE(dir.exists(css_file));
      EXPECT_THAT(dir.read(css_file), HasSubstr(color));
      testing::expect_consistent(dir, paths);
      EXPECT_THAT(testing::leftovers(dir.path()), IsEmpty());
      if (HasFatalFailure()) return;
    }
  }
}

// The declaration that the stylesheet gives each class: ".z3{top:0}" and
// ".z3:hover{top:0}" give 3 -> "top:0".
std::map<ClassId, std::string> rules_of(const std::string& css) {
  static const std::regex rule("\\.z([0-9]+)[^{]*\\{([^}]*)\\}");
  std::map<ClassId, std::string> rules;
  for (auto m = std::sregex_iterator(css.begin(), css.end(), rule); m != std::sregex_iterator(); ++m) {
    rules[std::stoull((*m)[1])] = (*m)[2];
  }
  return rules;
}

// While the cache file lives, a kill at any move of a run whose edit drops
// rules leaves every page on disk with the rules it was written for: the
// stylesheet in place defines each of its classes with that declaration.
TEST_F(Edges, AKillAtAnyMoveLeavesEveryPageWithTheRulesItWasWrittenFor) {
  if (!can_trace()) GTEST_SKIP() << "needs strace";
  // Each page in its first and second version, and the declarations of each.
  const struct {
    const char* path;
    const char* first;
    const char* second;
    std::set<std::string> first_rules, second_rules;
  } pages[] = {
      {"a.html", "<p class=\"0{display:none;color:red}\">a1</p>", "<p class=\"0{display:block;color:red}\">a2</p>",
       {"display:none", "color:red"}, {"display:block", "color:red"}},
      {"b.html", "<p class=\"0{top:1px} 641{top:9px}\">b1</p>", "<p class=\"0{top:2px}\">b2</p>",
       {"top:1px", "top:9px"}, {"top:2px"}},
      {"c.html", "<p class=\"0{color:red}\">c1</p><style mora>.c{top:0}</style>",
       "<p class=\"0{margin:0}\">c2</p><style mora>.c{top:1px}</style>", {"color:red"}, {"margin:0"}},
      {"d.html", "<p class=\"0{color:red}\">d</p>", "<p class=\"0{color:red}\">d</p>", {"color:red"}, {"color:red"}},
  };
  const auto write_version = [&](bool second) {
    for (const auto& p : pages) dir.write(std::string("src/") + p.path, second ? p.second : p.first);
  };
  for (const char* call : {"renameat2", "rename"}) {
    for (int n = 1;; ++n) {
      SCOPED_TRACE(std::string("killed at ") + call + " " + std::to_string(n));
      write_version(false);
      build_ok();
      write_version(true);
      const RunResult killed = testing::run_quillmora_under(strace_signal(call, n, "KILL"), dir.path(), {});
      const std::map<ClassId, std::string> rules = rules_of(dir.read("out/style.css"));
      for (const auto& p : pages) {
        const std::string copy = dir.read(std::string("out/") + p.path);
        // The second versions say "a2<", "b2<" and "c2<".
        const bool second = copy.find(p.path[0] + std::string("2<")) != std::string::npos;
        std::set<std::string> found;
        for (const ClassId id : testing::ids_in_copy(copy)) {
          const auto rule = rules.find(id);
          found.insert(rule == rules.end() ? "z" + std::to_string(id) + " undefined" : rule->second);
        }
        EXPECT_EQ(found, second ? p.second_rules : p.first_rules) << p.path << ": " << copy;
      }
      if (killed.status == 0 || HasFailure() || n > 20) break;
      EXPECT_EQ(killed.status, 128 + SIGKILL) << killed.err;
    }
  }
}

// A kill after the moves, while the old files are removed, leaves them to
// the next run, even one that has nothing to compile.
TEST_F(Edges, WhatAKilledRunLeftIsRemovedByTheNextRunWhateverItCompiles) {
  if (!can_trace()) GTEST_SKIP() << "needs strace";
  int left_to_a_run_without_work = 0;
  for (const int n : {1, 2, 3, 4}) {
    SCOPED_TRACE("killed at unlink " + std::to_string(n));
    dir.write("src/a.html", "<p class=\"0{color:red}\">a" + std::to_string(n) + "</p><style mora>.a{top:0}</style>");
    dir.write("src/b.html", "<p class=\"0{color:blue}\">b</p>");
    build_ok();
    dir.write("src/a.html", "<p class=\"0{color:green}\">a</p><style mora>.a{top:1px}</style>");
    dir.set_mtime("out/a.html", 1);
    const RunResult killed = testing::run_quillmora_under(strace_signal("unlink", n, "KILL"), dir.path(), {});
    EXPECT_EQ(killed.status, 128 + SIGKILL);
    const bool left = !testing::leftovers(dir.path()).empty();
    if (build_ok({"--log"}).empty() && left) ++left_to_a_run_without_work;
    EXPECT_THAT(testing::leftovers(dir.path()), IsEmpty());
    testing::expect_consistent(dir, {"a.html", "b.html"});
  }
  EXPECT_GE(left_to_a_run_without_work, 1);
}

// SIGINT or SIGTERM at any move but the last puts every output back and ends
// with "interrupted"; at the last one the run is complete.
TEST_F(Edges, AnInterruptDuringTheCommitPutsEveryOutputBack) {
  if (!can_trace()) GTEST_SKIP() << "needs strace";
  dir.write("src/a.html", "<p class=\"0{color:red}\">a</p><style mora>.a{top:0}</style>");
  dir.write("src/b.html", "<p class=\"0{color:blue}\">b</p>");
  build_ok();
  // The commit moves a stylesheet that still holds the copies' old rules,
  // the cache file, a's css file, the two copies, and the stylesheet
  // without the old rules.
  constexpr int kMoves = 6;
  int round = 0;
  for (const char* signal : {"INT", "TERM"}) {
    for (int n = 1; n <= kMoves; ++n) {
      SCOPED_TRACE(std::string(signal) + " at rename " + std::to_string(n));
      ++round;
      dir.write("src/a.html", "<p class=\"0{margin:" + std::to_string(round) + "px}\">a</p><style mora>.a{top:" +
                                  std::to_string(round) + "px}</style>");
      dir.write("src/b.html", "<p class=\"0{padding:" + std::to_string(round) + "px}\">b</p>");
      dir.set_mtime("out/a.html", 1);
      dir.set_mtime("out/b.html", 1);
      const auto before = testing::outputs_snapshot(dir.path());
      const RunResult r = testing::run_quillmora_under(strace_signal("renameat2", n, signal), dir.path(), {});
      if (n < kMoves) {
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "quillmora: interrupted\n");
        EXPECT_EQ(testing::outputs_snapshot(dir.path()), before);
        build_ok();
      } else {
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_THAT(dir.read("out/css/900123584.css"), HasSubstr(std::to_string(round) + "px"));
        // The run is complete, and its few small temporary files went with it
        // at once: nothing is left for the next run, which has nothing to do.
        EXPECT_THAT(testing::leftovers(dir.path()), IsEmpty());
        EXPECT_EQ(build_ok({"--log"}), "");
      }
      EXPECT_THAT(dir.read("out/b.html"), HasSubstr("b</p>"));
      testing::expect_consistent(dir, {"a.html", "b.html"});
      EXPECT_THAT(testing::leftovers(dir.path()), IsEmpty());
    }
  }
}

// A deployed site: the output folder may not be written by the user that
// runs the program on each request. A run with nothing to compile succeeds
// there, with or without the lock file; a run that must write fails with one
// line and changes nothing.
TEST_F(Edges, ARunWithNothingToCompileSucceedsWhereNothingMayBeWritten) {
  std::vector<std::string> as_other_user;
  if (::geteuid() == 0) {
    // Root may write anywhere: the program runs as nobody instead.
    if (!testing::have_program("setpriv")) GTEST_SKIP() << "needs setpriv";
    as_other_user = {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
    ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
  }
  dir.write("src/a.html", "<p class=\"0{color:red}\">a</p>");
  for (const bool lock_file : {true, false}) {
    SCOPED_TRACE(lock_file ? "lock file there" : "no lock file");
    ASSERT_EQ(std::system(("chmod -R u+w '" + dir.path() + "/out' 2>/dev/null; true").c_str()), 0);
    build_ok();
    if (!lock_file) fs::remove(dir / "out/.quillmora-lock");
    ASSERT_EQ(std::system(("chmod -R a-w '" + dir.path() + "/out'").c_str()), 0);
    const auto before = testing::snapshot(dir.path());
    const RunResult noop = testing::run_quillmora_under(as_other_user, dir.path(), {"--log"});
    EXPECT_EQ(noop.status, 0) << noop.err;
    EXPECT_EQ(noop.err, "");
    EXPECT_EQ(noop.out, "");
    EXPECT_EQ(testing::snapshot(dir.path()), before);

    dir.write("src/a.html", "<p class=\"0{color:blue}\">a2</p>");
    const auto edited = testing::snapshot(dir.path());
    const RunResult write = testing::run_quillmora_under(as_other_user, dir.path(), {});
    EXPECT_EQ(write.status, 1);
    EXPECT_THAT(write.err, StartsWith("quillmora: out/.quillmora-"));
    EXPECT_THAT(write.err, HasSubstr("Permission denied"));
    EXPECT_EQ(std::count(write.err.begin(), write.err.end(), '\n'), 1) << write.err;
    EXPECT_EQ(testing::snapshot(dir.path()), edited);
  }
  ASSERT_EQ(std::system(("chmod -R u+w '" + dir.path() + "/out'").c_str()), 0);
}

// A file system image that keeps whole seconds (ext4 with small inodes, as
// ext3, FAT or HFS+ do), mounted for the test's life; needs root.
class WholeSecondFileSystem {
 public:
  explicit WholeSecondFileSystem(const TempDir& dir) : mount_point_(dir / "mnt") {
    const std::string image = dir / "fs.img";
    dir.mkdir("mnt");
    ok_ = ::geteuid() == 0 && testing::have_program("mkfs.ext4") &&
          std::system(("truncate -s 16M '" + image + "' && mkfs.ext4 -q -F -I 128 '" + image +
                       "' >/dev/null 2>&1 && mount -o loop '" + image + "' '" + mount_point_ + "' 2>/dev/null")
                          .c_str()) == 0;
  }
  ~WholeSecondFileSystem() {
    if (ok_) ::umount2(mount_point_.c_str(), MNT_DETACH);
  }
  bool ok() const { return ok_; }
  const std::string& path() const { return mount_point_; }

 private:
  std::string mount_point_;
  bool ok_ = false;
};

// An edit saved in the second of the compile (the template and its copy get
// the same time there) is compiled by the next run, and by a watch.
TEST_F(Edges, AnEditInTheSecondOfTheCompileIsCompiledWhereTimesAreWholeSeconds) {
  const WholeSecondFileSystem coarse(dir);
  if (!coarse.ok()) GTEST_SKIP() << "needs root and a loop-mounted ext4 image";
  const std::string project = coarse.path();
  std::FILE* config = std::fopen((project + "/quillmora.json").c_str(), "w");
  ASSERT_NE(config, nullptr);
  std::fputs(kConfig, config);
  std::fclose(config);
  const auto write = [&](const std::string& text) {
    std::FILE* f = std::fopen((project + "/src/a.html").c_str(), "w");
    std::fputs(text.c_str(), f);
    std::fclose(f);
  };
  const auto copy = [&] {
    std::FILE* f = std::fopen((project + "/out/a.html").c_str(), "r");
    if (f == nullptr) return std::string();
    char buf[256] = {};
    const std::size_t n = std::fread(buf, 1, sizeof buf - 1, f);
    std::fclose(f);
    return std::string(buf, n);
  };
  fs::create_directories(project + "/src");
  for (int round = 0; round < 4; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    write("<p class=\"0{margin:" + std::to_string(round) + "px}\">v" + std::to_string(round));
    ASSERT_EQ(testing::run_quillmora(project, {}).status, 0);
    write("<p class=\"0{margin:" + std::to_string(round) + "px}\">edit" + std::to_string(round));
    const RunResult r = testing::run_quillmora(project, {});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_THAT(copy(), HasSubstr("edit" + std::to_string(round)));
  }
  WatchProcess watch(project, {"--watch", "1"});
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE("watched round " + std::to_string(round));
    const std::string v = "w" + std::to_string(round);
    write("<p class=\"0{top:" + std::to_string(round) + "px}\">" + v);
    ASSERT_TRUE(eventually([&] { return copy().find(v) != std::string::npos; }, 5));
    write("<p class=\"0{top:" + std::to_string(round) + "px}\">" + v + "-edit");
    EXPECT_TRUE(eventually([&] { return copy().find(v + "-edit") != std::string::npos; }, 5)) << copy();
  }
  EXPECT_EQ(watch.interrupt(), 1);
}

// A template link pointed at another, older file in the second in which a
// run read it (the link's own time and its copy's are then the same whole
// second) is compiled by the next run.
TEST_F(Edges, ALinkRepointedInTheSecondOfTheCompileIsCompiledWhereTimesAreWholeSeconds) {
  const WholeSecondFileSystem coarse(dir);
  if (!coarse.ok()) GTEST_SKIP() << "needs root and a loop-mounted ext4 image";
  const std::string project = coarse.path();
  const auto write = [&](const std::string& path, const std::string& text) {
    std::FILE* f = std::fopen((project + "/" + path).c_str(), "w");
    ASSERT_NE(f, nullptr) << path;
    std::fputs(text.c_str(), f);
    std::fclose(f);
  };
  const auto copy = [&] {
    std::ifstream in(project + "/out/p.html");
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  };
  write("quillmora.json", kConfig);
  fs::create_directories(project + "/src");
  fs::create_directories(project + "/shared");
  for (const char* page : {"one", "two"}) {
    const std::string path = "shared/" + std::string(page) + ".html";
    write(path, "<p class=\"0{top:1px}\">" + std::string(page) + "</p>");
    const struct timespec long_ago[2] = {{1000000000, 0}, {1000000000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, (project + "/" + path).c_str(), long_ago, 0), 0);
  }
  const std::string link = project + "/src/p.html";
  for (int round = 0; round < 4; ++round) {
    const std::string from = round % 2 == 0 ? "one" : "two";
    const std::string to = round % 2 == 0 ? "two" : "one";
    SCOPED_TRACE("round " + std::to_string(round) + ": " + from + " to " + to);
    fs::remove(link);
    fs::create_symlink("../shared/" + from + ".html", link);
    ASSERT_EQ(testing::run_quillmora(project, {}).status, 0);
    ASSERT_THAT(copy(), HasSubstr(from));
    fs::remove(link);
    fs::create_symlink("../shared/" + to + ".html", link);
    const RunResult r = testing::run_quillmora(project, {"--log", "path"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "p.html\n");
    EXPECT_THAT(copy(), HasSubstr(to));
  }
}

// A checkout or a generator deletes and writes back templates while a watch
// rebuilds: a template gone by the time the run looks at it is simply not
// found, and the watch goes on.
TEST_F(Edges, TemplatesDeletedWhileAWatchRunsAreNotFoundAndTheWatchGoesOn) {
  constexpr int kTemplates = 1500;
  constexpr int kBatch = 150;
  const auto text = [](int i, int round) {
    return "<p class=\"0{margin:" + std::to_string(i % 40) + "px} 641{top:" + std::to_string(round) + "px}\">" +
           std::to_string(i) + " r" + std::to_string(round) + "</p>" + std::string(3000, 'x');
  };
  std::vector<std::string> paths;
  for (int i = 0; i < kTemplates; ++i) {
    paths.push_back("d" + std::to_string(i / 100) + "/t" + std::to_string(i) + ".html");
    dir.write("src/" + paths.back(), text(i, 0));
  }
  build_ok();
  WatchProcess watch(dir.path(), {"--watch", "1"});
  int round = 0;
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(6);
  while (std::chrono::steady_clock::now() < end) {
    ++round;
    const int first = (round * kBatch) % kTemplates;
    for (int i = first; i < first + kBatch; ++i) fs::remove(dir / ("src/" + paths[i]));
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    for (int i = first; i < first + kBatch; ++i) dir.write("src/" + paths[i], text(i, round));
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
  }
  // Every template is back: the watch compiles the latest of each.
  ASSERT_TRUE(watch.running()) << "the watch ended";
  const int last = round;
  const int last_first = (last * kBatch) % kTemplates;
  EXPECT_TRUE(eventually(
      [&] {
        return dir.exists("out/" + paths[last_first]) &&
               dir.read("out/" + paths[last_first]).find(" r" + std::to_string(last) + "<") != std::string::npos;
      },
      10));
  EXPECT_EQ(watch.interrupt(), 1);
  build_ok();
  testing::expect_consistent(dir, paths);
  EXPECT_THAT(testing::leftovers(dir.path()), IsEmpty());
}

}  // namespace
}  // namespace quillmora
