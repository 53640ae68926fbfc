'use strict';

// A Gif that becomes unreachable is finalized and its record released: many
// decodes in a row leave resident memory flat. Finalizers run after a
// collection, not inside gc(), so each measurement first lets them run.

const { test, describe } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const v8 = require('node:v8');
const vm = require('node:vm');
const { quickgif } = require('./helpers/addon.js');
const { solidAnimation } = require('./helpers/gif-writer.js');
const { corpusFiles, skipWithoutCorpus } = require('./helpers/corpus.js');

const { Decoder } = quickgif;

// npm test starts node with --expose-gc; a run without it turns it on here.
const gc =
  globalThis.gc ??
  (() => {
    v8.setFlagsFromString('--expose-gc');
    return vm.runInNewContext('gc');
  })();

const MiB = 1 << 20;
// The sanitizer holds freed memory back for a while to catch late uses, so
// resident memory says nothing there; its leak check covers that run instead.
const skipUnderSanitizer = process.env.QUICKGIF_SANITIZED ? 'resident memory is not measured under the sanitizer' : false;
const tick = () => new Promise((resolve) => setImmediate(resolve));

async function settle() {
  for (let round = 0; round < 8; round += 1) {
    gc();
    await tick();
  }
}

async function residentAfter(work) {
  await settle();
  const before = process.memoryUsage().rss;
  await work();
  await settle();
  return process.memoryUsage().rss - before;
}

describe('memory', () => {
  test('unreachable instances are collected', async () => {
    let collected = 0;
    const registry = new FinalizationRegistry(() => {
      collected += 1;
    });
    const bytes = solidAnimation({ width: 16, height: 16, frames: 2 });
    for (let k = 0; k < 100; k += 1) registry.register(Decoder.decodeBuffer(bytes), k);
    await settle();
    assert.equal(collected, 100);
  });

  test('decoding a large image again and again keeps resident memory flat', { skip: skipUnderSanitizer }, async () => {
    // One decode holds a 1 MiB index stream; 300 leaked ones would hold 300 MiB.
    const bytes = solidAnimation({ width: 1024, height: 1024, frames: 1 });
    for (let k = 0; k < 10; k += 1) Decoder.decodeBuffer(bytes);
    const grown = await residentAfter(async () => {
      for (let k = 0; k < 300; k += 1) {
        Decoder.decodeBuffer(bytes);
        if (k % 25 === 24) await settle();
      }
    });
    assert.ok(grown < 48 * MiB, `resident memory grew by ${(grown / MiB).toFixed(1)} MiB`);
  });

  test('pixel Buffers free their bytes when they are collected', { skip: skipUnderSanitizer }, async () => {
    // 4 MiB of RGBA a call, handed over without a copy: 300 kept ones would hold 1.2 GiB.
    const gif = Decoder.decodeBuffer(solidAnimation({ width: 1024, height: 1024, frames: 1 }));
    const [frame] = gif.frames;
    for (let k = 0; k < 10; k += 1) gif.decodeFrames();
    const grown = await residentAfter(async () => {
      for (let k = 0; k < 300; k += 1) {
        if (k % 2) gif.decodeFrames();
        else frame.decode();
        if (k % 25 === 24) await settle();
      }
    });
    assert.ok(grown < 64 * MiB, `resident memory grew by ${(grown / MiB).toFixed(1)} MiB`);
  });

  test('Frame instances read from a Gif are collected with their copies', async () => {
    let collected = 0;
    const registry = new FinalizationRegistry(() => {
      collected += 1;
    });
    const gif = Decoder.decodeBuffer(solidAnimation({ width: 16, height: 16, frames: 4 }));
    // In a function of its own, so that no local of the test keeps the last one.
    const readAll = () => {
      for (let k = 0; k < 25; k += 1) gif.frames.forEach((frame) => registry.register(frame, k));
    };
    readAll();
    await settle();
    assert.equal(collected, 100);
  });

  test('decoding every corpus file many times keeps resident memory flat', { skip: skipWithoutCorpus || skipUnderSanitizer }, async () => {
    const files = corpusFiles();
    const decodeAll = () => {
      let held = 0;
      for (const name of files) {
        try {
          Decoder.decodePath(name);
          held += fs.statSync(name).size;
        } catch {
          // Broken files on purpose: their failures must not leak either.
        }
      }
      return held;
    };
    decodeAll();
    const grown = await residentAfter(async () => {
      for (let round = 0; round < 20; round += 1) {
        decodeAll();
        await settle();
      }
    });
    assert.ok(grown < 48 * MiB, `resident memory grew by ${(grown / MiB).toFixed(1)} MiB`);
  });
});
