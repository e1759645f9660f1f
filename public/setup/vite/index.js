// QuillMora for Vite.
//
// Compiles the project's templates (the files of quillmora.json's
// in_directory) with the quillmora program and hands Vite the compiled copies
// from SETUP_PLUGIN_DIR/cache in place of the sources, so that the inline
// rules become class names before any other plugin sees the code. The
// program also writes the global stylesheet that the project's main
// stylesheet imports; it runs once when the build or the dev server starts,
// before any stylesheet is processed, and again whenever a template changed.
//
// This file and the cache lie in the project folder SETUP_PLUGIN_DIR, which
// the Vite configuration imports by a relative path: npm leaves it alone, so
// `npm install` and `npm ci` keep both, and the class names with them.
//
// The program is looked up as "quillmora" on PATH; set the environment
// variable QUILLMORA_BIN to the program's full path to use another one.
// It is started with an argument list, never through a shell.

import { execFile } from 'node:child_process';
import { readFile, stat } from 'node:fs/promises';
import nodePath from 'node:path';

const CACHE_DIR = 'SETUP_PLUGIN_DIR/cache';

function isTemplate(path) {
  if (SETUP_CHECK_FILE_EXTENSIONS) return false;
  return true;
}

function mtime(file) {
  return stat(file).then((s) => s.mtimeMs, () => null);
}

export default function quillmora(options = {}) {
  const binary = options.binary || process.env.QUILLMORA_BIN || 'quillmora';
  let root = process.cwd();
  let inDir = nodePath.join(root, 'src');
  let outDir = nodePath.join(root, CACHE_DIR);
  let cssFile = null;
  // The per-template css and js files: the program's output, never templates.
  let outputDirs = [];
  // Whether this is the dev server (not a build, not `vite preview`).
  let serving = false;
  // One run at a time: runs share the class cache and the stylesheet.
  let queue = Promise.resolve();

  // Runs the program after every earlier run.
  function run(args = []) {
    const next = queue.then(
      () =>
        new Promise((resolve, reject) => {
          execFile(binary, args, { cwd: root, windowsHide: true }, (error, stdout, stderr) => {
            if (!error) return resolve();
            const message =
              error.code === 'ENOENT'
                ? `cannot start "${binary}": put quillmora on PATH or set QUILLMORA_BIN`
                : (String(stderr).trim() || String(stdout).trim() || error.message);
            // The program's own messages begin with "quillmora: " already.
            reject(new Error(message.startsWith('quillmora: ') ? message : `quillmora: ${message}`));
          });
        }),
    );
    queue = next.catch(() => {});
    return next;
  }

  // The first run: when the global stylesheet is missing while the compiled
  // copies are up to date, the program would write nothing, so the copies are
  // dropped first and everything is compiled again.
  async function start() {
    if (cssFile && (await mtime(cssFile)) === null) await run(['--refresh']);
    await run();
  }

  function inside(dir, path) {
    const relative = nodePath.relative(dir, path);
    return !relative.startsWith('..') && !nodePath.isAbsolute(relative);
  }

  async function compiledCopy(path) {
    if (!inside(inDir, path) || outputDirs.some((dir) => inside(dir, path))) return null;
    const relative = nodePath.relative(inDir, path);
    const out = nodePath.join(outDir, relative);
    const [source, compiled] = await Promise.all([mtime(path), mtime(out)]);
    if (source === null) return null;
    if (compiled === null || source > compiled) {
      await run();
      // A file that quillmora.json excludes gets no compiled copy.
      if ((await mtime(out)) === null) return null;
    }
    return readFile(out, 'utf8');
  }

  return {
    name: 'quillmora',
    enforce: 'pre',

    config(userConfig, env) {
      serving = env.command === 'serve' && !env.isPreview;
    },

    async configResolved(config) {
      // quillmora.json lies beside the Vite configuration, which may set
      // another root for the app.
      root = config.configFile ? nodePath.dirname(config.configFile) : config.root;
      outDir = nodePath.join(root, CACHE_DIR);
      try {
        const settings = JSON.parse(await readFile(nodePath.join(root, 'quillmora.json'), 'utf8'));
        if (typeof settings.in_directory === 'string') inDir = nodePath.join(root, settings.in_directory);
        if (typeof settings.out_directory === 'string') outDir = nodePath.join(root, settings.out_directory);
        if (typeof settings.css_file === 'string') cssFile = nodePath.join(root, settings.css_file);
        outputDirs = [settings.css_directory, settings.js_directory]
          .filter((dir) => typeof dir === 'string')
          .map((dir) => nodePath.join(root, dir));
      } catch {
        // The program itself reports a missing or invalid quillmora.json.
      }
      // The global stylesheet that the main stylesheet imports must exist
      // before Vite processes any stylesheet, and the per-template files
      // before the dev server lists the public folder (where a Svelte
      // project's css files go), which it does once, right after this hook.
      // A build transforms only after buildStart.
      if (serving) await start();
    },

    async buildStart() {
      try {
        await start();
      } catch (error) {
        this.error(error.message);
      }
    },

    // Framework plugins that read a changed file again for hot updates get
    // the compiled copy too.
    handleHotUpdate(ctx) {
      const path = ctx.file.split(nodePath.sep).join('/');
      if (path.includes('/node_modules/') || !isTemplate(path)) return;
      const read = ctx.read;
      ctx.read = async () => (await compiledCopy(nodePath.normalize(ctx.file))) ?? read();
    },

    async transform(code, id) {
      // Virtual modules, sub-requests (App.vue?vue&type=style) and
      // dependencies are never templates.
      if (id.startsWith('\0') || id.includes('?') || id.includes('/node_modules/')) return null;
      const path = id.split(nodePath.sep).join('/');
      if (!isTemplate(path)) return null;
      try {
        const compiled = await compiledCopy(nodePath.normalize(id));
        return compiled === null ? null : { code: compiled, map: null };
      } catch (error) {
        this.error(error.message);
      }
    },
  };
}
