/*
 * Drives minify_css, minify_javascript, split_css_by_strings and split_js_by_strings through
 * tables of input and exact expected output. The cases are grouped by rule: whitespace around
 * punctuation, spaces that separate words or selectors, comments, literals kept verbatim,
 * JavaScript line breaks where a statement may end, and the choice between regex and division for
 * "/". Two tests feed megabyte runs of spaces and long repeated openers to check that large inputs
 * still give the expected result. The splitters return code and literal pieces in turn, starting
 * with a code piece that is empty when a literal opens the text.
 */
#include "service/code_minifier.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quillmora {
namespace {

// One table row: the text given to the minifier and the exact text it must return.
struct MinifyCase {
  const char* input;
  const char* output;
};

// Takes the minifier as a plain function pointer so the CSS and JavaScript tables share one loop,
// and SCOPED_TRACE tags any failure with the input that caused it.
void expect_minified(std::string (*minify)(std::string_view), const std::vector<MinifyCase>& cases) {
  for (const auto& k : cases) {
    SCOPED_TRACE(k.input);
    EXPECT_EQ(minify(k.input), k.output);
  }
}

// Spaces around ",", ">", "+", "~", ":", ";", braces and brackets go, and the final ";" before "}"
// is dropped; in "a:b;;" only one of the two semicolons is removed. The spaces of "1px - 2px" and
// before "!important" stay.
TEST(MinifyCss, SqueezesWhitespaceAroundPunctuation) {
  expect_minified(minify_css, {
      {"", ""},
      {"a{color:red;}", "a{color:red}"},
      {"a { color : red ; }", "a{color:red}"},
      {"a{a:b;;}", "a{a:b;}"},
      {"h1 , h2 > p + b ~ i{x:y}", "h1,h2>p+b~i{x:y}"},
      {"a{\n\tmargin:0\r\n  auto;\n}\n", "a{margin:0 auto}"},
      {"a{margin:1px - 2px}", "a{margin:1px - 2px}"},
      {"a{color:red !important}", "a{color:red !important}"},
      {"a{background:url( x.png ) , rgba( 0 , 0 , 0 , .5 )}", "a{background:url(x.png),rgba(0,0,0,.5)}"},
      {"a[ href ^= x ]{}", "a[href^=x]{}"},
      {"a[href=x i]{}", "a[href=x i]{}"},
      {"@font-face { font-family: x }", "@font-face{font-family:x}"},
      {"@media (width >= 600px){}", "@media (width>=600px){}"},
  });
}

// A space before ":", "*" or "[" is a descendant combinator and must stay. In the at-rule prelude
// "( max-width : 600px )" the space before ":" is kept while the one after it goes.
TEST(MinifyCss, KeepsSpacesThatSeparateSelectorsOrWords) {
  expect_minified(minify_css, {
      {"a :hover{color:red}", "a :hover{color:red}"},
      {"div *{margin:0}", "div *{margin:0}"},
      {":not(.a) .b{}", ":not(.a) .b{}"},
      {"a [x]{}", "a [x]{}"},
      {"@media screen and (max-width:600px){a{color:red;}}", "@media screen and (max-width:600px){a{color:red}}"},
      {"@media screen and ( max-width : 600px ) , print{}", "@media screen and (max-width :600px),print{}"},
      // Nested rules inside a declaration block are selectors too.
      {".p{color:red; & :hover{color:blue}}", ".p{color:red;& :hover{color:blue}}"},
      {"a , b :focus{}", "a,b :focus{}"},
  });
}

// Inside calc the spaces around "+" and "-" are kept, as CSS needs them there, while those around
// "*" and inside the parentheses go.
TEST(MinifyCss, KeepsSpacesThatArithmeticAndFunctionsNeed) {
  expect_minified(minify_css, {
      {"a{width:calc(1px + 2px)}", "a{width:calc(1px + 2px)}"},
      {"width:calc(1px + 2px)", "width:calc(1px + 2px)"},
      {"a{width:calc( 100% - 2 * 1rem )}", "a{width:calc(100% - 2*1rem)}"},
      {"a{top:calc(var(--a) + 10px) ; left:calc((1px) - (2px))}", "a{top:calc(var(--a) + 10px);left:calc((1px) - (2px))}"},
      {"a{transform:translate( -50% , +50% )}", "a{transform:translate(-50%,+50%)}"},
      {"@supports (width: calc(1px + 2px)){}", "@supports (width:calc(1px + 2px)){}"},
      {"@import url(x.css) screen and (orientation: landscape);",
       "@import url(x.css)screen and (orientation:landscape);"},
      // A custom property set to a space stays one: "--x:;" was long invalid.
      {"a{--x: ;--y: }", "a{--x: ;--y: }"},
  });
}

TEST(MinifyCss, CommentsLeaveASpaceOnlyBetweenTokensThatWouldJoin) {
  expect_minified(minify_css, {
      {"/* reset */*{margin:0}", "*{margin:0}"},
      {"/* a */ \n /* b */", ""},
      {"a{color:red/* x */}", "a{color:red}"},
      {"a{margin:0/**/auto}", "a{margin:0 auto}"},
      {"a/*x*/b", "a b"},
      {"a/*x*/.b{}", "a.b{}"},
      {"/**/a/**/{b:c}", "a{b:c}"},
      {"a{b:c}/* unterminated", "a{b:c}"},
      // The "*" of an opener never closes it; a "/" after a closer is code.
      {"a/*/b*/c", "a c"},
  });
}

// Quoted text and escapes are copied as they are. In ".\\31  b" the first space ends the escape
// and the second separates selectors, so both stay; an unclosed string runs to the end and loses
// its trailing spaces.
TEST(MinifyCss, StringsAndEscapesStayAsTheyAre) {
  expect_minified(minify_css, {
      {"a{content:';}'}", "a{content:';}'}"},
      {"a{content:\"a  \\\"  b\"}", "a{content:\"a  \\\"  b\"}"},
      {"a{content:'x' ;}", "a{content:'x'}"},
      {"a[x='1'] b{}", "a[x='1'] b{}"},
      {"a{content:'/* no comment */'}", "a{content:'/* no comment */'}"},
      {".\\31 0 {}", ".\\31 0{}"},
      {".\\31  b {}", ".\\31  b{}"},
      {".a\\{ b{}", ".a\\{ b{}"},
      {".a\\  {}", ".a\\ {}"},
      {"a{content:'open  ", "a{content:'open"},
  });
}

// Each gap holds 1 << 20, that is 1,048,576, spaces. The nested text is 100000 copies of "a {",
// each shrinking to "a{", so the output is 200000 bytes.
TEST(MinifyCss, LongRunsStayLinear) {
  const std::string spaces(1 << 20, ' ');
  EXPECT_EQ(minify_css("a" + spaces + "{" + spaces + "b" + spaces + ":" + spaces + "c" + spaces + "}"), "a{b:c}");
  std::string nested;
  for (int i = 0; i < 100000; ++i) nested += "a {";
  EXPECT_EQ(minify_css(nested).size(), 2u * 100000);
}

// "- -b" and "+ +b" keep their space so the signs cannot join into "--" or "++", while "a + -b"
// may lose it; "1 .toString()" keeps its space because "1." would read as a number.
TEST(MinifyJavascript, SqueezesWhitespaceAroundOperators) {
  expect_minified(minify_javascript, {
      {"", ""},
      {"x = y ? 1 : 2 ;", "x=y?1:2;"},
      {"a || b", "a || b"},
      {"a | b ^ c", "a | b ^ c"},
      {"if ( a ) { b ( ) ; }", "if(a){b();}"},
      {"var  a\t=\t1", "var a=1"},
      {"a - -b", "a- -b"},
      {"a + +b", "a+ +b"},
      {"a - - -b", "a- - -b"},
      {"a + -b", "a+-b"},
      {"a-- > b", "a-- >b"},
      {"a < !b", "a< !b"},
      {"1 .toString()", "1 .toString()"},
      {"x ? .5 : 1", "x?.5:1"},
  });
}

// A line break stays after a word, ")", "++", "--", a literal or a regex when the next line could
// start a new statement, since automatic semicolon insertion may end the statement there. A block
// comment that holds a line break counts as one.
TEST(MinifyJavascript, KeepsLineBreaksWhereAStatementMayEnd) {
  expect_minified(minify_javascript, {
      {"var a = 1 // one\nvar b = 2", "var a=1\nvar b=2"},
      {"a// c\nb", "a\nb"},
      {"f()\ng()", "f()\ng()"},
      {"i++\nj", "i++\nj"},
      {"i--\n\n  j", "i--\nj"},
      {"x = /re/\ny()", "x=/re/\ny()"},
      {"return\n/re/", "return\n/re/"},
      {"return\nx", "return\nx"},
      {"a = 'x'\n(b)", "a='x'\n(b)"},
      {"a\n[1].forEach(f)", "a\n[1].forEach(f)"},
      {"a\n`t`", "a\n`t`"},
      {"let n = 1.\ntoString()", "let n=1.\ntoString()"},
      {"a /* one\ntwo */ b", "a\nb"},
      {"a /* one */ b", "a b"},
      {"return/**/x", "return x"},
      {"/* a */ // b\n", ""},
      {"a/**//b", "a/b"},
  });
}

// Breaks after an operator, a comma or "{", and breaks before ".", "?", ":", "=" or "/", are
// dropped because no statement can end there; "a +\n+b" still keeps one space, giving "a+ +b".
TEST(MinifyJavascript, DropsLineBreaksWhereNoStatementCanEnd) {
  expect_minified(minify_javascript, {
      {"x =\n1", "x=1"},
      {"f(a,\n  b)", "f(a,b)"},
      {"a\n.b()\n.c()", "a.b().c()"},
      {"a\n  ? b\n  : c", "a?b:c"},
      {"if (a) {\n  b()\n}\n", "if(a){b()}"},
      {"a +\n+b", "a+ +b"},
      {"a -\n-b", "a- -b"},
      {"a &&\nb", "a&&b"},
      {"x\n= 1", "x=1"},
      {"a\n/ 2", "a/2"},
      {"a = `x${\n  b\n}y`", "a=`x${b}y`"},
  });
}

// "/[/]  /g" shows that a "/" inside a character class does not end a regex. "/a/ / 2" keeps a
// space so the regex's closing slash and the division do not form "//". Nested templates keep
// their text while the code inside "${ }" is minified.
TEST(MinifyJavascript, LiteralsStayAsTheyAre) {
  expect_minified(minify_javascript, {
      {"s = 'it\\'s  ok';", "s='it\\'s  ok';"},
      {"s = \"a\\\\\"  + b", "s=\"a\\\\\"+b"},
      {"p = 'a//b'", "p='a//b'"},
      {"p = 'a/*b*/c'", "p='a/*b*/c'"},
      {"s.replace(/'/g, x)", "s.replace(/'/g,x)"},
      {"r = /[/]  /g", "r=/[/]  /g"},
      {"r = /\\/  x/", "r=/\\/  x/"},
      {"r = /a/ / 2", "r=/a/ /2"},
      {"r = /a/ * 2", "r=/a/ *2"},
      {"r = /a/ in b", "r=/a/ in b"},
      {"t = `a  ${ b  +  `c  ${ d }` }  e`", "t=`a  ${b+`c  ${d}`}  e`"},
      {"t = `\\`  ${ '}' }  `", "t=`\\`  ${'}'}  `"},
      {"return 'x'", "return 'x'"},
      {"x = 'open  ", "x='open"},
  });
}

// After a value, "/" is division; after "=", "(", "typeof" or another operator it opens a regex.
// "x.return" is a property, so division follows it, yet after the ")" closing "if (a)" the slash
// opens a regex, unlike after "(b)".
TEST(MinifyJavascript, SlashIsDivisionAfterAValue) {
  expect_minified(minify_javascript, {
      {"a = b / c / d", "a=b/c/d"},
      {"a = b++ / 2 / c", "a=b++/2/c"},
      {"a = (b) / 2 /c", "a=(b)/2/c"},
      {"a = x.return / 2 / y", "a=x.return/2/y"},
      {"a = 4 / /x  /.source.length", "a=4/ /x/.source.length"},
      {"a = typeof /x  /", "a=typeof /x  /"},
      {"a = b\n/ c", "a=b/c"},
      // A line break after a word or a literal does not make a regex.
      {"r = total\n  / count + ' a/b  '", "r=total/count+' a/b  '"},
      {"r = 'x'\n  / 2 / 'a  b'", "r='x'/2/'a  b'"},
      {"if (a)\n/a  b/.test(s)", "if(a)\n/a  b/.test(s)"},
  });
}

// Each "(" makes the next "/" a regex candidate whose closing slash is never found. The
// 200000-byte input must come back unchanged.
TEST(MinifyJavascript, LongRunsStayLinear) {
  const std::string spaces(1 << 20, ' ');
  EXPECT_EQ(minify_javascript("a" + spaces + "=" + spaces + "1"), "a=1");
  // Every "(" makes the next "/" a regex candidate that fails at the line end.
  std::string slashes;
  for (int i = 0; i < 100000; ++i) slashes += "(/";
  EXPECT_EQ(minify_javascript(slashes), slashes);
}

// One splitter case: the input and the exact list of pieces expected.
struct SplitCase {
  const char* input;
  std::vector<std::string> pieces;
};

// A comment becomes one space inside the code piece, and a backslash-escaped quote outside a
// string does not open one.
TEST(SplitCssByStrings, CutsCodeAndStrings) {
  const SplitCase cases[] = {
      {"", {""}},
      {"a{content:'x'}", {"a{content:", "'x'", "}"}},
      {"'a''b'", {"", "'a'", "", "'b'", ""}},
      {"a{content:\"\\\"x\"}", {"a{content:", "\"\\\"x\"", "}"}},
      {"a\\'b", {"a\\'b"}},
      {"a/*'*/b", {"a b"}},
      {"a{content:'open", {"a{content:", "'open"}},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.input);
    EXPECT_EQ(split_css_by_strings(k.input), k.pieces);
  }
}

// A line comment vanishes but leaves its line break, and a block comment becomes a space. A
// template is cut at "${" and "}" so its embedded code is a code piece. An unclosed regex stays
// code, and "a/b/c" stays whole because "/" after a value is division.
TEST(SplitJsByStrings, CutsCodeStringsRegexesAndTemplates) {
  const SplitCase cases[] = {
      {"", {""}},
      {"a='x'", {"a=", "'x'", ""}},
      {"a(/'/g)", {"a(", "/'/", "g)"}},
      {"a/b/c", {"a/b/c"}},
      {"a // c'\nb", {"a \nb"}},
      {"a /* c' */ b", {"a   b"}},
      {"`a${b}c`", {"", "`a${", "b", "}c`", ""}},
      {"`a${ {x:1} }`", {"", "`a${", " {x:1} ", "}`", ""}},
      {"x = `open", {"x = ", "`open"}},
      {"x = `a${b", {"x = ", "`a${", "b"}},
      {"x = /open", {"x = /open"}},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.input);
    EXPECT_EQ(split_js_by_strings(k.input), k.pieces);
  }
}

}  // namespace
}  // namespace quillmora
