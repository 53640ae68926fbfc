'use strict';

// lib/load.js: a prebuilt binary for this platform, C library and
// architecture comes before the package's own build, a candidate that fails
// to load is passed over, and the error when none loads names every place
// looked at. scripts/build.js, the install step: it skips the build only for
// a prebuilt binary that loads, and builds without -Werror.

const { test, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { addonPath, root } = require('./helpers/addon.js');
const { writeGif } = require('../../tools/gif-writer.js');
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
    else if (content && content.symlink) fs.symlinkSync(content.symlink, full);
    else fs.writeFileSync(full, content);
  }
  return dir;
}

const prebuilt = (platform, arch) => path.join('prebuilds', `${platform}-${arch}`, 'quickgif.node');
const own = path.join('build-node', 'quickgif.node');
const here = path.join('prebuilds', load.folder(), 'quickgif.node');

// A require that records what it was asked for and hands back a marker.
function recorder() {
  const asked = [];
  return { asked, require: (place) => (asked.push(place), { loadedFrom: place }) };
}

test('the default places are the prebuilt folder of this platform, then the own build', () => {
  // A package of its own: this checkout's own build may carry the install
  // step's mark of a source build, which puts it first.
  const dir = packageWith({});
  assert.deepEqual(load.candidates({ root: dir }), [path.join(dir, here), path.join(dir, own)]);
  assert.deepEqual(load.candidates({ root: '/pkg', platform: 'android', arch: 'arm64' }), [
    path.join('/pkg', 'prebuilds', 'android-arm64', 'quickgif.node'),
    path.join('/pkg', 'build-node', 'quickgif.node'),
  ]);
});

// The folder names: the C library only where Linux has two, Android by its
// platform.
const folders = [
  [{ platform: 'linux', arch: 'x64', libc: 'glibc' }, 'linux-x64'],
  [{ platform: 'linux', arch: 'arm64', libc: 'glibc' }, 'linux-arm64'],
  [{ platform: 'linux', arch: 'x64', libc: 'musl' }, 'linuxmusl-x64'],
  [{ platform: 'linux', arch: 'arm64', libc: 'musl' }, 'linuxmusl-arm64'],
  [{ platform: 'android', arch: 'arm64' }, 'android-arm64'],
  [{ platform: 'android', arch: 'arm64', libc: 'musl' }, 'android-arm64'],
  [{ platform: 'darwin', arch: 'arm64' }, 'darwin-arm64'],
  [{ platform: 'win32', arch: 'x64', libc: null }, 'win32-x64'],
];
test('folder names tell the C library and Android apart', () => {
  for (const [machine, name] of folders) assert.equal(load.folder(machine), name, JSON.stringify(machine));
  assert.deepEqual(load.candidates({ root: '/pkg', platform: 'linux', arch: 'x64', libc: 'musl' }), [
    path.join('/pkg', 'prebuilds', 'linuxmusl-x64', 'quickgif.node'),
    path.join('/pkg', 'build-node', 'quickgif.node'),
  ]);
});

test('the C library is read from ldd, else from the diagnostic report', () => {
  const ldd = [
    ['#!/bin/bash\n# This file is part of the GNU C Library.\nTEXTDOMAIN=libc\n', 'glibc'],
    ['#!/bin/sh\nexec /lib/ld-musl-x86_64.so.1 --list "$@"\n', 'musl'],
    ['#!/bin/sh\necho something else\n', null],
  ];
  for (const [text, libc] of ldd) assert.equal(load.libcFromLdd(text), libc, text);
  const reports = [
    [{ header: { glibcVersionRuntime: '2.36' } }, 'glibc'],
    [{ header: {} }, 'musl'],
    [{}, 'musl'],
  ];
  for (const [report, libc] of reports) assert.equal(load.libcFromReport(report), libc, JSON.stringify(report));
  // This machine: both ways agree with what Node itself reports.
  if (process.platform === 'linux') {
    const fromReport = load.libcFromReport(process.report.getReport());
    assert.equal(load.folder(), `linux${fromReport === 'musl' ? 'musl' : ''}-${process.arch}`);
  }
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
  ['prebuilt and an own build that the install step made: the own build', { [here]: 'x', [own]: 'x', [path.join('build-node', load.SOURCE_BUILD_MARK)]: 'asked\n' }, {}, own],
  ['another platform\'s prebuilt only: the own build', { [prebuilt('android', 'arm64')]: 'x', [own]: 'x' }, {}, own],
  ['android on arm64: prebuilds/android-arm64', { [prebuilt('android', 'arm64')]: 'x', [own]: 'x' }, { platform: 'android', arch: 'arm64' }, prebuilt('android', 'arm64')],
  ['musl with a glibc prebuilt only: the own build', { [prebuilt('linux', 'x64')]: 'x', [own]: 'x' }, { platform: 'linux', arch: 'x64', libc: 'musl' }, own],
  ['musl: prebuilds/linuxmusl-x64', { [prebuilt('linux', 'x64')]: 'x', [prebuilt('linuxmusl', 'x64')]: 'x', [own]: 'x' }, { platform: 'linux', arch: 'x64', libc: 'musl' }, prebuilt('linuxmusl', 'x64')],
  ['glibc with a musl prebuilt only: the own build', { [prebuilt('linuxmusl', 'x64')]: 'x', [own]: 'x' }, { platform: 'linux', arch: 'x64', libc: 'glibc' }, own],
  ['glibc on arm64: prebuilds/linux-arm64', { [prebuilt('linux', 'x64')]: 'x', [prebuilt('linux', 'arm64')]: 'x', [own]: 'x' }, { platform: 'linux', arch: 'arm64', libc: 'glibc' }, prebuilt('linux', 'arm64')],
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
      // What to run in the user's own app, where `npm run install` does not exist.
      assert.match(error.message, /\nRun `npm rebuild quickgif` in your app to build it from source \(needs CMake >= 3\.20, a C\+\+20 compiler and make\)\.$/);
      assert.doesNotMatch(error.message, /npm run install/);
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

// The install step in a package folder of its own, with a stand-in for cmake
// first on PATH that logs its arguments (and fails when asked to), so that
// whether and how it builds shows without a build.
const { spawnSync } = require('node:child_process');
function installIn(files, { env = {}, cmakeFails = false } = {}) {
  const dir = packageWith({
    ...files,
    'scripts/build.js': fs.readFileSync(path.join(root, 'scripts', 'build.js')),
    'lib/load.js': fs.readFileSync(path.join(root, 'lib', 'load.js')),
    'lib/shell.js': fs.readFileSync(path.join(root, 'lib', 'shell.js')),
    node_modules: { symlink: path.join(root, 'node_modules') },
  });
  const log = path.join(dir, 'cmake.log');
  const cmake = path.join(dir, 'bin', 'cmake');
  fs.mkdirSync(path.dirname(cmake));
  fs.writeFileSync(cmake, `#!/bin/sh\necho "$@" >> '${log}'\nexit ${cmakeFails ? 1 : 0}\n`, { mode: 0o755 });
  const childEnv = { ...process.env, PATH: `${path.dirname(cmake)}${path.delimiter}${process.env.PATH}`, QUICKGIF_BUILD_FROM_SOURCE: '', npm_config_build_from_source: '', ...env };
  // Only a real addon is loaded, and only the sanitizer build of it needs the
  // runtime preloaded; the stand-in's shell runs without it.
  if (!Object.values(files).includes('addon')) delete childEnv.LD_PRELOAD;
  const result = spawnSync(process.execPath, [path.join(dir, 'scripts', 'build.js')], { encoding: 'utf8', env: childEnv, cwd: dir });
  return { ...result, dir, cmake: fs.existsSync(log) ? fs.readFileSync(log, 'utf8').trim().split('\n') : [] };
}

const installs = [
  ['a prebuilt that loads: no build', { [here]: 'addon' }, {}, 0, /^quickgif: using the prebuilt prebuilds\/[\w-]+\/quickgif\.node, which loads in this Node\.js$/m, false],
  ['a prebuilt that does not load: a build, and why', { [here]: 'not a binary' }, {}, 0, /^quickgif: the prebuilt prebuilds\/[\w-]+\/quickgif\.node does not load here \(Error: [^)]*quickgif\.node: [^)]+\); building from source instead \(needs CMake >= 3\.20, a C\+\+20 compiler and make\)$/m, true],
  ['another machine\'s prebuilt only: a build', { [prebuilt('android', 'arm64')]: 'addon' }, {}, 0, new RegExp(`^quickgif: no prebuilt binary for ${load.folder()}; building from source`, 'm'), true],
  ['nothing prebuilt: a build', {}, {}, 0, /^quickgif: no prebuilt binary for /m, true],
];
// The settings that ask for a build from source, and those that do not,
// each with a prebuilt that loads.
const asking = [
  [{ QUICKGIF_BUILD_FROM_SOURCE: '1' }, /^quickgif: QUICKGIF_BUILD_FROM_SOURCE=1; building from source/m],
  [{ QUICKGIF_BUILD_FROM_SOURCE: 'true' }, /^quickgif: QUICKGIF_BUILD_FROM_SOURCE=true; building from source/m],
  [{ QUICKGIF_BUILD_FROM_SOURCE: 'TRUE' }, /^quickgif: QUICKGIF_BUILD_FROM_SOURCE=TRUE; building from source/m],
  [{ npm_config_build_from_source: 'true' }, /^quickgif: --build-from-source; building from source/m],
  [{ npm_config_build_from_source: 'quickgif' }, /^quickgif: --build-from-source; building from source/m],
];
const notAsking = [
  [{ QUICKGIF_BUILD_FROM_SOURCE: '0' }, /^quickgif: using the prebuilt/m],
  [{ QUICKGIF_BUILD_FROM_SOURCE: 'false' }, /^quickgif: using the prebuilt/m],
  [{ QUICKGIF_BUILD_FROM_SOURCE: '' }, /^quickgif: using the prebuilt/m],
  [{ npm_config_build_from_source: 'false' }, /^quickgif: using the prebuilt/m],
  [{ npm_config_build_from_source: 'sharp' }, /^quickgif: using the prebuilt/m],
  [{ QUICKGIF_BUILD_FROM_SOURCE: 'yes' }, /^quickgif: QUICKGIF_BUILD_FROM_SOURCE=yes is neither 1\/true nor 0\/false; ignored\nquickgif: using the prebuilt/m],
];
for (const [env, said] of asking) installs.push([`${JSON.stringify(env)}: a build despite a prebuilt that loads`, { [here]: 'addon' }, env, 0, said, true]);
for (const [env, said] of notAsking) installs.push([`${JSON.stringify(env)}: the prebuilt`, { [here]: 'addon' }, env, 0, said, false]);
for (const [label, files, env, status, said, builds] of installs) {
  test(`install step: ${label}`, () => {
    const result = installIn(files, { env });
    assert.equal(result.status, status, result.stderr);
    assert.match(result.stdout, said);
    if (builds) {
      // Configured, then built: a consumer build, warnings not made errors.
      assert.equal(result.cmake.length, 2, result.cmake.join('\n'));
      assert.match(result.cmake[0], /(^| )-DQUICKGIF_WERROR=OFF( |$)/);
      assert.match(result.cmake[0], /(^| )-DQUICKGIF_TESTS=OFF( |$)/);
      assert.match(result.cmake[1], /^--build .* --target quickgif_addon$/);
      // The build is marked, and so it is what the package loads first.
      assert.ok(fs.existsSync(path.join(result.dir, 'build-node', load.SOURCE_BUILD_MARK)));
      assert.equal(load.candidates({ root: result.dir })[0], path.join(result.dir, own));
    } else {
      assert.deepEqual(result.cmake, []);
      assert.equal(fs.existsSync(path.join(result.dir, 'build-node')), false);
      assert.equal(load.candidates({ root: result.dir })[0], path.join(result.dir, here));
    }
  });
}

test('install step: a prebuilt that loads takes over from the source build of an earlier install', () => {
  const mark = path.join('build-node', load.SOURCE_BUILD_MARK);
  const result = installIn({ [here]: 'addon', [own]: 'x', [mark]: 'asked\n' });
  assert.equal(result.status, 0, result.stderr);
  assert.equal(fs.existsSync(path.join(result.dir, mark)), false);
  assert.equal(load.candidates({ root: result.dir })[0], path.join(result.dir, here));
});

test('install step: a failed build exits non-zero and says what to run once the tools are there', () => {
  const result = installIn({}, { cmakeFails: true });
  assert.notEqual(result.status, 0);
  assert.match(result.stderr, /quickgif: cmake failed with 1/);
  assert.match(result.stderr, /needs CMake >= 3\.20, a C\+\+20 compiler and make\. Once they are there, run `npm rebuild quickgif` in your app\./);
});

test('the addon makes Buffers as large as the running Node does, and reads files to its own bound', () => {
  // 4 GiB on Node 20, 2^53 - 1 from 22 on: taken from the running Node when
  // the package loads the addon, not assumed from one line.
  const { internal } = require('../../lib/native.js');
  const [largestBuffer, largestFile] = internal.hostLimits();
  assert.equal(largestBuffer, Math.min(require('node:buffer').constants.MAX_LENGTH, Number.MAX_SAFE_INTEGER));
  assert.equal(largestFile, 2 ** 32);
});
