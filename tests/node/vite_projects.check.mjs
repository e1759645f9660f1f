// Real Vite projects set up with `quillmora --setup vite`: vanilla,
// vanilla-ts, React, Vue and Svelte, laid out as their project templates lay
// them out, each with a template in a subfolder that holds an inline rule and
// both marked blocks. After `vite build` (served by `vite preview`) and under
// the dev server, headless Chromium sees the rule's colour change at 641 px,
// the marked style applied and the marked script run. The React project then
// goes through `npm install` and `npm ci` and is built again: still styled,
// with the same class names. Smaller projects cover a CommonJS configuration,
// a project set up before the plugin moved out of node_modules, and a
// failing program.
//
// The projects resolve vite and the framework packages from the install of
// tests/node (a node_modules link in their parent folder); only the
// npm round trip installs into a project of its own.

import fs from 'node:fs';
import path from 'node:path';
import {
  BLUE, GREEN, RED, bin, check, expectBanner, expectStyles, here, mustRun, pathEnv, run, runChecks, tempDir, withServer,
  writeFiles,
} from './lib/checks.mjs';

const sharedModules = path.join(here, 'node_modules');
const versions = JSON.parse(fs.readFileSync(path.join(here, 'package.json'), 'utf8')).devDependencies;

// package.json of a project that names `packages` at the versions of tests/node.
function packageJson(name, packages) {
  const devDependencies = Object.fromEntries(packages.map((p) => [p, versions[p]]));
  return JSON.stringify({ name, private: true, type: 'module', devDependencies }, null, 2) + '\n';
}

function indexHtml(entry, mount = 'app') {
  return '<!DOCTYPE html>\n<html lang="en">\n<head><meta charset="utf-8"><title>quillmora</title></head>\n' +
    `<body><div id="${mount}"></div><script type="module" src="${entry}"></script></body>\n</html>\n`;
}

// The banner is red, green from 641 px; the marked style spaces its letters
// and the marked script marks the document.
const RULE = '0{padding:8px;color:#b03a2e} 641{color:#1e8449}';
const MARKED_STYLE = '<style mora>\n  #banner { letter-spacing: 3px }\n</style>';
const MARKED_SCRIPT = "<script mora>\n  document.documentElement.dataset.mora = 'ran'\n</script>";
// In script modules the blocks stand in a comment, so that the source stays
// valid code for editors; the program takes them out before Vite reads it.
const MARKED_COMMENT = `\n/*\n${MARKED_STYLE}\n${MARKED_SCRIPT}\n*/\n`;

const PLAIN_CONFIG = "import { defineConfig } from 'vite'\n\nexport default defineConfig({\n  plugins: [],\n})\n";

function pluginConfig(importLine, call) {
  return `import { defineConfig } from 'vite'\n${importLine}\n\nexport default defineConfig({\n  plugins: [${call}],\n})\n`;
}

const PROJECTS = [
  {
    name: 'vanilla',
    template: 'src/components/banner.js',
    files: {
      'package.json': packageJson('vanilla', ['vite']),
      'index.html': indexHtml('/src/main.js'),
      'vite.config.mjs': PLAIN_CONFIG,
      'src/style.css': 'body {\n  margin: 0;\n}\n',
      'src/main.js': "import './style.css'\nimport { banner } from './components/banner.js'\n\n" +
        "document.querySelector('#app').innerHTML = banner('vanilla')\n",
      'src/components/banner.js': 'export function banner(name) {\n' +
        `  return \`<header id="banner" class="${RULE}">\${name}</header>\`\n}\n${MARKED_COMMENT}`,
    },
  },
  {
    // No Vite configuration, as the vanilla-ts template comes: the setup
    // writes one, and tsconfig.json makes .ts files templates.
    name: 'vanilla-ts',
    template: 'src/components/banner.ts',
    files: {
      'package.json': packageJson('vanilla-ts', ['vite']),
      'index.html': indexHtml('/src/main.ts'),
      'tsconfig.json': JSON.stringify({
        compilerOptions: { target: 'ES2022', module: 'ESNext', moduleResolution: 'bundler', strict: true, noEmit: true },
        include: ['src'],
      }, null, 2) + '\n',
      'src/vite-env.d.ts': '/// <reference types="vite/client" />\n',
      'src/style.css': 'body {\n  margin: 0;\n}\n',
      'src/main.ts': "import './style.css'\nimport { banner } from './components/banner.ts'\n\n" +
        "document.querySelector<HTMLDivElement>('#app')!.innerHTML = banner('vanilla-ts')\n",
      'src/components/banner.ts': 'export function banner(name: string): string {\n' +
        `  return \`<header id="banner" class="${RULE}">\${name}</header>\`\n}\n${MARKED_COMMENT}`,
    },
  },
  {
    name: 'react',
    template: 'src/components/Banner.jsx',
    files: {
      'package.json': packageJson('react', ['vite', '@vitejs/plugin-react', 'react', 'react-dom']),
      'index.html': indexHtml('/src/main.jsx', 'root'),
      'vite.config.js': pluginConfig("import react from '@vitejs/plugin-react'", 'react()'),
      'src/index.css': 'body {\n  margin: 0;\n}\n',
      'src/main.jsx': "import { StrictMode } from 'react'\nimport { createRoot } from 'react-dom/client'\n" +
        "import './index.css'\nimport App from './App.jsx'\n\n" +
        "createRoot(document.getElementById('root')).render(\n  <StrictMode>\n    <App />\n  </StrictMode>,\n)\n",
      'src/App.jsx': "import Banner from './components/Banner.jsx'\n\n" +
        'export default function App() {\n  return <Banner name="react" />\n}\n',
      'src/components/Banner.jsx': 'export default function Banner({ name }) {\n' +
        `  return <header id="banner" className="${RULE}">{name}</header>\n}\n${MARKED_COMMENT}`,
    },
  },
  {
    // The component's own script is TypeScript: a second plain <script>
    // would not compile beside it.
    name: 'vue',
    template: 'src/components/Banner.vue',
    files: {
      'package.json': packageJson('vue', ['vite', '@vitejs/plugin-vue', 'vue']),
      'index.html': indexHtml('/src/main.js'),
      'vite.config.js': pluginConfig("import vue from '@vitejs/plugin-vue'", 'vue()'),
      'src/style.css': 'body {\n  margin: 0;\n}\n',
      'src/main.js': "import { createApp } from 'vue'\nimport './style.css'\nimport App from './App.vue'\n\n" +
        "createApp(App).mount('#app')\n",
      'src/App.vue': "<script setup>\nimport Banner from './components/Banner.vue'\n</script>\n\n" +
        '<template>\n  <Banner name="vue" />\n</template>\n',
      'src/components/Banner.vue': '<script setup lang="ts">\ndefineProps<{ name: string }>()\n</script>\n\n' +
        `<template>\n  <header id="banner" class="${RULE}">{{ name }}</header>\n</template>\n\n` +
        `<style scoped>\nheader {\n  margin: 0;\n}\n</style>\n\n${MARKED_STYLE}\n\n${MARKED_SCRIPT}\n`,
    },
  },
  {
    // The component has its own script and style, each of which Svelte
    // allows once.
    name: 'svelte',
    template: 'src/lib/Banner.svelte',
    files: {
      'package.json': packageJson('svelte', ['vite', '@sveltejs/vite-plugin-svelte', 'svelte']),
      'index.html': indexHtml('/src/main.js'),
      'vite.config.js': pluginConfig("import { svelte } from '@sveltejs/vite-plugin-svelte'", 'svelte()'),
      'src/app.css': 'body {\n  margin: 0;\n}\n',
      'src/main.js': "import { mount } from 'svelte'\nimport './app.css'\nimport App from './App.svelte'\n\n" +
        "mount(App, { target: document.getElementById('app') })\n",
      'src/App.svelte': "<script>\n  import Banner from './lib/Banner.svelte'\n</script>\n\n<Banner name=\"svelte\" />\n",
      'src/lib/Banner.svelte': '<script>\n  let { name } = $props()\n</script>\n\n' +
        `<header id="banner" class="${RULE}">{name}</header>\n\n` +
        `<style>\n  header {\n    margin: 0;\n  }\n</style>\n\n${MARKED_STYLE}\n\n${MARKED_SCRIPT}\n`,
    },
  },
];

function viteBin(dir) {
  const own = path.join(dir, 'node_modules/vite/bin/vite.js');
  return fs.existsSync(own) ? own : path.join(sharedModules, 'vite/bin/vite.js');
}

// The command line of the project's vite with `args`.
function vite(dir, ...args) {
  return [process.execPath, viteBin(dir), ...args];
}

// Runs vite with `args` in the project; a failure is a failed check `name`.
function mustVite(name, dir, ...args) {
  const [cmd, ...rest] = vite(dir, ...args);
  return mustRun(name, cmd, rest, dir, pathEnv);
}

async function buildAndPreview(browser, name, dir, colours) {
  if (!mustVite(`${name}: vite build`, dir, 'build')) return null;
  let classes = null;
  await withServer(`${name} preview`, dir, pathEnv,
    (port) => vite(dir, 'preview', '--host', '127.0.0.1', '--port', String(port), '--strictPort'),
    async (url) => (classes = await expectBanner(browser, `${name} build`, url, colours)));
  return classes;
}

async function dev(browser, name, dir) {
  await withServer(`${name} dev`, dir, pathEnv,
    (port) => vite(dir, '--host', '127.0.0.1', '--port', String(port), '--strictPort'),
    async (url) => expectBanner(browser, `${name} dev`, url));
}

function setUp(name, dir) {
  const r = run(bin, ['--setup', 'vite'], dir, pathEnv);
  check(`${name}: --setup vite`, r.status === 0, r.out + r.err);
  return r;
}

// A later `npm install` or `npm ci` leaves the plugin and its class cache
// alone: the project still builds, styled, with the same class names. The
// template was edited once, so that its class ids are no longer those a
// fresh cache would hand out.
async function npmRoundTrip(browser, name, dir, template) {
  const file = path.join(dir, template);
  fs.writeFileSync(file, fs.readFileSync(file, 'utf8').replace('641{color:#1e8449}', '641{color:#1f618d}'));
  const edited = { 400: RED, 1200: BLUE };
  const before = await buildAndPreview(browser, `${name} edited`, dir, edited);
  const npm = ['--prefer-offline', '--no-audit', '--no-fund', '--loglevel=error'];
  for (const command of ['install', 'ci']) {
    if (!mustRun(`${name}: npm ${command}`, 'npm', [command, ...npm], dir, pathEnv)) return;
    check(`${name}: npm ${command} installed vite into the project`, viteBin(dir).startsWith(dir));
    const after = await buildAndPreview(browser, `${name} after npm ${command}`, dir, edited);
    check(`${name}: same class names after npm ${command}`, before !== null && after === before,
      `${before} before, ${after} after`);
  }
}

async function checkProject(browser, parent, project) {
  const dir = path.join(parent, project.name);
  writeFiles(dir, project.files);
  const setup = setUp(project.name, dir);
  if (setup.status !== 0) return null;
  await dev(browser, project.name, dir);
  if (!(await buildAndPreview(browser, project.name, dir))) return dir;
  return dir;
}

// A CommonJS configuration gets a require() of the plugin.
async function checkCommonJs(browser, parent) {
  const dir = path.join(parent, 'commonjs');
  const { 'vite.config.mjs': _, ...vanilla } = PROJECTS[0].files;
  writeFiles(dir, {
    ...vanilla,
    'package.json': JSON.stringify({ name: 'commonjs', private: true }, null, 2) + '\n',
    'vite.config.cjs': "const { defineConfig } = require('vite')\n\nmodule.exports = defineConfig({\n  plugins: [],\n})\n",
  });
  if (setUp('commonjs', dir).status !== 0) return;
  await buildAndPreview(browser, 'commonjs', dir);
}

// A project set up before the plugin moved out of node_modules, after npm
// pruned it from there: a new setup imports the plugin from the project
// folder, keeps quillmora.json, and the project builds again.
async function checkOldSetup(browser, parent) {
  const dir = path.join(parent, 'old');
  writeFiles(dir, {
    ...PROJECTS[0].files,
    'vite.config.mjs': "import { defineConfig } from 'vite'\nimport quillmora from 'quillmora'\n\n" +
      'export default defineConfig({\n  plugins: [\n    quillmora(),\n    ],\n})\n',
    'src/style.css': "@import'./assets/quillmora.css';\nbody {\n  margin: 0;\n}\n",
    'src/components/banner.js': 'export function banner(name) {\n' +
      `  return \`<header id="banner" class="${RULE}">\${name}</header>\`\n}\n`,
    'quillmora.json': JSON.stringify({
      in_directory: 'src', out_directory: 'node_modules/quillmora/cache', css_directory: 'src/public/quillmora',
      js_directory: 'src/public/quillmora', css_file: 'src/assets/quillmora.css', extensions: ['.js'], exclude: [],
      css_include: "@import'./public/quillmora/QUILLMORA_ID.css'", js_include: "@import'./public/quillmora/QUILLMORA_ID.js'",
    }, null, 2) + '\n',
  });
  const json = fs.readFileSync(path.join(dir, 'quillmora.json'), 'utf8');
  if (setUp('old setup', dir).status !== 0) return;
  check('old setup: quillmora.json kept', fs.readFileSync(path.join(dir, 'quillmora.json'), 'utf8') === json);
  if (!mustVite('old setup: vite build', dir, 'build')) return;
  await withServer('old setup preview', dir, pathEnv,
    (port) => vite(dir, 'preview', '--host', '127.0.0.1', '--port', String(port), '--strictPort'),
    (url) => expectStyles(browser, 'old setup build', url, '#banner', 'color', { 400: RED, 1200: GREEN }));
}

// The dev server starts without the global stylesheet while every compiled
// copy is up to date: the plugin has it written before it is served. A
// failing program fails the build with its message, prefixed once.
async function checkStylesheetAndFailure(browser, dir) {
  fs.rmSync(path.join(dir, 'src/assets/quillmora.css'));
  await withServer('vanilla dev without stylesheet', dir, pathEnv,
    (port) => vite(dir, '--host', '127.0.0.1', '--port', String(port), '--strictPort'),
    (url) => expectStyles(browser, 'vanilla dev without stylesheet', url, '#banner', 'color', { 400: RED, 1200: GREEN }));

  fs.writeFileSync(path.join(dir, 'quillmora.json'), '{');
  const [cmd, ...args] = vite(dir, 'build');
  const broken = run(cmd, args, dir, pathEnv);
  const output = broken.out + broken.err;
  check('vanilla: a failing program fails the build with its message',
    broken.status !== 0 && output.includes('quillmora: Create a valid quillmora.json') &&
      !/quillmora: quillmora:/i.test(output),
    `status ${broken.status}\n${output}`);
}

runChecks('vite', async (browser) => {
  if (!fs.existsSync(path.join(sharedModules, 'vite/bin/vite.js'))) {
    check('vite: installed in tests/node/node_modules (make node-deps)', false);
    return;
  }
  const parent = tempDir('vite');
  fs.symlinkSync(sharedModules, path.join(parent, 'node_modules'));
  const dirs = {};
  for (const project of PROJECTS) dirs[project.name] = await checkProject(browser, parent, project);


  const react = PROJECTS.find((p) => p.name === 'react');
  if (dirs.react) await npmRoundTrip(browser, 'react', dirs.react, react.template);
  await checkCommonJs(browser, parent);
  await checkOldSetup(browser, parent);
  if (dirs.vanilla) await checkStylesheetAndFailure(browser, dirs.vanilla);
});
