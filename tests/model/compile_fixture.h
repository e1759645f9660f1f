#pragma once

// A project in a temporary directory with a Root built from a Config made in
// code, for compiling single templates without the command line.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "model/root.h"
#include "model/rule.h"
#include "model/template.h"
#include "service/custom_attributes.h"
#include "support/harness.h"

namespace quillmora::testing {

inline constexpr const char* kRunTime = "1700000000";

class CompileFixture : public ::testing::Test {
 protected:
  CompileFixture() {
    config.in_directory = dir / "in";
    config.out_directory = dir / "out";
    config.css_directory = dir / "css";
    config.js_directory = dir / "js";
    config.css_file = dir / "css/all.css";
    config.css_include = "<link href=\"/css/QUILLMORA_ID.css\">";
    config.js_include = "<script src=\"/js/QUILLMORA_ID.js\"></script>";
    config.attributes = parse_custom_attributes_templates({});
    dir.mkdir("in");
    dir.mkdir("out");
    dir.mkdir("css");
    dir.mkdir("js");
  }

  void set_attributes(const std::vector<std::pair<std::string, std::string>>& attributes) {
    config.attributes = parse_custom_attributes_templates(attributes);
  }

  // The Root is made on first use, from `config` as it stands then.
  Root& root() {
    if (!root_) {
      root_ = std::make_unique<Root>(config);
      root_->time = kRunTime;
    }
    return *root_;
  }

  // Writes in/<path> and compiles it.
  std::unique_ptr<Template> compile(const std::string& path, const std::string& source) {
    dir.write("in/" + path, source);
    return std::make_unique<Template>(root(), path);
  }

  // A rule added to `tpl` as the compiler adds it; returns its class ids.
  static std::vector<ClassId> add_rule(Template& tpl, const std::string& raw) {
    Rule& rule = *tpl.rules.emplace_back(std::make_unique<Rule>(tpl, raw));
    return rule.generate_classes_ids();
  }

  TempDir dir;
  Config config;

 private:
  std::unique_ptr<Root> root_;
};

// "k:v;k:v" of a declaration map, for compact expectations.
inline std::string joined(const DeclarationMap& map) {
  std::string out;
  for (const auto& [property, value] : map) {
    if (!out.empty()) out += ';';
    out += property + ":" + value;
  }
  return out;
}

}  // namespace quillmora::testing
