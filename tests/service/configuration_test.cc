/*
 * Checks the configuration loader: add_automatic_exclude on records built by hand, and
 * config("quillmora.json") run inside a fresh temporary project. ConfigLoader writes the file
 * text, loads it, and reduces the result to one message: "loaded", a UserError text as it stands,
 * or any other Failure prefixed with "quillmora: ". The tests cover files that are not one JSON
 * object, the order in which the checks report, outputs that are the template directory under
 * another spelling or through a link, path normalisation, the filled record, and which output
 * directories exist after a load fails.
 */
#include "service/configuration.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

#include "error.h"
#include "support/cwd.h"
#include "support/harness.h"

namespace quillmora {
namespace {

using Json = nlohmann::ordered_json;

// Each row gives the user's exclude list, the five locations and the list expected afterwards.
// Locations inside in_directory are added relative to it: with in "src", "src/build" adds "build"
// and "src/app.css" adds "app.css", while "assets/js" adds nothing.
TEST(AutomaticExclude, FollowsTheOutputLocations) {
  const struct {
    std::vector<std::string> user;
    std::string in, out, css_dir, js_dir, css_file;
    std::vector<std::string> expected;
  } cases[] = {
      {{}, ".", "dist", "dist/css", "dist/js", "dist/app.css", {"dist"}},
      {{}, ".", "dist", "public/css", "public/js", "public/app.css", {"dist", "public/css", "public/js", "public/app.css"}},
      {{}, "src", "src/build", "src/build/css", "assets/js", "src/app.css", {"build", "app.css"}},
      {{}, "src", ".", "css", "js", "app.css", {"src"}},
      {{}, "site/src", "site", "site/css", "site/src/js", "app.css", {"src"}},
      {{}, "views", "compiled", "public/css", "public/js", "public/app.css", {}},
      // No entry twice, the user's entries first and unchanged.
      {{"x", "dist"}, ".", "dist", "dist/css", "dist/js", "dist/app.css", {"x", "dist"}},
      {{}, ".", "out", "css", "css", "css/app.css", {"out", "css", "css/app.css"}},
      // Text comparison only: "srcx" does not lie under "src".
      {{}, "src", "srcx", "src/css", "srcx/js", "src\\a.css", {"css"}},
      // An output directory inside the templates is excluded however it is
      // written: repeated "/" and "." segments name the same directory.
      {{}, "src", "src//out", "src/./out/css", "src/js/.", "css", {"out", "js"}},
      {{}, "site//src", "site/src/./out", "css", "js", "app.css", {"out"}},
      {{}, ".", "dist//x", "public/./css", "js", "a.css", {"dist/x", "public/css", "js", "a.css"}},
  };
  // A fresh Config for each row, so no exclude entries carry over from an earlier case.
  for (const auto& c : cases) {
    Config config;
    config.exclude = c.user;
    config.in_directory = c.in;
    config.out_directory = c.out;
    config.css_directory = c.css_dir;
    config.js_directory = c.js_dir;
    config.css_file = c.css_file;
    add_automatic_exclude(config);
    EXPECT_EQ(config.exclude, c.expected) << c.in << " " << c.out;
  }
}

// The loader reads paths relative to the current directory, so each test
// runs inside a fresh project directory holding the template directory views.
class ConfigLoader : public ::testing::Test {
 protected:
  // valid() names "views" as the in_directory, which must exist for the existence check to pass.
  ConfigLoader() { dir_.mkdir("views"); }

  // A file that passes every check; each test changes or removes keys from it. All its outputs lie
  // under "dist", outside "views".
  static Json valid() {
    return Json::parse(R"({"in_directory":"views","out_directory":"dist","css_directory":"dist/css",
      "js_directory":"dist/js","css_file":"dist/app.css","extensions":[".html"],
      "css_include":"<link href=\"/css/QUILLMORA_ID.css\">","js_include":"<script></script>"})");
  }

  // Calls config directly, so any failure propagates to the test instead of becoming a message.
  Config load(const std::string& text) {
    dir_.write("quillmora.json", text);
    return config("quillmora.json");
  }

  // The message the load ends with: a UserError verbatim, another failure as
  // the program prints it, or "loaded".
  std::string outcome(const std::string& text) {
    dir_.write("quillmora.json", text);
    return outcome_of_file();
  }

  // Exceptions other than UserError and Failure are not caught here and fail the test.
  std::string outcome_of_file() {
    try {
      config("quillmora.json");
      return "loaded";
    } catch (const UserError& e) {
      return e.what();
    } catch (const Failure& e) {
      return std::string("quillmora: ") + e.what();
    }
  }

  // dir_ is declared before cd_ because members are built in declaration order, so the directory
  // exists when cd_ changes into it.
  testing::TempDir dir_;
  testing::ScopedChdir cd_{dir_.path()};
};

// A missing file, a directory, a link to a device and a named pipe all end with the same message
// as malformed text.
TEST_F(ConfigLoader, RefusesWhatIsNotOneValidJsonObject) {
  const std::string invalid = "Create a valid quillmora.json file in the current directory.";
  EXPECT_EQ(outcome_of_file(), invalid);  // missing
  dir_.mkdir("quillmora.json");
  EXPECT_EQ(outcome_of_file(), invalid);  // a directory
  ::rmdir("quillmora.json");
  // Files that could be read forever: a link to a device, a pipe.
  ASSERT_EQ(::symlink("/dev/zero", "quillmora.json"), 0);
  EXPECT_EQ(outcome_of_file(), invalid);
  ::unlink("quillmora.json");
  ASSERT_EQ(::mkfifo("quillmora.json", 0600), 0);
  EXPECT_EQ(outcome_of_file(), invalid);
  ::unlink("quillmora.json");
  const std::string body = valid().dump();
  EXPECT_EQ(outcome(body), "loaded");
  // Whitespace around the object is allowed, but empty text, whitespace only, a prefix, trailing
  // text, a second object, a cut object, a trailing comma and a comment are all refused.
  EXPECT_EQ(outcome(" \n" + body + "\n\t"), "loaded");
  for (const std::string& text : {std::string(), std::string(" \n"), "\xEF\xBB\xBF" + body, body + "x", body + "{}",
                                  body.substr(0, body.size() - 1), std::string("{\"a\":\"\xFF\"}"),
                                  std::string("{\"a\":1,}"), std::string("// note\n") + body}) {
    EXPECT_EQ(outcome(text), invalid) << text;
  }
  // JSON that parses but is not an object is reported as a missing in_directory, not as invalid
  // text.
  EXPECT_EQ(outcome("[]"), "Specify the \"in_directory\" in the quillmora.json.");
  for (const char* top : {"\"views\"", "1", "true", "null"}) {
    EXPECT_EQ(outcome(top), "Specify the \"in_directory\" in the quillmora.json.") << top;
  }
}

// In most cases a second change breaks a later check, so the expected message shows the checks run
// in a fixed order and stop at the first failure. The existence of in_directory is checked after
// every path's syntax, then the css extension, then sameness with each output, then the remaining
// settings. The last two cases are Failures, shown with their prefix.
TEST_F(ConfigLoader, GivesTheMessageOfTheFirstFailingCheck) {
  // discarded serves as a marker: a change carrying it erases the key instead of setting it.
  const auto absent = Json::value_t::discarded;
  // Each case changes the valid file; a value `absent` removes the key. Many
  // cases also break a later setting, which must not be the one reported.
  const struct {
    std::vector<std::pair<std::string, Json>> changes;
    std::string message;
  } cases[] = {
      {{{"in_directory", absent}, {"extensions", absent}}, "Specify the \"in_directory\" in the quillmora.json."},
      {{{"in_directory", 5}, {"out_directory", absent}}, "The \"in_directory\" must be a string."},
      {{{"in_directory", nullptr}}, "The \"in_directory\" must be a string."},
      {{{"in_directory", "."}, {"out_directory", absent}}, "The \"in_directory\" cannot start with dot."},
      {{{"in_directory", "./views"}}, "The \"in_directory\" cannot start with dot."},
      {{{"in_directory", "views/../x"}}, "The \"in_directory\" cannot have double dots."},
      {{{"in_directory", "D:\\web"}}, "The \"in_directory\" cannot be an absolute path."},
      {{{"out_directory", absent}, {"css_directory", 1}}, "Specify the \"out_directory\" in the quillmora.json."},
      {{{"out_directory", Json::array()}}, "The \"out_directory\" must be a string."},
      {{{"css_directory", true}}, "The \"css_directory\" must be a string."},
      {{{"js_directory", ".js"}}, "The \"js_directory\" cannot start with dot."},
      {{{"js_directory", "a..b"}}, "The \"js_directory\" cannot have double dots."},
      {{{"css_file", absent}}, "Specify the \"css_file\" in the quillmora.json."},
      {{{"css_file", "C:/app.css"}}, "The \"css_file\" cannot be an absolute path."},
      {{{"in_directory", "missing"}, {"css_file", "app.CSS"}}, "The \"in_directory\" has to be an existing directory."},
      {{{"in_directory", "Views"}}, "The \"in_directory\" has to be an existing directory."},
      {{{"css_file", "app.CSS"}, {"out_directory", "views"}}, "The \"css_file\" must end with the css extension."},
      {{{"out_directory", "views/"}, {"css_directory", "views"}},
       "The \"in_directory\" cannot be the same as the \"out_directory\"."},
      {{{"css_directory", " views"}, {"js_directory", "views"}},
       "The \"in_directory\" cannot be the same as the \"css_directory\"."},
      {{{"js_directory", "\\views\\"}}, "The \"in_directory\" cannot be the same as the \"js_directory\"."},
      // Other spellings of the same directory are the same directory.
      {{{"out_directory", "views//"}}, "The \"in_directory\" cannot be the same as the \"out_directory\"."},
      {{{"out_directory", "views/."}}, "The \"in_directory\" cannot be the same as the \"out_directory\"."},
      {{{"in_directory", "views/./"}, {"out_directory", "views"}},
       "The \"in_directory\" cannot be the same as the \"out_directory\"."},
      {{{"css_directory", "views/./."}}, "The \"in_directory\" cannot be the same as the \"css_directory\"."},
      {{{"js_directory", "views//."}}, "The \"in_directory\" cannot be the same as the \"js_directory\"."},
      {{{"exclude", nullptr}, {"extensions", absent}},
       "The \"exclude\" must be a list . Eg: [\"layout/template.html\",\"email-templates-directory\"]"},
      {{{"exclude", "dist"}}, "The \"exclude\" must be a list . Eg: [\"layout/template.html\",\"email-templates-directory\"]"},
      {{{"exclude", Json::array({"a", 1})}}, "The \"exclude\" items must be strings."},
      {{{"extensions", absent}, {"css_include", absent}},
       "Specify the \"extensions\" in the quillmora.json. Eg: [\".html\",\".htm\"]"},
      {{{"extensions", Json::object()}}, "The \"extensions\" must be a list. Eg: [\".html\",\".htm\"]"},
      {{{"extensions", ".html"}}, "The \"extensions\" must be a list. Eg: [\".html\",\".htm\"]"},
      {{{"extensions", Json::array()}}, "The \"extensions\" needs at least one value. Eg: [\".html\"]"},
      {{{"css_include", absent}, {"js_include", absent}}, "Specify the \"css_include\" in the quillmora.json."},
      {{{"css_include", 1}}, "The \"css_include\" must be a string."},
      {{{"js_include", absent}, {"attributes", 1}}, "Specify the \"js_include\" in the quillmora.json."},
      {{{"js_include", nullptr}}, "The \"js_include\" must be a string."},
      {{{"attributes", Json::array()}, {"breakpoints", 1}}, "The \"attributes\" must be a dictionary."},
      {{{"breakpoints", {{"md", "641"}, {"lg", 1025}}}}, "The breakpoints must be a string."},
      {{{"breakpoints", {{"md", "0641"}, {"lg", 1025}}}}, "The breakpoints must have a valid quillmora syntax."},
      {{{"breakpoints", Json::array()}, {"replace", 1}}, "The \"breakpoints\" must be a dictionary."},
      {{{"replace", "x"}}, "The \"replace\" must be a dictionary."},
      {{{"replace", {{"a", "b"}, {"c", 1}}}}, "The \"replace\" values must be strings."},
      {{{"attributes", {{"size:{s:Number}", 5}}}}, "quillmora: the \"attributes\" value of \"size:{s:Number}\" must be text"},
      {{{"css_file", std::string("a\0b.css", 7)}}, "quillmora: the \"css_file\" path holds a NUL character"},
  };
  for (const auto& c : cases) {
    Json file = valid();
    for (const auto& [key, value] : c.changes) {
      if (value.is_discarded()) {
        file.erase(key);
      } else {
        file[key] = value;
      }
    }
    // The dumped file goes with any failure so the broken case can be seen.
    EXPECT_EQ(outcome(file.dump()), c.message) << file.dump();
  }
}

TEST_F(ConfigLoader, RefusesOutputsThatAreTheTemplateDirectoryUnderAnotherName) {
  // A link to the templates, or a nested spelling through one: the same
  // device and inode.
  ASSERT_EQ(::symlink("views", "linked"), 0);
  dir_.mkdir("site");
  ASSERT_EQ(::symlink("../views", "site/views"), 0);
  const struct {
    const char* key;
    const char* value;
  } cases[] = {{"out_directory", "linked"}, {"css_directory", "site/views"}, {"js_directory", "linked/"}};
  // Each key points through a link that resolves to "views", and even "linked/" with a trailing
  // slash must give the sameness message naming that key.
  for (const auto& c : cases) {
    Json file = valid();
    file[c.key] = c.value;
    EXPECT_EQ(outcome(file.dump()), std::string("The \"in_directory\" cannot be the same as the \"") + c.key + "\".")
        << c.value;
  }
  // A directory beside the templates is another directory.
  dir_.mkdir("views2");
  // "views2" starts with the same letters as "views" but is another directory, so the load passes.
  Json file = valid();
  file["out_directory"] = "views2";
  EXPECT_EQ(outcome(file.dump()), "loaded");
}

TEST_F(ConfigLoader, NormalisesPathSettings) {
  // Normalising trims whitespace and strips leading and trailing "/" and "\\", keeps a backslash
  // inside the path and turns an empty result into ".". "/srv/site" is made relative, not refused.
  // "D:web" and "ab:/x" are not absolute, unlike "D:\\web", which has one character, ":" and a
  // slash.
  const std::pair<std::string, std::string> cases[] = {
      {" src/ ", "src"},
      {"/src", "src"},
      {"\\src\\", "src"},
      {"src//", "src"},
      {"\t\r\n src \n", "src"},
      {"src\\views", "src\\views"},
      {"/srv/site", "srv/site"},
      {"D:web", "D:web"},
      {"ab:/x", "ab:/x"},
      {"", "."},
      {"/", "."},
      {" \\ ", "."},
  };
  for (const auto& [raw, normalised] : cases) {
    Json file = valid();
    file["out_directory"] = raw;
    EXPECT_EQ(load(file.dump()).out_directory, normalised) << raw;
  }
  // Any first character before ":/" makes a path absolute, counted in code
  // points.
  Json file = valid();
  // The first character is more than one byte long but counts as one, so the path is absolute.
  file["out_directory"] = "\xC3\xA9:/x";
  EXPECT_EQ(outcome(file.dump()), "The \"out_directory\" cannot be an absolute path.");
  // The current directory as the template directory.
  for (const char* current : {"", "/", " \\ "}) {
    file = valid();
    file["in_directory"] = current;
    EXPECT_EQ(load(file.dump()).in_directory, ".") << current;
  }
}

TEST_F(ConfigLoader, FillsTheRecordAndKeepsFileOrder) {
  Json file = valid();
  // An unknown key such as "extra" is ignored.
  file["extra"] = {{"anything", 1}};
  Config c = load(file.dump());
  EXPECT_EQ(c.in_directory, "views");
  EXPECT_EQ(c.css_file, "dist/app.css");
  EXPECT_EQ(c.extensions, std::vector<std::string>{".html"});
  EXPECT_EQ(c.exclude, std::vector<std::string>{});  // views and dist do not overlap
  EXPECT_EQ(c.css_include, "<link href=\"/css/QUILLMORA_ID.css\">");
  // attributes is set even when the file has no "attributes" key.
  EXPECT_NE(c.attributes, nullptr);
  EXPECT_TRUE(c.breakpoints.empty());
  EXPECT_TRUE(c.replace.empty());

  // A key named twice keeps its first place and its later value; items of
  // extensions that are not text are accepted and left out.
  c = load(R"({"in_directory":"views","out_directory":"dist","css_directory":"dist/css","js_directory":"dist/js",
    "css_file":"dist/app.css","extensions":[".html",1,null,".php"],"css_include":"","js_include":"",
    "exclude":["layout.html"],"attributes":{},
    "breakpoints":{"md":"641","":"0","1x":"1024-641","md":"700"},
    "replace":{"a":"1","b":"2","a":"3","":"empty"},"in_directory":"/views/"})");
  EXPECT_EQ(c.in_directory, "views");
  // The non-text items 1 and null are dropped, and the remaining items keep their order.
  EXPECT_EQ(c.extensions, (std::vector<std::string>{".html", ".php"}));
  EXPECT_EQ(c.exclude, std::vector<std::string>{"layout.html"});
  const std::vector<std::pair<std::string, std::string>> breakpoints(c.breakpoints.begin(), c.breakpoints.end());
  // Breakpoint names are not checked, so "" and "1x" load; "md" keeps its first position and takes
  // its later value "700".
  EXPECT_EQ(breakpoints, (std::vector<std::pair<std::string, std::string>>{{"md", "700"}, {"", "0"}, {"1x", "1024-641"}}));
  EXPECT_EQ(c.replace, (std::vector<std::pair<std::string, std::string>>{{"a", "3"}, {"b", "2"}, {"", "empty"}}));
}

// css_directory, js_directory and the folder of css_file are created once the path checks pass but
// before the extensions check, so they exist though the load fails; out_directory is not created
// and the css file itself is not written.
TEST_F(ConfigLoader, CreatesOutputDirectoriesBeforeLaterChecks) {
  Json file = valid();
  file["css_directory"] = "public/css";
  file["js_directory"] = "public/js/deep";
  file["css_file"] = "assets/css/app.css";
  file.erase("extensions");
  EXPECT_EQ(outcome(file.dump()), "Specify the \"extensions\" in the quillmora.json. Eg: [\".html\",\".htm\"]");
  EXPECT_TRUE(dir_.exists("public/css"));
  EXPECT_TRUE(dir_.exists("public/js/deep"));
  EXPECT_TRUE(dir_.exists("assets/css"));
  EXPECT_FALSE(dir_.exists("assets/css/app.css"));
  EXPECT_FALSE(dir_.exists("dist"));  // out_directory is not created

  // Nothing is created before the earlier checks have passed.
  file = valid();
  file["css_directory"] = "early";
  file["css_file"] = "app.CSS";
  // The css extension check fails first, so "early" is never created.
  EXPECT_EQ(outcome(file.dump()), "The \"css_file\" must end with the css extension.");
  EXPECT_FALSE(dir_.exists("early"));
}

TEST_F(ConfigLoader, NamesTheDirectoryThatCannotBeCreated) {
  // A file named "blocked" sits where a parent folder is needed, so creating css_directory fails
  // and the Failure message begins with that path.
  dir_.write("blocked", "a file");
  Json file = valid();
  file["css_directory"] = "blocked/css";
  const std::string message = outcome(file.dump());
  EXPECT_EQ(message.rfind("quillmora: blocked", 0), 0u) << message;
  EXPECT_NE(message.find("cannot create"), std::string::npos) << message;
  // The failure stops creation, so js_directory is never made.
  EXPECT_FALSE(dir_.exists("dist/js"));  // js_directory comes after css_directory

  file = valid();
  // The folder of css_file is created the same way and fails on the same file.
  file["css_file"] = "blocked/app.css";
  EXPECT_EQ(outcome(file.dump()).rfind("quillmora: blocked", 0), 0u);
}

}  // namespace
}  // namespace quillmora
