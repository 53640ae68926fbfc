'use strict';

// decodeBufferSpread, the internal that spreads one file's images over the
// thread pool: the same Gif, or the same failure, as quickgif/promises'
// decodeBuffer, for every parallelism; its own argument refused.

const { test } = require('node:test');
const assert = require('node:assert/strict');
const crypto = require('node:crypto');
const fs = require('node:fs');
const path = require('node:path');
const { root } = require('./helpers/addon.js');
const { corpusFiles, corpusDir, skipWithoutCorpus } = require('./helpers/corpus.js');
const { internal } = require(path.join(root, 'lib', 'native.js'));

const promises = require(path.join(root, 'promises.js'));

function spread(bytes, options, parallelism) {
  return new Promise((resolve, reject) => {
    internal.decodeBufferSpread(bytes, options, parallelism, (error, gif) => (error ? reject(error) : resolve(gif)));
  });
}

// Every field, and the pixels by a digest of every frame's RGBA.
function summary(gif) {
  const hash = crypto.createHash('sha256');
  for (const rgba of gif.decodeFrames()) hash.update(rgba);
  return {
    version: gif.version,
    lsd: gif.lsd,
    globalTable: gif.globalTable,
    frames: gif.frames.map((f) => ({ gcd: f.gcd, im: f.im, colors: f.colorTable.length })),
    rgba: hash.digest('hex'),
  };
}

async function outcome(call) {
  try {
    return { value: summary(await call()) };
  } catch (error) {
    return { error: { name: error.name, message: error.message, code: error.code } };
  }
}

test('every corpus file, whole and cut, decodes as decodeBuffer does', { skip: skipWithoutCorpus }, async () => {
  let failures = 0;
  for (const file of corpusFiles()) {
    const whole = fs.readFileSync(file);
    for (const bytes of [whole, whole.subarray(0, Math.floor(whole.length * 0.6))]) {
      const expected = await outcome(() => promises.decodeBuffer(bytes));
      if (expected.error) failures++;
      for (const parallelism of [1, 3, 15]) {
        const got = await outcome(() => spread(bytes, undefined, parallelism));
        assert.deepEqual(got, expected, `${path.relative(corpusDir, file)} (${bytes.length} bytes), parallelism ${parallelism}`);
      }
    }
  }
  assert.ok(failures > 10, `${failures} failures`);
});

test('limits are those of decodeBuffer', { skip: skipWithoutCorpus }, async () => {
  const bytes = fs.readFileSync(path.join(corpusDir, 'image-gif/tests/samples/gifplayer-muybridge.gif'));
  for (const maxPixels of [1, 200000, 1e6, 1e7]) {
    const expected = await outcome(() => promises.decodeBuffer(bytes, { maxPixels }));
    assert.deepEqual(await outcome(() => spread(bytes, { maxPixels }, 8)), expected, `maxPixels ${maxPixels}`);
  }
});

test('many calls at once each get their own file', { skip: skipWithoutCorpus }, async () => {
  const names = ['gifplayer-muybridge.gif', 'sample_big.gif'];
  const files = names.map((n) => fs.readFileSync(path.join(corpusDir, 'image-gif/tests/samples', n)));
  const expected = await Promise.all(files.map((bytes) => promises.decodeBuffer(bytes).then(summary)));
  const calls = Array.from({ length: 15 }, (_, k) => spread(files[k % 2], undefined, 4).then(summary));
  const got = await Promise.all(calls);
  got.forEach((value, k) => assert.deepEqual(value, expected[k % 2], `call ${k}`));
});

test('parallelism must be a positive integer', async () => {
  const bytes = fs.readFileSync(path.join(root, 'test', 'js', 'spread.test.js'));
  for (const bad of [0, -1, 1.5, NaN, Infinity, 2 ** 32, '2', undefined, null, {}]) {
    assert.throws(
      () => internal.decodeBufferSpread(bytes, undefined, bad, () => {}),
      { message: 'parallelism must be a positive integer' },
      String(bad),
    );
  }
  await assert.rejects(spread(bytes, undefined, 2), { message: /signature/ });
});
