// `quillmora --setup laravel` on real framework code: a small Laravel 8
// application (fixtures/laravel8, on Debian's php-laravel-framework) served
// by `php -S`. After the setup the page renders with generated class names,
// its stylesheets are served and applied in headless Chromium, an edit of a
// view shows on the next request, and the layouts still resolve QuillMora
// when config/app.php names no alias for it. The setup's changes to the
// files of a Laravel 11 skeleton (tests/cli/fixtures/laravel11, whose texts
// the unit tests compare) pass `php -l`.

import fs from 'node:fs';
import path from 'node:path';
import {
  BLUE, RED, bin, check, expectBanner, expectStyles, here, mustRun, pathEnv, repo, run, runChecks, tempDir,
  withServer,
} from './lib/checks.mjs';

// Runs the setup in a copy of `fixture`; its output must ask for no step by hand.
function setUpCopy(name, fixture) {
  const dir = tempDir(name);
  fs.cpSync(fixture, dir, { recursive: true });
  const r = run(bin, ['--setup', 'laravel'], dir, pathEnv);
  check(`${name}: --setup laravel`, r.status === 0 && !r.out.includes('  Add '), `status ${r.status}\n${r.out}${r.err}`);
  return r.status === 0 ? dir : null;
}

function lint(name, dir, files) {
  for (const rel of files) mustRun(`${name}: php -l ${rel}`, 'php', ['-l', rel], dir);
}

async function checkLaravel8(browser) {
  const dir = setUpCopy('laravel 8', path.join(here, 'fixtures/laravel8'));
  if (!dir) return;
  lint('laravel 8', dir, ['config/view.php', 'config/app.php', 'app/Http/Kernel.php', 'app/Http/Middleware/QuillMora.php']);
  for (const rel of ['storage/framework/views', 'bootstrap/cache']) fs.mkdirSync(path.join(dir, rel), { recursive: true });

  // Opcache off: PHP would otherwise keep running a compiled view that Blade
  // rewrote within the cache's revalidation period.
  const server = (port) => ['php', '-d', 'opcache.enable=0', '-S', `127.0.0.1:${port}`, '-t', 'public', 'server.php'];
  await withServer('laravel 8', dir, pathEnv, server, async (url) => {
    // The first request compiles the views through the middleware.
    await expectBanner(browser, 'laravel 8', url);

    const page = await (await fetch(url)).text();
    const href = /<link rel="stylesheet" href="([^"]*\/quillmora\/quillmora\.css\?v=\d+)">/.exec(page)?.[1];
    const css = href ? await fetch(href) : null;
    const text = css ? await css.text() : '';
    check('laravel 8: the global stylesheet is served',
      css?.status === 200 && /text\/css/.test(css.headers.get('content-type')) && text.includes('@media(min-width:641px)'),
      `${href}: ${css?.status} ${text.slice(0, 200)}\n${page}`);

    // An edit shows on the next request, even within the second of the last
    // compilation.
    const view = path.join(dir, 'resources/views/welcome.blade.php');
    fs.writeFileSync(view, fs.readFileSync(view, 'utf8')
      .replace('641{color:#1e8449}', '641{color:#1f618d}').replace('Laravel {{', 'Edited on Laravel {{'));
    const edited = await (await fetch(url)).text();
    check('laravel 8: an edit shows on the next request', edited.includes('Edited on Laravel'), edited);
    await expectStyles(browser, 'laravel 8 edited', url, '#banner', 'color', { 400: RED, 1200: BLUE });

    // Without the alias in config/app.php the class still answers to the
    // name QuillMora, as on Laravel 11, whose configuration has no aliases.
    const app = path.join(dir, 'config/app.php');
    fs.writeFileSync(app, fs.readFileSync(app, 'utf8').replace(/^ *'QuillMora' => .*\n/m, ''));
    check('laravel 8: alias removed from config/app.php', !fs.readFileSync(app, 'utf8').includes('QuillMora::class'));
    await expectBanner(browser, 'laravel 8 without the alias', url, { 400: RED, 1200: BLUE });
  });
}

function checkLaravel11() {
  const dir = setUpCopy('laravel 11', path.join(repo, 'tests/cli/fixtures/laravel11'));
  if (!dir) return;
  lint('laravel 11', dir, ['bootstrap/app.php', 'config/view.php', 'app/Http/Middleware/QuillMora.php']);
}

runChecks('laravel', async (browser) => {
  await checkLaravel8(browser);
  checkLaravel11();
});
