#include "model/copy_ledger.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "support/harness.h"

namespace quillmora {
namespace {

using testing::TempDir;

// What a run wrote, and only that, at the path where it wrote it: every
// version of it, whoever reads the file later.
TEST(CopyLedger, VouchesOnlyForBytesThatARunWroteAtThatPath) {
  TempDir d;
  const std::string file = d / "out/.quillmora-copies";
  d.mkdir("out");
  const std::string a = d / "out/a.html";
  ASSERT_FALSE(CopyLedger(file).add({CopyLedger::entry(a, "first")}, 1));
  ASSERT_FALSE(CopyLedger(file).add({CopyLedger::entry(a, "second"), CopyLedger::entry(d / "out/b.html", "b")}, 2));

  CopyLedger ledger(file);
  const struct {
    std::string path;
    std::string bytes;
    bool vouched;
  } cases[] = {
      {a, "first", true},
      {a, "second", true},
      {d / "out//./a.html", "second", true},  // the same path, written otherwise
      {a, "secone", false},                  // same size, other bytes
      {a, "second ", false},
      {d / "out/b.html", "first", false},    // written, but not there
      {d / "out/c.html", "first", false},
  };
  for (const auto& c : cases) EXPECT_EQ(ledger.vouches_for(c.path, c.bytes), c.vouched) << c.path << " " << c.bytes;
}

// An entry cut short by a kill or a full disk, or bytes of another form, are
// skipped; the entries around them still count.
TEST(CopyLedger, SkipsWhatIsNotAWholeEntry) {
  TempDir d;
  d.mkdir("out");
  const std::string file = d / "out/.quillmora-copies";
  ASSERT_FALSE(CopyLedger(file).add({CopyLedger::entry(d / "out/a.html", "a")}, 1));
  std::string text = d.read("out/.quillmora-copies");
  text += std::string("garbage\0", 8) + std::string("1 0000000x ", 11) + std::string("\0", 1) + "5 1234";
  d.write("out/.quillmora-copies", text);
  ASSERT_FALSE(CopyLedger(file).add({CopyLedger::entry(d / "out/b.html", "b")}, 2));
  CopyLedger ledger(file);
  EXPECT_TRUE(ledger.vouches_for(d / "out/a.html", "a"));
  EXPECT_TRUE(ledger.vouches_for(d / "out/b.html", "b"));
  EXPECT_FALSE(ledger.vouches_for(d / "out/a.html", "garbage"));
}

// The file is appended to only while it is this project's alone. Linked into
// another release (cp -al), or grown large, it is left as it is, and a new
// file's text is given instead: the newest entry of each copy still there.
TEST(CopyLedger, AppendsOnlyToAFileOfItsOwn) {
  TempDir d;
  d.mkdir("out");
  const std::string file = d / "out/.quillmora-copies";
  d.write("out/a.html", "a2");
  ASSERT_FALSE(CopyLedger(file).add({CopyLedger::entry(d / "out/a.html", "a1"),
                                     CopyLedger::entry(d / "out/gone.html", "g")},
                                    2));
  ASSERT_FALSE(CopyLedger(file).add({CopyLedger::entry(d / "out/a.html", "a2")}, 2));
  const std::string before = d.read("out/.quillmora-copies");

  ASSERT_EQ(::link(file.c_str(), (d / "other-release").c_str()), 0);
  d.set_mtime("other-release", 1000);
  const std::optional<std::string> anew =
      CopyLedger(file).add({CopyLedger::entry(d / "out/b.html", "b")}, 3);
  ASSERT_TRUE(anew);
  EXPECT_EQ(d.read("other-release"), before);
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mtim.tv_sec, 1000);

  d.write("out/.quillmora-copies", *anew);  // as the run puts it in place
  CopyLedger ledger(file);
  EXPECT_TRUE(ledger.vouches_for(d / "out/a.html", "a2"));
  EXPECT_FALSE(ledger.vouches_for(d / "out/a.html", "a1"));      // an older version
  EXPECT_FALSE(ledger.vouches_for(d / "out/gone.html", "g"));    // no longer there
  EXPECT_TRUE(ledger.vouches_for(d / "out/b.html", "b"));        // this run's

  // A file of its own, but far larger than the project's copies need.
  d.write("out/.quillmora-copies", *anew + std::string(2 << 20, 'x') + std::string("\0", 1));
  EXPECT_TRUE(CopyLedger(file).add({CopyLedger::entry(d / "out/c.html", "c")}, 3));
}

}  // namespace
}  // namespace quillmora
