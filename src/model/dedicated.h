#pragma once

#include <string>

namespace quillmora {

class Root;
class Template;

// The marked style and script blocks of one template.
class Dedicated {
 public:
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

}  // namespace quillmora
