#pragma once

#include <string>
#include <string_view>
#include <utility>

#include "service/custom_attributes.h"

namespace quillmora {

class Root;
class Template;

// The marked style and script blocks of one template: taken out of its text,
// minified into the template's own css and js, with inclusion markup put in
// their place.
class Dedicated {
 public:
  // Does all the work except writing files. Reads the template's id, the
  // configuration and the run time stamp; keeps no reference to the template.
  Dedicated(Template& template_, std::string html);

  // Stage the template's css / js file with the run (nothing when empty).
  void create_css_file();
  void create_js_file();

  std::string css_path;
  std::string js_path;
  std::string css;
  std::string js;
  std::string html;

 private:
  Root* root_ = nullptr;
};

// Takes every marked block "<T mora>...</T>" of the tag name T out of `html`
// (whitespace allowed around the marker, nothing else; the closing tag exact).
// Returns the text without the blocks and their contents joined by "\n".
std::pair<std::string, std::string> extract_tags(std::string_view tag_name, std::string_view html);

// Rebuilds every declaration block of minified css from its declaration map,
// expanding custom attributes; blocks holding blocks are walked in turn.
// Strings, comments and escapes are respected, an empty rule goes together
// with its selector, and css whose braces do not balance gives "".
std::string apply_custom_attributes(const Template& template_, std::string_view css);
std::string apply_custom_attributes(const ParsedCustomAttributes* templates, std::string_view css);

}  // namespace quillmora
