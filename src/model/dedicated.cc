#include "model/dedicated.h"

#include <optional>
#include <string>
#include <vector>

#include "io/interrupt.h"
#include "error.h"
#include "model/css_scan.h"
#include "service/configuration.h"
#include "service/code_minifier.h"
#include "text/css_lexer.h"
#include "text/replace.h"
#include "text/unicode.h"
#include "text/utf8.h"

namespace quillmora {

namespace {

std::size_t skip_whitespace(std::string_view s, std::size_t i) {
  while (i < s.size()) {
    std::size_t next = i;
    if (!text::is_whitespace(text::decode(s, next))) break;
    i = next;
  }
  return i;
}

// The declaration list of one block cut at each ";" that stands outside
// strings, comments and brackets (url(data:...;base64,...) stays whole).
// Empty pieces are kept, as a custom attribute may match the empty text.
std::vector<std::string_view> split_declarations(std::string_view block) {
  std::vector<std::string_view> pieces;
  std::size_t depth = 0;
  std::size_t start = 0;
  std::size_t i = 0;
  while (i < block.size()) {
    const char c = block[i];
    if (c == '\'' || c == '"') {
      i = css_lexer::string_end(block, i);
      continue;
    }
    if (c == '\\') {
      i = css_lexer::escape_end(block, i);
      continue;
    }
    if (css_lexer::opens_comment(block, i)) {
      i = css_lexer::comment_end(block, i);
      continue;
    }
    if (c == '(' || c == '[') {
      ++depth;
    } else if ((c == ')' || c == ']') && depth > 0) {
      --depth;
    } else if (c == ';' && depth == 0) {
      pieces.push_back(block.substr(start, i - start));
      start = i + 1;
    }
    ++i;
  }
  pieces.push_back(block.substr(start));
  return pieces;
}

// One declaration block rebuilt from its declaration map.
std::string rebuild_declarations(const ParsedCustomAttributes* templates, std::string_view block) {
  const auto pieces = split_declarations(block);
  // A ";" left inside a piece stands in a string, a comment, brackets or an
  // escape, where the expansion must not cut.
  bool guarded = false;
  for (const std::string_view piece : pieces) guarded = guarded || piece.find(';') != std::string_view::npos;
  DeclarationMap map;
  if (!guarded) {
    // Nothing to protect: the expansion may cut at every ";" itself.
    map = apply_custom_attribute_to_styles(templates, block);
  } else if (block.find(css_scan::kGuardedSemicolon) == std::string_view::npos) {
    // Those ";" are guarded while the expansion cuts the list, so that a
    // declaration holding one is expanded whole, as in an inline rule.
    std::string text;
    text.reserve(block.size() + 16);
    for (std::size_t i = 0; i < pieces.size(); ++i) {
      if (i != 0) text += ';';
      text += text::replace_all(pieces[i], ";", css_scan::kGuardedSemicolon);
    }
    map = css_scan::unguard(apply_custom_attribute_to_styles(templates, text));
  } else {
    for (const std::string_view piece : pieces) {
      if (piece.find(';') == std::string_view::npos) {
        for (auto& [property, value] : apply_custom_attribute_to_styles(templates, piece)) map[property] = value;
        continue;
      }
      // The text holds the guard itself: a declaration that holds a ";"
      // passes through whole, unexpanded.
      const auto colon = piece.find(':');
      if (colon == std::string_view::npos || colon == 0 || colon + 1 == piece.size()) continue;
      map[std::string(piece.substr(0, colon))] = std::string(piece.substr(colon + 1));
    }
  }
  std::string out;
  out.reserve(block.size());
  for (const auto& [property, value] : map) {
    if (!out.empty()) out += ';';
    out += property;
    out += ':';
    out += value;
  }
  return out;
}

// Inclusion markup of one code type, or removal of its placeholder.
void place_inclusion(std::string& text, std::string_view code_type, const std::string& code,
                     const std::string& directory, const std::string& include, const std::string& id,
                     const std::string& time, std::string& path) {
  std::string upper(code_type);
  for (char& c : upper) c = static_cast<char>(c - 'a' + 'A');
  const std::string inclusion_constant = "QUILLMORA_" + upper + "_INCLUDE";
  if (code.empty()) {
    text::replace_all_in_place(text, inclusion_constant, "");
    return;
  }
  path = directory + "/" + id + "." + std::string(code_type);
  const std::string inclusion_code = text::replace_all(text::replace_all(include, "QUILLMORA_ID", id), "QUILLMORA_TIME", time);
  if (text.find(inclusion_constant) != std::string::npos) {
    text::replace_all_in_place(text, inclusion_constant, inclusion_code);
  } else {
    text.insert(0, inclusion_code);
  }
}

}  // namespace

std::pair<std::string, std::string> extract_tags(std::string_view tag_name, std::string_view html) {
  std::string open = "<";
  open += tag_name;
  std::string close = "</";
  close += tag_name;
  close += '>';
  std::string text;
  std::string code;
  bool first = true;
  std::size_t copied = 0;
  std::size_t pos = html.find(open);
  while (pos != std::string_view::npos) {
    std::size_t j = skip_whitespace(html, pos + open.size());
    const bool marked = html.substr(j, 4) == "mora";
    if (marked) j = skip_whitespace(html, j + 4);
    if (!marked || j >= html.size() || html[j] != '>') {
      pos = html.find(open, pos + 1);
      continue;
    }
    const std::size_t content = j + 1;
    const std::size_t end = html.find(close, content);
    // Without a closing tag after it no later opening tag can close either.
    if (end == std::string_view::npos) break;
    text.append(html.substr(copied, pos - copied));
    if (!first) code += '\n';
    first = false;
    code.append(html.substr(content, end - content));
    copied = end + close.size();
    pos = html.find(open, copied);
  }
  text.append(html.substr(copied));
  return {std::move(text), std::move(code)};
}

namespace {

// Rebuilds marked style code (apply_custom_attributes) in one pass with an
// explicit stack of open blocks, writing straight into the output; a block is
// rebuilt (or dropped with its selector) when it closes.
class BlockRebuilder {
 public:
  BlockRebuilder(const ParsedCustomAttributes* templates, std::string_view css) : templates_(templates), css_(css) {
    out_.reserve(css.size());
  }

  // The rebuilt code, or nothing when the braces do not balance.
  std::optional<std::string> run() {
    while (i_ < css_.size()) {
      io::throw_if_interrupted();
      const char c = css_[i_];
      std::size_t next = i_ + 1;
      if (c == '\'' || c == '"') {
        next = css_lexer::string_end(css_, i_);
      } else if (c == '\\') {
        next = css_lexer::escape_end(css_, i_);
      } else if (css_lexer::opens_comment(css_, i_)) {
        next = css_lexer::comment_end(css_, i_);
      } else if (c == '{') {
        open_block();
        continue;
      } else if (c == '}') {
        if (!close_block()) return std::nullopt;
        continue;
      } else if (c == ';') {
        out_ += ';';
        statement_start_ = out_.size();
        ++i_;
        continue;
      }
      out_.append(css_.substr(i_, next - i_));
      i_ = next;
    }
    if (!open_.empty()) return std::nullopt;
    return std::move(out_);
  }

 private:
  struct Block {
    std::size_t rule_start;     // in out_: where the block's selector begins
    std::size_t content_start;  // in out_: just after its "{"
    bool holds_blocks = false;
  };

  void open_block() {
    out_ += '{';
    open_.push_back({statement_start_, out_.size()});
    statement_start_ = out_.size();
    ++i_;
  }

  // False for a "}" that closes no block.
  bool close_block() {
    if (open_.empty()) return false;
    const Block block = open_.back();
    open_.pop_back();
    if (!block.holds_blocks && out_.size() > block.content_start) {
      std::string rebuilt = rebuild_declarations(templates_, std::string_view(out_).substr(block.content_start));
      out_.resize(block.content_start);
      out_ += rebuilt;
    }
    if (out_.size() == block.content_start) {
      out_.resize(block.rule_start);  // an empty rule goes with its selector
    } else {
      out_ += '}';
      // Only blocks that stay make their parent a group of blocks: one whose
      // blocks all went is a declaration list again.
      if (!open_.empty()) open_.back().holds_blocks = true;
    }
    statement_start_ = out_.size();
    ++i_;
    return true;
  }

  const ParsedCustomAttributes* templates_;
  std::string_view css_;
  std::size_t i_ = 0;
  std::string out_;
  std::vector<Block> open_;
  std::size_t statement_start_ = 0;
};

}  // namespace

std::string apply_custom_attributes(const ParsedCustomAttributes* templates, std::string_view css, bool* balanced) {
  if (balanced != nullptr) *balanced = false;
  std::optional<std::string> out = BlockRebuilder(templates, css).run();
  if (!out) return {};
  if (balanced != nullptr) *balanced = true;
  return std::move(*out);
}

Dedicated::Dedicated(const Config& config, const std::string& template_id, const std::string& time,
                     std::string text) {
  // Most templates hold neither block: they are not copied for nothing.
  std::string without_blocks = std::move(text);
  for (auto [tag, code] : {std::pair{"style", &css}, std::pair{"script", &js}}) {
    if (without_blocks.find(std::string("<") + tag) == std::string::npos) continue;
    auto [rest, extracted] = extract_tags(tag, without_blocks);
    without_blocks = std::move(rest);
    *code = std::move(extracted);
  }
  if (!css.empty()) {
    bool balanced = true;
    css = apply_custom_attributes(config.attributes.get(), minify_css(css), &balanced);
    css_unbalanced = !balanced;
  }
  if (!js.empty()) js = minify_javascript(js);

  place_inclusion(without_blocks, "css", css, config.css_directory, config.css_include, template_id, time, css_path);
  place_inclusion(without_blocks, "js", js, config.js_directory, config.js_include, template_id, time, js_path);
  html = std::move(without_blocks);
}

}  // namespace quillmora
