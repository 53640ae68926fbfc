'use strict';

// Every fenced `js` and `sh` block of README.md and doc/*.md, run as pasted,
// so that the documentation cannot drift from the package.
//
// - A `js` block is a program of its own, run by node in an app folder where
//   `quickgif` is this package (with the build under test) and where
//   `animation.gif` and `a.gif` are a small animation: CommonJS, or an ES
//   module when it has an `import` statement. It runs a second time with
//   those names on a file that a careless example trips on (see
//   awkwardGif).
// - A `sh` block runs in bash (-e, pipefail) in the folder of a fresh app
//   (a package.json only), with this package's files beside it in
//   ../quickgif, as a checkout has them once built: with its binary in
//   prebuilds/, so that an install needs no compiler.
// - A block whose info string says `no-run: why` is not run: it builds or
//   tests the project itself, or needs another machine. Its shell is still
//   parsed, and every path of the repository that it names must exist (or
//   be made by the block itself).
// Fences without `js` or `sh` show output and are not run.

const { test, describe, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { spawnSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { root, addonPath } = require('./helpers/addon.js');
const { sampleGif } = require('../../scripts/make-sample.js');
const { writeGif } = require('../../tools/gif-writer.js');
const { folder } = require('../../lib/load.js');

const documents = ['README.md', ...fs.readdirSync(path.join(root, 'doc')).filter((name) => name.endsWith('.md')).map((name) => `doc/${name}`)];

// [{ file, line, lang, noRun, body }] for every fenced block of `file`.
function blocksOf(file) {
  const lines = fs.readFileSync(path.join(root, file), 'utf8').split('\n');
  const blocks = [];
  for (let k = 0; k < lines.length; k += 1) {
    const open = /^```(.*)$/.exec(lines[k]);
    if (open === null) continue;
    const end = lines.findIndex((line, j) => j > k && line === '```');
    assert.notEqual(end, -1, `${file}:${k + 1}: a fence that is not closed`);
    const [lang = '', ...rest] = open[1].trim().split(/\s+/);
    const flags = rest.join(' ');
    blocks.push({ file, line: k + 1, lang, flags, body: lines.slice(k + 1, end).join('\n') + '\n' });
    k = end;
  }
  return blocks;
}

const all = documents.flatMap(blocksOf);
const runnable = (lang) => all.filter((b) => b.lang === lang && !b.flags.startsWith('no-run'));
const label = (block) => `${block.file}:${block.line}`;

// Children run without the outer npm's settings and without the sanitizer's
// preload where nothing of the addon runs.
function childEnv(extra = {}) {
  const env = { ...process.env, ...extra };
  for (const key of Object.keys(env)) if (/^npm_/i.test(key)) delete env[key];
  delete env.NODE_OPTIONS;
  return env;
}

test('every js and sh block either runs or says why not', () => {
  const refused = all.filter((b) => (b.lang === 'js' || b.lang === 'sh') && b.flags !== '' && !/^no-run: \S/.test(b.flags));
  assert.deepEqual(refused.map(label), [], 'flags other than "no-run: why"');
  assert.ok(runnable('js').length >= 10 && runnable('sh').length >= 2, `${runnable('js').length} js, ${runnable('sh').length} sh`);
  assert.deepEqual(all.filter((b) => b.lang === 'javascript' || b.lang === 'bash' || b.lang === 'shell').map(label), [], 'spelled js and sh');
});

// An ordinary animation in what it costs, but with the two traits examples
// overlook: its first frame is larger than its screen (a target sized by
// `lsd` is too small), and its 20 screens of 300 x 200 pass 1,000,000 pixels
// while its images hold far fewer (it decodes under `maxPixels: 1_000_000`
// and does not compose under it).
function awkwardGif() {
  const blocks = [{ gce: { delay: 5 } }, { image: { width: 310, height: 210, indices: new Array(310 * 210).fill(1), strings: true } }];
  for (let k = 0; k < 19; k += 1) blocks.push({ gce: { delay: 5 } }, { image: { left: 10 * k, top: k, width: 1, height: 1, indices: [k % 2] } });
  return writeGif({ width: 300, height: 200, globalTable: [[0, 0, 0], [255, 255, 255]], blocks });
}

for (const [files, gif] of [['the sample', sampleGif], ['a frame larger than the screen, and screens past 1,000,000 pixels', awkwardGif]]) {
  describe(`js blocks, on ${files}`, () => {
    let app;
    before(() => {
      app = fs.mkdtempSync(path.join(os.tmpdir(), 'quickgif-docs-js-'));
      fs.writeFileSync(path.join(app, 'package.json'), JSON.stringify({ name: 'app', version: '1.0.0', private: true }));
      fs.mkdirSync(path.join(app, 'node_modules'));
      fs.symlinkSync(root, path.join(app, 'node_modules', 'quickgif'));
      for (const name of ['animation.gif', 'a.gif']) fs.writeFileSync(path.join(app, name), gif());
    });
    after(() => fs.rmSync(app, { recursive: true, force: true }));

    for (const block of runnable('js')) {
      test(`${label(block)} runs`, () => {
        const esm = /^import\s/m.test(block.body);
        const file = path.join(app, `example-${block.line}.${esm ? 'mjs' : 'cjs'}`);
        fs.writeFileSync(file, block.body);
        const result = spawnSync(process.execPath, [file], { cwd: app, encoding: 'utf8', env: childEnv(), timeout: 60_000 });
        assert.equal(result.status, 0, `${label(block)}\n${block.body}\n${result.stderr}`);
      });
    }
  });
}

// npm, which the shell blocks run, and the install step's check of the
// prebuilt run outside the sanitizer: the plain run covers these.
const skipUnderSanitizer = process.env.QUICKGIF_SANITIZED ? 'npm and the install step run without the sanitizer runtime' : false;

describe('sh blocks', { skip: skipUnderSanitizer }, () => {
  let work;
  let checkout;
  before(() => {
    work = fs.mkdtempSync(path.join(os.tmpdir(), 'quickgif-docs-sh-'));
    // The files that npm packs, as a built checkout has them.
    checkout = path.join(work, 'quickgif');
    const packed = spawnSync('npm', ['pack', '--dry-run', '--json', '--ignore-scripts'], { cwd: root, encoding: 'utf8', env: childEnv({ LD_PRELOAD: '' }) });
    assert.equal(packed.status, 0, packed.stderr);
    for (const { path: file } of JSON.parse(packed.stdout)[0].files) {
      fs.mkdirSync(path.dirname(path.join(checkout, file)), { recursive: true });
      fs.copyFileSync(path.join(root, file), path.join(checkout, file));
    }
    const prebuilt = path.join(checkout, 'prebuilds', folder(), 'quickgif.node');
    fs.mkdirSync(path.dirname(prebuilt), { recursive: true });
    fs.copyFileSync(addonPath, prebuilt);
  });
  after(() => fs.rmSync(work, { recursive: true, force: true }));

  for (const [k, block] of runnable('sh').entries()) {
    test(`${label(block)} runs`, () => {
      // A fresh app, with the checkout beside it as ../quickgif.
      const cwd = path.join(work, String(k), 'app');
      fs.mkdirSync(cwd, { recursive: true });
      fs.writeFileSync(path.join(cwd, 'package.json'), JSON.stringify({ name: 'app', version: '1.0.0', private: true }));
      fs.symlinkSync(checkout, path.join(work, String(k), 'quickgif'));
      // The app loads the binary it installed.
      const env = childEnv();
      delete env.QUICKGIF_BUILD_DIR;
      const result = spawnSync('bash', ['-e', '-o', 'pipefail', '-c', block.body], { cwd, encoding: 'utf8', env, timeout: 240_000 });
      assert.equal(result.status, 0, `${label(block)}\n${block.body}\n${result.stdout}\n${result.stderr}`);
    });
  }
});

describe('sh blocks that are not run', () => {
  const tops = new Set(fs.readdirSync(root).filter((name) => !name.startsWith('.') && !/^build|^node_modules$/.test(name)));
  for (const block of all.filter((b) => b.lang === 'sh' && b.flags.startsWith('no-run'))) {
    test(`${label(block)} parses, and the paths it names are there`, () => {
      const parsed = spawnSync('bash', ['-n', '-c', block.body], { encoding: 'utf8', env: childEnv({ LD_PRELOAD: '' }) });
      assert.equal(parsed.status, 0, parsed.stderr);
      const made = [...block.body.matchAll(/mkdir -p ((?:[\w./-]+ ?)+)/g)].flatMap((m) => m[1].trim().split(' '));
      const named = [...block.body.matchAll(/(?<![\w./$-])([\w-]+(?:\/[\w.-]+)+)/g)].map((m) => m[1]);
      const missing = named.filter((p) => tops.has(p.split('/')[0]) && !fs.existsSync(path.join(root, p)) && !made.includes(p));
      assert.deepEqual(missing, [], label(block));
    });
  }
});
