/*
 * Loads the quillmora.json settings file into a Config, refusing bad input with a UserError that
 * names the offending key, or a Failure in two cases. config() reads and parses the whole file,
 * trims and checks the five path settings, and requires the templates directory to exist and
 * differ from every output directory. It then creates the output directories before reading the
 * remaining keys. add_automatic_exclude adds the outputs that fall inside the templates to the
 * exclude list. Because Json is ordered_json, the attributes, breakpoints and replace entries come
 * out in the order they appear in the file.
 */
#include "service/configuration.h"

#include <nlohmann/json.hpp>

#include "error.h"
#include "io/file.h"
#include "service/breakpoint.h"
#include "service/file_manager.h"
#include "text/utf8.h"

namespace quillmora {

namespace {

using Json = nlohmann::ordered_json;

// One message covers every way the file can fail to load: unreadable, empty, starting with a byte
// order mark, invalid UTF-8, or not parseable JSON.
const char kInvalidFile[] = "Create a valid quillmora.json file in the current directory.";

// The whole file as one JSON value. The reader accepts a byte order mark and
// invalid UTF-8 in places, so both are refused here before parsing.
Json read_json(const std::string& path) {
  std::string data;
  try {
    data = io::read_bytes(path);
  } catch (const Failure&) {
    throw UserError(kInvalidFile);
  }
  if (data.empty() || data.starts_with("\xEF\xBB\xBF") || !text::is_valid_utf8(data)) throw UserError(kInvalidFile);
  try {
    return Json::parse(data);  // strict: trailing text after the value fails
  } catch (const Json::exception&) {
    throw UserError(kInvalidFile);
  }
}

std::string quoted(const std::string& key) { return "\"" + key + "\""; }

// These characters are trimmed from both ends of a path setting. Slashes count as well, so
// "/views/" becomes "views" and a leading "/" can never make a path absolute.
bool is_strip_char(char c) { return c == ' ' || c == '\\' || c == '/' || c == '\n' || c == '\r' || c == '\t'; }

// A drive with a root: the second character is ":" and the third "/" or "\",
// whatever the first one is (counted in code points).
bool is_absolute(const std::string& path) {
  std::size_t i = 0;
  text::decode(path, i);
  // The "i + 1 <" test makes sure path[i + 1] exists. A bare "C:" is therefore not absolute, while
  // "C:/" and "é:\x" are.
  return i + 1 < path.size() && path[i] == ':' && (path[i + 1] == '/' || path[i + 1] == '\\');
}

// A required key whose value must be a JSON string.
const std::string& required_string(const Json& record, const std::string& key) {
  const auto it = record.find(key);
  if (it == record.end()) throw UserError("Specify the " + quoted(key) + " in the quillmora.json.");
  if (!it->is_string()) throw UserError("The " + quoted(key) + " must be a string.");
  // This returns a reference into record, valid only while record lives. The callers copy it into
  // the Config.
  return it->get_ref<const std::string&>();
}

// Tests one path setting and returns its normalised value.
std::string filter_directory(const Json& record, const std::string& key) {
  const std::string& raw = required_string(record, key);
  std::size_t begin = 0, end = raw.size();
  while (begin < end && is_strip_char(raw[begin])) ++begin;
  while (end > begin && is_strip_char(raw[end - 1])) --end;
  std::string value = raw.substr(begin, end - begin);
  // This runs before the empty default. A value made only of strip characters, such as " / ",
  // becomes "." without tripping this test. " ./src" is trimmed to "./src" and refused here.
  if (value.starts_with('.')) throw UserError("The " + quoted(key) + " cannot start with dot.");
  if (value.empty()) value = ".";
  // The test looks at any substring, so a name like "a..b" is refused too, not just a ".."
  // segment.
  if (value.find("..") != std::string::npos) throw UserError("The " + quoted(key) + " cannot have double dots.");
  if (is_absolute(value)) throw UserError("The " + quoted(key) + " cannot be an absolute path.");
  // No file name can hold it: the path would silently be cut short there.
  if (value.find('\0') != std::string::npos) throw Failure("the " + quoted(key) + " path holds a NUL character");
  return value;
}

// Begins with `dir` followed by "/".
bool lies_under(const std::string& path, const std::string& dir) {
  // For example, "out/css" lies under "out", but "outside" does not, and neither does "out"
  // itself, since the path must be longer than dir.
  return path.size() > dir.size() && path.compare(0, dir.size(), dir) == 0 && path[dir.size()] == '/';
}

// Expects lies_under(path, dir) to hold. For example, "src/out" below "src" gives "out".
std::string part_below(const std::string& path, const std::string& dir) { return path.substr(dir.size() + 1); }

// This is a linear search, so entries keep their insertion order and are never added twice.
void append_once(std::vector<std::string>& list, const std::string& entry) {
  for (const auto& e : list)
    if (e == entry) return;
  list.push_back(entry);
}

// A missing key gives an empty list. Entries are copied as written, without the trimming that path
// settings get.
std::vector<std::string> exclude_entries(const Json& record) {
  std::vector<std::string> entries;
  const auto it = record.find("exclude");
  if (it == record.end()) return entries;
  if (!it->is_array())
    throw UserError(
        "The \"exclude\" must be a list . Eg: [\"layout/template.html\",\"email-templates-directory\"]");
  for (const auto& item : *it) {
    if (!item.is_string()) throw UserError("The \"exclude\" items must be strings.");
    entries.push_back(item.get<std::string>());
  }
  return entries;
}

std::vector<std::string> extension_entries(const Json& record) {
  const auto it = record.find("extensions");
  if (it == record.end()) throw UserError("Specify the \"extensions\" in the quillmora.json. Eg: [\".html\",\".htm\"]");
  if (!it->is_array()) throw UserError("The \"extensions\" must be a list. Eg: [\".html\",\".htm\"]");
  if (it->empty()) throw UserError("The \"extensions\" needs at least one value. Eg: [\".html\"]");
  std::vector<std::string> extensions;
  // Items that are not strings are skipped rather than refused, so the result can be empty even
  // though the array was not.
  for (const auto& item : *it)
    if (item.is_string()) extensions.push_back(item.get<std::string>());
  return extensions;
}

CustomAttributeTemplatesPtr custom_attributes(const Json& record) {
  std::vector<std::pair<std::string, std::string>> templates;
  const auto it = record.find("attributes");
  // A missing key still reaches the parser, with an empty list.
  if (it != record.end()) {
    if (!it->is_object()) throw UserError("The \"attributes\" must be a dictionary.");
    for (const auto& [input, output] : it->items()) {
      if (!output.is_string()) throw Failure("the \"attributes\" value of " + quoted(input) + " must be text");
      templates.emplace_back(input, output.get<std::string>());
    }
  }
  return parse_custom_attributes_templates(templates);
}

Breakpoints breakpoint_entries(const Json& record) {
  Breakpoints breakpoints;
  const auto it = record.find("breakpoints");
  if (it == record.end()) return breakpoints;
  if (!it->is_object()) throw UserError("The \"breakpoints\" must be a dictionary.");
  for (const auto& [name, value] : it->items()) {
    if (!value.is_string()) throw UserError("The breakpoints must be a string.");
    const std::string& text = value.get_ref<const std::string&>();
    if (!is_breakpoint_syntax(text)) throw UserError("The breakpoints must have a valid quillmora syntax.");
    breakpoints[name] = text;
  }
  return breakpoints;
}

// The pairs keep their file order, so replacements can be applied in the sequence the user wrote
// them.
std::vector<std::pair<std::string, std::string>> replace_entries(const Json& record) {
  std::vector<std::pair<std::string, std::string>> pairs;
  const auto it = record.find("replace");
  if (it == record.end()) return pairs;
  if (!it->is_object()) throw UserError("The \"replace\" must be a dictionary.");
  for (const auto& [from, to] : it->items()) {
    if (!to.is_string()) throw UserError("The \"replace\" values must be strings.");
    pairs.emplace_back(from, to.get<std::string>());
  }
  return pairs;
}

}  // namespace

// Entries are worked out relative to in. For example, with in="src", out="src/out" and
// css_directory "src/css", the entries "out" and "css" are added, while "src/out/js" is covered by
// "out".
void add_automatic_exclude(Config& config) {
  // Compared in collapsed form, so that an output directory inside the
  // templates is excluded however it is written.
  const std::string in = io::collapse_path(config.in_directory);
  const std::string out = io::collapse_path(config.out_directory);
  const std::string collapsed[] = {io::collapse_path(config.css_directory), io::collapse_path(config.js_directory),
                                   io::collapse_path(config.css_file)};
  const std::string* outputs[] = {&collapsed[0], &collapsed[1], &collapsed[2]};
  auto& exclude = config.exclude;
  // With the templates at the project root, the collapsed paths are already relative to it, so
  // they are added whole. Outputs under out are skipped, since out's own entry covers them.
  if (in == ".") {
    append_once(exclude, out);
    for (const auto* value : outputs)
      if (!lies_under(*value, out)) append_once(exclude, *value);
    return;
  }
  // When out is ".", the templates lie inside it, and in itself is added whole.
  if (out == ".") {
    append_once(exclude, in);
  } else if (lies_under(out, in)) {
    append_once(exclude, part_below(out, in));
  } else if (lies_under(in, out)) {
    append_once(exclude, part_below(in, out));
  }
  // Only outputs inside the templates need an entry. Those under out are skipped, since out's own
  // entry covers them.
  for (const auto* value : outputs)
    if (lies_under(*value, in) && !lies_under(*value, out)) append_once(exclude, part_below(*value, in));
}

Config config(const std::string& path) {
  const Json record = read_json(path);
  // A top level that is not an object, such as an array or a number, gets the same message as a
  // missing in_directory.
  if (!record.is_object()) throw UserError("Specify the \"in_directory\" in the quillmora.json.");

  Config c;
  // All five paths are trimmed and checked before anything touches the disk, and the first bad key
  // is the one reported.
  c.in_directory = filter_directory(record, "in_directory");
  c.out_directory = filter_directory(record, "out_directory");
  c.css_directory = filter_directory(record, "css_directory");
  c.js_directory = filter_directory(record, "js_directory");
  c.css_file = filter_directory(record, "css_file");

  // Only the templates directory has to exist already; the output directories are created below.
  if (!io::is_directory(c.in_directory)) throw UserError("The \"in_directory\" has to be an existing directory.");
  // This test runs on the trimmed value, so "style.css/" passes as "style.css".
  if (!c.css_file.ends_with(".css")) throw UserError("The \"css_file\" must end with the css extension.");
  // Only the three output directories are compared here; css_file is not.
  for (const auto& [key, value] : {std::pair<const char*, const std::string*>{"out_directory", &c.out_directory},
                                   {"css_directory", &c.css_directory},
                                   {"js_directory", &c.js_directory}}) {
    // Another spelling of the same directory ("src//views", "src/.", a link
    // to it) is the same directory: its outputs would replace the templates.
    if (*value == c.in_directory || io::collapse_path(*value) == io::collapse_path(c.in_directory) ||
        io::same_directory(*value, c.in_directory))
      throw UserError("The \"in_directory\" cannot be the same as the " + quoted(key) + ".");
  }

  // From here on these directories exist, even when a later check fails.
  io::create_directories(c.css_directory);
  io::create_directories(c.js_directory);
  generate_file_directories(c.css_file);

  // The user's entries are read first, so the automatic ones are appended after them and
  // duplicates of them are skipped.
  c.exclude = exclude_entries(record);
  add_automatic_exclude(c);
  c.extensions = extension_entries(record);
  c.css_include = required_string(record, "css_include");
  c.js_include = required_string(record, "js_include");
  // The remaining keys are read after the directories have been created, so a mistake in any of
  // them still leaves those directories behind.
  c.attributes = custom_attributes(record);
  c.breakpoints = breakpoint_entries(record);
  c.replace = replace_entries(record);
  return c;
}

}  // namespace quillmora
