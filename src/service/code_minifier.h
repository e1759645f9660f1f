#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace quillmora {

// Normalises a declaration list ("color : red ; margin:0  auto;") into its
// distinct declarations joined by ";", in the order of their first occurrence.
std::string minify_style_attributes(std::string_view rules);

// The splitters cut code into a piece list: code pieces at even positions
// (the first, third, ...), literals at odd positions, copied unchanged by the
// minifiers. The list starts with a code piece (possibly empty) and has odd
// length, except when the text ends inside a literal: then that unterminated
// literal is its last item.
//
// CSS literals: strings in "'" or the double quote. Code pieces lose their
// comments; a comment between two characters that would otherwise run into
// one token ("1px/**/2px") leaves one space behind, any other nothing. An
// escaped character in code ("\'") is kept with its backslash.
//
// JavaScript literals:
//   - strings in "'" or the double quote;
//   - regular-expression literals, from the opening "/" to the closing one
//     (flags follow in the next code piece); a "/" opens one where a value is
//     expected: at the start, after one of ( , = : [ ! & | ? { } ; + - * % <
//     > ~ ^ (but not after "++" or "--"), after ")" and a line break, or
//     after return typeof case do else in instanceof new void delete throw
//     yield await (not after a property of that name); a candidate that
//     reaches the end of its line is a division after all;
//   - template parts: "`...`" whole, or split at substitutions into "`...${",
//     "}...${" and "}...`", the substitutions being code pieces.
// In strings and templates a backslash escapes the next character. A line
// comment goes up to its line break, which stays in the code; a block comment
// leaves a line feed when it holds a line break and a space otherwise.
std::vector<std::string> split_css_by_strings(std::string_view css);
std::vector<std::string> split_js_by_strings(std::string_view js);

// Squeeze the whitespace out of the code pieces without changing what the
// code means, keep the literals, and trim the result's ends.
std::string minify_css(std::string_view css);
std::string minify_javascript(std::string_view js);

}  // namespace quillmora
