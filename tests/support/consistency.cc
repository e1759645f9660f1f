/*
 * Reads a built project's out/ tree and cross-checks the class ids named in three places: the
 * compiled copies, the stylesheet and the cache record. snapshot and outputs_snapshot capture each
 * file with its bytes and its modification time in nanoseconds, so a test can compare a tree
 * before and after a run. leftovers lists the temporary and journal files a run leaves behind.
 * ids_in_copy and ids_in_stylesheet pull numeric ids out of text with regular expressions, and
 * expect_consistent compares them with the parsed cache as gtest assertions.
 */
#include "support/consistency.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <regex>

namespace quillmora::testing {

std::map<std::string, std::pair<std::string, long long>> snapshot(const std::string& root) {
  std::map<std::string, std::pair<std::string, long long>> files;
  // Keys are paths relative to root, so two snapshots of one tree compare entry by entry, and the
  // map keeps them sorted.
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
    std::error_code error;  // a link to itself is no file
    if (!entry.is_regular_file(error)) continue;
    struct stat st {};
    ::stat(entry.path().c_str(), &st);
    const std::string rel = std::filesystem::relative(entry.path(), root).string();
    std::string bytes;
    // The test is on the whole relative path, and a matching file keeps empty bytes, so only its
    // name and time take part in a comparison.
    if (rel.find(".quillmora-tmp") == std::string::npos) {
      std::ifstream in(entry.path(), std::ios::binary);
      bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    // Seconds and nanoseconds fold into one count: 2 s and 5 ns give 2000000005.
    files[rel] = {bytes, st.st_mtim.tv_sec * 1000000000LL + st.st_mtim.tv_nsec};
  }
  return files;
}

namespace {
bool is_run_file(const std::string& rel) {
  const std::string name = std::filesystem::path(rel).filename().string();
  // Only the last path component is tested, so out/.quillmora-tmp-a matches while
  // out/x.quillmora-tmp does not.
  return name.starts_with(".quillmora-tmp") || name == ".quillmora-journal";
}
}  // namespace

std::map<std::string, std::pair<std::string, long long>> outputs_snapshot(const std::string& root) {
  auto files = snapshot(root);
  std::erase_if(files, [](const auto& entry) {
    const auto name = std::filesystem::path(entry.first).filename();
    // The lock and copies files are dropped here but are not reported by leftovers, which uses
    // is_run_file alone.
    return is_run_file(entry.first) || name == ".quillmora-lock" || name == ".quillmora-copies";
  });
  return files;
}

std::vector<std::string> leftovers(const std::string& root) {
  std::vector<std::string> found;
  // Unlike snapshot, this loop does not skip directories, so a directory with a run file's name is
  // listed too.
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
    const std::string rel = std::filesystem::relative(entry.path(), root).string();
    if (is_run_file(rel)) found.push_back(rel);
  }
  return found;
}

std::set<ClassId> ids_in_copy(const std::string& text) {
  static const std::regex attribute("class=\"([^\"]*)\"");
  // Takes z and digits only as a whole space-separated word: the attribute value "a z12 z3b z7"
  // yields 12 and 7.
  static const std::regex name("(?:^| )z([0-9]+)(?= |$)");
  std::set<ClassId> ids;
  for (auto a = std::sregex_iterator(text.begin(), text.end(), attribute); a != std::sregex_iterator(); ++a) {
    const std::string value = (*a)[1];
    for (auto n = std::sregex_iterator(value.begin(), value.end(), name); n != std::sregex_iterator(); ++n)
      ids.insert(std::stoull((*n)[1]));
  }
  return ids;
}

std::set<ClassId> ids_in_stylesheet(const std::string& css) {
  // Each match runs from .z and its digits through the selector up to the next opening brace, so
  // ".z4:hover {" gives 4.
  static const std::regex rule("\\.z([0-9]+)[^{]*\\{");
  std::set<ClassId> ids;
  for (auto m = std::sregex_iterator(css.begin(), css.end(), rule); m != std::sregex_iterator(); ++m)
    ids.insert(std::stoull((*m)[1]));
  return ids;
}

void expect_consistent(const TempDir& project, const std::vector<std::string>& paths, RetiredRules retired) {
  std::string cause;
  // ASSERT ends this check at once when the cache cannot be parsed, printing the cause.
  const std::optional<CacheRecord> cache = parse_cache_json(project.read("out/.quillmora-cache.json"), cause);
  ASSERT_TRUE(cache) << cause;
  std::set<ClassId> cache_ids;
  // The cache nests media query, breakpoint, selector suffix and declaration; every leaf id goes
  // into one flat set.
  for (const auto& [query, breakpoints] : cache->styles)
    for (const auto& [breakpoint, selectors] : breakpoints)
      for (const auto& [suffix, declarations] : selectors)
        for (const auto& [declaration, id] : declarations) cache_ids.insert(id);
  const std::set<ClassId> css_ids = ids_in_stylesheet(project.read("out/style.css"));
  if (retired == RetiredRules::kNone) {
    EXPECT_EQ(css_ids, cache_ids);
  } else {
    // Extra rules only: ids that the cache retired, never handed out again.
    EXPECT_TRUE(std::includes(css_ids.begin(), css_ids.end(), cache_ids.begin(), cache_ids.end()));
    for (const ClassId id : css_ids) {
      if (!cache_ids.count(id)) {
        // An id above last_id would be one the cache has not issued yet, so it cannot be a retired
        // rule.
        EXPECT_LE(id, cache->last_id) << "z" << id;
      }
    }
  }
  for (const std::string& path : paths) {
    const std::set<ClassId> used = ids_in_copy(project.read("out/" + path));
    // A copy with no ids fails at once instead of matching an empty template entry.
    ASSERT_FALSE(used.empty()) << path;
    const auto entry = cache->templates.find(path);
    ASSERT_NE(entry, cache->templates.end()) << path;
    const std::vector<ClassId> listed = entry->second.ids();
    // Compared as sets, so order and repeats in ids() do not matter.
    EXPECT_EQ(used, std::set<ClassId>(listed.begin(), listed.end())) << path;
    // Each id a copy uses must have a rule in the stylesheet; the message names the id.
    for (const ClassId id : used) ASSERT_TRUE(css_ids.count(id)) << path << " uses z" << id;
  }
}

}  // namespace quillmora::testing
