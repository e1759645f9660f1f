#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "model/dedicated.h"
#include "model/root.h"

namespace quillmora {

class Rule;

// Compiles one template in memory; create_html_file stages the compiled copy.
// Failures throw quillmora::Failure with a message naming the template.
class Template {
 public:
  Template(Root& root, std::string path);
  ~Template();

  void create_html_file();

  // Applies the `replace` pairs in order, then QUILLMORA_ID and QUILLMORA_TIME.
  std::string replace_strings(std::string data) const;

  // The one-line failure message for a cause met while compiling this
  // template: "views/a.html: <cause>".
  std::string failure_message(std::string_view cause) const;

  std::vector<std::unique_ptr<Rule>> rules;
  Root& root;
  std::string path;
  std::string id;
  std::string html_in_path;
  std::string html_out_path;
  // Distinct ids of the template's rules, in order of first appearance.
  std::vector<ClassId> classes_ids;
  Dedicated dedicated;
  std::string html;

 private:
  // Reads the source, applies the replacements and compiles the rules; sets
  // classes_ids and returns the text for `dedicated`.
  std::string compile_rules();
};

// Decimal CRC-32 of the path's UTF-8 bytes: names the per-template files.
std::string template_id(std::string_view path);

// Splits `html` into HTML and rule segments and writes each rule's class names
// ("z3 z7") in its place. Returns the text and the distinct ids in order of
// first appearance.
std::pair<std::string, std::vector<ClassId>> get_parsed_html_and_ids(Template& template_, std::string_view html);

// Removes tabs, then spaces, before each line feed and collapses runs of line
// feeds, except inside <pre> and <textarea> elements, whose text is shown as
// written.
std::string optimize_html(std::string_view html);

}  // namespace quillmora
