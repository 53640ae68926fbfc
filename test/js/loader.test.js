'use strict';

// lib/load.js: a prebuilt binary for this platform and architecture comes
// before the package's own build, a candidate that fails to load is passed
// over, and the error when none loads names every place looked at.

const { test, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { addonPath, root } = require('./helpers/addon.js');
const { writeGif } = require('./helpers/gif-writer.js');
const load = require('../../lib/load.js');

// A package folder of its own for each test, holding only the files named.
const made = [];
after(() => made.forEach((dir) => fs.rmSync(dir, { recursive: true, force: true })));
function packageWith(files) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'quickgif-loader-'));
  made.push(dir);
  for (const [relative, content] of Object.entries(files)) {
    const full = path.join(dir, relative);
    fs.mkdirSync(path.dirname(full), { recursive: true });
    if (content === 'addon') fs.copyFileSync(addonPath, full);
    else fs.writeFileSync(full, content);
  }
  return dir;
}

const prebuilt = (platform, arch) => path.join('prebuilds', `${platform}-${arch}`, 'quickgif.node');
const own = path.join('build-node', 'quickgif.node');
const here = prebuilt(process.platform, process.arch);

// A require that records what it was asked for and hands back a marker.
function recorder() {
  const asked = [];
  return { asked, require: (place) => (asked.push(place), { loadedFrom: place }) };
}

test('the default places are the prebuilt folder of this platform, then the own build', () => {
  assert.deepEqual(load.candidates(), [path.join(root, here), path.join(root, own)]);
  assert.deepEqual(load.candidates({ root: '/pkg', platform: 'android', arch: 'arm64' }), [
    path.join('/pkg', 'prebuilds', 'android-arm64', 'quickgif.node'),
    path.join('/pkg', 'build-node', 'quickgif.node'),
  ]);
});

test('a real prebuilt binary is loaded before the own build and works', () => {
  const dir = packageWith({ [here]: 'addon', [own]: 'not a binary' });
  const exports = load({ root: dir });
  assert.deepEqual(Object.keys(exports).sort(), ['Decoder', 'Frame', 'Gif']);
  const gif = exports.Decoder.decodeBuffer(writeGif({ width: 1, height: 1, globalTable: [[1, 2, 3]], blocks: [{ image: { width: 1, height: 1, indices: [0] } }] }));
  assert.deepEqual([...gif.decodeFrames()[0]], [1, 2, 3, 255]);
  assert.ok(Object.keys(require.cache).includes(path.join(dir, here)), 'the prebuilt file itself was required');
});

// Which file is required, for each set of files present.
const choices = [
  ['prebuilt and own build: the prebuilt', { [here]: 'x', [own]: 'x' }, {}, here],
  ['own build only: the own build', { [own]: 'x' }, {}, own],
  ['prebuilt only: the prebuilt', { [here]: 'x' }, {}, here],
  ['another platform\'s prebuilt only: the own build', { [prebuilt('android', 'arm64')]: 'x', [own]: 'x' }, {}, own],
  ['android on arm64: prebuilds/android-arm64', { [prebuilt('android', 'arm64')]: 'x', [own]: 'x' }, { platform: 'android', arch: 'arm64' }, prebuilt('android', 'arm64')],
];
for (const [label, files, options, expected] of choices) {
  test(`choice: ${label}`, () => {
    const dir = packageWith(files);
    const { asked, require } = recorder();
    assert.deepEqual(load({ root: dir, require, ...options }), { loadedFrom: path.join(dir, expected) });
    assert.deepEqual(asked, [path.join(dir, expected)]);
  });
}

test('a prebuilt that fails to load is passed over for the own build', () => {
  const dir = packageWith({ [here]: 'x', [own]: 'x' });
  const asked = [];
  const exports = load({
    root: dir,
    require: (place) => {
      asked.push(place);
      if (place.includes('prebuilds')) throw new Error('wrong ELF class: ELFCLASS32\nsecond line');
      return { ok: true };
    },
  });
  assert.deepEqual(exports, { ok: true });
  assert.deepEqual(asked, [path.join(dir, here), path.join(dir, own)]);
});

test('with nothing present the error names every place, each not found', () => {
  const dir = packageWith({});
  const { asked, require } = recorder();
  assert.throws(
    () => load({ root: dir, require, platform: 'android', arch: 'arm64' }),
    (error) => {
      const places = [path.join(dir, prebuilt('android', 'arm64')), path.join(dir, own)];
      assert.match(error.message, /^quickgif: no usable quickgif\.node for android-arm64; looked in:\n/);
      for (const place of places) assert.ok(error.message.includes(`  ${place} (not found)`), `${place} in ${error.message}`);
      assert.deepEqual(error.places, places);
      return true;
    },
  );
  assert.deepEqual(asked, []);
});

test('with only unloadable files the error gives each place and why it failed', () => {
  const dir = packageWith({ [here]: 'not a binary', [own]: 'not a binary either' });
  assert.throws(
    () => load({ root: dir }),
    (error) => {
      const lines = error.message.split('\n');
      for (const place of [here, own]) {
        const line = lines.find((l) => l.startsWith(`  ${path.join(dir, place)} (`));
        assert.ok(line, `${place} in ${error.message}`);
        assert.doesNotMatch(line, /not found/);
      }
      return true;
    },
  );
});

test('explicit paths are tried in the order given', () => {
  const dir = packageWith({ 'b.node': 'x', 'c.node': 'x' });
  const paths = ['a.node', 'b.node', 'c.node'].map((name) => path.join(dir, name));
  const { asked, require } = recorder();
  assert.deepEqual(load({ paths, require }), { loadedFrom: paths[1] });
  assert.deepEqual(asked, [paths[1]]);
  assert.throws(() => load({ paths: [paths[0]], require }), (error) => error.message.includes(`  ${paths[0]} (not found)`));
});

test('npm install builds nothing when the package ships a binary for this machine', () => {
  const { spawnSync } = require('node:child_process');
  const dir = packageWith({ [here]: 'prebuilt', 'scripts/build.js': fs.readFileSync(path.join(root, 'scripts', 'build.js')) });
  // The install script loads no addon: no sanitizer runtime for it either.
  const env = { ...process.env, QUICKGIF_BUILD_FROM_SOURCE: '' };
  delete env.LD_PRELOAD;
  const result = spawnSync(process.execPath, [path.join(dir, 'scripts', 'build.js')], { encoding: 'utf8', env });
  assert.equal(result.status, 0, result.stderr);
  assert.match(result.stdout, /using the prebuilt prebuilds\//);
  assert.equal(fs.existsSync(path.join(dir, 'build-node')), false);
});
