#include "io/file.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <filesystem>
#include <string>

#include "error.h"
#include "support/harness.h"

namespace quillmora::io {
namespace {

using quillmora::testing::TempDir;

TEST(ReadText, NormalisesLineEndsAndRefusesInvalidUtf8) {
  TempDir d;
  d.write("a.txt", "one\r\ntwo\rthree\n\r\n");
  EXPECT_EQ(read_text(d / "a.txt"), "one\ntwo\nthree\n\n");
  d.write("bom.txt", "\xEF\xBB\xBFx");
  EXPECT_EQ(read_text(d / "bom.txt"), "\xEF\xBB\xBFx");  // a BOM is an ordinary character here
  d.write("bad.txt", "ok\xC3(");
  try {
    read_text(d / "bad.txt");
    FAIL() << "invalid UTF-8 was accepted";
  } catch (const Failure& e) {
    EXPECT_NE(std::string(e.what()).find("bad.txt"), std::string::npos) << e.what();
  }
  EXPECT_THROW(read_text(d / "missing.txt"), Failure);
  d.mkdir("dir");
  EXPECT_THROW(read_text(d / "dir"), Failure);
}

TEST(ReadBytes, ReadsWholeFilesOfAnySize) {
  TempDir d;
  for (const std::size_t size : {0u, 1u, 4095u, 4096u, 65537u, 200001u}) {
    std::string content(size, 'x');
    for (std::size_t i = 0; i < size; i += 97) content[i] = static_cast<char>('a' + i % 26);
    d.write("f", content);
    EXPECT_EQ(read_bytes(d / "f"), content) << size;
  }
}

TEST(WriteTemp, StagesBesideTheTargetUntilCommitted) {
  TempDir d;
  d.write("x.css", "before");
  const std::string temp = write_temp(d / "x.css", "after");
  EXPECT_EQ(std::filesystem::path(temp).parent_path(), std::filesystem::path(d.path()));
  EXPECT_EQ(std::filesystem::path(temp).filename().string().rfind(".quillmora-tmp.", 0), 0u);
  EXPECT_EQ(d.read("x.css"), "before");
  commit(temp, d / "x.css");
  EXPECT_EQ(d.read("x.css"), "after");
  EXPECT_FALSE(std::filesystem::exists(temp));
  EXPECT_THROW(write_temp(d / "missing-dir/x.html", "x"), Failure);
  // A move that fails takes its temporary file with it.
  const std::string orphan = write_temp(d / "x.css", "lost");
  EXPECT_THROW(commit(orphan, d / "missing-dir/x.css"), Failure);
  int entries = 0;
  for (const auto& e : std::filesystem::directory_iterator(d.path())) {
    ++entries;
    EXPECT_EQ(e.path().filename(), "x.css");
  }
  EXPECT_EQ(entries, 1);
}

// Which temporary files are left over depends on who may still use one:
// nobody (a run's recovery under the lock), this process (a run writing
// under the lock), any live process (a stager without the lock), other live
// processes (a setup before its first write). Folders of that name (what a
// run moved aside) go with what is in them.
TEST(LeftoverTemps, GoByWhoMayStillUseThem) {
  // No process has a pid this large (the kernel's limit is far below it).
  const std::string dead = ".quillmora-tmp.999999999.";
  const std::string ours = ".quillmora-tmp." + std::to_string(::getpid()) + ".";
  const std::string live = ".quillmora-tmp.1.";  // pid 1 is always alive
  const struct {
    std::string name;
    // Removed under kNone, kThisProcess, kAnyLiveProcess, kOtherLiveProcesses.
    std::array<bool, 4> removed;
  } cases[] = {
      {dead + "0", {true, true, true, true}},
      {dead + "folder", {false, false, false, false}},  // not a name write_temp gives
      {ours + "3", {true, false, false, true}},
      {live + "0", {true, true, false, false}},
      {".quillmora-tmp.999999999", {false, false, false, false}},
      {".quillmora-tmp.9999999999.0", {false, false, false, false}},  // no pid has ten digits
      {"999999999.0", {false, false, false, false}},
      {"a.html", {false, false, false, false}},
  };
  const TempOwners all[] = {TempOwners::kNone, TempOwners::kThisProcess, TempOwners::kAnyLiveProcess,
                            TempOwners::kOtherLiveProcesses};
  for (std::size_t o = 0; o < std::size(all); ++o) {
    const TempOwners owners = all[o];
    SCOPED_TRACE(o);
    TempDir d;
    for (const auto& c : cases) d.write("out/" + c.name, "x");
    d.write("out/" + dead + "5/inside.html", "x");  // a folder moved aside
    remove_leftover_temps(d / "out", owners);
    for (const auto& c : cases) EXPECT_EQ(d.exists("out/" + c.name), !c.removed[o]) << c.name;
    EXPECT_FALSE(d.exists("out/" + dead + "5"));
    remove_leftover_temps(d / "missing", owners);  // nothing to list, nothing thrown
  }
}

TEST(FileTimes, CompareAsPairsAndShiftAcrossSeconds) {
  const FileTime before_2262{9000000000, 0};
  const FileTime year_2300{10413792000, 0};  // as nanoseconds it would not fit in 64 bits
  EXPECT_LT(before_2262, year_2300);
  EXPECT_LT((FileTime{5, 999999999}), (FileTime{6, 0}));
  EXPECT_EQ(shifted(FileTime{6, 0}, -1), (FileTime{5, 999999999}));
  EXPECT_EQ(shifted(FileTime{5, 999999999}, 2), (FileTime{6, 1}));
  EXPECT_EQ(shifted(year_2300, 2000000000), (FileTime{10413792002, 0}));
  TempDir d;
  d.write("f", "x");
  d.set_mtime("f", 10413792000);
  EXPECT_EQ(mtime(d / "f"), year_2300);
}

// FAT keeps even seconds whatever its change times show, exFAT hundredths at
// best; a kernel file system keeps what its change times show, one in user
// space too, unless they show no more than hundredths (FAT's change times
// behind a layer that does not tell).
TEST(TimeTick, FollowsTheKindAndTheFinestChangeTime) {
  constexpr std::int64_t kSecond = 1'000'000'000;
  const FileTime whole{1700000000, 0};
  const FileTime hundredths{1700000000, 250'000'000};
  const FileTime milliseconds{1700000000, 123'000'000};
  const FileTime microseconds{1700000000, 123'456'000};
  const FileTime nanoseconds{1700000000, 123'456'789};
  const struct {
    const char* name;
    FileSystemKind kind;
    FileTime finest_change;
    std::int64_t tick;
  } cases[] = {
      {"FAT, whole seconds", FileSystemKind::kFat, whole, 2 * kSecond},
      {"FAT, hundredths", FileSystemKind::kFat, hundredths, 2 * kSecond},
      {"FAT, nanoseconds", FileSystemKind::kFat, nanoseconds, 2 * kSecond},
      {"exFAT, whole seconds", FileSystemKind::kExfat, whole, kSecond},
      {"exFAT, hundredths", FileSystemKind::kExfat, hundredths, 10'000'000},
      {"exFAT, milliseconds", FileSystemKind::kExfat, milliseconds, 10'000'000},
      {"exFAT, nanoseconds", FileSystemKind::kExfat, nanoseconds, 10'000'000},
      {"kernel's own, whole seconds", FileSystemKind::kOwn, whole, kSecond},
      {"kernel's own, hundredths", FileSystemKind::kOwn, hundredths, 10'000'000},
      {"kernel's own, milliseconds", FileSystemKind::kOwn, milliseconds, 1'000'000},
      {"kernel's own, microseconds", FileSystemKind::kOwn, microseconds, 1'000},
      {"kernel's own, nanoseconds", FileSystemKind::kOwn, nanoseconds, 1},
      {"FUSE or unknown, whole seconds", FileSystemKind::kOther, whole, 2 * kSecond},
      {"FUSE or unknown, hundredths", FileSystemKind::kOther, hundredths, 2 * kSecond},
      {"FUSE or unknown, milliseconds", FileSystemKind::kOther, milliseconds, 1'000'000},
      {"FUSE or unknown, nanoseconds", FileSystemKind::kOther, nanoseconds, 1},
  };
  for (const auto& c : cases) EXPECT_EQ(time_tick(c.kind, c.finest_change), c.tick) << c.name;
}

// A device's tick comes from the finest change time seen on it so far: a
// later whole-second one (a file touched within its second) does not make
// it coarser, and another device's times count only for that one.
TEST(TimeTick, RemembersTheFinestChangeTimeOfEachDevice) {
  TempDir d;
  // Ids that no mounted device has, so that no other file shares their memory.
  const std::uint64_t device = ~std::uint64_t{0} - 1;
  const std::uint64_t other_device = ~std::uint64_t{0} - 2;
  const FileTime whole{1700000000, 0};
  const FileTime nanoseconds{1700000001, 123'456'789};
  const std::int64_t coarse = time_tick(d.path(), device, whole);
  const std::int64_t fine = time_tick(d.path(), device, nanoseconds);
  if (fine == coarse) GTEST_SKIP() << "the file system here keeps no time finer than its coarsest";
  EXPECT_EQ(time_tick(d.path(), device, whole), fine);
  EXPECT_EQ(time_tick(d.path(), other_device, whole), coarse);
}

// The copy written for a file keeps the time asked for; a copy kept aside
// keeps the bytes, permission bits and times of its file.
TEST(WriteTemp, GivesTheTimeAskedForAndCopyAsideKeepsTheFile) {
  TempDir d;
  const FileTime time{1700000000, 123456789};
  const std::string temp = write_temp(d / "a.html", "copy", &time);
  EXPECT_EQ(mtime(temp), time);
  d.write("old.html", "old bytes");
  ASSERT_EQ(::chmod((d / "old.html").c_str(), 0640), 0);
  d.set_mtime("old.html", 1600000000);
  const std::string aside = copy_aside(d / "old.html").value();
  EXPECT_TRUE(is_leftover_temp(std::filesystem::path(aside).filename().string(), TempOwners::kNone));
  EXPECT_EQ(read_bytes(aside), "old bytes");
  EXPECT_EQ(mtime(aside), (FileTime{1600000000, 0}));
  struct stat st {};
  ASSERT_EQ(::stat(aside.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
}

// A folder goes with what is in it; a link in it goes, never what it names.
TEST(RemoveTree, RemovesAFolderWithoutFollowingLinks) {
  TempDir d;
  d.write("keep/kept.html", "x");
  d.write("gone/a/b.html", "x");
  d.write("gone/c.html", "x");
  std::filesystem::create_symlink(d / "keep", d / "gone/a/link");
  EXPECT_TRUE(remove_tree(d / "gone"));
  EXPECT_FALSE(d.exists("gone"));
  EXPECT_TRUE(d.exists("keep/kept.html"));
  d.write("file", "x");
  EXPECT_TRUE(remove_tree(d / "file"));
  EXPECT_FALSE(d.exists("file"));
  EXPECT_TRUE(remove_tree(d / "nothing"));
}

TEST(Files, TestsTimesAndDirectoriesAndRemovesFiles) {
  TempDir d;
  d.write("f", "bytes\r\n");
  d.set_mtime("f", 1700000000);
  EXPECT_TRUE(is_file(d / "f"));
  EXPECT_FALSE(is_directory(d / "f"));
  EXPECT_EQ(mtime(d / "f"), (FileTime{1700000000, 0}));
  EXPECT_EQ(mtime(d / "nope"), std::nullopt);
  create_directories(d / "a/b/c");
  create_directories(d / "a/b/c");
  EXPECT_TRUE(is_directory(d / "a/b/c"));
  EXPECT_THROW(create_directories(d / "f/sub"), Failure);  // a file stands in the way
  d.write("a/g", "bytes");
  remove_file(d / "a/g");
  EXPECT_FALSE(std::filesystem::exists(d / "a/g"));
  EXPECT_THROW(remove_file(d / "a/g"), Failure);
}

}  // namespace
}  // namespace quillmora::io
