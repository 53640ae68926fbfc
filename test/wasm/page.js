'use strict';

// The page of the browser test and benchmark: a server on 127.0.0.1 (a free
// port) for the WebAssembly build, emnapi's runtime through an import map,
// the peers and the corpus; and headless Chromium from PATH, driven with
// playwright-core, with a new empty profile.

const fs = require('node:fs');
const http = require('node:http');
const os = require('node:os');
const path = require('node:path');
const { corpusDir } = require('../../tools/corpus.js');

const root = path.resolve(__dirname, '..', '..');
const modules = path.join(root, 'node_modules');

// URL path prefix -> folder.
function folders(buildDir) {
  return {
    '/quickgif/': buildDir,
    '/node_modules/': modules,
    '/corpus/': corpusDir,
  };
}

const TYPES = { '.html': 'text/html', '.js': 'text/javascript', '.mjs': 'text/javascript', '.wasm': 'application/wasm' };

const IMPORTS = {
  '@emnapi/core': '/node_modules/@emnapi/core/dist/emnapi-core.min.mjs',
  '@emnapi/runtime': '/node_modules/@emnapi/runtime/dist/emnapi.min.mjs',
  '@emnapi/wasi-threads': '/node_modules/@emnapi/wasi-threads/dist/wasi-threads.min.mjs',
};

const PAGE = `<!doctype html>
<meta charset="utf-8">
<title>quickgif</title>
<script type="importmap">${JSON.stringify({ imports: IMPORTS })}</script>
<canvas id="screen"></canvas>
<script src="/peers/omggif.js"></script>
<script src="/peers/gifuct-js.js"></script>
<script type="module">
  window.quickgif = import('/quickgif/quickgif.mjs');
</script>`;

// A CommonJS package as one classic script that sets window[name] to its
// exports: the peers of the benchmark (omggif, gifuct-js), as npm has them.
function scriptOf(main, name) {
  const files = new Map();
  const visit = (file) => {
    if (files.has(file)) return;
    const source = fs.readFileSync(file, 'utf8');
    const requires = {};
    files.set(file, { source, requires });
    for (const [, , request] of source.matchAll(/require\((["'])([^"']+)\1\)/g)) {
      const resolved = require.resolve(request, { paths: [path.dirname(file)] });
      requires[request] = resolved;
      visit(resolved);
    }
  };
  visit(main);
  const table = [...files].map(
    ([file, { source, requires }]) =>
      `${JSON.stringify(file)}: [function (module, exports, require) {\n${source}\n}, ${JSON.stringify(requires)}]`,
  );
  return `(function () {
  var files = {${table.join(',\n')}};
  var cache = {};
  function load(file) {
    if (cache[file]) return cache[file].exports;
    var module = (cache[file] = { exports: {} });
    files[file][0](module, module.exports, function (request) { return load(files[file][1][request]); });
    return module.exports;
  }
  window[${JSON.stringify(name)}] = load(${JSON.stringify(main)});
})();`;
}

const PEERS = {
  '/peers/omggif.js': () => scriptOf(require.resolve('omggif', { paths: [root] }), 'omggif'),
  '/peers/gifuct-js.js': () => scriptOf(require.resolve('gifuct-js', { paths: [root] }), 'gifuct'),
};

function serve(buildDir) {
  const roots = folders(buildDir);
  const server = http.createServer((request, response) => {
    const url = new URL(request.url, 'http://127.0.0.1');
    if (Object.hasOwn(PEERS, url.pathname)) {
      let script;
      try {
        script = PEERS[url.pathname]();
      } catch (error) {
        // Said in the page, which then fails at once, rather than waiting.
        script = `throw new Error(${JSON.stringify(String(error && error.message))});`;
      }
      response.writeHead(200, { 'content-type': 'text/javascript' });
      response.end(script);
      return;
    }
    if (url.pathname === '/') {
      response.writeHead(200, { 'content-type': 'text/html' });
      response.end(PAGE);
      return;
    }
    const prefix = Object.keys(roots).find((p) => url.pathname.startsWith(p));
    const file = prefix && path.join(roots[prefix], decodeURIComponent(url.pathname.slice(prefix.length)));
    if (!file || !file.startsWith(roots[prefix]) || !fs.existsSync(file) || !fs.statSync(file).isFile()) {
      response.writeHead(404);
      response.end();
      return;
    }
    response.writeHead(200, { 'content-type': TYPES[path.extname(file)] || 'application/octet-stream' });
    fs.createReadStream(file).pipe(response);
  });
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve(server)));
}

function chromiumPath() {
  for (const dir of (process.env.PATH || '').split(path.delimiter)) {
    for (const name of ['chromium', 'chromium-browser']) {
      const file = path.join(dir, name);
      if (fs.existsSync(file)) return file;
    }
  }
  return null;
}

// The page open, and a close() that ends the browser, the profile and the server.
async function openPage(buildDir) {
  const executablePath = chromiumPath();
  if (!executablePath) throw new Error('no chromium on PATH: node scripts/build-wasm.js --chromium installs it');
  const { chromium } = require('playwright-core');
  const server = await serve(buildDir);
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'quickgif-chromium-'));
  const context = await chromium.launchPersistentContext(profile, {
    executablePath,
    headless: true,
    // --no-sandbox only where Chromium's sandbox cannot run: as root.
    chromiumSandbox: !(process.getuid && process.getuid() === 0),
    args: [
      '--headless', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
      '--disable-component-update', '--disable-sync',
    ],
  });
  const page = context.pages()[0] || (await context.newPage());
  const errors = [];
  page.on('pageerror', (error) => errors.push(error));
  await page.goto(`http://127.0.0.1:${server.address().port}/`);
  await page.evaluate(() => window.quickgif);
  return {
    page,
    errors,
    async close() {
      await context.close();
      await new Promise((resolve) => server.close(resolve));
      fs.rmSync(profile, { recursive: true, force: true });
    },
  };
}

module.exports = { openPage, chromiumPath, serve };
