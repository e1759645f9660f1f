// What the browser checks share: a failure count with one line per check,
// temporary directories, child processes and servers, and headless Chromium
// (Debian's, never a downloaded build) reading computed styles.

import { spawn, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';

export const here = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');
export const repo = path.resolve(here, '../..');

export const bin = process.env.QUILLMORA_BIN;
if (!bin) {
  console.error('QUILLMORA_BIN is not set');
  process.exit(2);
}
// The integrations find the program as "quillmora" on PATH.
export const pathEnv = { ...process.env, PATH: `${path.dirname(bin)}${path.delimiter}${process.env.PATH}` };
delete pathEnv.QUILLMORA_BIN;

export const RED = 'rgb(176, 58, 46)'; // #b03a2e
export const GREEN = 'rgb(30, 132, 73)'; // #1e8449
export const BLUE = 'rgb(31, 97, 141)'; // #1f618d

let failures = 0;
export function check(name, ok, detail = '') {
  console.log(`${ok ? 'ok  ' : 'FAIL'} ${name}${ok || !detail ? '' : `: ${detail}`}`);
  if (!ok) failures++;
  return ok;
}
export const failureCount = () => failures;

const temps = [];
export function tempDir(name) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), `quillmora-${name}-`));
  temps.push(dir);
  return dir;
}

// Writes each relative path of `files` under `dir` with its text.
export function writeFiles(dir, files) {
  for (const [rel, text] of Object.entries(files)) {
    fs.mkdirSync(path.dirname(path.join(dir, rel)), { recursive: true });
    fs.writeFileSync(path.join(dir, rel), text);
  }
}

export function run(cmd, args, cwd, env = process.env) {
  const r = spawnSync(cmd, args, { cwd, env, encoding: 'utf8', timeout: 180_000 });
  return { status: r.status, out: r.stdout ?? '', err: (r.stderr ?? '') + (r.error ? String(r.error) : '') };
}

export function mustRun(name, cmd, args, cwd, env) {
  const r = run(cmd, args, cwd, env);
  check(name, r.status === 0, `status ${r.status}\n${r.out}${r.err}`);
  return r.status === 0;
}

export function freePort() {
  return new Promise((resolve, reject) => {
    const server = net.createServer();
    server.once('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

// Starts a long-running server process and waits until `url` answers.
export async function startServer(cmd, args, cwd, env, url) {
  const child = spawn(cmd, args, { cwd, env, stdio: ['ignore', 'pipe', 'pipe'] });
  let log = '';
  child.stdout.on('data', (d) => (log += d));
  child.stderr.on('data', (d) => (log += d));
  const deadline = Date.now() + 30_000;
  while (Date.now() < deadline && child.exitCode === null) {
    try {
      await fetch(url);
      return { child, log: () => log };
    } catch {
      await new Promise((r) => setTimeout(r, 200));
    }
  }
  child.kill('SIGTERM');
  throw new Error(`${cmd} did not start serving ${url}:\n${log}`);
}

export function stopServer(server) {
  if (!server || server.child.exitCode !== null) return Promise.resolve();
  return new Promise((resolve) => {
    server.child.once('exit', resolve);
    server.child.kill('SIGTERM');
  });
}

// Runs `body` with a server on a free port of 127.0.0.1, started by
// `command(port)` (a command and its arguments), once `readyPath` answers;
// a server that does not come up is a failed check named `name`.
export async function withServer(name, cwd, env, command, body, readyPath = '') {
  const port = await freePort();
  const url = `http://127.0.0.1:${port}/`;
  const [cmd, ...args] = command(port);
  let server;
  try {
    server = await startServer(cmd, args, cwd, env, url + readyPath);
    const before = failures;
    await body(url);
    if (failures > before) console.log(server.log());
  } catch (error) {
    check(`${name}: server`, false, error.message + (server ? server.log() : ''));
  } finally {
    await stopServer(server);
  }
}

export function launchBrowser() {
  return chromium.launch({
    executablePath: '/usr/bin/chromium',
    args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
      '--disable-background-networking', '--disable-component-update', '--disable-sync'],
  });
}

// Opens `url` at `width` px and returns what `probe` (a function run in the
// page with `arg`) gives once `selector` is in the page. Page errors and
// failed loads become part of a thrown error.
export async function inPage(browser, url, width, selector, probe, arg) {
  const page = await browser.newPage();
  const problems = [];
  page.on('pageerror', (e) => problems.push(`page error: ${e.message}`));
  page.on('console', (m) => m.type() === 'error' && problems.push(`console: ${m.text()} ${m.location().url ?? ''}`));
  try {
    await page.setViewportSize({ width, height: 800 });
    await page.goto(url, { waitUntil: 'load' });
    await page.waitForSelector(selector, { state: 'attached', timeout: 10_000 }).catch((error) => {
      throw new Error(`${error.message}\n${problems.join('\n')}`);
    });
    return await page.evaluate(probe, arg);
  } finally {
    await page.close();
  }
}

// The computed value of `property` of `selector` at each width.
export async function styleAt(browser, url, selector, property, widths) {
  const result = {};
  for (const width of widths) {
    result[width] = await inPage(browser, url, width, selector,
      ([s, p]) => getComputedStyle(document.querySelector(s)).getPropertyValue(p), [selector, property]);
  }
  return result;
}

export async function expectStyles(browser, name, url, selector, property, expected) {
  try {
    const widths = Object.keys(expected).map(Number);
    const got = await styleAt(browser, url, selector, property, widths);
    const ok = widths.every((w) => got[w] === expected[w]);
    check(`${name}: ${selector} ${property} by width`, ok, `expected ${JSON.stringify(expected)}, got ${JSON.stringify(got)}`);
  } catch (error) {
    check(`${name}: ${selector} ${property} by width`, false, error.message);
  }
}

export async function expectText(browser, name, url, selector, text) {
  try {
    const got = await inPage(browser, url, 800, selector, (s) => document.querySelector(s).textContent, selector);
    check(`${name}: ${selector} text`, got === text, `got ${JSON.stringify(got)}`);
  } catch (error) {
    check(`${name}: ${selector} text`, false, error.message);
  }
}

// The page design of the projects the checks set up: #banner is red, green
// from 641 px (an inline rule); a marked style spaces its letters by 3px and
// a marked script sets data-mora="ran" on the document element. Checks each
// of these, and that the banner's classes are generated ones; returns them.
export async function expectBanner(browser, name, url, colours = { 400: RED, 1200: GREEN }) {
  await expectStyles(browser, name, url, '#banner', 'color', colours);
  try {
    const got = await inPage(browser, url, 400, '#banner', () => ({
      spacing: getComputedStyle(document.querySelector('#banner')).letterSpacing,
      script: document.documentElement.dataset.mora ?? null,
      classes: document.querySelector('#banner').className,
    }));
    check(`${name}: marked style applied`, got.spacing === '3px', JSON.stringify(got));
    check(`${name}: marked script ran`, got.script === 'ran', JSON.stringify(got));
    // Svelte adds a scoping class of its own.
    check(`${name}: generated class names`, /^(z\d+ )*z\d+( svelte-\w+)?$/.test(got.classes), JSON.stringify(got));
    return got.classes;
  } catch (error) {
    check(`${name}: page`, false, error.message);
    return null;
  }
}

// Runs the checks of `main(browser)` in one browser, removes the temporary
// directories and ends the process with the outcome.
export async function runChecks(title, main) {
  let browser;
  try {
    browser = await launchBrowser();
    await main(browser);
  } catch (error) {
    check(`${title}: ran to the end`, false, error.stack ?? String(error));
  } finally {
    await browser?.close();
    for (const dir of temps) fs.rmSync(dir, { recursive: true, force: true });
  }
  console.log(failures ? `${failures} ${title} check(s) failed` : `all ${title} checks passed`);
  process.exit(failures ? 1 : 0);
}
