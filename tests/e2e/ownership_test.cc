// What a run does not own stays as it was: a user's file where the new layout
// needs a folder of copies, a page written by hand where a deleted template's
// copy was, the files of another release that a deploy tool linked into this
// one, and a site unpacked where nobody may write.

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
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
using testing::RunResult;
using testing::TempDir;
using testing::count_lines;
using testing::sh;

constexpr const char* kConfig = testing::kProjectConfig;

std::string quoted(const std::string& path) { return "'" + path + "'"; }

class Ownership : public testing::ProjectTest {
 protected:
  // A run that must stop at what it does not own: one line naming it, and
  // nothing changed.
  void expect_refused(const std::string& names) {
    const auto before = testing::snapshot(dir.path());
    const RunResult r = testing::run_quillmora(dir.path(), {});
    EXPECT_EQ(r.status, 1);
    EXPECT_THAT(r.err, HasSubstr(names));
    EXPECT_EQ(count_lines(r.err), 1) << r.err;
    EXPECT_EQ(testing::snapshot(dir.path()), before);
  }
};

// A file the user put where a folder of copies must now go is never taken for
// a stale copy, whatever its time says: an image built with SOURCE_DATE_EPOCH=0
// dates every file 1970, the time the program gives a deleted template's copy.
TEST_F(Ownership, AUsersFileWhereAFolderOfCopiesMustGoIsNeverRemoved) {
  const struct {
    const char* name;
    const char* own_file;
    const char* new_template;
  } cases[] = {
      {"a name no copy can have", "out/docs", "src/docs/index.html"},
      {"the name of a page", "out/docs.html", "src/docs.html/index.html"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(dir / "src");
    fs::remove_all(dir / "out");
    dir.write("src/a.html", "<p class=\"0{top:1px}\">a</p>");
    build_ok();
    dir.write(c.own_file, "my notes");
    dir.set_mtime(c.own_file, 0);
    dir.write(c.new_template, "<p class=\"0{top:2px}\">d</p>");
    expect_refused(c.own_file);
    EXPECT_EQ(dir.read(c.own_file), "my notes");
  }
}

// A page written by hand where the copy of a deleted template was keeps its
// bytes and its time through the run that drops the template from the cache,
// and never gives way to a folder of copies later. The program's own copy, in
// the same place, does.
TEST_F(Ownership, APageWrittenByHandWhereADeletedTemplatesCopyWasIsLeftAsItIs) {
  for (const bool by_hand : {true, false}) {
    SCOPED_TRACE(by_hand ? "written by hand" : "the program's copy");
    TempDir project;
    project.write("quillmora.json", kConfig);
    project.write("src/about.html", "<p class=\"0{top:3px}\">o</p>");
    project.write("src/a.html", "<p class=\"0{top:1px}\">a</p>");
    build_in(project.path());
    fs::remove(project / "src/about.html");
    if (by_hand) project.write("out/about.html", "<p>hand-written</p>");
    const auto page = testing::snapshot(project / "out")["about.html"];
    project.write("src/a.html", "<p class=\"0{top:5px}\">a</p>");
    EXPECT_EQ(build_in(project.path(), {"--log", "path"}), "a.html\n");
    if (by_hand) {
      EXPECT_EQ(testing::snapshot(project / "out")["about.html"], page);
    }

    project.write("src/about.html/team.html", "<p class=\"0{top:4px}\">t</p>");
    const RunResult r = testing::run_quillmora(project.path(), {"--log", "path"});
    if (by_hand) {
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.err, "quillmora: src/about.html/team.html: out/about.html: cannot create the directory: Not a "
                       "directory\n");
      EXPECT_EQ(project.read("out/about.html"), "<p>hand-written</p>");
    } else {
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(r.out, "about.html/team.html\n");
      testing::expect_consistent(project, {"a.html", "about.html/team.html"});
    }
  }
}

// A file saved into a folder of stale copies while the run moves that folder
// aside is found when the run looks at the folder again: the folder goes back
// with the file, and the run names it.
TEST_F(Ownership, AFileSavedIntoAFolderOfCopiesWhileTheRunMovesItAsideIsKept) {
  if (!testing::can_trace()) GTEST_SKIP() << "needs strace";
  dir.write("src/x.html/a.html", "<p class=\"0{top:1px}\">a</p>");
  dir.write("src/y.html", "<p class=\"0{top:2px}\">y</p>");
  build_ok();
  fs::remove_all(dir / "src/x.html");
  dir.write("src/x.html", "<p class=\"0{top:3px}\">x</p>");
  // The folder is the first thing the run renames: held there for 1.5 s.
  RunResult held;
  std::thread run([&] {
    held = testing::run_quillmora_under(
        testing::under_strace(
            {"-o", "/dev/null", "-e", "trace=rename", "-e", "inject=rename:delay_enter=1500000:when=1"}),
        dir.path(), {});
  });
  // Once a staged file is there, the run is about to move the folder.
  const bool staged = testing::eventually(
      [&] {
        for (const auto& e : fs::directory_iterator(dir / "out")) {
          if (e.path().filename().string().starts_with(".quillmora-tmp.")) return true;
        }
        return false;
      },
      10);
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  dir.write("out/x.html/notes.txt", "saved meanwhile");
  run.join();
  ASSERT_TRUE(staged);
  EXPECT_EQ(held.status, 1) << held.err;
  EXPECT_EQ(held.err, "quillmora: out/x.html: cannot write: Is a directory\n");
  EXPECT_EQ(dir.read("out/x.html/notes.txt"), "saved meanwhile");
  EXPECT_THAT(dir.read("out/x.html/a.html"), HasSubstr(">a<"));
  EXPECT_THAT(testing::leftovers(dir.path()), IsEmpty());
}

// Deploy tools keep releases as trees of hard links (cp -al, rsync
// --link-dest), and a new release gets new files where its templates
// changed. Whatever runs in the new release, the old one keeps its bytes and
// times: a deleted template, a lost cache file, and a kill at any move.
TEST_F(Ownership, ALinkedReleaseStaysAsItWasWhateverRunsInTheNext) {
  TempDir root;
  const std::string old_release = root / "rel1";
  const std::string new_release = root / "rel2";
  root.write("rel1/quillmora.json", kConfig);
  root.write("rel1/src/a.html", "<p class=\"0{top:1px}\">a</p><style mora>.a{top:0}</style>");
  root.write("rel1/src/b.html", "<p class=\"0{top:2px}\">b</p>");
  root.write("rel1/src/c/d.html", "<p class=\"0{top:4px}\">d</p>");
  build_in(old_release);
  const auto released = testing::snapshot(old_release);
  const auto link_release = [&] {
    sh("rm -rf " + quoted(new_release) + " && cp -al " + quoted(old_release) + " " + quoted(new_release));
  };
  const struct {
    const char* name;
    std::string change;
  } cases[] = {
      {"a deleted template", "rm src/b.html src/a.html && printf '<p class=\"0{top:3px}\">a</p>' > src/a.html"},
      {"a lost cache file",
       "rm out/.quillmora-cache.json src/b.html && printf '<p class=\"0{top:3px}\">b</p>' > src/b.html"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    link_release();
    sh("cd " + quoted(new_release) + " && " + c.change);
    build_in(new_release);
    EXPECT_EQ(testing::snapshot(old_release), released);
    EXPECT_EQ(build_in(new_release, {"--log"}), "");
  }
  if (!testing::can_trace()) GTEST_SKIP() << "needs strace for the kills";
  for (const char* call : {"renameat2", "rename"}) {
    for (int n = 1;; ++n) {
      SCOPED_TRACE(std::string("killed at ") + call + " " + std::to_string(n));
      link_release();
      sh("cd " + quoted(new_release) +
         " && rm src/b.html src/a.html && printf '<p class=\"0{top:6px}\">a</p>' > src/a.html");
      const RunResult r = testing::run_quillmora_under(testing::strace_signal(call, n, "KILL"), new_release, {});
      EXPECT_EQ(testing::snapshot(old_release), released);
      build_in(new_release);
      EXPECT_EQ(testing::snapshot(old_release), released);
      if (r.status == 0 || HasFailure() || n > 20) break;
      EXPECT_EQ(r.status, 128 + SIGKILL) << r.err;
    }
  }
}

// Unzip does not give a link its own time back: a template that is a link
// looks newer than its copy. The web server's user runs the site on a folder
// that nobody may write: the template compiles to what its copy holds, so
// nothing is written and the run succeeds.
TEST_F(Ownership, ATemplateLinkShippedInAZipRunsReadOnlyAsAnotherUser) {
  if (!testing::have_program("zip") || !testing::have_program("unzip")) GTEST_SKIP() << "needs zip and unzip";
  TempDir root;
  root.write("site/quillmora.json", kConfig);
  root.write("site/shared/p.html", "<p class=\"0{top:1px}\">s</p>");
  root.write("site/src/a.html", "<p class=\"0{top:2px}\">a</p>");
  fs::create_symlink("../shared/p.html", root / "site/src/p.html");
  build_in(root / "site");
  sh("cd " + quoted(root / "site") + " && zip -qry ../site.zip .");
  root.mkdir("srv");
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  sh("cd " + quoted(root / "srv") + " && unzip -q ../site.zip");
  const std::string site = root / "srv";
  const auto unpacked = testing::snapshot(site);
  const auto other_user = testing::as_another_user(root.path());
  if (!other_user) GTEST_SKIP() << "needs setpriv";
  ASSERT_EQ(::chmod(site.c_str(), 0755), 0);
  sh("chmod -R a-w " + quoted(site + "/out"));
  const RunResult r = testing::run_quillmora_under(*other_user, site, {"--log"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(testing::snapshot(site), unpacked);

  // Where it may write, the copy's time catches up with the link, so that
  // the next run has nothing to compile; the bytes stay.
  sh("chmod -R u+w " + quoted(site + "/out"));
  EXPECT_EQ(build_in(site, {"--log"}), "");
  EXPECT_EQ(testing::snapshot(site + "/out")["p.html"].first, unpacked.at("out/p.html").first);
  EXPECT_EQ(testing::snapshot(site + "/out")["a.html"], unpacked.at("out/a.html"));
  const auto refreshed = testing::snapshot(site);
  EXPECT_EQ(build_in(site, {"--log"}), "");
  EXPECT_EQ(testing::snapshot(site), refreshed);

  // A link pointed at another, older file is compiled.
  root.write("srv/shared/q.html", "<p class=\"0{top:7px}\">q</p>");
  root.set_mtime("srv/shared/q.html", 1000000000);
  fs::remove(root / "srv/src/p.html");
  fs::create_symlink("../shared/q.html", root / "srv/src/p.html");
  EXPECT_EQ(build_in(site, {"--log", "path"}), "p.html\n");
  EXPECT_THAT(root.read("srv/out/p.html"), HasSubstr(">q<"));
  EXPECT_THAT(root.read("srv/out/style.css"), HasSubstr("top:7px"));
}

}  // namespace
}  // namespace quillmora
