// Semicolon-free style: every line break below may end a statement.
const a = 1
let b = a
b++
a
;[1, 2].forEach(n => console.log(n))
;(function () { return 1 })()
let i = 0
i++
i--
const s = 'x'
const t = "y"
`tagged`
let c = b
+ a
let d = b
- -a
let e = b +
  +a
let f = b -
  -a
function g () {
  return
  42
}
function h (x) {
  if (x) return x
  else return -x
}
var obj = {
  k: 1,
  m () { return this.k }
}
throw_it: for (;;) {
  break throw_it
}
do i++
while (i < 10)
const arrow = x =>
  x * 2
const chain = [1, 2, 3]
  .map(x => x + 1)
  .filter(x => x > 2)
let n = 1.
toString()
let m = 1 .toString()
let o = a ? .5 : 2
let p = a?.b
let q = a
?? b
label: {
  break label
}
x = y
/re/g.test(s)
