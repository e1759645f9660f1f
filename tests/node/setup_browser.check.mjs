// What `quillmora --setup` installs really works: the html example opened
// from disk, the php example served by `php -S`, and a plain Vite project
// built with `vite build` and served by `vite` are styled by the compiled
// rules in headless Chromium, differently at 400 and at 1200 px wide; the
// php example reports a failing program however much it writes; the Laravel
// middleware compiles and links the stylesheets on a fixture tree. Every PHP
// file of the setup source tree passes `php -l`. A real Laravel application
// has a check of its own.

import fs from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import { pathToFileURL } from 'node:url';
import {
  BLUE, GREEN, RED, bin, check, expectStyles, expectText, failureCount, freePort, here, mustRun, pathEnv, repo, run, runChecks,
  startServer, stopServer, tempDir, withServer, writeFiles,
} from './lib/checks.mjs';

// Both examples share the page design: the banner is red, green from 641 px
// and blue from 1025 px; #range shows only from 641 to 1024 px; the marked
// style gives .card its padding and the marked script fills #script-target.
async function checkExamplePage(browser, name, url) {
  await expectStyles(browser, name, url, '#banner', 'background-color', { 400: RED, 800: GREEN, 1200: BLUE });
  await expectStyles(browser, name, url, '#range', 'display', { 400: 'none', 800: 'block', 1200: 'none' });
  await expectStyles(browser, name, url, '.card', 'padding-top', { 400: '12px' });
  await expectText(browser, name, url, '#script-target', 'The marked script has run.');
}

function phpLint() {
  const root = path.join(repo, 'public/setup');
  const files = [];
  const walk = (dir) => {
    for (const entry of fs.readdirSync(dir, { withFileTypes: true })) {
      const p = path.join(dir, entry.name);
      if (entry.isDirectory()) walk(p);
      else if (entry.name.endsWith('.php')) files.push(p);
    }
  };
  walk(root);
  check('php files found in public/setup', files.length >= 4, `${files.length}`);
  for (const file of files) mustRun(`php -l ${path.relative(repo, file)}`, 'php', ['-l', file], repo);
}

async function checkHtml(browser) {
  const dir = tempDir('html');
  if (!mustRun('html: --setup html', bin, ['--setup', 'html'], dir)) return;
  if (!mustRun('html: build', bin, [], dir)) return;
  await checkExamplePage(browser, 'html', pathToFileURL(path.join(dir, 'public/index.html')).href);
}

async function checkPhp(browser) {
  const dir = tempDir('php');
  if (!mustRun('php: --setup php', bin, ['--setup', 'php'], dir)) return;
  await withServer('php', dir, pathEnv, (port) => ['php', '-S', `127.0.0.1:${port}`], async (url) => {
    // No build beforehand: the page compiles itself through QuillMora::compile().
    await checkExamplePage(browser, 'php', url);

    // A failing program shows its message on the page instead of stale output.
    fs.writeFileSync(path.join(dir, 'quillmora.json'), '{');
    const res = await fetch(url);
    const body = await res.text();
    check('php: a failure is shown on the page', res.status === 500 && body.includes('Create a valid quillmora.json'),
      `status ${res.status}: ${body.slice(0, 300)}`);

  });

  // A program that fills both pipes (64 KB each) before it fails, named in
  // code: the page still gets its message instead of hanging. (A new server:
  // PHP caches the compiled index.php for a few seconds.)
  const standIn = path.join(dir, 'stand-in');
  fs.writeFileSync(standIn, "#!/bin/sh\nhead -c 100000 /dev/zero | tr '\\0' o\n" +
    "head -c 100000 /dev/zero | tr '\\0' e >&2\necho 'quillmora: the stand-in failed' >&2\nexit 3\n", { mode: 0o755 });
  const index = path.join(dir, 'index.php');
  fs.writeFileSync(index, fs.readFileSync(index, 'utf8').replace('QuillMora::compile();',
    `QuillMora::$binary = ${JSON.stringify(standIn)};\nQuillMora::compile();`));
  await withServer('php', dir, pathEnv, (port) => ['php', '-S', `127.0.0.1:${port}`], async (url) => {
    try {
      const res = await fetch(url, { signal: AbortSignal.timeout(20_000) });
      const body = await res.text();
      check('php: a failure with much output is shown on the page',
        res.status === 500 && body.includes('QuillMora failed (status 3): ') && body.includes('quillmora: the stand-in failed'),
        `status ${res.status}: ${body.slice(0, 300)}`);
    } catch (error) {
      check('php: a failure with much output is shown on the page', false, error.message);
    }
  }, 'quillmora.json');
}

// The middleware on its own, against stubs of the few framework functions it
// calls, in a tree shaped like a Laravel project: the exact tags of head(),
// and the global name QuillMora, which the middleware gives itself.
const LARAVEL_STUBS = `<?php
namespace Illuminate\\Http { class Request {} }
namespace Symfony\\Component\\HttpFoundation { class Response {} }
namespace {
  function app() { return new class { function environment($e) { return $e === 'local'; } }; }
  function base_path() { return getcwd(); }
  function public_path($p) { return getcwd() . '/public/' . $p; }
  function asset($p) { return '/' . $p; }
  function e($s) { return htmlspecialchars($s); }
  require 'app/Http/Middleware/QuillMora.php';
  $response = (new App\\Http\\Middleware\\QuillMora())->handle(new Illuminate\\Http\\Request(), fn ($r) => new Symfony\\Component\\HttpFoundation\\Response());
  QuillMora::css('42');
  echo QuillMora::head();
}
`;

function checkLaravel() {
  const dir = tempDir('laravel');
  const files = {
    'config/view.php': "<?php\nreturn ['paths' => [resource_path('views')]];\n",
    'resources/views/layouts/app.blade.php':
      '<html>\n<head>\n  <title>App</title>\n</head>\n<body class="0{color:red} 641{color:blue}">@yield(\'content\')</body>\n</html>\n',
    'app/Http/Kernel.php': '<?php\nclass Kernel\n{\n    protected $middleware = [\n    ];\n}\n',
    'config/app.php': "<?php\nreturn ['aliases' => Facade::defaultAliases()->merge([\n    ])->toArray()];\n",
    'stubs.php': LARAVEL_STUBS,
  };
  writeFiles(dir, files);
  if (!mustRun('laravel: --setup laravel', bin, ['--setup', 'laravel'], dir)) return;
  for (const rel of ['config/view.php', 'app/Http/Kernel.php', 'config/app.php', 'app/Http/Middleware/QuillMora.php']) {
    mustRun(`laravel: php -l ${rel}`, 'php', ['-l', rel], dir);
  }
  // The middleware compiles on a request in the local environment, and head()
  // links the global stylesheet and the css of the views that asked for it.
  // Here the program is found through QUILLMORA_BIN instead of PATH.
  const r = run('php', ['stubs.php'], dir, { ...process.env, QUILLMORA_BIN: bin });
  const layout = path.join(dir, 'storage/quillmora/layouts/app.blade.php');
  check('laravel: the middleware compiles the views', r.status === 0 && fs.existsSync(layout), r.out + r.err);
  check('laravel: head() links the stylesheets',
    /<link rel="stylesheet" href="\/quillmora\/quillmora\.css\?v=\d+"><link rel="stylesheet" href="\/quillmora\/css\/42\.css\?v=0">/.test(r.out),
    r.out);
  if (fs.existsSync(layout)) {
    const compiled = fs.readFileSync(layout, 'utf8');
    check('laravel: the compiled layout calls QuillMora::head()',
      compiled.includes('<?=QuillMora::head()?>') && !compiled.includes('quillmora:css') && !compiled.includes('641{'), compiled);
  }
  // A failing program becomes an exception with its message.
  fs.writeFileSync(path.join(dir, 'quillmora.json'), '{');
  const broken = run('php', ['stubs.php'], dir, pathEnv);
  check('laravel: a failure raises its message', broken.status !== 0 &&
    (broken.out + broken.err).includes('RuntimeException') && (broken.out + broken.err).includes('Create a valid quillmora.json'),
    broken.out + broken.err);
}

// A static file server for a built directory.
function serveDirectory(root) {
  const types = { '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css' };
  const server = http.createServer((req, res) => {
    const rel = decodeURIComponent(new URL(req.url, 'http://x').pathname);
    const file = path.join(root, rel.endsWith('/') ? rel + 'index.html' : rel);
    if (!file.startsWith(root) || !fs.existsSync(file) || !fs.statSync(file).isFile()) {
      res.writeHead(404).end();
      return;
    }
    res.writeHead(200, { 'Content-Type': types[path.extname(file)] ?? 'application/octet-stream' });
    fs.createReadStream(file).pipe(res);
  });
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve(server)));
}

// A plain Vite project as one writes it by hand. Its node_modules holds links
// to the packages of tests/node, so that `vite` resolves, and a real directory
// for the plugin that the setup installs.
function writeViteProject(dir) {
  const files = {
    'package.json': JSON.stringify({ name: 'plain', private: true, type: 'module' }, null, 2),
    'index.html':
      '<!DOCTYPE html>\n<html lang="en">\n<head><meta charset="utf-8"><title>plain</title></head>\n' +
      '<body><div id="app"></div><script type="module" src="/src/main.js"></script></body>\n</html>\n',
    'src/main.js':
      "import './style.css'\n\n" +
      "document.querySelector('#app').innerHTML =\n" +
      '  `<header id="banner" class="0{padding:8px;background:#b03a2e} 641{background:#1e8449} 1025{background:#1f618d}">Plain Vite</header>`\n',
    'src/style.css': 'body {\n  margin: 0;\n}\n',
    'vite.config.js': "import { defineConfig } from 'vite'\n\nexport default defineConfig({\n  plugins: [],\n})\n",
  };
  for (const [rel, text] of Object.entries(files)) {
    fs.mkdirSync(path.dirname(path.join(dir, rel)), { recursive: true });
    fs.writeFileSync(path.join(dir, rel), text);
  }
  const modules = path.join(here, 'node_modules');
  fs.mkdirSync(path.join(dir, 'node_modules'));
  for (const name of fs.readdirSync(modules)) {
    fs.symlinkSync(path.join(modules, name), path.join(dir, 'node_modules', name));
  }
}

async function checkVite(browser) {
  const viteBin = path.join(here, 'node_modules/vite/bin/vite.js');
  if (!fs.existsSync(viteBin)) {
    check('vite: installed in tests/node/node_modules (make node-deps)', false);
    return;
  }
  const dir = tempDir('vite');
  writeViteProject(dir);
  if (!mustRun('vite: --setup vite', bin, ['--setup', 'vite'], dir, pathEnv)) return;
  check('vite: plugin installed', fs.existsSync(path.join(dir, 'node_modules/quillmora/index.js')));
  check('vite: plugin registered', fs.readFileSync(path.join(dir, 'vite.config.js'), 'utf8').includes('quillmora()'));

  // The build starts without a global stylesheet: the plugin writes it before
  // Vite processes the stylesheet that imports it.
  if (!mustRun('vite: vite build', process.execPath, [viteBin, 'build'], dir, pathEnv)) return;
  const dist = path.join(dir, 'dist');
  const server = await serveDirectory(dist);
  try {
    const url = `http://127.0.0.1:${server.address().port}/`;
    await expectStyles(browser, 'vite build', url, '#banner', 'background-color', { 400: RED, 1200: BLUE });
  } finally {
    server.close();
  }

  // The dev server compiles the templates on the fly. The global stylesheet
  // is gone while the compiled copies are up to date: the plugin still has it
  // written before the first stylesheet is served.
  fs.rmSync(path.join(dir, 'src/assets/quillmora.css'));
  const port = await freePort();
  const url = `http://127.0.0.1:${port}/`;
  let dev;
  try {
    dev = await startServer(process.execPath, [viteBin, '--host', '127.0.0.1', '--port', String(port), '--strictPort'],
      dir, pathEnv, url);
    const before = failureCount();
    await expectStyles(browser, 'vite dev', url, '#banner', 'background-color', { 400: RED, 800: GREEN });
    if (failureCount() > before) console.log(dev.log());
  } catch (error) {
    check('vite dev: server', false, error.message + (dev ? dev.log() : ''));
  } finally {
    stopServer(dev);
  }

  // A failure of the program fails the build with its message.
  fs.writeFileSync(path.join(dir, 'quillmora.json'), '{');
  const broken = run(process.execPath, [viteBin, 'build'], dir, pathEnv);
  check('vite: a failing program fails the build with its message',
    broken.status !== 0 && (broken.out + broken.err).includes('Create a valid quillmora.json'),
    `status ${broken.status}\n${broken.out}${broken.err}`);
}

runChecks('setup', async (browser) => {
  phpLint();
  await checkHtml(browser);
  await checkPhp(browser);
  checkLaravel();
  await checkVite(browser);
});
