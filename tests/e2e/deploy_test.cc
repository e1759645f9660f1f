// A site as it is deployed: built on one machine, shipped as an archive, run
// by the web server's user on a folder that it may not write, updated by a
// checkout; and what killed or interrupted runs leave on the way.

#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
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
using ::testing::EndsWith;
using ::testing::StartsWith;
using testing::RunResult;
using testing::TempDir;
using testing::count_lines;
using testing::sh;

constexpr const char* kConfig = testing::kProjectConfig;

// The id of src/a.html, which names its css and js files.
constexpr const char* kIdOfA = "900123584";

class Deploy : public testing::ProjectTest {
 protected:
  // A small site: a page with a style and a script block, one in a folder,
  // and one without any rule.
  void write_site() {
    dir.write("src/a.html", "<p class=\"0{color:red} 641{top:0}\">a</p><style mora>.a{top:0}</style>"
                            "<script mora>f()</script>");
    dir.write("src/sub/b.html", "<p class=\"0{margin:0}\">b</p>");
    dir.write("src/c.html", "<p>plain</p>");
  }
};

// Tar and zip keep whole seconds: a template and its copy unpacked from one
// often share a second. The site is up to date wherever it is unpacked, and
// the web server's user runs it on a folder that nobody may write.
TEST_F(Deploy, ASiteShippedAsAnArchiveIsUpToDateAndRunsReadOnlyAsAnotherUser) {
  if (!testing::have_program("tar")) GTEST_SKIP() << "needs tar";
  write_site();
  build_ok();
  for (const char* format : {"gnu", "ustar", "posix"}) {
    SCOPED_TRACE(format);
    TempDir server;
    const std::string site = server / "site";
    sh("mkdir '" + site + "' && tar --format=" + format + " -C '" + dir.path() + "' -cf '" + server.path() +
       "/site.tar' . && tar -C '" + site + "' -xf '" + server.path() + "/site.tar'");
    const auto unpacked = testing::snapshot(site);
    EXPECT_EQ(build_in(site, {"--log"}), "");
    EXPECT_EQ(testing::snapshot(site), unpacked);

    const auto other_user = testing::as_another_user(server.path());
    if (!other_user) continue;
    ASSERT_EQ(::chmod(site.c_str(), 0755), 0);
    sh("chmod -R a-w '" + site + "/out'");
    const RunResult r = testing::run_quillmora_under(*other_user, site, {"--log"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(testing::snapshot(site), unpacked);
  }
}

// Times after 2262 no longer fit in 64 bits of nanoseconds; they still
// compare.
TEST_F(Deploy, ATemplateTimedAfterTheYear2262IsCompiled) {
  dir.write("src/a.html", "<p class=\"0{color:red}\">a</p>");
  build_ok();
  dir.write("src/a.html", "<p class=\"0{color:red} 641{color:blue}\">a</p>");
  dir.set_mtime("src/a.html", 10413792000);  // 2300-01-01
  EXPECT_EQ(build_ok({"--log"}), "1\n");
  EXPECT_THAT(dir.read("out/style.css"), HasSubstr("color:blue"));
}

// A kill after the last move (or a folder copied to a server with the
// journal in it) leaves the journal of a complete commit. A run with nothing
// to compile does without removing it where it may not; one that must write
// fails with one line; the next run that may write removes it.
TEST_F(Deploy, WhatAStoppedRunLeftDoesNotStopAReadOnlySite) {
  if (!testing::can_trace()) GTEST_SKIP() << "needs strace";
  const auto other_user = testing::as_another_user(dir.path());
  if (!other_user) GTEST_SKIP() << "needs setpriv";
  write_site();
  build_ok();
  dir.write("src/a.html", "<p class=\"0{color:blue}\">a2</p><style mora>.a{top:1px}</style>");
  // The first unlink of the program's own comes once every output is in
  // place.
  const int after_last_move = testing::calls_at_start("unlink") + 1;
  const RunResult killed =
      testing::run_quillmora_under(testing::strace_signal("unlink", after_last_move, "KILL"), dir.path(), {});
  ASSERT_EQ(killed.status, 128 + SIGKILL) << killed.err;
  EXPECT_TRUE(dir.exists("out/.quillmora-journal"));
  EXPECT_THAT(dir.read("out/a.html"), HasSubstr("a2"));

  sh("chmod -R a-w '" + dir.path() + "/out'");
  const auto before = testing::snapshot(dir.path());
  const RunResult noop = testing::run_quillmora_under(*other_user, dir.path(), {"--log"});
  EXPECT_EQ(noop.status, 0) << noop.err;
  EXPECT_EQ(noop.err, "");
  EXPECT_EQ(noop.out, "");
  EXPECT_EQ(testing::snapshot(dir.path()), before);

  dir.write("src/sub/b.html", "<p class=\"0{margin:1px}\">b2</p>");
  const RunResult write = testing::run_quillmora_under(*other_user, dir.path(), {});
  EXPECT_EQ(write.status, 1);
  EXPECT_THAT(write.err, StartsWith("quillmora: out/.quillmora-journal: "));
  EXPECT_THAT(write.err, HasSubstr("Permission denied"));
  EXPECT_EQ(count_lines(write.err), 1) << write.err;

  sh("chmod -R u+w '" + dir.path() + "/out'");
  EXPECT_EQ(build_ok({"--log", "path"}), "sub/b.html\n");
  EXPECT_THAT(testing::leftovers(dir.path()), IsEmpty());
  testing::expect_consistent(dir, {"a.html", "sub/b.html"});
}

// Recovery looks only into the project's own output folders, follows no link
// there, and reads a bounded beginning of the journal. Within those folders
// every temporary file is stale while the lock is held, whatever process
// made it.
TEST_F(Deploy, WhatAJournalNamesOutsideTheProjectIsNeverTouched) {
  TempDir root;
  const std::string project = root / "project";
  const std::string elsewhere = root / "elsewhere";
  root.write("project/quillmora.json", kConfig);
  root.write("project/src/a.html", "<p class=\"0{color:red}\">a</p>");
  ASSERT_EQ(build_in(project), "");
  // Files of a live process that is no run of this project (pid 1).
  const std::string temp = ".quillmora-tmp.1.1";
  for (const char* d : {"elsewhere", "linked", "project/out", "project/out/css"}) root.write(std::string(d) + "/" + temp, "x");
  fs::create_symlink(root / "linked", project + "/out/link");
  std::string journal = "1" + std::string(1, '\0');
  for (const std::string& entry : {elsewhere, std::string("../elsewhere"), std::string("out/link"),
                                   std::string("out/../../elsewhere"), std::string("out"), std::string("out/css")}) {
    journal += entry + std::string(1, '\0');
  }
  root.write("project/out/.quillmora-journal", journal);
  EXPECT_EQ(build_in(project, {"--log"}), "");
  EXPECT_TRUE(root.exists("elsewhere/" + temp));
  EXPECT_TRUE(root.exists("linked/" + temp));
  EXPECT_FALSE(root.exists("project/out/" + temp));
  EXPECT_FALSE(root.exists("project/out/css/" + temp));
  EXPECT_FALSE(root.exists("project/out/.quillmora-journal"));

  // Sparse: no space on disk, but 8 GiB to whoever reads it whole.
  root.write("project/out/.quillmora-journal", "");
  ASSERT_EQ(::truncate((project + "/out/.quillmora-journal").c_str(), 8LL << 30), 0);
  EXPECT_EQ(build_in(project, {"--log"}), "");
  EXPECT_FALSE(root.exists("project/out/.quillmora-journal"));
}

// An interrupt during the commit of a run that compiles one template of many
// leaves nothing in the served folders: the few temporary files go at once.
TEST_F(Deploy, AnInterruptedSmallRunLeavesNoTemporaryFile) {
  if (!testing::can_trace()) GTEST_SKIP() << "needs strace";
  std::vector<std::string> paths;
  for (int i = 0; i < 30; ++i) {
    paths.push_back("t" + std::to_string(i) + ".html");
    dir.write("src/" + paths.back(), "<p class=\"0{color:red}\">" + std::to_string(i) + "</p>");
  }
  dir.write("src/a.html", "<p class=\"0{top:0}\">a</p><style mora>.a{top:0}</style>");
  paths.push_back("a.html");
  build_ok();
  // The commit moves in a stylesheet that still holds the rule of a's old
  // copy, the cache file, a's css file, a's copy, and last the stylesheet
  // without that rule.
  constexpr int kMoves = 5;
  for (const char* signal : {"INT", "TERM"}) {
    for (int n = 1; n <= kMoves; ++n) {
      SCOPED_TRACE(std::string(signal) + " at move " + std::to_string(n));
      const std::string v = std::string(signal) + std::to_string(n);
      dir.write("src/a.html", "<p class=\"0{top:" + std::to_string(n) + "px}\">" + v + "</p><style mora>.a{top:" +
                                  std::to_string(n) + "px}</style>");
      const RunResult r =
          testing::run_quillmora_under(testing::strace_signal("renameat2", n, signal), dir.path(), {});
      EXPECT_EQ(r.status, n < kMoves ? 1 : 0) << r.err;
      EXPECT_THAT(testing::leftovers(dir.path()), IsEmpty());
      build_ok();
      EXPECT_THAT(dir.read("out/a.html"), HasSubstr(v));
      testing::expect_consistent(dir, paths);
    }
  }
}

// Built by root, run by the web server's user, who may write the folders but
// owns none of the files: links to them are refused (fs.protected_hardlinks),
// and so, in the second case, is trading two names in one step. A kill at any
// move leaves every output in place, old or new.
TEST_F(Deploy, AKillWhereLinksAreRefusedNeverLeavesAnOutputMissing) {
  if (!testing::can_trace()) GTEST_SKIP() << "needs strace";
  std::ifstream protected_links("/proc/sys/fs/protected_hardlinks");
  int protection = 0;
  protected_links >> protection;
  if (::geteuid() != 0 || !testing::have_program("setpriv") || protection != 1) {
    GTEST_SKIP() << "needs root, setpriv and fs.protected_hardlinks=1";
  }
  const auto other_user = testing::as_another_user(dir.path());
  ASSERT_TRUE(other_user);
  write_site();
  build_ok();
  sh("find '" + dir.path() + "/out' -type d -exec chmod 777 {} +");
  // The files are root's again before each run (the runs as nobody replace
  // them with files of their own).
  const std::string owned_by_root = "chown -R 0:0 '" + dir.path() + "/out' && chmod 666 '" + dir.path() +
                                    "/out/.quillmora-cache.json' '" + dir.path() + "/out/.quillmora-lock'";
  const std::vector<std::string> outputs{"out/style.css",
                                         "out/.quillmora-cache.json",
                                         "out/css/" + std::string(kIdOfA) + ".css",
                                         "out/js/" + std::string(kIdOfA) + ".js",
                                         "out/a.html",
                                         "out/sub/b.html",
                                         "out/c.html"};
  const struct {
    const char* name;
    std::vector<std::string> tampering;
    std::vector<const char*> calls;  // the moves, counted
  } cases[] = {
      {"names traded in one step", {}, {"renameat2", "rename"}},
      {"no trading either: the old file is copied aside", {"renameat2:error=EINVAL"}, {"rename"}},
  };
  int round = 0;
  for (const auto& c : cases) {
    for (const char* call : c.calls) {
      for (int n = 1;; ++n) {
        SCOPED_TRACE(std::string(c.name) + ", killed at " + call + " " + std::to_string(n));
        const std::string v = "v" + std::to_string(++round);
        dir.write("src/a.html", "<p class=\"0{top:" + std::to_string(round) + "px}\">" + v +
                                    "</p><style mora>.a{top:" + std::to_string(round) +
                                    "px}</style><script mora>f(" + std::to_string(round) + ")</script>");
        dir.write("src/sub/b.html", "<p class=\"0{margin:" + std::to_string(round) + "px}\">" + v + "</p>");
        dir.write("src/c.html", "<p>" + v + "</p>");
        sh(owned_by_root);
        std::vector<std::string> prefix = testing::strace_signal(call, n, "KILL", {}, c.tampering);
        prefix.insert(prefix.end(), other_user->begin(), other_user->end());
        const RunResult r = testing::run_quillmora_under(prefix, dir.path(), {});
        for (const std::string& output : outputs) EXPECT_TRUE(dir.exists(output)) << output;
        const RunResult next = testing::run_quillmora_under(*other_user, dir.path(), {});
        EXPECT_EQ(next.status, 0) << next.err;
        EXPECT_THAT(dir.read("out/a.html"), HasSubstr(v));
        EXPECT_THAT(dir.read("out/c.html"), HasSubstr(v));
        EXPECT_THAT(testing::leftovers(dir.path()), IsEmpty());
        // Killed at its last move, the run leaves the retired rules, and the
        // next one has nothing to write.
        testing::expect_consistent(dir, {"a.html", "sub/b.html"}, testing::RetiredRules::kMayStay);
        if (r.status == 0 || HasFailure() || n > 20) break;  // the run had fewer such calls
        EXPECT_EQ(r.status, 128 + SIGKILL) << r.err;
      }
    }
  }
}

// Where links and trading names are refused, the old page is copied aside
// before the new one takes its place. A copy that fails for want of room, or
// an interrupt during it, ends the run with every output as it was: the old
// page is never moved aside for it (only a file the user may not read is).
TEST_F(Deploy, ACopyAsideThatCannotBeMadeLeavesEveryOutputAsItWas) {
  if (!testing::can_trace() || !testing::have_program("prlimit")) GTEST_SKIP() << "needs strace and prlimit";
  // The old page is larger than the largest file the run may write.
  dir.write("src/a.html", "<p class=\"0{top:1px}\">" + std::string(3000000, 'x') + "</p>");
  dir.write("src/b.html", "<p class=\"0{top:2px}\">b</p>");
  build_ok();
  const std::vector<std::string> refused{"-qq", "-o", "/dev/null", "-e", "inject=renameat2:error=EINVAL",
                                         "-e", "inject=link:error=EPERM"};
  const struct {
    const char* name;
    std::vector<std::string> around;
    std::string error;
  } cases[] = {
      {"a full disk", {"-e", "trace=renameat2,link", "prlimit", "--fsize=1000000"},
       "quillmora: out/a.html: cannot write: File too large\n"},
      {"an interrupt",
       {"-P", "out/a.html", "-e", "trace=renameat2,link", "-e", "inject=link:error=EPERM:signal=INT"},
       "quillmora: interrupted\n"},
  };
  int round = 2;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    dir.write("src/a.html", "<p class=\"0{top:" + std::to_string(++round) + "px}\">a</p>");
    const auto before = testing::outputs_snapshot(dir.path());
    std::vector<std::string> options = refused;
    options.insert(options.end(), c.around.begin(), c.around.end());
    const RunResult r = testing::run_quillmora_under(testing::under_strace(options), dir.path(), {});
    EXPECT_EQ(r.status, 1);
    EXPECT_THAT(r.err, EndsWith(c.error));  // after what strace says of -P
    EXPECT_TRUE(testing::outputs_snapshot(dir.path()) == before);  // three megabytes: not printed
    EXPECT_THAT(testing::leftovers(dir.path()), IsEmpty());
  }
  build_ok();
  testing::expect_consistent(dir, {"a.html", "b.html"});
}

// A template saved after the run read it, while the run is killed between
// its last move and its end: the copy in place carries a time from before the
// read, so the next run compiles the edit.
TEST_F(Deploy, AnEditSavedDuringARunThatIsKilledAfterItsLastMoveIsCompiledLater) {
  if (!testing::can_trace()) GTEST_SKIP() << "needs strace";
  dir.write("src/a.html", "<p class=\"0{color:red}\">first</p>");
  build_ok();
  dir.write("src/a.html", "<p class=\"0{color:red}\">read</p>");
  dir.set_mtime("src/a.html", 1000000000);  // long settled: read once
  dir.set_mtime("out/a.html", 1);
  const int watch = ::inotify_init1(IN_CLOEXEC);
  ASSERT_GE(watch, 0);
  ASSERT_GE(::inotify_add_watch(watch, (dir / "src/a.html").c_str(), IN_CLOSE_NOWRITE), 0);
  // Every write waits a little, so that the copy is written well after the
  // template was read; the first unlink comes after the last move.
  const int after_last_move = testing::calls_at_start("unlink") + 1;
  RunResult killed;
  std::thread run([&] {
    killed = testing::run_quillmora_under(testing::strace_signal("unlink", after_last_move, "KILL",
                                                                 {"QUILLMORA_THREADS=1"}, {"write:delay_enter=300000"}),
                                          dir.path(), {});
  });
  pollfd read_done{watch, POLLIN, 0};
  const bool read = ::poll(&read_done, 1, 20000) == 1;
  if (read) dir.write("src/a.html", "<p class=\"0{color:red}\">edited</p>");
  run.join();
  ::close(watch);
  ASSERT_TRUE(read) << "the template was never read";
  ASSERT_EQ(killed.status, 128 + SIGKILL) << killed.err;
  EXPECT_THAT(dir.read("out/a.html"), HasSubstr("read"));
  EXPECT_EQ(build_ok({"--log", "path"}), "a.html\n");
  EXPECT_THAT(dir.read("out/a.html"), HasSubstr("edited"));
}

// A checkout writes files in its own order: a link to a template that is not
// there yet is not found until its target comes, in a run and in a watch.
TEST_F(Deploy, ALinkMadeBeforeItsTargetIsNotFoundUntilTheTargetComes) {
  fs::create_directories(dir / "src");
  fs::create_symlink("b.html", dir / "src/a.html");
  EXPECT_EQ(build_ok({"--log", "path"}), "");
  EXPECT_FALSE(dir.exists("out/a.html"));
  dir.write("src/b.html", "<p class=\"0{color:red}\">b</p>");
  EXPECT_EQ(build_ok({"--log", "path"}), "a.html\nb.html\n");

  testing::WatchProcess watch(dir.path(), {"--watch", "1"});
  fs::create_symlink("d.html", dir / "src/c.html");
  // Evidence of a pass that began after the link came and has ended: each
  // edit of b.html is saved once the last one is compiled, so the pass that
  // compiles it begins after the pass that compiled the last one ended. The
  // pass of the first edit may have listed the folder before the link came;
  // that of the second cannot have, and it is over once the third is compiled.
  for (const char* edit : {"b2", "b3", "b4"}) {
    dir.write("src/b.html", std::string("<p class=\"0{color:red}\">") + edit + "</p>");
    ASSERT_TRUE(testing::eventually([&] { return dir.read("out/b.html").find(edit) != std::string::npos; }, 5))
        << "the watch did not compile " << edit;
  }
  ASSERT_TRUE(watch.running()) << "the watch ended";
  EXPECT_FALSE(dir.exists("out/c.html"));
  dir.write("src/d.html", "<p class=\"0{color:blue}\">d</p>");
  EXPECT_TRUE(testing::eventually([&] { return dir.exists("out/c.html") && dir.exists("out/d.html"); }, 5));
  EXPECT_EQ(watch.interrupt(), 1);
  testing::expect_consistent(dir, {"a.html", "b.html", "c.html", "d.html"});
}

// A template that becomes a folder of templates, and the reverse: the copies
// of the old layout give way, whether the change is seen in one run or over
// two. What the program did not write never does: the run names it.
TEST_F(Deploy, ATemplateThatBecomesAFolderOfTemplatesAndBackIsBuilt) {
  dir.write("src/x.html", "<p class=\"0{color:red}\">x</p>");
  dir.write("src/y.html", "<p class=\"0{margin:0}\">y</p>");
  build_ok();

  fs::remove(dir / "src/x.html");
  dir.write("src/x.html/a.html", "<p class=\"0{color:blue}\">a</p><style mora>.a{top:0}</style>");
  dir.write("src/x.html/deeper/b.html", "<p class=\"0{padding:0}\">b</p>");
  EXPECT_EQ(build_ok({"--log", "path"}), "x.html/a.html\nx.html/deeper/b.html\n");
  EXPECT_THAT(dir.read("out/x.html/a.html"), HasSubstr(">a<"));
  testing::expect_consistent(dir, {"y.html", "x.html/a.html", "x.html/deeper/b.html"});

  fs::remove_all(dir / "src/x.html");
  dir.write("src/x.html", "<p class=\"0{top:0}\">x again</p>");
  EXPECT_EQ(build_ok({"--log", "path"}), "x.html\n");
  EXPECT_THAT(dir.read("out/x.html"), HasSubstr("x again"));
  testing::expect_consistent(dir, {"y.html", "x.html"});

  // Over two runs: the template goes while something else is compiled (its
  // entry leaves the cache), and its folder comes in a later run.
  fs::remove(dir / "src/x.html");
  dir.write("src/y.html", "<p class=\"0{margin:1px}\">y2</p>");
  EXPECT_EQ(build_ok({"--log", "path"}), "y.html\n");
  dir.write("src/x.html/a.html", "<p class=\"0{color:green}\">a2</p>");
  EXPECT_EQ(build_ok({"--log", "path"}), "x.html/a.html\n");
  testing::expect_consistent(dir, {"y.html", "x.html/a.html"});
  EXPECT_THAT(testing::leftovers(dir.path()), IsEmpty());

  // The user's own files: one where a folder of copies belongs, one in a
  // folder where a copy belongs.
  const struct {
    const char* name;
    const char* own_file;
    const char* template_path;
    const char* message;
  } cases[] = {
      {"a file of the user's in the way", "out/z.html", "src/z.html/w.html",
       "quillmora: src/z.html/w.html: out/z.html: cannot create the directory: Not a directory\n"},
      {"a folder holding a file of the user's", "out/q.html/notes.txt", "src/q.html",
       "quillmora: out/q.html: cannot write: Is a directory\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    dir.write(c.own_file, "mine");
    dir.write(c.template_path, "<p class=\"0{color:black}\">");
    const auto before = testing::snapshot(dir.path());
    const RunResult r = testing::run_quillmora(dir.path(), {});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, c.message);
    EXPECT_EQ(testing::snapshot(dir.path()), before);
    fs::remove_all(dir / c.template_path);
  }
}

// Git switches branches file by file, in its own order, while a watch runs:
// a template becomes a folder of templates and back, a link changes its
// target. The watch goes on and ends with each branch built.
TEST_F(Deploy, AWatchBuildsEachBranchThatGitChecksOut) {
  if (!testing::have_program("git")) GTEST_SKIP() << "needs git";
  const std::string git = "git -C '" + dir.path() + "' -c user.name=t -c user.email=t@t -c init.defaultBranch=one ";
  sh(git + "init -q");
  dir.write(".gitignore", "out/\n");
  dir.write("src/x.html", "<p class=\"0{color:red}\">x one</p>");
  dir.write("src/y.html", "<p class=\"0{margin:0}\">y one</p>");
  fs::create_symlink("y.html", dir / "src/l.html");
  sh(git + "add -A && " + git + "commit -q -m one && " + git + "checkout -q -b two");
  fs::remove(dir / "src/x.html");
  fs::remove(dir / "src/l.html");
  dir.write("src/x.html/a.html", "<p class=\"0{color:blue}\">a two</p><style mora>.a{top:0}</style>");
  dir.write("src/x.html/b/c.html", "<p class=\"0{padding:0}\">c two</p>");
  dir.write("src/z.html", "<p class=\"0{top:1px}\">z two</p>");
  fs::create_symlink("z.html", dir / "src/l.html");
  sh(git + "add -A && " + git + "commit -q -m two && " + git + "checkout -q one");
  build_ok();

  const auto built = [&](const std::string& branch) {
    const auto holds = [&](const std::string& copy, const std::string& text) {
      std::error_code error;
      return fs::is_regular_file(dir / copy, error) && dir.read(copy).find(text) != std::string::npos;
    };
    if (branch == "one") return holds("out/x.html", "x one") && holds("out/l.html", "y one");
    return holds("out/x.html/a.html", "a two") && holds("out/x.html/b/c.html", "c two") &&
           holds("out/l.html", "z two");
  };
  testing::WatchProcess watch(dir.path(), {"--watch", "1"});
  for (const std::string branch : {"two", "one", "two", "one", "two"}) {
    SCOPED_TRACE("checked out " + branch);
    sh(git + "checkout -q " + branch);
    EXPECT_TRUE(testing::eventually([&] { return built(branch); }, 10));
    ASSERT_TRUE(watch.running()) << "the watch ended";
  }
  EXPECT_EQ(watch.interrupt(), 1);
  EXPECT_EQ(build_ok({"--log"}), "");
  testing::expect_consistent(dir, {"x.html/a.html", "x.html/b/c.html", "y.html", "z.html", "l.html"});
  EXPECT_THAT(testing::leftovers(dir.path()), IsEmpty());
}

}  // namespace
}  // namespace quillmora
