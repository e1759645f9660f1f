/*
 * Exercises the model's stylesheet, cache-file and run layers through their public functions.
 * Selector and declaration ordering are checked by filing entries into a fresh CacheRecord's
 * styles and reading back the order that prune_and_order_styles leaves. stylesheet_text is
 * compared against exact CSS text. The cache-file tests round-trip records through cache_to_json
 * and parse_cache_json, covering escaping, key order and a table of damaged inputs with their
 * causes. The Root::run tests build a project in a temporary directory and check which templates
 * compile, which ids the shared cache hands out, and what survives pruning, a failed run and a
 * moved output directory.
 */
#include "model/root.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "error.h"
#include "model/cache_file.h"
#include "model/stylesheet.h"
#include "support/harness.h"

namespace quillmora {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// ------------------------------------------------------------ stylesheet

// The live ids 1 to `last`.
IdSet live_up_to(ClassId last) {
  IdSet live(last);
  // Every id from 1 through last is inserted, so pruning with this set drops nothing numbered up
  // to last; for last 0 the loop inserts nothing.
  for (ClassId id = 1; id <= last; ++id) live.insert(id);
  return live;
}

// The selector suffixes in the order the stylesheet puts them: each files one
// declaration in one breakpoint group, in the order given.
std::vector<std::string> suffix_order(const std::vector<std::string>& suffixes) {
  CacheRecord r = CacheRecord::fresh();
  ClassId id = 0;
  // Each suffix gets the same declaration "a:b" and the next id from 1, so only the suffix decides
  // the order; after the loop id equals the number of suffixes, which sizes the live set.
  for (const std::string& suffix : suffixes) r.styles["media"]["0"][suffix]["a:b"] = ++id;
  prune_and_order_styles(r.styles, live_up_to(id));
  std::vector<std::string> order;
  // Iterating the group after pruning gives the suffixes in the order prune_and_order_styles left
  // them.
  for (const auto& [suffix, declarations] : r.styles["media"]["0"]) order.push_back(suffix);
  return order;
}

// The expected order is computed, not written: a stable sort of the table by key, so equal keys
// such as ":first-child" and ":last-child" (both 6.04) keep their table order. The second pass
// reverses the table, so that tie must come out reversed too.
TEST(SelectorOrder, FollowsTheWeightTable) {
  struct Case {
    std::string suffix;
    double key;
  };
  std::vector<Case> cases = {
      {">a", 1.0704},       {">p:hover", 1.070624}, {"+div", 2.0704},        {"~span", 3.0704},
      {"", 4},              {":first-child", 6.04}, {":last-child", 6.04},   {"::before", 6.0604},
      {":focus", 6.14},     {":hover>a", 6.210704}, {":hover", 6.24},        {":active", 6.34},
      {".x", 8.04},         {"#y", 9.04},           {"*", 5.04},
  };
  // Every pair keeps the order of its keys, and a tie the order written,
  // whichever order the suffixes come in.
  for (int pass = 0; pass < 2; ++pass) {
    std::vector<std::string> written;
    for (const Case& c : cases) written.push_back(c.suffix);
    std::vector<Case> by_key = cases;
    std::stable_sort(by_key.begin(), by_key.end(), [](const Case& a, const Case& b) { return a.key < b.key; });
    std::vector<std::string> expected;
    for (const Case& c : by_key) expected.push_back(c.suffix);
    EXPECT_EQ(suffix_order(written), expected);
    std::reverse(cases.begin(), cases.end());
  }
}

TEST(SelectorOrder, WeighsEachSegmentOfTheSuffix) {
  // ":nth-child(2n+1)" is cut at "+" (":nth-child(2n", "+", "1)"): its key
  // 6.020004 comes before ":first-child" (6.04); "::before" is ":" and
  // ":before" (6.0604); ":hover>a" is ":hover", ">" and "a" (6.210704).
  EXPECT_THAT(suffix_order({":hover", ":hover>a", "::before", ":first-child", ":nth-child(2n+1)", "*"}),
              ElementsAre("*", ":nth-child(2n+1)", ":first-child", "::before", ":hover>a", ":hover"));
}

TEST(SelectorOrder, NonAsciiLetterWeighsAsTypeSelector) {
  // ">é" ties with ">a" (1.0704), so both keep the order written; a
  // digit adds nothing (">1": 1.0004).
  EXPECT_THAT(suffix_order({">p:hover", ">a", ">é", ">1"}), ElementsAre(">1", ">a", ">é", ">p:hover"));
  // Written in another order, the tie between ">é" and ">a" flips with it, while ">1" still leads
  // with the lowest key.
  EXPECT_THAT(suffix_order({">é", ">1", ">a"}), ElementsAre(">1", ">é", ">a"));
}

// ":last-child" stays ahead of ":first-child" only because it was written first; both have key
// 6.04, and ">a" (1.0704) moves ahead of "" (4).
TEST(SelectorOrder, StableSortByKey) {
  EXPECT_THAT(suffix_order({":hover", "", ":last-child", ">a", ":first-child", ":hover>a", ":active"}),
              ElementsAre(">a", "", ":last-child", ":first-child", ":hover>a", ":hover", ":active"));
}

// Only the property name is measured: "top" 3, "color" 5, "écart" 5, "margin" 6, "text-align" 10.
// "écart" follows "color" because color was filed first. Counted in bytes, "écart" would be 6, tie
// with "margin" and follow it, since margin was filed earlier.
TEST(DeclarationOrder, StableSortByPropertyLengthInCharacters) {
  CacheRecord r = CacheRecord::fresh();
  CacheRecord::Declarations& d = r.styles["media"]["0"][""];
  d["text-align:center"] = 1;
  d["color:red"] = 2;
  d["margin:0"] = 3;
  d["top:0"] = 4;
  d["écart:1"] = 5;  // five characters, six bytes
  prune_and_order_styles(r.styles, live_up_to(5));
  std::vector<std::string> keys;
  for (const auto& [k, id] : r.styles["media"]["0"][""]) keys.push_back(k + "=" + std::to_string(id));
  EXPECT_THAT(keys, ElementsAre("top:0=4", "color:red=2", "écart:1=5", "margin:0=3", "text-align:center=1"));
}

// Styles as rules file them: in the order the templates used them.
OrderedMap<CacheRecord::BreakpointGroups> example_styles() {
  CacheRecord r = CacheRecord::fresh();
  r.styles["media"]["0"][""]["color:red"] = 1;
  r.styles["media"]["641"][""]["color:green"] = 2;
  r.styles["media"]["1025"][""]["color:blue"] = 3;
  r.styles["media"]["0"][":hover"]["color:red"] = 4;
  return r.styles;
}

// The "0" group is written without a query wrapper and holds both .z1 and .z4:hover; 641 and 1025
// each become a min-width media block.
TEST(Stylesheet, ExampleText) {
  auto styles = example_styles();
  IdSet live(4);
  for (ClassId id = 1; id <= 4; ++id) live.insert(id);
  prune_and_order_styles(styles, live);
  EXPECT_EQ(stylesheet_text(styles),
            ".z1{color:red}.z4:hover{color:red}@media(min-width:641px){.z2{color:green}}"
            "@media(min-width:1025px){.z3{color:blue}}");
}

// Every media group is written before any container group, whatever order the kinds were filed in,
// and the range "641-1024" becomes a min-width and max-width pair. The first expectation is taken
// before pruning, so .z4 still precedes .z5 in filing order; after pruning, top (3 characters)
// moves ahead of margin (6).
TEST(Stylesheet, ContainerBlocksFollowMediaBlocks) {
  CacheRecord r = CacheRecord::fresh();
  r.styles["container"]["0"][""]["a:b"] = 1;
  r.styles["container"]["641"][""]["a:b"] = 2;
  r.styles["media"]["641-1024"][">a"]["x:y"] = 3;
  r.styles["media"]["641-1024"][""]["margin:0"] = 4;
  r.styles["media"]["641-1024"][""]["top:0"] = 5;
  EXPECT_EQ(stylesheet_text(r.styles),
            "@media(min-width:641px) and (max-width:1024px){.z3>a{x:y}.z4{margin:0}.z5{top:0}}"
            ".z1{a:b}@container(min-width:641px){.z2{a:b}}");
  IdSet live(5);
  for (ClassId id = 1; id <= 5; ++id) live.insert(id);
  prune_and_order_styles(r.styles, live);
  EXPECT_EQ(stylesheet_text(r.styles),
            "@media(min-width:641px) and (max-width:1024px){.z3>a{x:y}.z5{top:0}.z4{margin:0}}"
            ".z1{a:b}@container(min-width:641px){.z2{a:b}}");
}

// With only id 4 live, the first prune drops ids 1 to 3 and the emptied "641" and "1025" groups.
// The "0" group stays for .z4:hover, and a size of 2 shows both query kinds remain, media first.
// The empty IdSet then removes every group but leaves both kinds present and empty.
TEST(Stylesheet, PruningDropsDeadIdsAndEmptyGroupsButKeepsQueryKinds) {
  auto styles = example_styles();
  IdSet live(4);
  live.insert(4);
  prune_and_order_styles(styles, live);
  ASSERT_EQ(styles.size(), 2u);
  EXPECT_EQ(styles.begin()->first, "media");
  EXPECT_EQ(stylesheet_text(styles), ".z4:hover{color:red}");
  prune_and_order_styles(styles, IdSet(4));
  EXPECT_TRUE(styles["media"].empty());
  EXPECT_TRUE(styles["container"].empty());
  EXPECT_EQ(stylesheet_text(styles), "");
}

// ------------------------------------------------------------ cache file

TEST(CacheFile, WritesTheExampleRecord) {
  CacheRecord r = CacheRecord::fresh();
  r.last_id = 3;
  r.styles["media"]["0"][""]["color:red"] = 1;
  r.styles["media"]["0"][":hover"]["color:red"] = 3;
  r.templates["index.html"] = {1, 3};
  // The keys come out as last_id, styles, templates, with ", " and ": " separators, and
  // "container" is written even when it is empty.
  EXPECT_EQ(cache_to_json(r),
            "{\"last_id\": 3, \"styles\": {\"media\": {\"0\": {\"\": {\"color:red\": 1}, \":hover\": "
            "{\"color:red\": 3}}}, \"container\": {}}, \"templates\": {\"index.html\": [1, 3]}}");
  EXPECT_EQ(cache_to_json(CacheRecord::fresh()),
            "{\"last_id\": 0, \"styles\": {\"media\": {}, \"container\": {}}, \"templates\": {}}");
}

TEST(CacheFile, EscapesEverythingOutsidePrintableAscii) {
  const struct {
    std::string path;
    std::string written;
  } cases[] = {
      {"café.html", "\"caf\\u00e9.html\""},
      {"a/b.html", "\"a/b.html\""},  // the slash stays
      {"q\"b\\", "\"q\\\"b\\\\\""},
      {"\b\f\n\r\t", "\"\\b\\f\\n\\r\\t\""},
      {std::string("\x01\x1f\x7f", 3), "\"\\u0001\\u001f\\u007f\""},
      {"\xef\xbf\xbf", "\"\\uffff\""},
      {"\xf0\x9f\x98\x80.html", "\"\\ud83d\\ude00.html\""},  // U+1F600 as a surrogate pair
      {"\xe2\x80\xa8", "\"\\u2028\""},
  };
  for (const auto& c : cases) {
    CacheRecord r = CacheRecord::fresh();
    r.templates[c.path] = {};
    const std::string json = cache_to_json(r);
    EXPECT_THAT(json, HasSubstr("\"templates\": {" + c.written + ": []}")) << c.written;
    for (const char ch : json) EXPECT_TRUE(ch >= 0x20 && ch < 0x7f) << c.written;
    // Reading it back gives the same text.
    std::string cause;
    const auto back = parse_cache_json(json, cause);
    ASSERT_TRUE(back) << cause;
    EXPECT_EQ(back->templates.begin()->first, c.path);
  }
}

// A lone 0xff byte is not UTF-8, so cache_to_json throws Failure instead of returning text.
TEST(CacheFile, RefusesToStoreTextThatIsNotUtf8) {
  CacheRecord r = CacheRecord::fresh();
  r.templates["bad\xff.html"] = {};
  EXPECT_THROW(cache_to_json(r), Failure);
}

// parse_cache_json records the top-level key order in key_order and keeps the order of every
// nested map and of each id list as written. That lets cache_to_json reproduce the input byte for
// byte: here "container" precedes "media", and "a.html" keeps [3, 1].
TEST(CacheFile, LoadKeepsKeyOrderAtEveryLevel) {
  const std::string text =
      "{\"templates\": {\"b.html\": [2], \"a.html\": [3, 1]}, \"styles\": {\"container\": {\"641\": {\"\": "
      "{\"top:0\": 2}}}, \"media\": {\"641\": {\":hover\": {\"x:y\": 3}}, \"0\": {\"\": {\"color:red\": 1}}}}, "
      "\"last_id\": 7}";
  std::string cause;
  const auto r = parse_cache_json(text, cause);
  ASSERT_TRUE(r) << cause;
  EXPECT_EQ(r->last_id, 7u);
  EXPECT_THAT(r->key_order, ElementsAre("templates", "styles", "last_id"));
  EXPECT_EQ(r->styles.begin()->first, "container");
  EXPECT_EQ(r->styles.at("media").begin()->first, "641");
  EXPECT_THAT(r->templates.at("a.html").ids(), ElementsAre(3, 1));
  // Written back unchanged.
  EXPECT_EQ(cache_to_json(*r), text);
}

// Each case must be refused, with a cause containing the given text. The table covers broken
// syntax, wrong value types, missing, duplicate and unknown keys, and breakpoints that are not
// canonical. It also covers the id rules: an id must be a positive integer, used by one
// declaration only, not above last_id, and every template id must belong to some declaration.
// last_id may be 9223372036854775807 but not one more.
TEST(CacheFile, DamagedTextsAreRefusedWithACause) {
  const std::string ok_styles = "\"styles\": {\"media\": {}, \"container\": {}}";
  const struct {
    std::string text;
    std::string cause;
  } cases[] = {
      {"", "not valid JSON"},
      {"{\"last_id\": 0, " + ok_styles + ", \"templates\": {}", "not valid JSON"},
      {"{\"last_id\": 0, " + ok_styles + ", \"templates\": {}} x", "not valid JSON"},
      {"{\"last_id\": 0, " + ok_styles + ", \"templates\": {\"\xff\": []}}", "not UTF-8"},
      {"[]", "unexpected a list"},
      {"{\"last_id\": 0, " + ok_styles + "}", "\"templates\" is missing"},
      {"{\"last_id\": 0, \"templates\": {}}", "\"styles\" is missing"},
      {"{" + ok_styles + ", \"templates\": {}}", "\"last_id\" is missing"},
      {"{\"last_id\": 0, " + ok_styles + ", \"templates\": {}, \"extra\": 1}", "unknown key \"extra\""},
      {"{\"last_id\": 0, \"last_id\": 0, " + ok_styles + ", \"templates\": {}}", "appears twice"},
      {"{\"last_id\": -1, " + ok_styles + ", \"templates\": {}}", "last_id -1"},
      {"{\"last_id\": 1.5, " + ok_styles + ", \"templates\": {}}", "last_id 1.5"},
      {"{\"last_id\": \"3\", " + ok_styles + ", \"templates\": {}}", "unexpected the text"},
      {"{\"last_id\": 0, \"styles\": {\"media\": {}}, \"templates\": {}}", "query kind \"container\" is missing"},
      {"{\"last_id\": 0, \"styles\": {\"media\": {}, \"container\": {}, \"print\": {}}, \"templates\": {}}",
       "unknown query kind"},
      {"{\"last_id\": 1, \"styles\": {\"media\": {\"0641\": {\"\": {\"a:b\": 1}}}, \"container\": {}}, "
       "\"templates\": {}}",
       "\"0641\" is not canonical"},
      {"{\"last_id\": 1, \"styles\": {\"media\": {\"641-0\": {}}, \"container\": {}}, \"templates\": {}}",
       "not canonical"},
      {"{\"last_id\": 1, \"styles\": {\"media\": {\"md\": {}}, \"container\": {}}, \"templates\": {}}",
       "not canonical"},
      {"{\"last_id\": 1, \"styles\": {\"media\": {\"0\": {\"\": {\"a:b\": 0}}}, \"container\": {}}, "
       "\"templates\": {}}",
       "class id 0 is not a positive integer"},
      {"{\"last_id\": 1, \"styles\": {\"media\": {\"0\": {\"\": {\"a:b\": 1.0}}}, \"container\": {}}, "
       "\"templates\": {}}",
       "class id 1.0"},
      {"{\"last_id\": 1, \"styles\": {\"media\": {\"0\": {\"\": {\"ab\": 1}}}, \"container\": {}}, "
       "\"templates\": {}}",
       "has no \":\""},
      {"{\"last_id\": 1, \"styles\": {\"media\": {\"0\": {\"x\": {\"a:b\": 1}}}, \"container\": {}}, "
       "\"templates\": {}}",
       "selector suffix \"x\""},
      {"{\"last_id\": 2, \"styles\": {\"media\": {\"0\": {\"\": {\"a:b\": 2, \"c:d\": 2}}}, \"container\": {}}, "
       "\"templates\": {}}",
       "class id 2 is used twice"},
      {"{\"last_id\": 1, \"styles\": {\"media\": {\"0\": {\"\": {\"a:b\": 2}}}, \"container\": {}}, "
       "\"templates\": {}}",
       "class id 2 is above last_id"},
      {"{\"last_id\": 3, \"styles\": {\"media\": {\"0\": {\"\": {\"a:b\": 15555555555555}}}, \"container\": {}}, "
       "\"templates\": {\"a.html\": [1, 3]}}",
       "class id 15555555555555 is above last_id"},
      {"{\"last_id\": 9, \"styles\": {\"media\": {\"0\": {\"\": {\"a:b\": 2}}}, \"container\": {}}, "
       "\"templates\": {\"a.html\": [2, 5]}}",
       "uses class id 5 that no declaration has"},
      {"{\"last_id\": 9, " + ok_styles + ", \"templates\": {\"a.html\": [0]}}", "class id 0"},
      {"{\"last_id\": 9, " + ok_styles + ", \"templates\": {\"a.html\": 3}}", "unexpected the number 3"},
      {"{\"last_id\": 99999999999999999999999, " + ok_styles + ", \"templates\": {}}", "last_id"},
      {"{\"last_id\": 9223372036854775808, " + ok_styles + ", \"templates\": {}}", "is too large"},
      {"{\"last_id\": 01, " + ok_styles + ", \"templates\": {}}", "not valid JSON"},
      {"{\"last_id\": 1, " + ok_styles + ", \"templates\": {\"a\tb\": []}}", "not valid JSON"},
      {"{\"last_id\": 1, " + ok_styles + ", \"templates\": {\"a\": [1,]}}", "not valid JSON"},
      {"{\"last_id\": 9, " + ok_styles + ", \"templates\": {\"a\": [1, 02]}}", "class id 0"},
      {"{\"last_id\": 9, " + ok_styles + ", \"templates\": {\"a\": [1, 2}}", "not valid JSON"},
  };
  for (const auto& c : cases) {
    std::string cause;
    // Parsing must fail and fill cause; the raw text labels any failure.
    EXPECT_FALSE(parse_cache_json(c.text, cause)) << c.text;
    EXPECT_THAT(cause, HasSubstr(c.cause)) << c.text;
  }
}

TEST(CacheFile, ReadsAnyJsonLayoutOfARecord) {
  const std::string text =
      "\n{ \"last_id\" :2,\n\t\"styles\":{\"media\":{\"0\":{\"\":{\"a:b\":1,\"c:\\u00e9\":2}}},"
      "\"container\":{ }},\r\n\"templates\":{\"x\\/y.html\":[ 2 , 1 ],\"z.html\":[],\"w.html\":[2,  1]} }\n";
  std::string cause;
  const auto r = parse_cache_json(text, cause);
  ASSERT_TRUE(r) << cause;
  EXPECT_EQ(cache_to_json(*r),
            "{\"last_id\": 2, \"styles\": {\"media\": {\"0\": {\"\": {\"a:b\": 1, \"c:\\u00e9\": 2}}}, "
            "\"container\": {}}, \"templates\": {\"x/y.html\": [2, 1], \"z.html\": [], \"w.html\": [2, 1]}}");
}

// Breakpoints are checked for form, not size, so a thirty-digit one is kept, as is an empty "0"
// group; ids and last_id at 9223372036854775807 write back unchanged.
TEST(CacheFile, AcceptsCanonicalBreakpointsAndHugeIds) {
  const std::string text =
      "{\"last_id\": 9223372036854775807, \"styles\": {\"media\": {\"0\": {}, \"0-640\": {\"\": "
      "{\"a:b\": 9223372036854775807}}, \"123456789012345678901234567890\": {}}, \"container\": {}}, "
      "\"templates\": {\"a.html\": [9223372036854775807]}}";
  std::string cause;
  const auto r = parse_cache_json(text, cause);
  ASSERT_TRUE(r) << cause;
  EXPECT_EQ(cache_to_json(*r), text);
}

// ------------------------------------------------------------ Root::run

// A project in a temporary directory with a configuration built in code.
struct Project {
  testing::TempDir dir;
  Config make_config() const {
    Config c;
    c.in_directory = dir / "src";
    c.out_directory = dir / "out";
    c.css_directory = dir / "out";
    c.js_directory = dir / "out";
    c.css_file = dir / "out/style.css";
    c.extensions = {".html"};
    c.attributes = parse_custom_attributes_templates({});
    return c;
  }
  // Only out is created up front; each test writes its sources under src.
  Project() { dir.mkdir("out"); }
};

TEST(RootRun, ConstructionReadsNothingAndANoOpRunNeverReadsTheCache) {
  Project p;
  p.dir.write("out/.quillmora-cache.json", "not json");
  Root root(p.make_config());
  // The cache file sits in the output directory the Root was built with.
  EXPECT_EQ(root.cache_path, p.dir / "out/.quillmora-cache.json");
  EXPECT_TRUE(root.run().empty());  // nothing to compile: the damaged file is not even read
  EXPECT_EQ(p.dir.read("out/.quillmora-cache.json"), "not json");
  EXPECT_FALSE(p.dir.exists("out/style.css"));
  EXPECT_TRUE(root.time.empty());
}

// The use counts that the run keeps in step equal a count of the lists.
void expect_counted_uses(const CacheRecord& cache) {
  ASSERT_TRUE(cache.uses_counted);
  std::vector<std::uint32_t> counted(cache.last_id + 1, 0);
  for (const auto& entry : cache.templates) entry.second.for_each([&](ClassId id) { ++counted[id]; });
  std::vector<std::uint32_t> kept = cache.uses;
  kept.resize(counted.size(), 0);
  EXPECT_EQ(kept, counted);
}

// The first run hands out color:red 1, top:0 2 and left:0 3. In the second run a takes margin:0 as
// 4, b empties and c goes away, so ids 2 and 3 are pruned and the stylesheet holds .z1 and .z4.
TEST(RootRun, KeepsTheUsesOfEachIdInStep) {
  Project p;
  p.dir.write("src/a.html", "<p class=\"0{color:red} 0{top:0}\">");
  p.dir.write("src/b.html", "<p class=\"0{color:red}\">");
  p.dir.write("src/c.html", "<p class=\"0{left:0}\">");
  Root root(p.make_config());
  root.run();
  expect_counted_uses(root.classes.cache);
  // A list that changes, one that empties, one template gone; then a new
  // process that reads the cache file.
  const auto rewrite = [&p](const std::string& path, const std::string& text) {
    p.dir.write("src/" + path, text);
    // Setting the output's mtime to 1 makes it older than its source, so the next run compiles
    // that template again.
    p.dir.set_mtime("out/" + path, 1);
  };
  rewrite("a.html", "<p class=\"0{color:red} 0{margin:0}\">");
  rewrite("b.html", "<p>");
  std::filesystem::remove(p.dir / "src/c.html");
  root.run();
  expect_counted_uses(root.classes.cache);
  EXPECT_EQ(p.dir.read("out/style.css"), ".z1{color:red}.z4{margin:0}");
  // again starts from the cache file alone, so its use counts must agree with the stored lists.
  Root again(p.make_config());
  rewrite("b.html", "<p class=\"0{margin:0}\">");
  again.run();
  expect_counted_uses(again.classes.cache);
}

TEST(RootRun, PruningKeepsLastIdAndPrunedIdsAreNeverReused) {
  Project p;
  p.dir.write("src/a.html", "<p class=\"0{color:red}\">");
  p.dir.write("src/b.html", "<p class=\"0{color:blue}\">");
  Root root(p.make_config());
  EXPECT_THAT(root.run(), ElementsAre("a.html", "b.html"));
  // Ids follow compile order: a's color:red is 1 and b's color:blue is 2.
  EXPECT_EQ(root.classes.cache.last_id, 2u);
  ASSERT_FALSE(root.time.empty());

  // b goes away and a changes: b's class leaves the cache, last_id stays.
  std::remove((p.dir / "src/b.html").c_str());
  p.dir.write("src/a.html", "<p class=\"0{color:red}\">");
  p.dir.set_mtime("out/a.html", 1);
  EXPECT_THAT(root.run(), ElementsAre("a.html"));
  EXPECT_EQ(root.classes.cache.last_id, 2u);
  EXPECT_EQ(root.classes.cache.templates.count("b.html"), 0u);
  EXPECT_EQ(p.dir.read("out/style.css"), ".z1{color:red}");
  EXPECT_THAT(p.dir.read("out/.quillmora-cache.json"), HasSubstr("\"last_id\": 2"));

  // A new declaration takes 3, not the pruned 2.
  p.dir.write("src/a.html", "<p class=\"0{color:blue}\">");
  p.dir.set_mtime("out/a.html", 1);
  root.run();
  EXPECT_EQ(root.classes.cache.last_id, 3u);
  // a no longer uses color:red, so id 1 is pruned and only .z3 remains.
  EXPECT_EQ(p.dir.read("out/style.css"), ".z3{color:blue}");
}

// In b, "641{TOP:0}" matches a's rule after lowering and is z2. "-1" copies that rule's top:0 and
// adds color:blue in breakpoint 641 as the new id 3, giving "z2 z3", and "0{color:red}" reuses z1.
TEST(RootRun, ARuleSeenBeforeInTheRunResolvesAsTheFirstTime) {
  Project p;
  p.dir.write("src/a.html", "<p class=\"0{color:red} 641{TOP:0}\">");
  // b repeats a's rules; the reference copies the repeated rule's
  // breakpoint and declarations, and files the new one under them.
  p.dir.write("src/b.html", "<p class=\"641{TOP:0} -1{color:blue} 0{color:red}\">");
  Root root(p.make_config());
  EXPECT_THAT(root.run(), ElementsAre("a.html", "b.html"));
  EXPECT_EQ(p.dir.read("out/a.html"), "<p class=\"z1 z2\">");
  EXPECT_EQ(p.dir.read("out/b.html"), "<p class=\"z2 z2 z3 z1\">");
  EXPECT_EQ(p.dir.read("out/style.css"), ".z1{color:red}@media(min-width:641px){.z2{top:0}.z3{color:blue}}");
  EXPECT_EQ(root.classes.cache.last_id, 3u);
}

TEST(RootRun, RemovesTemporaryFilesOfKilledRunsWhereItWrites) {
  Project p;
  p.dir.write("src/d/a.html", "<p class=\"0{color:red}\">");
  // A run killed outright left these, whatever process now has that id: the
  // run holds the project's lock, so no other run is writing. The
  // directory nothing is written into is not looked at.
  const std::string stale = ".quillmora-tmp.999999999.0";
  const std::string reused = ".quillmora-tmp.1.0";  // pid 1 lives on
  for (const char* dir : {"out/", "out/d/", "elsewhere/"}) {
    p.dir.write(dir + stale, "x");
    p.dir.write(dir + reused, "x");
  }
  Root root(p.make_config());
  // Both leftover names go from out and out/d, the directories the run writes into, while
  // elsewhere keeps them.
  EXPECT_THAT(root.run(), ElementsAre("d/a.html"));
  for (const std::string& name : {stale, reused}) {
    EXPECT_FALSE(p.dir.exists("out/" + name));
    EXPECT_FALSE(p.dir.exists("out/d/" + name));
    EXPECT_TRUE(p.dir.exists("elsewhere/" + name));
  }
}

// c's bytes are not valid UTF-8, so compiling it throws. The run then rolls the in-memory cache
// back to last_id 1 and leaves b's output unwritten and both the cache file and time unchanged.
TEST(RootRun, AFailedRunRestoresTheCacheInMemory) {
  Project p;
  p.dir.write("src/a.html", "<p class=\"0{color:red}\">");
  Root root(p.make_config());
  root.run();
  const std::string cache_file = p.dir.read("out/.quillmora-cache.json");
  const std::string time = root.time;

  // b holds a new class, c cannot be compiled: nothing of b may stay.
  p.dir.write("src/b.html", "<p class=\"0{margin:0}\">");
  p.dir.write("src/c.html", "\xff\xfe");
  EXPECT_THROW(root.run(), Failure);
  EXPECT_EQ(root.classes.cache.last_id, 1u);
  EXPECT_EQ(root.classes.cache.templates.count("b.html"), 0u);
  EXPECT_EQ(root.time, time);
  EXPECT_FALSE(p.dir.exists("out/b.html"));
  EXPECT_EQ(p.dir.read("out/.quillmora-cache.json"), cache_file);

  // Once c is fixed, b's class gets the id the failed run had handed out.
  p.dir.write("src/c.html", "x");
  // b's margin:0 takes 2 again, because the rollback also restored last_id.
  EXPECT_THAT(root.run(), ElementsAre("b.html", "c.html"));
  EXPECT_EQ(root.classes.cache.last_id, 2u);
}

// The cache file from another process is read at the start of the next run. a and c are up to
// date, c's output having been written after its source, so only d compiles, and its margin:1px
// takes 6, after last_id 5.
TEST(RootRun, KeepsItsCacheFilePlaceAndReadsWhatOthersWrote) {
  Project p;
  p.dir.write("src/a.html", "<p class=\"0{color:red}\">");
  Root root(p.make_config());
  root.run();
  // Another process handed out ids meanwhile: they are not handed out again.
  p.dir.write("out/.quillmora-cache.json",
              "{\"last_id\": 5, \"styles\": {\"media\": {\"0\": {\"\": {\"color:red\": 1, \"top:0\": 5}}}, "
              "\"container\": {}}, \"templates\": {\"a.html\": [1], \"c.html\": [5]}}");
  p.dir.write("src/c.html", "<p class=\"0{top:0}\">");
  p.dir.write("out/c.html", "<p class=\"z5\">");
  p.dir.write("src/d.html", "<p class=\"0{margin:1px}\">");
  EXPECT_THAT(root.run(), ElementsAre("d.html"));
  EXPECT_EQ(p.dir.read("out/d.html"), "<p class=\"z6\">");
  Config moved = p.make_config();
  moved.out_directory = p.dir / "out2";
  // Replacing config after construction moves the outputs but not cache_path, which keeps the
  // place set when the Root was built. b's margin:0 then takes 7, and nothing is printed to
  // standard error.
  root.config = moved;
  p.dir.write("src/b.html", "<p class=\"0{margin:0}\">");
  ::testing::internal::CaptureStderr();
  EXPECT_THAT(root.run(), ElementsAre("a.html", "b.html", "c.html", "d.html"));  // out2 holds no copies yet
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(root.cache_path, p.dir / "out/.quillmora-cache.json");
  EXPECT_FALSE(p.dir.exists("out2/.quillmora-cache.json"));
  EXPECT_THAT(p.dir.read("out/.quillmora-cache.json"), HasSubstr("\"last_id\": 7"));
  EXPECT_EQ(p.dir.read("out2/a.html"), "<p class=\"z1\">");
}

}  // namespace
}  // namespace quillmora
