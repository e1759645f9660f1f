// Minifies real CSS and JavaScript (npm packages installed for the checks, and
// the hand-written fixtures beside this file) with build/minify_tool, then
// parses input and output with real parsers: acorn for JavaScript, css-tree
// for CSS. Apart from whitespace and comments the two syntax trees must be
// equal. Run after `make node-deps`:
//   QUILLMORA_BUILD_DIR=build node tests/node/minifier.check.mjs
import { execFileSync } from 'node:child_process';
import { readdirSync, readFileSync, existsSync } from 'node:fs';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import * as acorn from 'acorn';
import * as csstree from 'css-tree';

const here = dirname(fileURLToPath(import.meta.url));
const buildDir = resolve(process.env.QUILLMORA_BUILD_DIR ?? join(here, '..', '..', 'build'));
const tool = join(buildDir, 'minify_tool');
const modules = join(here, 'node_modules');
const fixtures = join(here, 'fixtures');

function minify(kind, file) {
  return execFileSync(tool, [kind, file], { maxBuffer: 256 * 1024 * 1024 }).toString('utf8');
}

// The syntax tree without positions, raw source texts and comments.
function jsTree(source, sourceType) {
  const ast = acorn.parse(source, { ecmaVersion: 'latest', sourceType, allowHashBang: true });
  return JSON.stringify(ast, (key, value) => {
    if (key === 'start' || key === 'end' || key === 'loc' || key === 'range' || key === 'raw') return undefined;
    if (typeof value === 'bigint') return `${value}n`;
    return value;
  });
}

// css-tree's generated form is the normalised one: whitespace and positions
// are gone, tokens keep their meaning. Custom property values are parsed too,
// and the comments that css-tree keeps ("/*! ... */") are dropped.
function cssTree(source) {
  const errors = [];
  const ast = csstree.parse(source, { parseCustomProperty: true, onParseError: (e) => errors.push(e.message) });
  csstree.walk(ast, {
    visit: 'Comment',
    enter(node, item, list) {
      if (list) list.remove(item);
    },
  });
  return { text: csstree.generate(ast), errors };
}

// First place where two texts differ, with a little context.
function firstDifference(a, b) {
  let i = 0;
  while (i < a.length && i < b.length && a[i] === b[i]) i++;
  return `at ${i}:\n    input:  ${JSON.stringify(a.slice(Math.max(0, i - 60), i + 60))}\n    output: ${JSON.stringify(b.slice(Math.max(0, i - 60), i + 60))}`;
}

function checkJs(file, sourceType) {
  const input = readFileSync(file, 'utf8');
  const output = minify('js', file);
  const before = jsTree(input, sourceType);
  let after;
  try {
    after = jsTree(output, sourceType);
  } catch (e) {
    const pos = e.pos ?? 0;
    return `minified code does not parse: ${e.message}\n    near: ${JSON.stringify(output.slice(Math.max(0, pos - 60), pos + 60))}`;
  }
  if (before !== after) return `syntax trees differ ${firstDifference(before, after)}`;
  return `${input.length} -> ${output.length} bytes`;
}

function checkCss(file) {
  const input = readFileSync(file, 'utf8');
  const output = minify('css', file);
  const before = cssTree(input);
  const after = cssTree(output);
  if (after.errors.length > before.errors.length) {
    return `minified css has new parse errors: ${after.errors.slice(0, 3).join('; ')}`;
  }
  if (before.text !== after.text) return `generated css differs ${firstDifference(before.text, after.text)}`;
  return `${input.length} -> ${output.length} bytes`;
}

const cases = [];
const pkg = (...parts) => join(modules, ...parts);
for (const f of [
  pkg('normalize.css', 'normalize.css'),
  pkg('bootstrap', 'dist', 'css', 'bootstrap.css'),
  pkg('bootstrap', 'dist', 'css', 'bootstrap.min.css'),
  pkg('bootstrap', 'dist', 'css', 'bootstrap-grid.css'),
  pkg('bootstrap', 'dist', 'css', 'bootstrap-reboot.css'),
  pkg('bootstrap', 'dist', 'css', 'bootstrap-utilities.rtl.css'),
]) cases.push({ file: f, run: () => checkCss(f) });
for (const f of [
  pkg('jquery', 'dist', 'jquery.js'),
  pkg('jquery', 'dist', 'jquery.min.js'),
  pkg('lodash', 'lodash.js'),
  pkg('bootstrap', 'dist', 'js', 'bootstrap.bundle.js'),
]) cases.push({ file: f, run: () => checkJs(f, 'script') });
const esm = pkg('bootstrap', 'dist', 'js', 'bootstrap.esm.js');
cases.push({ file: esm, run: () => checkJs(esm, 'module') });
for (const name of readdirSync(fixtures).sort()) {
  const f = join(fixtures, name);
  if (name.endsWith('.css')) cases.push({ file: f, run: () => checkCss(f) });
  else if (name.endsWith('.mjs')) cases.push({ file: f, run: () => checkJs(f, 'module') });
  else if (name.endsWith('.js')) cases.push({ file: f, run: () => checkJs(f, 'script') });
}

let passed = 0;
let failed = 0;
if (!existsSync(tool)) {
  console.log(`minify_tool not found in ${buildDir}`);
  failed++;
}
for (const { file, run } of failed ? [] : cases) {
  const name = file.startsWith(modules) ? file.slice(modules.length + 1) : file.slice(here.length + 1);
  let result;
  let ok = false;
  if (!existsSync(file)) {
    result = 'missing (run `make node-deps`)';
  } else {
    try {
      result = run();
      ok = / bytes$/.test(result);
    } catch (e) {
      result = `error: ${e.message}`;
    }
  }
  console.log(`${ok ? 'ok  ' : 'FAIL'} ${name}: ${result}`);
  if (ok) passed++;
  else failed++;
}
console.log(`${passed} passed, ${failed} failed`);
process.exit(failed === 0 ? 0 : 1);
