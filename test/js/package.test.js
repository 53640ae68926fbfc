'use strict';

// What `npm pack` puts in the tarball: exactly what a user needs to load the
// package and to build it from source, and the prebuilt binaries that are
// there (after `npm run prebuild`); no tests, no build folders, no
// benchmarks, no fuzzing. And the license.

const { test } = require('node:test');
const assert = require('node:assert/strict');
const { spawnSync } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');
const { root } = require('./helpers/addon.js');

const pkg = JSON.parse(fs.readFileSync(path.join(root, 'package.json'), 'utf8'));

function packed() {
  const env = { ...process.env };
  // npm is a Node.js program of its own: no sanitizer runtime for it.
  delete env.LD_PRELOAD;
  const result = spawnSync('npm', ['pack', '--dry-run', '--json', '--ignore-scripts'], { cwd: root, encoding: 'utf8', env });
  assert.equal(result.status, 0, result.stderr);
  return JSON.parse(result.stdout)[0].files.map((file) => file.path).sort();
}

const listed = (dir, filter = () => true) =>
  fs
    .readdirSync(path.join(root, dir))
    .filter(filter)
    .map((name) => `${dir}/${name}`);

// The files a user needs, from the working tree.
function needed() {
  const entryPoints = [pkg.main, pkg.types, ...Object.values(pkg.bin)];
  for (const target of Object.values(pkg.exports)) {
    if (typeof target === 'string') entryPoints.push(target);
    else entryPoints.push(...Object.values(target));
  }
  const prebuilds = fs.existsSync(path.join(root, 'prebuilds'))
    ? listed('prebuilds').flatMap((dir) => listed(dir, (name) => ['quickgif.node', 'quickgif.wasm', 'quickgif.mjs'].includes(name)))
    : [];
  return [
    ...new Set([
      'package.json',
      'README.md',
      'CHANGELOG.md',
      'LICENSE',
      // The documentation that the README points to.
      ...listed('doc', (name) => name.endsWith('.md')),
      // The source build: the top CMakeLists, the core, the glue and the script.
      'CMakeLists.txt',
      'scripts/build.js',
      ...listed('src/core', (name) => name !== 'include'),
      ...listed('src/core/include/quickgif'),
      ...listed('src/binding'),
      ...listed('lib', (name) => name.endsWith('.js')),
      ...listed('lib/wasm', (name) => name.endsWith('.js')),
      // The WebAssembly build's entry is there once it is built.
      ...entryPoints.map((file) => path.posix.normalize(file)).filter((file) => !file.startsWith('prebuilds/') || fs.existsSync(path.join(root, file))),
      ...prebuilds,
    ]),
  ].sort();
}

test('the tarball lists exactly the files a user needs', () => {
  const files = packed();
  assert.deepEqual(files, needed());
  // Spelled out, for a mistake that the list above would share.
  const unwanted = /^(test|bench|fuzz|tools|build[^/]*|node_modules|\.ci|cmake)\/|^scripts\/(?!build\.js$)|\.log$/;
  assert.deepEqual(files.filter((file) => unwanted.test(file)), []);
  for (const file of ['lib/index.js', 'lib/index.d.ts', 'lib/load.js', 'src/core/CMakeLists.txt', 'src/binding/CMakeLists.txt', 'LICENSE']) {
    assert.ok(files.includes(file), file);
  }
});

test('MIT, in package.json and in LICENSE', () => {
  assert.equal(pkg.license, 'MIT');
  const text = fs.readFileSync(path.join(root, 'LICENSE'), 'utf8');
  assert.match(text, /^MIT License\n\nCopyright \(c\) 2026 the quickgif authors\n/);
  assert.match(text, /THE SOFTWARE IS PROVIDED "AS IS", WITHOUT WARRANTY OF ANY KIND/);
});

test('engines names the toolchain of a source build, as lib/load.js does', () => {
  const { TOOLCHAIN } = require('../../lib/load.js');
  const cmakeMinimum = fs.readFileSync(path.join(root, 'CMakeLists.txt'), 'utf8').match(/cmake_minimum_required\(VERSION ([\d.]+)\)/)[1];
  assert.equal(pkg.engines.cmake, `>=${cmakeMinimum}`);
  assert.ok(TOOLCHAIN.includes(`CMake >= ${cmakeMinimum}`), TOOLCHAIN);
  assert.match(pkg.engines['c++'], /C\+\+20/);
  assert.ok('make' in pkg.engines);
});

test('CMake configures the shipped files, and a checkout without GoogleTest, with the tests off', (t) => {
  const os = require('node:os');
  const { nodeApiIncludeDir } = require('../../scripts/build.js');
  const work = fs.mkdtempSync(path.join(os.tmpdir(), 'quickgif-cmake-'));
  t.after(() => fs.rmSync(work, { recursive: true, force: true }));
  const shipped = path.join(work, 'package');
  for (const file of packed()) {
    fs.mkdirSync(path.dirname(path.join(shipped, file)), { recursive: true });
    fs.copyFileSync(path.join(root, file), path.join(shipped, file));
  }
  let cache;
  const configure = (source, build, ...args) => {
    // cmake is no Node.js: no sanitizer runtime for it.
    const env = { ...process.env };
    delete env.LD_PRELOAD;
    const result = spawnSync('cmake', ['-S', source, '-B', build, `-DNODE_API_INCLUDE_DIR=${nodeApiIncludeDir()}`, ...args], { encoding: 'utf8', env });
    assert.equal(result.status, 0, result.stdout + result.stderr);
    cache = fs.readFileSync(path.join(build, 'CMakeCache.txt'), 'utf8');
    return cache.match(/^QUICKGIF_TESTS:BOOL=(\w+)$/m)[1];
  };
  const cases = [
    ['the shipped files', shipped, []],
    ['a checkout without GoogleTest', root, ['-DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON']],
  ];
  for (const [label, source, args] of cases) assert.equal(configure(source, path.join(work, label.replace(/ /g, '-')), ...args), 'OFF', label);
  // A checkout turns them on exactly when GoogleTest is found.
  const tests = configure(root, path.join(work, 'checkout'));
  const found = /^GTest_DIR:PATH=(?!.*NOTFOUND)./m.test(cache) || /^GTEST_INCLUDE_DIR:PATH=(?!.*NOTFOUND)./m.test(cache);
  assert.equal(tests, found ? 'ON' : 'OFF', cache.match(/^GTEST.*$|^GTest.*$/gm)?.join('\n'));
});

test('CHANGELOG.md names this version and the changes not yet released', () => {
  const text = fs.readFileSync(path.join(root, 'CHANGELOG.md'), 'utf8');
  const releases = [...text.matchAll(/^## (.+)$/gm)].map((m) => m[1]);
  assert.equal(releases[0], 'Unreleased');
  assert.ok(releases.includes(pkg.version), `${pkg.version} in ${releases.join(', ')}`);
});
