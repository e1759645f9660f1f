#include "model/rule.h"

#include <atomic>

#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "io/interrupt.h"
#include "model/css_scan.h"
#include "service/breakpoint.h"
#include "service/code_minifier.h"
#include "service/custom_attributes.h"
#include "text/byte_set.h"
#include "text/css_lexer.h"
#include "text/replace.h"
#include "text/unicode.h"
#include "text/utf8.h"

namespace quillmora {

namespace {

constexpr text::ByteSet kOpensQuoteOrParenthesis("'\"(");
// What lower_declarations keeps as written or steps over.
constexpr text::ByteSet kLowerDelicate("'\"(\\");
// What may let a declaration reach outside its rule; text without any of it
// needs no closer look.
constexpr text::ByteSet kRuleDelicate("{}'\"\\/()[];@");

// The declaration list with each ";" inside a closed string or a closed pair
// of parentheses replaced by css_scan::kGuardedSemicolon, so that "content:'a;b'" and
// "url(data:image/png;base64,...)" stay whole. An unclosed quote or
// parenthesis protects nothing: the declarations after it still stand alone.
std::string guard_semicolons(std::string_view d) {
  if (d.find(';') == std::string_view::npos || !kOpensQuoteOrParenthesis.any_in(d) ||
      d.find(css_scan::kGuardedSemicolon) != std::string_view::npos) {
    return std::string(d);
  }
  std::vector<bool> guarded(d.size(), false);
  std::vector<std::size_t> pending;                        // ";" inside open parentheses
  std::vector<std::pair<std::size_t, std::size_t>> opens;  // "(" position, pending size then
  for (std::size_t i = 0; i < d.size(); ++i) {
    io::throw_if_interrupted();
    const char c = d[i];
    if (c == '\\') {
      ++i;
    } else if (c == '\'' || c == '"') {
      const std::size_t close = css_lexer::string_close(d, i);
      if (close == std::string_view::npos) continue;
      for (std::size_t j = i + 1; j < close; ++j) guarded[j] = d[j] == ';';
      i = close;
    } else if (c == '(') {
      opens.emplace_back(i, pending.size());
    } else if (c == ')' && !opens.empty()) {
      for (std::size_t k = opens.back().second; k < pending.size(); ++k) guarded[pending[k]] = true;
      pending.resize(opens.back().second);
      opens.pop_back();
    } else if (c == ';' && !opens.empty()) {
      pending.push_back(i);
    }
  }
  std::string out;
  out.reserve(d.size() + 16);
  for (std::size_t i = 0; i < d.size(); ++i) {
    if (guarded[i]) {
      out += css_scan::kGuardedSemicolon;
    } else {
      out += d[i];
    }
  }
  return out;
}

// Declarations that can stand alone in a stylesheet rule; the others are left
// out so that one bad declaration cannot break the rules after it.
bool stands_alone(const std::string& property, const std::string& value) {
  if (!kRuleDelicate.any_in(property) && !kRuleDelicate.any_in(value)) return true;
  return is_self_contained_declaration(property + ":" + value);
}

DeclarationMap self_contained(DeclarationMap css) {
  bool all = true;
  for (const auto& [property, value] : css) {
    if (!stands_alone(property, value)) {
      all = false;
      break;
    }
  }
  if (all) return css;
  DeclarationMap kept;
  for (const auto& [property, value] : css) {
    if (stands_alone(property, value)) kept.emplace(property, value);
  }
  return kept;
}

struct QuillmoraSelector {
  std::string query;            // "media" or "container"
  std::string breakpoint;       // canonical breakpoint text
  std::string css_pseudoclass;  // selector suffix, possibly empty
};

// Splits a rule selector that is not a reference ("0641-1024@>a:hover").
QuillmoraSelector extract_quillmora_selectors(std::string_view quillmora_selector) {
  QuillmoraSelector result;
  std::string without_at;
  std::string_view text = quillmora_selector;
  const auto at = text.find('@');
  if (at == std::string_view::npos) {
    result.query = "media";
  } else {
    result.query = "container";
    without_at = std::string(text.substr(0, at)) + std::string(text.substr(at + 1));
    text = without_at;
  }
  std::size_t split = 0;
  while (split < text.size() && text[split] != ':' && text[split] != '>' && text[split] != '+' && text[split] != '~') {
    ++split;
  }
  result.breakpoint = canonical_breakpoint(text.substr(0, split));
  result.css_pseudoclass = std::string(text.substr(split));
  return result;
}

// Lower-cases a declaration list except the contents of quoted strings and
// url(...) arguments, which are case-sensitive on the web.
std::string lower_declarations(std::string_view d) {
  std::string out;
  out.reserve(d.size());
  std::size_t run = 0;  // start of the text still to be lower-cased
  auto flush = [&](std::size_t end) { out += text::to_lower(d.substr(run, end - run)); };
  std::size_t i = 0;
  while (i < d.size()) {
    io::throw_if_interrupted();
    const char c = d[i];
    if (c == '\'' || c == '"') {
      flush(i);
      const std::size_t end = css_lexer::string_end(d, i);
      out.append(d.substr(i, end - i));
      i = run = end;
    } else if (c == '\\') {
      i = css_lexer::escape_end(d, i);
    } else if (css_lexer::url_starts_at(d, i)) {
      flush(i);
      out += "url(";
      i = run = i + 4;
      std::size_t j = i;
      while (j < d.size() && (d[j] == ' ' || d[j] == '\t')) ++j;
      // A quoted argument is kept by the string branch above.
      if (j < d.size() && (d[j] == '\'' || d[j] == '"')) continue;
      const auto close = d.find(')', i);
      const std::size_t end = close == std::string_view::npos ? d.size() : close;
      out.append(d.substr(i, end - i));
      i = run = end;
    } else {
      ++i;
    }
  }
  flush(d.size());
  return out;
}

// The guarded declaration list lower-cased. Each declaration is lower-cased
// on its own, so that a quote left open in one cannot keep the next from
// being lowered.
std::string lower_each_declaration(const std::string& guarded) {
  if (!kLowerDelicate.any_in(guarded)) return text::to_lower(guarded);  // no string, url() or escape to keep
  std::string declarations;
  declarations.reserve(guarded.size());
  std::size_t start = 0;
  for (;;) {
    const auto semicolon = guarded.find(';', start);
    declarations += lower_declarations(std::string_view(guarded).substr(start, semicolon - start));
    if (semicolon == std::string::npos) break;
    declarations += ';';
    start = semicolon + 1;
  }
  return declarations;
}

}  // namespace

bool is_self_contained_declaration(std::string_view declaration) {
  // An at-keyword would be read as a nested at-rule running past the "}".
  const auto first = declaration.find_first_not_of(' ');
  if (first != std::string_view::npos && declaration[first] == '@') return false;
  std::string closers;  // expected closing brackets, innermost last
  const std::size_t n = declaration.size();
  std::size_t i = 0;
  while (i < n) {
    const char c = declaration[i];
    switch (c) {
      case '\\':
        if (i + 1 >= n) return false;  // would escape the rule's "}"
        i += 2;
        continue;
      case '\'':
      case '"': {
        // A line break ends a string unclosed: a bad string.
        const std::size_t close = css_lexer::string_close(declaration, i, true);
        if (close == std::string_view::npos) return false;
        i = close + 1;
        continue;
      }
      case '/':
        if (css_lexer::opens_comment(declaration, i)) {
          const std::size_t close = css_lexer::comment_close(declaration, i);
          if (close == std::string_view::npos) return false;
          i = close + 2;
          continue;
        }
        break;
      case '(':
        closers.push_back(')');
        break;
      case '[':
        closers.push_back(']');
        break;
      case ')':
      case ']':
        if (closers.empty() || closers.back() != c) return false;
        closers.pop_back();
        break;
      case ';':
        if (closers.empty()) return false;  // a second declaration
        break;
      case '{':
      case '}':
        return false;
      default:
        break;
    }
    ++i;
  }
  return closers.empty();
}

bool is_self_contained_suffix(std::string_view suffix) {
  std::int64_t depth = 0;
  for (const char c : suffix) {
    if (c == '(') {
      ++depth;
    } else if (c == ')' && --depth < 0) {
      return false;
    }
  }
  return depth == 0;
}

bool Rule::has_classes() const { return is_self_contained_suffix(pseudoclass); }

namespace {

Rule resolve(std::string_view raw_text, const ParsedCustomAttributes* attributes, const std::vector<RulePtr>& before) {
  Rule r;
  // The scanner hands "selector{declarations}"; the first "{" ends the selector.
  auto brace = raw_text.find('{');
  if (brace == std::string_view::npos) brace = raw_text.size();
  std::string_view body = brace < raw_text.size() ? raw_text.substr(brace + 1) : std::string_view();
  if (!body.empty() && body.back() == '}') body.remove_suffix(1);

  const std::string selector = text::to_lower(raw_text.substr(0, brace));
  const std::string guarded = guard_semicolons(body);
  const bool any_guarded = guarded.size() != body.size();
  const std::string declarations = lower_each_declaration(guarded);
  r.raw = selector + "{" + (any_guarded ? css_scan::unguard(declarations) : declarations) + "}";

  DeclarationMap expanded = apply_custom_attribute_to_styles(attributes, minify_style_attributes(declarations));
  r.css = self_contained(any_guarded ? css_scan::unguard(std::move(expanded)) : std::move(expanded));

  if (selector.empty() || selector[0] != '-') {
    auto parts = extract_quillmora_selectors(selector);
    r.query = std::move(parts.query);
    r.breakpoint = std::move(parts.breakpoint);
    r.pseudoclass = std::move(parts.css_pseudoclass);
    return r;
  }

  // A previous-rule reference: "-N" is the N-th rule counted back. A count of
  // 0 (a zero digit of another script) or past the first rule is out of
  // range: no styles of its own and nothing to copy.
  const std::string count = text::digit_string(std::string_view(selector).substr(1));
  const bool in_range = !count.empty() && count.size() <= 19 && std::stoull(count) <= before.size();
  if (!in_range) {
    r.query = "media";
    r.breakpoint = "0";
    r.css.clear();
    return r;
  }
  const Rule& referenced = *before[before.size() - std::stoull(count)];
  r.query = referenced.query;
  r.breakpoint = referenced.breakpoint;
  r.pseudoclass = referenced.pseudoclass;
  if (!r.css.empty()) {
    DeclarationMap merged = referenced.css;
    for (const auto& [property, value] : r.css) merged[property] = value;
    r.css = std::move(merged);
  } else {
    r.css = referenced.css;
  }
  return r;
}

}  // namespace

RuleMemo::RuleMemo(std::size_t capacity) : shard_capacity_(std::max<std::size_t>(1, capacity / kShards)) {}

RulePtr RuleMemo::find(const HashedText& key) {
  Shard& shard = shard_of(key);
  std::lock_guard<std::mutex> lock(shard.mutex);
  if (const auto it = shard.current.find(key); it != shard.current.end()) return it->second;
  const auto old = shard.previous.find(key);
  if (old == shard.previous.end()) return nullptr;
  RulePtr rule = old->second;
  shard.current.insert(shard.previous.extract(old));
  return rule;
}

RulePtr RuleMemo::keep(const HashedText& key, RulePtr rule) {
  Shard& shard = shard_of(key);
  Map dropped;  // freed after the lock is released
  std::lock_guard<std::mutex> lock(shard.mutex);
  if (const auto it = shard.current.find(key); it != shard.current.end()) return it->second;
  if (shard.current.size() >= shard_capacity_) {
    dropped = std::move(shard.previous);
    shard.previous = std::move(shard.current);
    shard.current = Map();
  }
  return shard.current.emplace(std::string(key.text), std::move(rule)).first->second;
}

RulePtr WorkerRuleMemo::find(std::string_view raw) {
  const RuleMemo::HashedText key{raw, std::hash<std::string_view>{}(raw)};
  Recent& recent = slot(key.hash);
  if (recent.rule && recent.hash == key.hash && recent.text == raw) return recent.rule;
  RulePtr rule = shared_->find(key);
  if (rule) recent = {key.hash, std::string(raw), rule};
  return rule;
}

RulePtr WorkerRuleMemo::keep(std::string_view raw, RulePtr rule) {
  const RuleMemo::HashedText key{raw, std::hash<std::string_view>{}(raw)};
  RulePtr kept = shared_->keep(key, std::move(rule));
  slot(key.hash) = {key.hash, std::string(raw), kept};
  return kept;
}

namespace {
std::atomic<std::uint64_t> rule_numbers{1};
}  // namespace

RulePtr make_rule(std::string_view raw, const ParsedCustomAttributes* attributes, const std::vector<RulePtr>& before,
                  WorkerRuleMemo* memo) {
  // A reference depends on the rules before it, so only other segments are
  // memoised. Lower-casing keeps a leading "-", so the raw text tells.
  if (memo == nullptr || raw.starts_with('-')) {
    return std::make_shared<const Rule>(resolve(raw, attributes, before));
  }
  if (RulePtr known = memo->find(raw)) return known;
  auto rule = std::make_shared<Rule>(resolve(raw, attributes, before));
  rule->shared = true;
  rule->number = rule_numbers.fetch_add(1, std::memory_order_relaxed);
  return memo->keep(raw, std::move(rule));
}

}  // namespace quillmora
