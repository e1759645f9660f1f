#include "service/file_manager.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "error.h"
#include "support/cwd.h"
#include "support/harness.h"

namespace quillmora {
namespace {

using Paths = std::vector<std::string>;

// The walk and the change test, as a run makes them.
Paths changed_after_walk(const std::string& in, const std::string& out, const Paths& extensions,
                         const Paths& exclude) {
  Paths walked = get_templates_paths(in, extensions, exclude);
  return get_changed_templates_paths(in, out, walked);
}

void touch_all(const testing::TempDir& dir, const Paths& files) {
  for (const auto& f : files) dir.write(f, "x");
}

TEST(FileExtension, RunsFromTheFirstDotOfTheLastComponent) {
  const std::pair<const char*, const char*> cases[] = {
      {"index.html", ".html"},        {"home.blade.php", ".blade.php"}, {"page.min.html", ".min.html"},
      {".gitignore", ".gitignore"},   {"README", ""},                   {"a.b/c", ""},
      {"dir.x/y.tar.gz", ".tar.gz"},  {"name.", "."},                   {"", ""},
  };
  for (const auto& [path, extension] : cases) EXPECT_EQ(get_file_extension(path), extension) << path;
}

TEST(TemplatesPaths, ListsFilesBeforeSubdirectoriesSortedByName) {
  testing::TempDir dir;
  touch_all(dir, {"in/z.html", "in/b.txt", "in/a.html", "in/sub/c.html", "in/sub/deeper/d.html", "in/sub2/e.html",
                  "in/Sub/f.html", "in/.hidden/g.html", "in/sub/deeper/a/b/c/h.html"});
  EXPECT_EQ(get_templates_paths(dir / "in", {".html"}, {}),
            (Paths{"a.html", "z.html", ".hidden/g.html", "Sub/f.html", "sub/c.html", "sub/deeper/d.html",
                   "sub/deeper/a/b/c/h.html", "sub2/e.html"}));
  // A missing source directory yields nothing.
  EXPECT_EQ(get_templates_paths(dir / "missing", {".html"}, {}), Paths{});
}

TEST(TemplatesPaths, ExcludesDirectoriesByPrefixAndFilesByEquality) {
  testing::TempDir dir;
  touch_all(dir, {"in/index.html", "in/views.html", "in/layout/template.html", "in/layout/base.html", "in/views/x.html",
                  "in/views/partials/p.html", "in/viewsold/o.html"});
  const Paths all{"index.html",      "views.html",      "layout/base.html",         "layout/template.html",
                  "views/x.html",    "views/partials/p.html", "viewsold/o.html"};
  const std::pair<Paths, Paths> cases[] = {
      {{}, all},
      {{"views"}, {"index.html", "views.html", "layout/base.html", "layout/template.html"}},
      {{"layout/template.html"},
       {"index.html", "views.html", "layout/base.html", "views/x.html", "views/partials/p.html", "viewsold/o.html"}},
      {{"views/"},
       {"index.html", "views.html", "layout/base.html", "layout/template.html", "views/x.html", "viewsold/o.html"}},
      {{"views/partials", "index.html"},
       {"views.html", "layout/base.html", "layout/template.html", "views/x.html", "viewsold/o.html"}},
      {{""}, {}},
      {{"./views", "Views", "layout\\template.html", "layout/base"}, all},
  };
  for (const auto& [exclude, expected] : cases) {
    EXPECT_EQ(get_templates_paths(dir / "in", {".html"}, exclude), expected) << ::testing::PrintToString(exclude);
  }

  // A top-level file whose name equals an entry is excluded; a longer name is not.
  testing::TempDir bare;
  touch_all(bare, {"in/views", "in/viewsx", "in/README"});
  EXPECT_EQ(get_templates_paths(bare / "in", {""}, {"views"}), (Paths{"README", "viewsx"}));
}

TEST(TemplatesPaths, MatchesExtensionsExactlyFromTheFirstDot) {
  testing::TempDir dir;
  touch_all(dir, {"in/index.html", "in/home.blade.php", "in/page.min.html", "in/INDEX.HTML", "in/README", "in/.htaccess",
                  "in/a.php"});
  const std::pair<Paths, Paths> cases[] = {
      {{".php"}, {"a.php"}},
      {{".blade.php"}, {"home.blade.php"}},
      {{".html"}, {"index.html"}},
      {{""}, {"README"}},
      {{".htaccess"}, {".htaccess"}},
      {{".min.html", ".html"}, {"index.html", "page.min.html"}},
      {{"html", "HTML"}, {}},
  };
  for (const auto& [extensions, expected] : cases) {
    EXPECT_EQ(get_templates_paths(dir / "in", extensions, {}), expected) << ::testing::PrintToString(extensions);
  }
}

TEST(TemplatesPaths, FollowsFileLinksButNotDirectoryLinksAndSkipsSpecialFiles) {
  testing::TempDir dir;
  touch_all(dir, {"in/a.html", "elsewhere/b.html", "in/sub/c.html"});
  ASSERT_EQ(::symlink((dir / "elsewhere").c_str(), (dir / "in/linked").c_str()), 0);
  ASSERT_EQ(::symlink((dir / "in/sub").c_str(), (dir / "in/sub-again").c_str()), 0);
  ASSERT_EQ(::symlink("a.html", (dir / "in/link.html").c_str()), 0);
  ASSERT_EQ(::symlink("nowhere.html", (dir / "in/dangling.html").c_str()), 0);
  ASSERT_EQ(::mkfifo((dir / "in/pipe.html").c_str(), 0644), 0);
  // The dangling link is listed, so a build names it instead of skipping it.
  EXPECT_EQ(get_templates_paths(dir / "in", {".html"}, {}), (Paths{"a.html", "dangling.html", "link.html", "sub/c.html"}));
}

TEST(TemplatesPaths, SkipsDirectoriesThatCannotBeListed) {
  if (::geteuid() == 0) GTEST_SKIP() << "permissions do not apply to root";
  testing::TempDir dir;
  touch_all(dir, {"in/a.html", "in/locked/b.html", "in/open/c.html"});
  ASSERT_EQ(::chmod((dir / "in/locked").c_str(), 0), 0);
  EXPECT_EQ(get_templates_paths(dir / "in", {".html"}, {}), (Paths{"a.html", "open/c.html"}));
}

TEST(TemplatesPaths, CurrentDirectoryGivesPathsWithoutDotPrefix) {
  testing::TempDir dir;
  touch_all(dir, {"index.html", "views/x.html"});
  testing::ScopedChdir cd(dir.path());
  EXPECT_EQ(get_templates_paths(".", {".html"}, {}), (Paths{"index.html", "views/x.html"}));
}

void set_mtime(const std::string& path, long seconds, long nanoseconds, int flags = 0) {
  const timespec times[2] = {{seconds, nanoseconds}, {seconds, nanoseconds}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, flags), 0) << path;
}

// A checkout may point a template's link at a file older than the copy: the
// link's own time counts too.
TEST(ModifiedTemplatesPaths, ALinkPointedElsewhereIsChanged) {
  testing::TempDir dir;
  touch_all(dir, {"in/old.html", "out/retargeted.html", "out/kept.html"});
  set_mtime(dir / "in/old.html", 500, 0);
  for (const char* name : {"retargeted.html", "kept.html"}) {
    ASSERT_EQ(::symlink("old.html", (dir / "in/" + name).c_str()), 0);
    set_mtime(dir / "out/" + name, 1000, 0);
  }
  set_mtime(dir / "in/retargeted.html", 1500, 0, AT_SYMLINK_NOFOLLOW);
  set_mtime(dir / "in/kept.html", 800, 0, AT_SYMLINK_NOFOLLOW);
  Paths walked{"kept.html", "retargeted.html"};
  EXPECT_EQ(get_changed_templates_paths(dir / "in", dir / "out", walked), Paths{"retargeted.html"});
}

TEST(ModifiedTemplatesPaths, ComparesFullPrecisionTimesAndKeepsWalkOrder) {
  testing::TempDir dir;
  touch_all(dir, {"in/same.html", "in/newer.html", "in/missing.html", "in/dir.html", "in/older.html",
                  "in/sub/fraction.html", "in/sub/deep/later.html", "in/linked.html", "in/equal.html",
                  "in/second.html", "in/unpacked.html"});
  // Unpacked from an archive that keeps whole seconds: both times equal.
  set_mtime(dir / "in/unpacked.html", 1000, 0);
  touch_all(dir, {"out/unpacked.html"});
  set_mtime(dir / "out/unpacked.html", 1000, 0);
  // Times compare at their full precision, whatever they look like: a copy
  // as new as its template (tar and zip keep whole seconds) is up to date.
  set_mtime(dir / "in/same.html", 1000, 0);
  set_mtime(dir / "in/second.html", 1000, 0);
  set_mtime(dir / "in/newer.html", 1001, 0);
  set_mtime(dir / "in/missing.html", 1000, 0);
  set_mtime(dir / "in/dir.html", 1000, 0);
  set_mtime(dir / "in/older.html", 1000, 0);
  set_mtime(dir / "in/sub/fraction.html", 1000, 900000000);
  set_mtime(dir / "in/sub/deep/later.html", 1002, 0);
  set_mtime(dir / "in/linked.html", 1000, 0);
  set_mtime(dir / "in/equal.html", 1000, 500);
  touch_all(dir, {"out/same.html", "out/newer.html", "out/older.html", "out/sub/fraction.html", "out/sub/deep/later.html",
                  "out/second.html"});
  set_mtime(dir / "out/second.html", 1001, 0);
  dir.mkdir("out/dir.html");
  touch_all(dir, {"out/equal.html", "elsewhere.html"});
  set_mtime(dir / "out/equal.html", 1000, 500);
  // A link at the copy's place is no copy, however new what it points to.
  set_mtime(dir / "elsewhere.html", 3000, 0);
  std::filesystem::create_symlink(dir / "elsewhere.html", dir / "out/linked.html");
  set_mtime(dir / "out/same.html", 1000, 500000000);
  set_mtime(dir / "out/newer.html", 1000, 999999999);
  set_mtime(dir / "out/older.html", 2000, 0);
  set_mtime(dir / "out/sub/fraction.html", 1000, 100000000);
  set_mtime(dir / "out/sub/deep/later.html", 1001, 0);

  const Paths modified = changed_after_walk(dir / "in", dir / "out", {".html"}, {});
  // An edit in the same second as the copy (sub/fraction.html) is an edit.
  EXPECT_EQ(modified,
            (Paths{"dir.html", "linked.html", "missing.html", "newer.html", "sub/fraction.html", "sub/deep/later.html"}));
  // Same filter as discovery: an excluded template is never reported.
  EXPECT_EQ(changed_after_walk(dir / "in", dir / "out", {".html"}, {"sub", "missing.html"}),
            (Paths{"dir.html", "linked.html", "newer.html"}));
  // Times past 2262 (where nanoseconds no longer fit in 64 bits) compare
  // right too.
  set_mtime(dir / "in/same.html", 10413792000, 0);  // the year 2300
  set_mtime(dir / "out/same.html", 10413791999, 999999999);
  EXPECT_EQ(changed_after_walk(dir / "in", dir / "out", {".html"}, {"sub", "missing.html"}),
            (Paths{"dir.html", "linked.html", "newer.html", "same.html"}));
}

TEST(ModifiedTemplatesPaths, ATemplateGoneSinceTheWalkIsNotFound) {
  testing::TempDir dir;
  touch_all(dir, {"in/a.html", "in/c.html", "out/a.html", "out/b.html", "out/c.html", "out/d/e.html"});
  set_mtime(dir / "out/a.html", 1, 0);
  // b and d/e were listed by the walk and deleted since, d with its folder.
  Paths walked{"a.html", "b.html", "c.html", "d/e.html"};
  EXPECT_EQ(get_changed_templates_paths(dir / "in", dir / "out", walked), Paths{"a.html"});
  EXPECT_EQ(walked, (Paths{"a.html", "c.html"}));
}

// A checkout writes files in its own order: a link made before its target,
// or a folder where a template was, is not found in this run. A template
// whose time cannot be read fails, naming it.
TEST(ModifiedTemplatesPaths, ALinkToNothingIsNotFoundAndATemplateWithoutATimeFails) {
  testing::TempDir dir;
  dir.mkdir("in");
  ASSERT_EQ(::symlink("later.html", (dir / "in/early.html").c_str()), 0);
  dir.mkdir("in/folder.html");
  for (const bool copies : {false, true}) {
    if (copies) touch_all(dir, {"out/early.html", "out/folder.html"});
    Paths walked{"early.html", "folder.html"};
    EXPECT_EQ(get_changed_templates_paths(dir / "in", dir / "out", walked), Paths{});
    EXPECT_EQ(walked, Paths{});
  }
  ASSERT_EQ(::symlink("loop.html", (dir / "in/loop.html").c_str()), 0);
  try {
    changed_after_walk(dir / "in", dir / "out", {".html"}, {});
    ADD_FAILURE() << "no failure";
  } catch (const Failure& e) {
    EXPECT_NE(std::string(e.what()).find("in/loop.html: cannot read the modification time"), std::string::npos)
        << e.what();
  }
}

TEST(GenerateFileDirectories, CreatesMissingParentsOnly) {
  testing::TempDir dir;
  testing::ScopedChdir cd(dir.path());
  generate_file_directories("a.css");
  EXPECT_FALSE(dir.exists("a.css"));
  generate_file_directories("out/a/b/c.html");
  EXPECT_TRUE(dir.exists("out/a/b"));
  EXPECT_FALSE(dir.exists("out/a/b/c.html"));
  generate_file_directories("out/a/b/c.html");  // a second call changes nothing
  EXPECT_TRUE(dir.exists("out/a/b"));

  dir.write("file", "x");
  try {
    generate_file_directories("file/sub/c.css");
    ADD_FAILURE() << "no failure";
  } catch (const Failure& e) {
    EXPECT_EQ(std::string(e.what()).rfind("file", 0), 0u) << e.what();
  }
}

}  // namespace
}  // namespace quillmora
