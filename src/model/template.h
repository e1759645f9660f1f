#pragma once

#include <memory>
#include <string>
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

  std::vector<std::unique_ptr<Rule>> rules;
  Root& root;
  std::string path;
  std::string id;
  std::string html_in_path;
  std::string html_out_path;
  std::vector<ClassId> classes_ids;
  Dedicated dedicated;
  std::string html;
};

}  // namespace quillmora
