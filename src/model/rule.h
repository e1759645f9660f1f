#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "model/root.h"
#include "service/types.h"

namespace quillmora {

class Template;

// What a rule segment resolves to. Shared, and never changed once a Rule
// holds it: the run's memo hands the same one to every rule of the same text.
struct ResolvedRule {
  // The rule text lower-cased, except inside quoted strings and url(...)
  // arguments of the declarations, which stay as written.
  std::string raw;
  // Declarations that can stand alone in a ".zN{...}" rule of the stylesheet.
  DeclarationMap css;
  std::string query;
  std::string breakpoint;
  std::string pseudoclass;
  // The class ids, once the rule has been filed in the cache (memo entries).
  std::vector<ClassId> ids;
};

// One inline style rule of a template ("641:hover{color:red}", "-1{margin:0}"):
// its declarations, query kind, canonical breakpoint and selector suffix.
//
// The constructor reads the template's rules so far (a previous-rule reference
// counts back through them) but does not add itself: the caller appends the
// rule to template.rules right after constructing it, before the next one.
//
// During a run, a segment that is not a reference is resolved and filed once:
// later rules of the same text take the result and the ids from the root's
// memo without touching the cache.
class Rule {
 public:
  Rule(Template& template_, std::string_view raw);

  // Files every declaration of `css` under the rule's query kind, breakpoint
  // and suffix in the cache, handing out new ids for new combinations.
  // Returns the ids in the order of `css`, each once (held by the rule).
  const std::vector<ClassId>& generate_classes_ids();

  const std::string& raw() const { return resolved_->raw; }
  const DeclarationMap& css() const { return resolved_->css; }
  const std::string& query() const { return resolved_->query; }
  const std::string& breakpoint() const { return resolved_->breakpoint; }
  const std::string& pseudoclass() const { return resolved_->pseudoclass; }

  Template& template_;

 private:
  std::shared_ptr<const ResolvedRule> resolved_;
  // The ids of a rule whose result is not in the memo.
  std::vector<ClassId> ids_;
  // resolved_ came from the memo: its ids are filed already.
  bool filed_ = false;
  // The segment text to remember the result under once filed; empty when
  // the rule is not memoised.
  std::string memo_key_;
};

struct QuillmoraSelector {
  std::string query;            // "media" or "container"
  std::string breakpoint;       // canonical breakpoint text
  std::string css_pseudoclass;  // selector suffix, possibly empty
};

// Splits a rule selector that is not a reference ("0641-1024@>a:hover").
QuillmoraSelector extract_quillmora_selectors(std::string_view quillmora_selector);

// "0641-01024" -> "641-1024", "641-0" and "641-" -> "641", "00" -> "0". Digits
// of any script count by their numeric value; widths of any length are kept
// as digit strings.
std::string canonical_breakpoint(std::string_view breakpoint);

// Lower-cases a declaration list except the contents of quoted strings and
// url(...) arguments, which are case-sensitive on the web.
std::string lower_declarations(std::string_view declarations);

// Whether "property:value" can be written as the only declaration of a
// ".zN{...}" rule without reaching outside it: no unquoted brace or ";", every
// quote, comment, parenthesis and bracket closed, no dangling escape, and no
// at-keyword in front.
bool is_self_contained_declaration(std::string_view declaration);

// Whether a selector suffix keeps its parentheses balanced (an open one would
// swallow the stylesheet's following rules).
bool is_self_contained_suffix(std::string_view suffix);

}  // namespace quillmora
