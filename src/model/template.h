#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "io/commit.h"
#include "io/file.h"
#include "model/cache_file.h"
#include "model/dedicated.h"
#include "model/rule.h"
#include "service/configuration.h"
#include "service/template_separator.h"

namespace quillmora {

class ClassRegistry;

// What compiling a template reads besides its source: the configuration and
// the run time stamp. Nothing in it changes while templates compile.
struct CompileContext {
  const Config& config;
  const std::string& time;
};

// One template of a build as it moves through its steps: compile_rules
// (a pure function of the source and the context, any thread),
// assign_classes (one template at a time, in discovery order), finish (any
// thread). Failures throw quillmora::Failure with a message naming the
// template.
struct Template {
  Template(const Config& config, std::string path);

  std::string path;
  std::string id;
  std::string html_in_path;
  std::string html_out_path;
  // The modification time for the compiled copy: earlier than any save of the
  // source after it was read (see io::read_for_copy).
  io::FileTime copy_time;
  // The source was not there when it was to be read (deleted since the walk,
  // a link to nothing, a folder at its place): the template counts as not
  // found in this run, and has no other step.
  bool gone = false;
  // The scanner's segments: the text around the rules (the even ones, one
  // more than there are rules) and the rule texts (the odd ones).
  SegmentText segments;
  std::vector<RulePtr> rules;
  // Every rule's class ids, rule after rule; rule k's end at rule_ids_end[k].
  std::vector<ClassId> rule_ids;
  std::vector<std::uint32_t> rule_ids_end;
  // Distinct ids of the template's rules, in order of first appearance.
  std::vector<ClassId> classes_ids;
  Dedicated dedicated;
  std::string html;
};

// Reads the source, applies the replacements and constants, splits the text
// and resolves every rule. `memo` (may be null) shares resolved rules between
// the templates that one worker compiles. A source that is not there when it
// is read sets `gone`.
void compile_rules(Template& t, const CompileContext& context, WorkerRuleMemo* memo);

// Gives every rule of the template its class ids.
void assign_classes(Template& t, ClassRegistry& registry);

// Writes the class names in place of the rules, takes out the marked blocks
// and removes blank lines: sets classes_ids, dedicated and html.
void finish(Template& t, const CompileContext& context);

// Stages the template's css file and js file (each only when there is code)
// and its compiled copy (with its copy time), in this order, appending their
// tickets. The texts are moved out of the template.
void stage_outputs(Template& t, io::Stager& stager, std::vector<io::Stager::Ticket>& tickets);

// Applies the `replace` pairs in order, then QUILLMORA_ID and QUILLMORA_TIME.
std::string replace_strings(const CompileContext& context, std::string_view id, std::string data);

// Decimal CRC-32 of the path's UTF-8 bytes: names the per-template files.
std::string template_id(std::string_view path);

// The template text with each rule's class names ("z3 z7") in its place, and
// the distinct ids in order of first appearance.
std::pair<std::string, std::vector<ClassId>> get_parsed_html_and_ids(const Template& t);

// Removes tabs, then spaces, before each line feed and collapses runs of line
// feeds, except inside <pre> and <textarea> elements, whose text is shown as
// written.
std::string optimize_html(std::string_view html);

}  // namespace quillmora
