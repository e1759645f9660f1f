// What `quillmora --setup` installs really works: the html example opened
// from disk and the php example served by `php -S` are styled by the
// compiled rules in headless Chromium, differently at 400 and at 1200 px
// wide; the php example reports a failing program however much it writes;
// the Laravel middleware compiles and links the stylesheets on a fixture
// tree. Every PHP file of the setup source tree passes `php -l`. The Vite
// projects and a real Laravel application have checks of their own.

import fs from 'node:fs';
import path from 'node:path';
import { pathToFileURL } from 'node:url';
import {
  BLUE, GREEN, RED, bin, check, expectStyles, expectText, mustRun, pathEnv, repo, run, runChecks, tempDir, withServer,
  writeFiles,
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

runChecks('setup', async (browser) => {
  phpLint();
  await checkHtml(browser);
  await checkPhp(browser);
  checkLaravel();
});
