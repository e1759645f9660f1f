#include "io/commit.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "concurrency/thread.h"
#include "error.h"
#include "io/file.h"
#include "support/harness.h"

namespace quillmora::io {
namespace {

using quillmora::testing::TempDir;
namespace fs = std::filesystem;

// Names of the entries of a directory tree, relative to it.
std::set<std::string> entries(const std::string& root) {
  std::set<std::string> names;
  for (const auto& e : fs::recursive_directory_iterator(root)) names.insert(fs::relative(e.path(), root).string());
  return names;
}

class Commit : public ::testing::Test {
 protected:
  Commit() {
    dir.write("out/style.css", "old style");
    dir.write("out/a.html", "old a");
    dir.set_mtime("out/a.html", 1000);
    dir.write("out/kept.html", "up to date");
    dir.set_mtime("out/kept.html", 2000);
  }

  // Stages the style, a replaced copy, a new copy, and `last` (a target the
  // test chooses) in this order.
  std::vector<StagedFile> stage_all(const std::string& last) {
    Stager stager(2);
    std::vector<Stager::Ticket> tickets;
    for (const auto& [target, text] : std::vector<std::pair<std::string, std::string>>{
             {dir / "out/style.css", "new style"}, {dir / "out/a.html", "new a"}, {dir / "out/sub/b.html", "new b"},
             {last, "last"}}) {
      tickets.push_back(stager.stage(target, text));
    }
    std::vector<StagedFile> files;
    for (const Stager::Ticket ticket : tickets) files.push_back(stager.take(ticket));
    return files;
  }

  TempDir dir;
};

TEST_F(Commit, ReplacesEveryTargetAndLeavesNoTemporaryFile) {
  ::chmod((dir / "out/a.html").c_str(), 0640);
  const std::vector<StagedFile> files = stage_all(dir / "out/c.html");
  commit_staged(files, {});
  EXPECT_EQ(dir.read("out/style.css"), "new style");
  EXPECT_EQ(dir.read("out/a.html"), "new a");
  EXPECT_EQ(dir.read("out/sub/b.html"), "new b");
  EXPECT_EQ(dir.read("out/c.html"), "last");
  EXPECT_EQ(mtime(dir / "out/kept.html"), (FileTime{2000, 0}));
  // A replaced file keeps its permission bits.
  struct stat st {};
  ASSERT_EQ(::stat((dir / "out/a.html").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  EXPECT_EQ(entries(dir / "out"),
            (std::set<std::string>{"style.css", "a.html", "kept.html", "sub", "sub/b.html", "c.html"}));
}

// However the commit fails, every target is as it was and nothing is left.
TEST_F(Commit, FailureRestoresEveryTarget) {
  const struct {
    const char* name;
    std::string last;  // the target that cannot be written
  } cases[] = {
      {"a directory in the way, found before the first move", "out/dir"},
      // Only the move itself fails: the name is too long for the directory.
      {"a move failing after three others", "out/" + std::string(300, 'n') + ".html"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    dir.mkdir("out/dir");
    std::set<std::string> before = entries(dir / "out");
    before.erase("sub");
    const std::vector<StagedFile> files = stage_all(dir / c.last);
    try {
      commit_staged(files, {.group_ends = {1, 2, 4}});
      FAIL() << "the commit succeeded";
    } catch (const Failure& e) {
      EXPECT_NE(std::string(e.what()).find(c.last.substr(0, 12)), std::string::npos) << e.what();
    }
    EXPECT_EQ(dir.read("out/style.css"), "old style");
    EXPECT_EQ(dir.read("out/a.html"), "old a");
    EXPECT_EQ(mtime(dir / "out/a.html"), (FileTime{1000, 0}));
    EXPECT_EQ(mtime(dir / "out/kept.html"), (FileTime{2000, 0}));
    // b is gone again; its directory, made while staging, may stay.
    std::set<std::string> after = entries(dir / "out");
    after.erase("sub");
    EXPECT_EQ(after, before);
  }
}

TEST(Stager, WritersReportEachFailureWithItsFileAndLeaveNothingUntaken) {
  for (const unsigned writers : {0u, 1u, 3u}) {
    SCOPED_TRACE(std::to_string(writers) + " writers");
    TempDir dir;
    dir.write("blocked", "a file where a directory belongs");
    {
      Stager stager(writers);
      std::vector<Stager::Ticket> tickets;
      for (int i = 0; i < 600; ++i) {
        tickets.push_back(stager.stage(dir / ("d" + std::to_string(i % 7) + "/f" + std::to_string(i)), "x"));
      }
      const Stager::Ticket failing = stager.stage(dir / "blocked/f", "x", "src/t.html");
      const Stager::Ticket untaken = stager.stage(dir / "d0/untaken", "x");
      for (int i = 0; i < 600; i += 2) {
        const StagedFile f = stager.take(tickets[i]);
        EXPECT_EQ(f.target, dir / ("d" + std::to_string(i % 7) + "/f" + std::to_string(i)));
        EXPECT_EQ(io::read_bytes(f.temp), "x");
        remove_quietly(f.temp);
      }
      try {
        stager.take(failing);
        FAIL() << "a file under a file was written";
      } catch (const Failure& e) {
        EXPECT_EQ(std::string(e.what()).rfind("src/t.html: " + dir / "blocked", 0), 0u) << e.what();
      }
      (void)untaken;
    }
    // The files never taken are gone with the stager.
    for (const auto& e : fs::recursive_directory_iterator(dir.path())) {
      EXPECT_FALSE(e.is_regular_file() && e.path().filename() != "blocked") << e.path();
    }
  }
}

TEST(Stager, AWriterThatCannotStartEndsTheRunWithOneFailure) {
  for (const int starts : {0, 2}) {
    detail::thread_starts_left = starts;
    try {
      Stager stager(3);
      ADD_FAILURE() << "the stager started without its writers";
    } catch (const Failure& e) {
      EXPECT_STREQ(e.what(), "cannot start a thread: Resource temporarily unavailable");
    }
    detail::thread_starts_left = -1;
  }
}

TEST_F(Commit, ReplacesALinkAtATargetWithoutFollowingIt) {
  dir.write("elsewhere.html", "not an output");
  fs::create_symlink(dir / "elsewhere.html", dir / "out/linked.html");
  dir.set_mtime("elsewhere.html", 3000);
  Stager stager;
  commit_staged({stager.take(stager.stage(dir / "out/linked.html", "copy"))}, {});
  EXPECT_FALSE(fs::is_symlink(dir / "out/linked.html"));
  EXPECT_EQ(dir.read("out/linked.html"), "copy");
  EXPECT_EQ(dir.read("elsewhere.html"), "not an output");
  EXPECT_EQ(mtime(dir / "elsewhere.html"), (FileTime{3000, 0}));
}

// A target may come twice: in place for a while, then replaced by a later
// group. However the commit ends, the target is the last file or the one
// that was there before, whether or not there was one.
TEST_F(Commit, ATargetThatComesTwiceEndsAsTheLastOrAsItWas) {
  for (const bool existed : {true, false}) {
    for (const bool fails : {false, true}) {
      SCOPED_TRACE(std::string(existed ? "replacing a file" : "a new file") + (fails ? ", failing" : ""));
      dir.write("out/a.html", "old a");
      fs::remove(dir / "out/twice.html");
      if (existed) dir.write("out/twice.html", "before");
      Stager stager;
      std::vector<StagedFile> files{stager.take(stager.stage(dir / "out/twice.html", "meanwhile")),
                                    stager.take(stager.stage(dir / "out/a.html", "new a")),
                                    stager.take(stager.stage(dir / "out/twice.html", "last"))};
      if (fails) files.push_back(stager.take(stager.stage(dir / "out/" + std::string(300, 'n'), "x")));
      try {
        commit_staged(files, {.group_ends = {1, 2, files.size()}});
        EXPECT_FALSE(fails);
        EXPECT_EQ(dir.read("out/twice.html"), "last");
      } catch (const Failure&) {
        EXPECT_TRUE(fails);
        EXPECT_EQ(dir.exists("out/twice.html"), existed);
        if (existed) {
          EXPECT_EQ(dir.read("out/twice.html"), "before");
        }
        EXPECT_EQ(dir.read("out/a.html"), "old a");
      }
      EXPECT_EQ(entries(dir / "out").count("twice.html"), existed || !fails ? 1u : 0u);
      for (const std::string& name : entries(dir / "out")) {
        EXPECT_FALSE(is_leftover_temp(name, TempOwners::kNone)) << name;
      }
    }
  }
}

// What gives way is looked at again once it is moved aside: a file saved
// into it meanwhile puts it back, with the file, and fails the commit; a
// folder still as it was judged is removed.
TEST_F(Commit, AFolderInTheWayGoesOnlyAsItWasJudged) {
  for (const bool saved_meanwhile : {false, true}) {
    SCOPED_TRACE(saved_meanwhile ? "a file saved meanwhile" : "as judged");
    dir.write("out/a.html", "old a");
    fs::remove_all(dir / "out/x.html");
    dir.write("out/x.html/a.html", "stale copy");
    Stager stager;
    const std::vector<StagedFile> files{stager.take(stager.stage(dir / "out/a.html", "new a")),
                                        stager.take(stager.stage(dir / "out/x.html", "x"))};
    CommitPlan plan;
    plan.gives_way = [&](const std::string& path) {
      std::optional<Claim> claim = list_tree(path);
      if (saved_meanwhile) dir.write("out/x.html/notes.txt", "mine");
      return claim;
    };
    try {
      commit_staged(files, plan);
      EXPECT_FALSE(saved_meanwhile);
      EXPECT_EQ(dir.read("out/x.html"), "x");
    } catch (const Failure& e) {
      EXPECT_TRUE(saved_meanwhile);
      EXPECT_EQ(std::string(e.what()), dir / "out/x.html" + ": cannot write: Is a directory");
      EXPECT_EQ(dir.read("out/x.html/notes.txt"), "mine");
      EXPECT_EQ(dir.read("out/x.html/a.html"), "stale copy");
      EXPECT_EQ(dir.read("out/a.html"), "old a");
    }
    for (const std::string& name : entries(dir / "out")) {
      EXPECT_FALSE(is_leftover_temp(name, TempOwners::kNone)) << name;
    }
  }
}

}  // namespace
}  // namespace quillmora::io
