#pragma once

#include <cstddef>
#include <string_view>

// The lexing steps of CSS that every reader of style code shares, so that
// quotes, escapes, comments and url() are read the same way everywhere: the
// rule resolver, the marked-block expansion and the minifier. JavaScript
// strings and block comments end the same way and use the same steps.
namespace quillmora::css_lexer {

// Index of the quote that closes the string whose opening quote is at
// `begin`, or npos when the text ends first. A backslash escapes the next
// character, so an escaped quote never closes it. With `line_break_ends`, an
// unescaped line feed, carriage return or form feed ends the string unclosed
// (npos) too, as it makes a bad string in a stylesheet.
inline std::size_t string_close(std::string_view css, std::size_t begin, bool line_break_ends = false) {
  const char quote = css[begin];
  for (std::size_t j = begin + 1; j < css.size(); ++j) {
    const char c = css[j];
    if (c == '\\') {
      ++j;
    } else if (c == quote) {
      return j;
    } else if (line_break_ends && (c == '\n' || c == '\r' || c == '\f')) {
      return std::string_view::npos;
    }
  }
  return std::string_view::npos;
}

// Index just past the string whose opening quote is at `begin`, or the
// text's size when it never closes.
inline std::size_t string_end(std::string_view css, std::size_t begin) {
  const std::size_t close = string_close(css, begin);
  return close == std::string_view::npos ? css.size() : close + 1;
}

inline bool opens_comment(std::string_view css, std::size_t i) {
  return css[i] == '/' && i + 1 < css.size() && css[i + 1] == '*';
}

// Index of the "*/" that closes the comment whose "/*" is at `begin`, or
// npos. The "*" of the opener never closes it, so "/*/" stays open.
inline std::size_t comment_close(std::string_view css, std::size_t begin) { return css.find("*/", begin + 2); }

// Index just past the "*/" of the comment whose "/*" is at `begin`, or the
// text's size when it never closes.
inline std::size_t comment_end(std::string_view css, std::size_t begin) {
  const std::size_t close = comment_close(css, begin);
  return close == std::string_view::npos ? css.size() : close + 2;
}

// Index just past the escape (a backslash and the next character) at `begin`.
inline std::size_t escape_end(std::string_view css, std::size_t begin) {
  return begin + 2 <= css.size() ? begin + 2 : css.size();
}

// A byte of an identifier: an ASCII letter, digit, "-" or "_", or any byte of
// a non-ASCII character.
inline bool is_ident_byte(char c) {
  const auto u = static_cast<unsigned char>(c);
  return u >= 0x80 || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '_';
}

// Whether "url(" (any case) starts at `i` as a function name of its own.
inline bool url_starts_at(std::string_view css, std::size_t i) {
  if (css.size() - i < 4 || (i > 0 && is_ident_byte(css[i - 1]))) return false;
  return (css[i] | 0x20) == 'u' && (css[i + 1] | 0x20) == 'r' && (css[i + 2] | 0x20) == 'l' && css[i + 3] == '(';
}

}  // namespace quillmora::css_lexer
