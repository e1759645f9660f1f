#include "io/journal.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "io/file.h"
#include "support/harness.h"

namespace quillmora::io {
namespace {

using quillmora::testing::TempDir;
namespace fs = std::filesystem;

std::set<std::string> files(const std::string& root) {
  std::set<std::string> names;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    if (e.is_regular_file()) names.insert(fs::relative(e.path(), root).string());
  }
  return names;
}

// The id of a process that has ended.
int dead_process() {
  const pid_t pid = ::fork();
  if (pid == 0) ::_exit(0);
  ::waitpid(pid, nullptr, 0);
  return pid;
}

TEST(Journal, ListsTheDirectoriesOfARunFromBeforeItsFirstFileAndGoesWithIt) {
  TempDir dir;
  {
    Journal journal(dir / "journal");
    EXPECT_FALSE(dir.exists("journal"));  // a run that writes nothing leaves no trace
    journal.note_directory("out/css");
    journal.note_directory("out");
    journal.note_directory("out/css");
    const std::string pid = std::to_string(::getpid());
    EXPECT_EQ(dir.read("journal"), pid + std::string("\0out/css\0out\0", 13));
  }
  EXPECT_FALSE(dir.exists("journal"));
}

// The project's lock is held during recovery, so every temporary file in the
// project's output folders is stale, whatever process made it (a killed run's
// id may belong to a live process by now, this one included). Nothing
// outside those folders is touched, whatever the journal names.
TEST(Journal, RecoveryRemovesEveryTemporaryFileOnlyInTheProjectsOwnFolders) {
  TempDir dir;
  const OutputFolders own{dir / "out", {dir / "out/css", dir / "public/js"}};
  EXPECT_FALSE(recover_journal(dir / "journal", own).found);  // nothing to do without one

  const std::string dead = ".quillmora-tmp." + std::to_string(dead_process()) + ".7";
  const std::string live = ".quillmora-tmp." + std::to_string(::getpid()) + ".2";
  const std::string other = ".quillmora-tmp.1.0";  // pid 1 is alive and not ours
  const std::vector<std::string> folders{"out", "out/css", "out/sub/deep", "public/js", "elsewhere", "linked-target",
                                         "unlisted"};
  for (const std::string& d : folders) {
    for (const std::string& name : {dead, live, other, std::string("page.html")}) dir.write(d + "/" + name, "x");
  }
  // A folder moved aside by a run goes with what is in it.
  dir.write("out/sub/.quillmora-tmp.77.1/old/x.html", "x");
  std::filesystem::create_symlink(dir / "linked-target", dir / "out/link");
  std::string journal = "12345" + std::string(1, '\0');
  for (const std::string& entry :
       {dir / "out", dir / "out/css", dir.path() + "/out//sub/./deep", dir / "public/js", dir / "elsewhere",
        dir / "out/../elsewhere", dir / "out/link", std::string("/tmp"), std::string("../elsewhere"),
        dir / "out/sub"}) {
    journal += entry + std::string(1, '\0');
  }
  journal += dir / "unlis";  // cut short by the kill: the run had not written there
  dir.write("journal", journal);

  const Recovery recovery = recover_journal(dir / "journal", own);
  EXPECT_TRUE(recovery.found);
  EXPECT_EQ(recovery.failure, "");
  EXPECT_FALSE(dir.exists("journal"));
  std::set<std::string> expected;
  for (const std::string& d : folders) {
    const bool own_folder = d.starts_with("out") || d == "public/js";
    for (const std::string& name : {dead, live, other, std::string("page.html")}) {
      if (!own_folder || name == "page.html") expected.insert(d + "/" + name);
    }
  }
  EXPECT_EQ(files(dir.path()), expected);
}

// A journal of any size or kind costs a bounded read and goes.
TEST(Journal, RecoveryReadsABoundedBeginningOfAnyJournal) {
  TempDir dir;
  const OutputFolders own{dir / "out", {}};
  dir.write("out/.quillmora-tmp.99.1", "x");
  dir.write("journal", "");
  // Sparse: it takes no space, but reading it whole would take 8 GiB.
  ASSERT_EQ(::truncate((dir / "journal").c_str(), 8LL << 30), 0);
  EXPECT_EQ(recover_journal(dir / "journal", own).failure, "");
  EXPECT_FALSE(dir.exists("journal"));
  // A link and a folder in the journal's place go too (neither is followed).
  std::filesystem::create_symlink(dir / "out/.quillmora-tmp.99.1", dir / "journal");
  EXPECT_EQ(recover_journal(dir / "journal", own).failure, "");
  EXPECT_FALSE(std::filesystem::is_symlink(dir / "journal"));
  EXPECT_TRUE(dir.exists("out/.quillmora-tmp.99.1"));
}

// The one owner of a run's temporary files removes what is handed over, and
// the journal goes with the last of them.
TEST(Journal, RemovesWhatIsDiscardedAndGoesWithTheLastOfIt) {
  TempDir dir;
  {
    Journal journal(dir / "journal");
    journal.note_directory(dir / "out");
    for (int i = 0; i < 600; ++i) {
      dir.write("out/.quillmora-tmp.5." + std::to_string(i), "x");
      journal.discard(dir / ("out/.quillmora-tmp.5." + std::to_string(i)));
    }
    dir.write("out/.quillmora-tmp.5.dir/x", "x");
    journal.discard(dir / "out/.quillmora-tmp.5.dir");
    journal.remove_discarded(4);
    EXPECT_EQ(files(dir / "out"), std::set<std::string>{});
    EXPECT_TRUE(dir.exists("journal"));
  }
  EXPECT_FALSE(dir.exists("journal"));
}

// A folder of a run's temporary files where nothing may be removed (it is
// immutable: not even root may), until the test lets it go.
class JournalWithAStuckFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    dir.write("out/.quillmora-tmp.5.0", "x");
    dir.write("out/stuck/.quillmora-tmp.5.1", "x");
    if (!quillmora::testing::set_immutable(dir / "out/stuck", true)) GTEST_SKIP() << "no immutable folders here";
    stuck = true;
  }
  void TearDown() override { release(); }
  void release() {
    if (stuck) {
      stuck = false;
      ASSERT_TRUE(quillmora::testing::set_immutable(dir / "out/stuck", false));
    }
  }

  TempDir dir;
  bool stuck = false;
};

// A run that could not remove everything leaves the journal for the next
// one, which removes the rest once it can.
TEST_F(JournalWithAStuckFolder, ARunLeavesItsJournalToTheNextOneUntilAllIsRemoved) {
  {
    Journal journal(dir / "journal");
    journal.note_directory(dir / "out");
    journal.note_directory(dir / "out/stuck");
    journal.discard(dir / "out/.quillmora-tmp.5.0");
    journal.discard(dir / "out/stuck/.quillmora-tmp.5.1");
    journal.finish();
    EXPECT_FALSE(dir.exists("out/.quillmora-tmp.5.0"));
    EXPECT_TRUE(dir.exists("out/stuck/.quillmora-tmp.5.1"));
    EXPECT_TRUE(dir.exists("journal"));
  }
  EXPECT_TRUE(dir.exists("journal"));

  const OutputFolders own{dir / "out", {}};
  const Recovery blocked = recover_journal(dir / "journal", own);
  EXPECT_TRUE(blocked.found);
  EXPECT_EQ(blocked.failure, dir / "journal: cannot remove what a stopped run left: Operation not permitted");
  EXPECT_TRUE(dir.exists("journal"));

  release();
  const Recovery recovery = recover_journal(dir / "journal", own);
  EXPECT_TRUE(recovery.found);
  EXPECT_EQ(recovery.failure, "");
  EXPECT_FALSE(dir.exists("out/stuck/.quillmora-tmp.5.1"));
  EXPECT_FALSE(dir.exists("journal"));
}

}  // namespace
}  // namespace quillmora::io
