// Strings keep every byte, whatever they hold.
var a = 'it\'s  ok;  a // b  /* c */'
var b = "say \"hi\"  there \\"
var c = 'multi\
  line'
var d = `template  ${ 1 + 2 }  and ${ `nested  ${ "deep  string" }` }  end`
var e = `back\`tick  ${ '}' }  `
var f = tag`raw ${ a }  text`
var g = '' + "" + ``
var h = 'a' + 'b' - -1 + +'2'
var i = "\u2028\n\t  "
var j = `line
  break`
