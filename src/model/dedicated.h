#pragma once

#include <string>
#include <string_view>
#include <utility>

#include "service/custom_attributes.h"

namespace quillmora {

struct Config;

// The marked style and script blocks of one template: taken out of its text,
// minified into the template's own css and js, with inclusion markup put in
// their place.
class Dedicated {
 public:
  Dedicated() = default;
  // Does all the work except writing files: the blocks of `html`, for the
  // template of id `template_id`, with the configuration's directories,
  // inclusion markup and custom attributes, and the run time stamp `time`.
  // A custom attribute that cannot be expanded throws Failure.
  Dedicated(const Config& config, const std::string& template_id, const std::string& time, std::string html);

  // The marked style code had braces that do not balance, so it gave no css.
  bool css_unbalanced = false;
  std::string css_path;  // empty when there is no css
  std::string js_path;   // empty when there is no js
  std::string css;
  std::string js;
  std::string html;
};

// Takes every marked block "<T mora>...</T>" of the tag name T out of `html`
// (whitespace allowed around the marker, nothing else; the closing tag exact).
// Returns the text without the blocks and their contents joined by "\n".
std::pair<std::string, std::string> extract_tags(std::string_view tag_name, std::string_view html);

// Rebuilds every declaration block of minified css from its declaration map,
// expanding custom attributes; blocks holding blocks are walked in turn.
// Strings, comments and escapes are respected, an empty rule goes together
// with its selector, and css whose braces do not balance gives "" (and
// `balanced`, when given, is set false).
std::string apply_custom_attributes(const ParsedCustomAttributes* templates, std::string_view css,
                                    bool* balanced = nullptr);

}  // namespace quillmora
