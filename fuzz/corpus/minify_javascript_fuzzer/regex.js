/* Regular expressions next to everything that may stand before one. */
var s = 'a/b//c'
var r1 = /ab+c/gi, r2 = /[/]\//, r3 = /\/\*not a comment*\//
var r4 = s.replace(/'/g, "\\'").replace(/"/g, '\\"')
var r5 = (/ +/).test(s) && !/  x  /.test(s)
var r6 = [/a/, /b/]
var r7 = s.split(/\s*,\s*/)
function f(x) {
  if (!x) return /^  $/.test(x)
  return typeof /x/ === 'object' ? /y/ : /z/
}
var d = 4 / 2 / 1
var e = d++ / 2 / 1
var g = (d) / 2
var h = s.length /2/ 1
var k = { re: /=+/ }
switch (s) { case /x/.source: break }
var l = 1 / /x/.source.length
var m = a
/ 2
var n = 10 /* a comment */ / 5
var o = 10 / /* a comment */ 5
void /x/
var p = /[\]/]+/g
var q = x => /a b/.test(x)
var ratio = total
  / count + ' items/s  ' + "a/b  c"
if (ratio)
  /a  b/.test(s) && f()
