/**
 * Comments of every kind, between tokens that must stay apart.
 */
var/* c */x = 1 // trailing
var y =/* c */2
var z = x/* c */+/* c */+y
var w = x -/* c */-y
var v = x /* c */ / /* c */ 2
function f() {
  return/* c */x
}
function g() {
  return /* multi
  line */ x
}
a = b /* c */
/re/g
// the last line is a comment
