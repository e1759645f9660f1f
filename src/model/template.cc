#include "model/template.h"

#include <zlib.h>

#include <algorithm>
#include <charconv>
#include <string>
#include <unordered_set>

#include "error.h"
#include "io/file.h"
#include "model/rule.h"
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

std::pair<std::string, std::vector<ClassId>> get_parsed_html_and_ids(Template& template_, std::string_view html) {
  std::vector<std::string> segments = separate(template_.root.config.breakpoints, html);
  if (segments.empty()) return {};
  if (segments.size() == 1) return {std::move(segments[0]), {}};

  std::string out;
  out.reserve(html.size());
  std::vector<ClassId> ids;
  // A template seldom uses many distinct ids: they are looked up in `ids`
  // until there are enough for a hash set to pay.
  constexpr std::size_t kLinearLimit = 32;
  std::unordered_set<ClassId> seen;
  const auto add_id = [&](ClassId id) {
    if (ids.size() < kLinearLimit) {
      if (std::find(ids.begin(), ids.end(), id) != ids.end()) return;
    } else {
      if (seen.empty()) seen.insert(ids.begin(), ids.end());
      if (!seen.insert(id).second) return;
    }
    ids.push_back(id);
  };
  template_.rules.reserve(template_.rules.size() + segments.size() / 2);
  for (std::size_t i = 0; i < segments.size(); ++i) {
    if (i % 2 == 0) {
      out += segments[i];
      continue;
    }
    // Constructed before it joins the list, so that it counts only the rules
    // before it.
    Rule& rule = *template_.rules.emplace_back(std::make_unique<Rule>(template_, segments[i]));
    bool first = true;
    for (const ClassId id : rule.generate_classes_ids()) {
      if (!first) out += ' ';
      first = false;
      char digits[24];
      digits[0] = 'z';
      const auto end = std::to_chars(digits + 1, digits + sizeof digits, id).ptr;
      out.append(digits, end);
      add_id(id);
    }
  }
  return {std::move(out), std::move(ids)};
}

Template::Template(Root& root_in, std::string path_in)
    : root(root_in),
      path(std::move(path_in)),
      id(template_id(path)),
      html_in_path(root.config.in_directory + "/" + path),
      html_out_path(root.config.out_directory + "/" + path),
      dedicated(*this, compile_rules()),
      html(optimize_html(dedicated.html)) {
  auto& templates = root.cache.templates;
  if (!classes_ids.empty()) {
    templates[path] = classes_ids;
  } else {
    templates.erase(path);
  }
}

Template::~Template() = default;

std::string Template::compile_rules() {
  // io errors name the file already.
  io::FileTime read_time = 0;
  std::string text = io::read_settled_text(html_in_path, read_time);
  root.note_read(path, read_time);
  try {
    text = replace_strings(std::move(text));
    auto [compiled, ids] = get_parsed_html_and_ids(*this, text);
    classes_ids = std::move(ids);
    return std::move(compiled);
  } catch (const Failure& e) {
    throw Failure(failure_message(e.what()));
  }
}

std::string Template::replace_strings(std::string data) const {
  for (const auto& [from, to] : root.config.replace) {
    if (from.empty()) {
      data = insert_everywhere(data, to);
    } else {
      text::replace_all_in_place(data, from, to);
    }
  }
  text::replace_all_in_place(data, "QUILLMORA_ID", id);
  text::replace_all_in_place(data, "QUILLMORA_TIME", root.time);
  return data;
}

std::string Template::failure_message(std::string_view cause) const {
  return html_in_path + ": " + std::string(cause);
}

void Template::create_html_file() {
  // The cause alone ("out/d: cannot create the directory: ...") would not
  // tell which template's copy could not be staged.
  try {
    root.stage_output(html_out_path, html);
  } catch (const Failure& e) {
    throw Failure(failure_message(e.what()));
  }
}

}  // namespace quillmora
