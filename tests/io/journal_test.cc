#include "io/journal.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <set>
#include <string>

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

TEST(Journal, RecoveryRemovesTheFilesOfTheRunItListsAndOfDeadProcesses) {
  TempDir dir;
  EXPECT_FALSE(recover_journal(dir / "journal"));  // nothing to do without one

  // The killed run's id may belong to a live process by now: its files go
  // all the same. Files of other live processes and other names stay.
  const std::string killed = std::to_string(::getppid());
  const std::string dead = std::to_string(dead_process());
  const std::string live = std::to_string(::getpid());
  for (const std::string& d : {std::string("out"), std::string("out/css"), std::string("unlisted")}) {
    dir.write(d + "/.quillmora-tmp." + killed + ".1", "x");
    dir.write(d + "/.quillmora-tmp." + dead + ".7", "x");
    dir.write(d + "/.quillmora-tmp." + live + ".2", "x");
    dir.write(d + "/page.html", "x");
  }
  // The last entry was cut short by the kill: the run had not written there.
  dir.write("journal", killed + std::string("\0", 1) + dir / "out" + std::string("\0", 1) + dir / "out/css" +
                           std::string("\0", 1) + dir / "unlis");
  EXPECT_TRUE(recover_journal(dir / "journal"));
  EXPECT_EQ(files(dir.path()),
            (std::set<std::string>{"out/.quillmora-tmp." + live + ".2", "out/page.html",
                                   "out/css/.quillmora-tmp." + live + ".2", "out/css/page.html",
                                   "unlisted/.quillmora-tmp." + killed + ".1", "unlisted/.quillmora-tmp." + dead + ".7",
                                   "unlisted/.quillmora-tmp." + live + ".2", "unlisted/page.html"}));
}

}  // namespace
}  // namespace quillmora::io
