#include "model/template.h"

#include <zlib.h>

#include <algorithm>
#include <charconv>
#include <string>
#include <unordered_set>

#include "io/interrupt.h"
#include "error.h"
#include "io/file.h"
#include "model/class_registry.h"
#include "service/template_separator.h"
#include "text/replace.h"
#include "text/utf8.h"

namespace quillmora {

namespace {

// `value` in front of every code point and once at the end.
std::string insert_everywhere(std::string_view text, std::string_view value) {
  std::string out;
  out.reserve(text.size() + value.size() * (text.size() + 1));
  std::size_t i = 0;
  while (i < text.size()) {
    out += value;
    const std::size_t len = std::min(text::sequence_length(static_cast<unsigned char>(text[i])), text.size() - i);
    out.append(text.substr(i, len));
    i += len;
  }
  out += value;
  return out;
}

bool equals_ignoring_ascii_case(std::string_view text, std::size_t pos, std::string_view lower_word) {
  if (text.size() - pos < lower_word.size()) return false;
  for (std::size_t k = 0; k < lower_word.size(); ++k) {
    char c = text[pos + k];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != lower_word[k]) return false;
  }
  return true;
}

bool ends_tag_name(std::string_view text, std::size_t pos) {
  if (pos >= text.size()) return true;
  const char c = text[pos];
  return c == '>' || c == '/' || c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r';
}

// The element whose text is shown as written, if an opening tag of one starts
// at `pos` ("<pre", "<textarea", any case).
std::string_view verbatim_element_at(std::string_view text, std::size_t pos) {
  for (const std::string_view name : {std::string_view("pre"), std::string_view("textarea")}) {
    if (equals_ignoring_ascii_case(text, pos + 1, name) && ends_tag_name(text, pos + 1 + name.size())) return name;
  }
  return {};
}

// Index just past the closing tag of `name` found at or after `from`, or the
// text's size when the element is never closed (it then runs to the end).
std::size_t verbatim_element_end(std::string_view text, std::size_t from, std::string_view name) {
  for (auto lt = text.find("</", from); lt != std::string_view::npos; lt = text.find("</", lt + 2)) {
    if (equals_ignoring_ascii_case(text, lt + 2, name) && ends_tag_name(text, lt + 2 + name.size())) {
      const auto gt = text.find('>', lt + 2 + name.size());
      return gt == std::string_view::npos ? text.size() : gt + 1;
    }
  }
  return text.size();
}

// The three blank-line passes over text outside the verbatim elements. `floor`
// is where this stretch begins in `out`: nothing before it is touched.
void append_optimized(std::string& out, std::string_view part) {
  const std::size_t floor = out.size();
  std::size_t start = 0;
  for (auto lf = part.find('\n'); lf != std::string_view::npos; lf = part.find('\n', start)) {
    io::throw_if_interrupted();
    out.append(part.substr(start, lf - start));
    start = lf + 1;
    while (out.size() > floor && out.back() == '\t') out.pop_back();
    while (out.size() > floor && out.back() == ' ') out.pop_back();
    if (out.size() > floor && out.back() == '\n') continue;
    out.push_back('\n');
  }
  out.append(part.substr(start));
}

}  // namespace

std::string template_id(std::string_view path) {
  uLong crc = crc32(0L, Z_NULL, 0);
  // zlib takes the length as uInt: feed long paths in pieces.
  std::size_t done = 0;
  while (done < path.size()) {
    const auto chunk = static_cast<uInt>(std::min<std::size_t>(path.size() - done, 1u << 30));
    crc = crc32(crc, reinterpret_cast<const Bytef*>(path.data() + done), chunk);
    done += chunk;
  }
  return std::to_string(static_cast<std::uint32_t>(crc));
}

std::string optimize_html(std::string_view html) {
  std::string out;
  out.reserve(html.size());
  std::size_t start = 0;  // beginning of the stretch not yet copied
  for (auto lt = html.find('<'); lt != std::string_view::npos; lt = html.find('<', lt + 1)) {
    const std::string_view name = verbatim_element_at(html, lt);
    if (name.empty()) continue;
    append_optimized(out, html.substr(start, lt - start));
    const std::size_t end = verbatim_element_end(html, lt + 1 + name.size(), name);
    out.append(html.substr(lt, end - lt));
    start = end;
    if (end >= html.size()) break;
    lt = end - 1;
  }
  if (start < html.size()) append_optimized(out, html.substr(start));
  return out;
}

Template::Template(const Config& config, std::string path_in)
    : path(std::move(path_in)),
      id(template_id(path)),
      html_in_path(config.in_directory + "/" + path),
      html_out_path(config.out_directory + "/" + path) {}

namespace {

// "views/a.html: <cause>": the one-line failure of a template.
[[noreturn]] void fail(const Template& t, std::string_view cause) {
  throw Failure(t.html_in_path + ": " + std::string(cause));
}

}  // namespace

void compile_rules(Template& t, const CompileContext& context, WorkerRuleMemo* memo) {
  // io errors name the file already.
  std::string text;
  try {
    text = io::read_for_copy(t.html_in_path, t.copy_time);
  } catch (const io::NotFound&) {
    // Gone since the walk, or not there yet (maybe back since the read: then
    // the next run compiles it).
    t.gone = true;
    return;
  }
  try {
    text = replace_strings(context, t.id, std::move(text));
    separate_into(context.config.breakpoints, text, t.segments);
    t.rules.clear();
    t.rules.reserve(t.segments.size() / 2);
    const ParsedCustomAttributes* attributes = context.config.attributes.get();
    for (std::size_t i = 1; i < t.segments.size(); i += 2) {
      io::throw_if_interrupted();
      t.rules.push_back(make_rule(t.segments[i], attributes, t.rules, memo));
    }
  } catch (const Failure& e) {
    fail(t, e.what());
  }
}

void assign_classes(Template& t, ClassRegistry& registry) {
  t.rule_ids.clear();
  t.rule_ids_end.clear();
  t.rule_ids_end.reserve(t.rules.size());
  for (const RulePtr& rule : t.rules) {
    io::throw_if_interrupted();
    const std::span<const ClassId> ids = registry.generate_classes_ids(rule);
    t.rule_ids.insert(t.rule_ids.end(), ids.begin(), ids.end());
    t.rule_ids_end.push_back(static_cast<std::uint32_t>(t.rule_ids.size()));
  }
}

std::pair<std::string, std::vector<ClassId>> get_parsed_html_and_ids(const Template& t) {
  if (t.rules.empty()) return {t.segments.size() == 0 ? std::string() : std::string(t.segments[0]), {}};
  std::string out;
  out.reserve(t.segments.text.size() + t.rule_ids.size() * 6);
  std::vector<ClassId> ids;
  // The ids seen so far, in an open-addressed table at most half full (ids
  // are never 0, which marks a free slot): one allocation per template.
  std::size_t slots = 16;
  while (slots < t.rule_ids.size() * 2) slots *= 2;
  std::vector<ClassId> seen(slots, 0);
  const auto add_id = [&](ClassId id) {
    std::size_t slot = (id * 0x9E3779B97F4A7C15ULL) >> 32 & (slots - 1);
    while (seen[slot] != 0) {
      if (seen[slot] == id) return;
      slot = (slot + 1) & (slots - 1);
    }
    seen[slot] = id;
    ids.push_back(id);
  };
  std::size_t begin = 0;
  for (std::size_t k = 0; k < t.rules.size(); ++k) {
    io::throw_if_interrupted();
    out += t.segments[2 * k];
    const std::size_t end = t.rule_ids_end[k];
    for (std::size_t j = begin; j < end; ++j) {
      if (j != begin) out += ' ';
      char digits[24];
      digits[0] = 'z';
      const auto stop = std::to_chars(digits + 1, digits + sizeof digits, t.rule_ids[j]).ptr;
      out.append(digits, stop);
      add_id(t.rule_ids[j]);
    }
    begin = end;
  }
  out += t.segments[t.segments.size() - 1];
  return {std::move(out), std::move(ids)};
}

void finish(Template& t, const CompileContext& context) {
  auto [text, ids] = get_parsed_html_and_ids(t);
  t.classes_ids = std::move(ids);
  try {
    t.dedicated = Dedicated(context.config, t.id, context.time, std::move(text));
  } catch (const Failure& e) {
    fail(t, e.what());
  }
  t.html = optimize_html(t.dedicated.html);
}

void stage_outputs(Template& t, io::Stager& stager, std::vector<io::Stager::Ticket>& tickets) {
  Dedicated& d = t.dedicated;
  if (!d.css.empty()) tickets.push_back(stager.stage(d.css_path, std::move(d.css)));
  if (!d.js.empty()) tickets.push_back(stager.stage(d.js_path, std::move(d.js)));
  // The cause alone ("out/d: cannot create the directory: ...") would not
  // tell which template's copy could not be staged.
  tickets.push_back(stager.stage(t.html_out_path, std::move(t.html), t.html_in_path, t.copy_time));
}

std::string replace_strings(const CompileContext& context, std::string_view id, std::string data) {
  for (const auto& [from, to] : context.config.replace) {
    if (from.empty()) {
      data = insert_everywhere(data, to);
    } else {
      text::replace_all_in_place(data, from, to);
    }
  }
  text::replace_all_in_place(data, "QUILLMORA_ID", id);
  text::replace_all_in_place(data, "QUILLMORA_TIME", context.time);
  return data;
}

}  // namespace quillmora
