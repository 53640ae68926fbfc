'use strict';

// The WebAssembly build in headless Chromium, against the native build in
// this process: every corpus file decoded in the page through quickgif/wasm
// gives every frame's RGBA and every composed screen byte for byte as the
// addon does (compared by SHA-256), or fails with the same message, code
// and kind; and a composed frame of an animation drawn on a canvas is kept
// as build-wasm/browser-screen.png, the test's picture.

const { test } = require('node:test');
const assert = require('node:assert/strict');
const crypto = require('node:crypto');
const fs = require('node:fs');
const path = require('node:path');
const { corpusDir, corpusFiles, corpusRequired } = require('../../tools/corpus.js');
const { openPage, chromiumPath } = require('./page.js');

const root = path.resolve(__dirname, '..', '..');
const buildDir = path.join(root, 'build-wasm');
const files = corpusFiles().map((file) => path.relative(corpusDir, file));

const skip =
  (files.length === 0 && !corpusRequired && 'no corpus') ||
  (!fs.existsSync(path.join(buildDir, 'quickgif.mjs')) && 'no WebAssembly build: node scripts/build-wasm.js') ||
  (!chromiumPath() && 'no chromium on PATH: node scripts/build-wasm.js --chromium');

const digest = (bytes) => crypto.createHash('sha256').update(bytes).digest('hex');
const failure = (error) => ({ message: error.message, code: error.code, kind: error.kind });

// What the native build gives for one file.
function nativeOf(bytes) {
  const { Decoder } = require('../../lib/index.js');
  const { composeEach } = require('../../lib/compose.js');
  try {
    const gif = Decoder.decodeBuffer(bytes);
    const frames = gif.decodeFrames().map(digest);
    const screens = [];
    for (const screen of composeEach(gif)) screens.push(digest(screen.rgba));
    return { frames, screens };
  } catch (error) {
    return { error: failure(error) };
  }
}

test('the corpus in Chromium: every frame and screen as the native build makes them', { skip }, async () => {
  assert.ok(files.length > 0, 'the corpus is required (QUICKGIF_REQUIRE_CORPUS) but missing');
  const browser = await openPage(buildDir);
  try {
    const results = await browser.page.evaluate(async (names) => {
      const { Decoder, composeEach } = await window.quickgif;
      const hex = async (bytes) =>
        [...new Uint8Array(await crypto.subtle.digest('SHA-256', bytes))].map((b) => b.toString(16).padStart(2, '0')).join('');
      const out = [];
      for (const name of names) {
        const bytes = new Uint8Array(await (await fetch(`/corpus/${name}`)).arrayBuffer());
        try {
          const gif = Decoder.decodeBuffer(bytes);
          const frames = [];
          for (const rgba of gif.decodeFrames()) frames.push(await hex(rgba));
          const screens = [];
          for (const screen of composeEach(gif)) screens.push(await hex(screen.rgba));
          out.push({ name, frames, screens, rgbaIsUint8Array: gif.frames.length === 0 || gif.frames[0].decode() instanceof Uint8Array });
        } catch (error) {
          out.push({ name, error: { message: error.message, code: error.code, kind: error.kind } });
        }
      }
      return out;
    }, files);
    assert.deepEqual(browser.errors, []);
    let frames = 0;
    let screens = 0;
    for (const result of results) {
      const expected = nativeOf(fs.readFileSync(path.join(corpusDir, result.name)));
      if (expected.error) {
        assert.deepEqual(result.error, expected.error, result.name);
        continue;
      }
      assert.equal(result.error, undefined, `${result.name}: ${result.error && result.error.message}`);
      assert.ok(result.rgbaIsUint8Array, result.name);
      assert.deepEqual(result.frames, expected.frames, `${result.name}: frames`);
      assert.deepEqual(result.screens, expected.screens, `${result.name}: screens`);
      frames += result.frames.length;
      screens += result.screens.length;
    }
    assert.ok(frames > 0 && screens > 0);
  } finally {
    await browser.close();
  }
});

test('a composed frame drawn on a canvas, kept as the picture of the run', { skip }, async () => {
  // The animation with the most frames that fits a page, its middle frame.
  const pick = files
    .map((name) => ({ name, bytes: fs.readFileSync(path.join(corpusDir, name)) }))
    .map(({ name, bytes }) => ({ name, info: nativeOf(bytes), bytes }))
    .filter(({ info, bytes }) => !info.error && info.screens.length > 1 && bytes.readUInt16LE(6) <= 800 && bytes.readUInt16LE(8) <= 600)
    .sort((a, b) => b.info.screens.length - a.info.screens.length)[0];
  assert.ok(pick, 'an animation in the corpus');
  const browser = await openPage(buildDir);
  try {
    const drawn = await browser.page.evaluate(async (name) => {
      const { Decoder, composeEach } = await window.quickgif;
      const gif = Decoder.decodeBuffer(new Uint8Array(await (await fetch(`/corpus/${name}`)).arrayBuffer()));
      const screens = [...composeEach(gif)];
      const screen = screens[Math.floor(screens.length / 2)];
      const canvas = document.getElementById('screen');
      canvas.width = screen.width;
      canvas.height = screen.height;
      const context = canvas.getContext('2d');
      context.putImageData(new ImageData(new Uint8ClampedArray(screen.rgba), screen.width, screen.height), 0, 0);
      const back = context.getImageData(0, 0, screen.width, screen.height).data;
      // Opaque pixels come back from the canvas as they went in.
      let same = true;
      for (let k = 0; k < back.length; k += 4) {
        if (screen.rgba[k + 3] === 255 && (back[k] !== screen.rgba[k] || back[k + 1] !== screen.rgba[k + 1] || back[k + 2] !== screen.rgba[k + 2])) same = false;
      }
      return { index: screen.index, width: screen.width, height: screen.height, same };
    }, pick.name);
    assert.ok(drawn.same, 'the canvas shows the composed pixels');
    const file = path.join(buildDir, 'browser-screen.png');
    await browser.page.locator('#screen').screenshot({ path: file });
    assert.ok(fs.statSync(file).size > 0);
    console.log(`# ${pick.name}, screen ${drawn.index} (${drawn.width} x ${drawn.height}): ${path.relative(root, file)}`);
  } finally {
    await browser.close();
  }
});

test('what a page cannot do is refused with what to use instead', { skip }, async () => {
  const browser = await openPage(buildDir);
  try {
    const seen = await browser.page.evaluate(async () => {
      const { Decoder, promises, readInfo } = await window.quickgif;
      const caught = async (call) => {
        try {
          await call();
          return null;
        } catch (error) {
          return { name: error.name, message: error.message, code: error.code, kind: error.kind };
        }
      };
      return {
        decodePath: await caught(() => Decoder.decodePath('a.gif')),
        promisesDecodePath: await caught(() => promises.decodePath('a.gif')),
        readInfo: await caught(() => readInfo('a.gif')),
        parallelism: await caught(() => promises.decodeBuffer(new Uint8Array(6), { parallelism: 4 })),
      };
    });
    const files = 'a browser has no files to read: fetch the file and pass its bytes, a Uint8Array, to ';
    assert.deepEqual(seen.decodePath, { name: 'TypeError', message: `Decoder.decodePath: ${files}Decoder.decodeBuffer`, code: 'InvalidArg', kind: 'argument' });
    assert.deepEqual(seen.promisesDecodePath, { name: 'TypeError', message: `decodePath: ${files}decodeBuffer`, code: 'InvalidArg', kind: 'argument' });
    assert.deepEqual(seen.readInfo, { name: 'TypeError', message: `readInfo of a path: ${files}readInfo`, code: 'InvalidArg', kind: 'argument' });
    assert.equal(seen.parallelism.name, 'RangeError');
    assert.match(seen.parallelism.message, /^options\.parallelism must be 1 in the WebAssembly build, which has no threads, got 4/);
  } finally {
    await browser.close();
  }
});
