// Builds temporary projects with the program and reads what it wrote with a
// real CSS parser (css-tree). Templates hold good and bad inline rules (braces
// and semicolons in strings, unclosed quotes, parentheses and brackets, many
// breakpoints and suffixes, container queries) and marked style blocks with
// real-world CSS. Checked:
// - the global stylesheet parses without errors and holds one rule per class,
//   each with exactly one declaration, every class once: nothing swallowed;
// - every class name in the compiled templates has its rule, and every good
//   declaration of the templates reached the stylesheet;
// - the per-template css means what the marked blocks meant.
// Run after `make node-deps`:
//   QUILLMORA_BIN=build/quillmora node tests/node/stylesheet.check.mjs
import { execFileSync } from 'node:child_process';
import { mkdtempSync, mkdirSync, readFileSync, readdirSync, rmSync, writeFileSync, existsSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import * as csstree from 'css-tree';

const here = dirname(fileURLToPath(import.meta.url));
const bin = resolve(process.env.QUILLMORA_BIN ?? join(here, '..', '..', 'build', 'quillmora'));
const modules = join(here, 'node_modules');

let failures = 0;
function check(ok, message) {
  if (!ok) {
    failures += 1;
    console.error(`FAIL: ${message}`);
  }
}

const config = {
  in_directory: 'views',
  out_directory: 'out',
  css_directory: 'public/css',
  js_directory: 'public/js',
  css_file: 'public/all.css',
  extensions: ['.html'],
  css_include: '<link href="/css/QUILLMORA_ID.css">',
  js_include: '<script src="/js/QUILLMORA_ID.js"></script>',
  breakpoints: { md: '641-1024', lg: '1025' },
};

function project(templates) {
  const dir = mkdtempSync(join(tmpdir(), 'quillmora-stylesheet-'));
  writeFileSync(join(dir, 'quillmora.json'), JSON.stringify(config));
  for (const [path, text] of Object.entries(templates)) {
    mkdirSync(dirname(join(dir, 'views', path)), { recursive: true });
    writeFileSync(join(dir, 'views', path), text);
  }
  execFileSync(bin, [], { cwd: dir, stdio: ['ignore', 'pipe', 'pipe'] });
  return dir;
}

// Custom property values are parsed too, so that their whitespace compares as
// the minifier may leave it.
function parse(css, label) {
  const errors = [];
  const ast = csstree.parse(css, { parseCustomProperty: true, onParseError: (e) => errors.push(e.message) });
  check(errors.length === 0, `${label}: parse errors: ${errors.join('; ')}`);
  return ast;
}

// Declarations as css-tree writes them, so that equal meaning compares equal.
function normalDeclaration(text) {
  const ast = csstree.parse(text, { context: 'declaration' });
  return csstree.generate(ast);
}

// ------------------------------------------------------------- inline rules

const breakpoints = ['0', '641', '0641', '641-1024', '641-', '0-640', '1025-2000', 'md', 'lg', '\u0666\u0664\u0661'];
const suffixes = ['', ':hover', '>a', '+li:hover', '~p', ':nth-child(2n+1)', '::before', ':not(.x)', ':focus-visible',
  '@', '@:hover', '@>a'];
const good = [
  'color:red',
  "content:'{'",
  'content:"a;b"',
  'background:url(/Img/Hero.JPG)',
  "background-image:url('/A b.png')",
  'width:calc(1px + (2px * 3))',
  'font-family:"Open Sans",arial',
  'background:url(data:image/png;base64,AA==) no-repeat',
  'grid-area:1/2',
  'margin:0 auto!important',
  'grid-template-columns:[full-start] 1fr [full-end]',
];
// Each would reach past its ".zN{...}" rule if it were written there.
const bad = ['a:b{c', "content:'x", 'content:"x', 'width:calc(1px', 'a:[b', 'color:red\\', 'x:y/*', 'a:(b]'];

const templates = {};
let n = 0;
for (const bp of breakpoints) {
  for (const suffix of suffixes) {
    const decls = [good[n % good.length], bad[n % bad.length], good[(n + 3) % good.length]];
    // A bad declaration in the middle: the ones after it must survive too.
    templates[`rules/t${n}.html`] =
      `<div class="${bp}${suffix}{${decls.join(';')}} -1{${good[(n + 5) % good.length]}}">x</div>\n` +
      // "}" inside a string ends the rule early: the rest must not leak.
      `<p class="0{content:'}';color:blue} 641{top:0}">y</p>\n` +
      `<i class="0:not({color:red} 1:nth-child({top:1px} 2{left:0}">z</i>\n`;
    n += 1;
  }
}
const rulesDir = project(templates);
try {
  const stylesheet = readFileSync(join(rulesDir, 'public/all.css'), 'utf8');
  const ast = parse(stylesheet, 'all.css');
  const classes = new Map(); // class name -> declaration
  let wrappers = 0;
  csstree.walk(ast, {
    visit: 'Atrule',
    enter(node) {
      wrappers += 1;
      check(node.name === 'media' || node.name === 'container', `unexpected at-rule @${node.name}`);
    },
  });
  csstree.walk(ast, {
    visit: 'Rule',
    enter(rule) {
      const selector = csstree.generate(rule.prelude);
      const m = /^\.(z[1-9][0-9]*)(?![0-9])/.exec(selector);
      check(m !== null, `rule without a class selector: ${selector}`);
      check(rule.prelude.type === 'SelectorList' && rule.prelude.children.size === 1, `one selector: ${selector}`);
      const children = rule.block.children.toArray();
      check(children.length === 1 && children[0].type === 'Declaration',
        `${selector}: exactly one declaration, got ${csstree.generate(rule.block)}`);
      if (m) {
        check(!classes.has(m[1]), `${m[1]} has two rules`);
        classes.set(m[1], children.length ? csstree.generate(children[0]) : '');
      }
    },
  });
  // Nothing swallowed: every class the cache knows has its own rule.
  const cache = JSON.parse(readFileSync(join(rulesDir, 'out/.quillmora-cache.json'), 'utf8'));
  const cachedIds = [];
  for (const kind of Object.values(cache.styles)) {
    for (const group of Object.values(kind)) {
      for (const decls of Object.values(group)) cachedIds.push(...Object.values(decls));
    }
  }
  check(cachedIds.length === classes.size, `${cachedIds.length} classes in the cache, ${classes.size} rules`);
  check(wrappers > 0, 'no media or container blocks');

  const used = new Set();
  for (const path of Object.keys(templates)) {
    const compiled = readFileSync(join(rulesDir, 'out', path), 'utf8');
    for (const [, names] of compiled.matchAll(/class="([^"]*)"/g)) {
      // What a broken rule gives back stays as HTML text beside the names.
      for (const name of names.split(/\s+/).filter((w) => /^z[0-9]+$/.test(w))) {
        check(classes.has(name), `${path}: class ${name} has no rule`);
        used.add(name);
      }
    }
  }
  check(used.size === classes.size, `${classes.size} rules but ${used.size} classes used`);
  // The good declarations are written lower-case outside strings and urls.
  const expected = new Set([...good, 'top:0', 'left:0'].map(normalDeclaration));
  const declarations = new Set(classes.values());
  for (const d of expected) check(declarations.has(d), `good declaration lost: ${d}`);
  for (const d of bad) check(!stylesheet.includes(`{${d}}`), `bad declaration filed: ${d}`);
  console.log(`inline rules: ${classes.size} classes in ${wrappers} query blocks, ${Object.keys(templates).length} templates`);
} finally {
  rmSync(rulesDir, { recursive: true, force: true });
}

// ------------------------------------------------------- marked style blocks

// The input's meaning as the program keeps it: empty rules go with their
// selectors, and one block holds one value per property (the last one written,
// in the place of the first).
function expectedTree(css) {
  const ast = csstree.parse(css, { parseCustomProperty: true });
  csstree.walk(ast, {
    visit: 'Comment',
    enter(node, item, list) {
      if (list) list.remove(item);
    },
  });
  csstree.walk(ast, {
    visit: 'Block',
    enter(block) {
      const seen = new Map();
      block.children.forEach((node, item) => {
        if (node.type !== 'Declaration') return;
        const key = node.property;
        if (seen.has(key)) {
          seen.get(key).data = node;
          block.children.remove(item);
        } else {
          seen.set(key, item);
        }
      });
    },
  });
  for (let changed = true; changed;) {
    changed = false;
    csstree.walk(ast, {
      visit: 'Block',
      enter(block) {
        block.children.forEach((node, item) => {
          if ((node.type === 'Rule' || (node.type === 'Atrule' && node.block)) && node.block.children.isEmpty) {
            block.children.remove(item);
            changed = true;
          }
        });
      },
    });
    ast.children.forEach((node, item) => {
      if ((node.type === 'Rule' || (node.type === 'Atrule' && node.block)) && node.block.children.isEmpty) {
        ast.children.remove(item);
        changed = true;
      }
    });
  }
  return csstree.generate(ast);
}

const handWritten = [
  'a{content:"{"}',
  "b{content:';}'}",
  '.x{}.y{color:red}',
  '.k{color:red;color:blue}',
  '@media (max-width:600px){.q{color:red}.e{}}',
  '.u{background:url(data:image/png;base64,iVBORw0KGgo=)}',
  '.s{content:"\\"}"}',
  '@keyframes spin{from{transform:rotate(0)}to{transform:rotate(360deg)}}',
  '@import url("x.css");',
].join('\n');
const blocks = {
  'hand.html': handWritten,
  'normalize.html': readFileSync(join(modules, 'normalize.css/normalize.css'), 'utf8'),
  'reboot.html': readFileSync(join(modules, 'bootstrap/dist/css/bootstrap-reboot.css'), 'utf8'),
};
const blockTemplates = {};
for (const [path, css] of Object.entries(blocks)) {
  blockTemplates[path] = `<head>QUILLMORA_CSS_INCLUDE</head>\n<style mora>\n${css}\n</style>\n<p>x</p>\n`;
}
const blocksDir = project(blockTemplates);
try {
  const cssFiles = readdirSync(join(blocksDir, 'public/css'));
  check(cssFiles.length === Object.keys(blocks).length, `css files: ${cssFiles.join(', ')}`);
  for (const [path, css] of Object.entries(blocks)) {
    const compiled = readFileSync(join(blocksDir, 'out', path), 'utf8');
    const m = /<link href="\/css\/([0-9]+)\.css">/.exec(compiled);
    check(m !== null, `${path}: no inclusion markup in ${compiled}`);
    if (!m) continue;
    const file = join(blocksDir, 'public/css', `${m[1]}.css`);
    check(existsSync(file), `${path}: ${m[1]}.css missing`);
    if (!existsSync(file)) continue;
    const out = readFileSync(file, 'utf8');
    const got = csstree.generate(parse(out, `${path} css`));
    const want = expectedTree(css);
    if (got !== want) {
      let i = 0;
      while (i < got.length && got[i] === want[i]) i += 1;
      check(false, `${path}: meaning changed at ${i}:\n  want ...${want.slice(Math.max(0, i - 60), i + 60)}\n  got  ...${got.slice(Math.max(0, i - 60), i + 60)}`);
    }
  }
  console.log(`marked blocks: ${Object.keys(blocks).length} templates compared`);
} finally {
  rmSync(blocksDir, { recursive: true, force: true });
}

if (failures > 0) {
  console.error(`stylesheet check: ${failures} failure(s)`);
  process.exit(1);
}
console.log('stylesheet check: ok');
