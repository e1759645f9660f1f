#pragma once

// A project in a temporary directory with a Config made in code and a class
// registry, for compiling single templates without the command line.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "model/class_registry.h"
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

  CompileContext context() const { return {config, time}; }

  // Writes in/<path> and compiles it as a build compiles each template,
  // recording its ids in the registry's cache.
  std::unique_ptr<Template> compile(const std::string& path, const std::string& source) {
    dir.write("in/" + path, source);
    auto t = std::make_unique<Template>(config, path);
    compile_rules(*t, context(), nullptr);
    assign_classes(*t, registry);
    finish(*t, context());
    registry.record_template(path, IdList(t->classes_ids));
    return t;
  }

  // A rule added to `tpl` as the compiler adds it; returns its class ids.
  std::vector<ClassId> add_rule(Template& tpl, const std::string& raw) {
    tpl.rules.push_back(make_rule(raw, config.attributes.get(), tpl.rules, nullptr));
    const auto ids = registry.generate_classes_ids(tpl.rules.back());
    return {ids.begin(), ids.end()};
  }

  CacheRecord& cache() { return registry.cache; }

  // Writes a compiled template's outputs as a build does.
  static void write_outputs(Template& t) {
    io::Stager stager;
    std::vector<io::Stager::Ticket> tickets;
    stage_outputs(t, stager, tickets);
    std::vector<io::StagedFile> files;
    for (const auto ticket : tickets) files.push_back(stager.take(ticket));
    io::commit_staged(files, {});
  }

  TempDir dir;
  Config config;
  std::string time = kRunTime;
  ClassRegistry registry;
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
