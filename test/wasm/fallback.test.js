'use strict';

// How Node.js comes to the WebAssembly build: lib/load.js falls back to it
// when no native binary loads, saying so once, and QUICKGIF_WASM=1 asks for
// it; and what the build refuses, with what to use instead.

const { test } = require('node:test');
const assert = require('node:assert/strict');
const { spawnSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');

const root = path.resolve(__dirname, '..', '..');
const wasmFile = path.join(root, 'build-wasm', 'quickgif.wasm');
const skip = !fs.existsSync(wasmFile) && 'no WebAssembly build: node scripts/build-wasm.js';

// A child's environment without the test run's choice of build.
function env(extra) {
  const out = { ...process.env, ...extra };
  delete out.QUICKGIF_BUILD_DIR;
  delete out.QUICKGIF_WASM;
  delete out.NODE_OPTIONS;
  return { ...out, ...extra };
}

const script = `
  const { Decoder } = require(process.argv[1] + '/lib/index.js');
  const promises = require(process.argv[1] + '/lib/promises.js');
  const { internal } = require(process.argv[1] + '/lib/native.js');
  const gif = Decoder.decodeBuffer(Buffer.from('R0lGODlhAQABAIAAAAAAAP///ywAAAAAAQABAAACAUwAOw==', 'base64'));
  promises.decodeBuffer(Buffer.alloc(6), { parallelism: 2 }).catch((error) => {
    console.log(JSON.stringify({ one: internal.mostParallelism ?? null, frames: gif.decodeFrames().length,
      refusal: { name: error.name, message: error.message, code: error.code, kind: error.kind } }));
  });`;

test('no native binary: the WebAssembly build, with one warning that says so', { skip }, (t) => {
  // The package as installed where no binary fits: lib/ and the shipped .wasm.
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'quickgif-fallback-'));
  t.after(() => fs.rmSync(dir, { recursive: true, force: true }));
  fs.cpSync(path.join(root, 'lib'), path.join(dir, 'lib'), { recursive: true });
  fs.mkdirSync(path.join(dir, 'prebuilds', 'wasm32-wasi'), { recursive: true });
  fs.copyFileSync(wasmFile, path.join(dir, 'prebuilds', 'wasm32-wasi', 'quickgif.wasm'));
  fs.symlinkSync(path.join(root, 'node_modules'), path.join(dir, 'node_modules'));
  const result = spawnSync(process.execPath, ['-e', script, dir], { encoding: 'utf8', env: env() });
  assert.equal(result.status, 0, result.stderr);
  const out = JSON.parse(result.stdout);
  assert.equal(out.one, 1);
  assert.equal(out.frames, 1);
  const warnings = result.stderr.split('\n').filter((line) => line.includes('QUICKGIF_WASM'));
  assert.equal(warnings.length, 1, result.stderr);
  assert.match(warnings[0], /no native build loads here \(quickgif: no usable quickgif\.node for .*\); using the WebAssembly build .*quickgif\.wasm/);
});

test('QUICKGIF_WASM=1: the WebAssembly build where a native one loads, without a warning; parallelism above 1 refused', { skip }, () => {
  const result = spawnSync(process.execPath, ['-e', script, root], {
    encoding: 'utf8',
    env: env({ QUICKGIF_WASM: '1', QUICKGIF_BUILD_DIR: path.join(root, 'build-wasm') }),
  });
  assert.equal(result.status, 0, result.stderr);
  assert.equal(result.stderr, '');
  const out = JSON.parse(result.stdout);
  assert.equal(out.one, 1);
  assert.deepEqual(out.refusal, {
    name: 'RangeError',
    message:
      'options.parallelism must be 1 in the WebAssembly build, which has no threads, got 2: ' +
      'the native build (`npm rebuild quickgif`) spreads a call over several',
    code: 'InvalidArg',
    kind: 'argument',
  });
});

test('quickgif/wasm beside the native build in one process: the same pixels', { skip }, () => {
  const native = require('../../lib/index.js');
  const wasm = require('../../lib/wasm.js');
  assert.notEqual(wasm.Decoder, native.Decoder);
  const { writeGif } = require('../../tools/gif-writer.js');
  const bytes = writeGif({ globalTable: [[1, 2, 3], [4, 5, 6]], blocks: [{ image: { width: 2, height: 1, indices: [0, 1] } }] });
  assert.deepEqual(wasm.Decoder.decodeBuffer(bytes).decodeFrames(), native.Decoder.decodeBuffer(bytes).decodeFrames());
});
