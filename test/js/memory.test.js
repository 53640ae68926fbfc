'use strict';

// A Gif that becomes unreachable is finalized and its record released: many
// decodes in a row leave resident memory flat. Finalizers run after a
// collection, not inside gc(), so each measurement first lets them run.

const { test, describe } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const v8 = require('node:v8');
const vm = require('node:vm');
const { quickgif, root } = require('./helpers/addon.js');
const { solidAnimation } = require('../../tools/gif-writer.js');
const os = require('node:os');
const path = require('node:path');
const { corpusDir, corpusFiles, skipWithoutCorpus } = require('./helpers/corpus.js');
const { runChild } = require('./helpers/child.js');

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

// The way a batch converter or a build step calls a synchronous API: a plain
// loop that never yields to the event loop. Decoded results must be freed by
// the garbage collector as it goes, so memory stays near one iteration's
// results; before, every result stayed until the loop yielded (6.5 GB for
// the first loop below). Each loop runs in a child so that its peak resident
// memory is its own.
describe('loops that never yield', { skip: skipWithoutCorpus || skipUnderSanitizer, concurrency: true }, () => {
  const horses = path.join(corpusDir, 'gifuct-js', 'horses.gif'); // 6.4 Mpx, 32 MB of RGBA an iteration
  const sampleBig = path.join(corpusDir, 'image-gif', 'tests', 'samples', 'sample_big.gif'); // 45 MB of indices
  const loops = [
    { name: 'decodeBuffer and decodeFrames', file: horses, body: 'Decoder.decodeBuffer(bytes).decodeFrames();', peakMiB: 768 },
    {
      name: 'decodeFrames, then every frame read and decoded',
      file: horses,
      body: 'const gif = Decoder.decodeBuffer(bytes); gif.decodeFrames(); for (const frame of gif.frames) frame.decode();',
      peakMiB: 768,
    },
    {
      name: 'decodeBuffer alone, yielding between calls',
      file: sampleBig,
      body: 'await new Promise((resolve) => setImmediate(resolve)); Decoder.decodeBuffer(bytes);',
      peakMiB: 1024,
    },
  ];
  test('the command line over 150 paths to a large file stays within 512 MiB', () => {
    const bin = path.join(root, 'bin', 'quickgif.js');
    const script = `
      process.argv.splice(1, Infinity, ${JSON.stringify(bin)}, ...Array(150).fill(process.argv[1]));
      require(${JSON.stringify(bin)});
      process.once('exit', () => console.log(JSON.stringify({ status: process.exitCode, peakMiB: process.resourceUsage().maxRSS / 1024 })));`;
    const result = runChild(script, { args: [horses], memoryLimitMiB: 16384 });
    assert.equal(result.status, 0, result.stderr);
    const { status, peakMiB } = result.json();
    assert.equal(status, 0);
    assert.ok(peakMiB <= 512, `peak resident memory ${peakMiB.toFixed(0)} MiB`);
  });

  for (const loop of loops) {
    test(`${loop.name}: 200 iterations stay within ${loop.peakMiB} MiB`, () => {
      const script = `
        const { Decoder } = require(process.env.QUICKGIF_ADDON);
        const bytes = require('node:fs').readFileSync(process.argv[1]);
        (async () => {
          for (let k = 0; k < 200; k += 1) { ${loop.body} }
          console.log(JSON.stringify({ peakMiB: process.resourceUsage().maxRSS / 1024 }));
        })();`;
      const result = runChild(script, { args: [loop.file], memoryLimitMiB: 16384 });
      assert.equal(result.status, 0, result.stderr);
      const { peakMiB } = result.json();
      assert.ok(peakMiB <= loop.peakMiB, `peak resident memory ${peakMiB.toFixed(0)} MiB`);
    });
  }
});

// A file of a few hundred bytes can announce frames whose pixels no Buffer,
// or no machine, can hold. The call must fail with the out-of-memory text
// before it expands anything; the child's address space is capped so that a
// regression fails there instead of taking the machine down.
describe('pixels that cannot be held', () => {
  const GiB = 1024;
  // `frames` images of width x height, each behind a graphic control
  // extension and coded as a clear code and an end code: all zeros.
  const script = `
    const { Decoder } = require(process.env.QUICKGIF_ADDON);
    const [frames, width, height, alsoOneFrame] = process.argv.slice(1).map(Number);
    const u16 = (n) => [n & 255, n >> 8];
    const bytes = [...Buffer.from('GIF89a'), 1, 0, 1, 0, 0, 0, 0];
    for (let k = 0; k < frames; k += 1) {
      bytes.push(0x21, 0xf9, 4, 0, 0, 0, 0, 0, 0x2c, 0, 0, 0, 0, ...u16(width), ...u16(height), 0, 2, 1, 0x2c, 0);
    }
    bytes.push(0x3b);
    const gif = Decoder.decodeBuffer(Buffer.from(bytes));
    const outcome = (call) => { try { call(); return 'no error'; } catch (e) { return e.code + ': ' + e.message; } };
    console.log(JSON.stringify({
      size: bytes.length,
      decodeFrames: outcome(() => gif.decodeFrames()),
      decode: alsoOneFrame ? outcome(() => gif.frames[0].decode()) : null,
      peakMiB: process.resourceUsage().maxRSS / 1024,
    }));`;
  const refused = 'GenericFailure: Unable to allocate rgba in decode, out of memory';

  test('a frame larger than the largest Buffer', () => {
    // 65535 x 65535: 4 GiB of indices (zero pages, never touched), 16 GiB of RGBA.
    const result = runChild(script, { args: [1, 65535, 65535, 1], memoryLimitMiB: 8 * GiB });
    assert.equal(result.status, 0, result.stderr);
    const out = result.json();
    assert.ok(out.size < 200);
    assert.equal(out.decodeFrames, refused);
    assert.equal(out.decode, refused);
    if (!skipUnderSanitizer) assert.ok(out.peakMiB < 256, `peak resident memory ${out.peakMiB.toFixed(0)} MiB`);
  });

  test('frames that fit one by one, but not together in the machine', () => {
    // 4 GiB of RGBA each, the largest Buffer there is; one more frame than
    // physical memory holds.
    const frames = Math.ceil(os.totalmem() / 2 ** 32) + 1;
    const result = runChild(script, { args: [frames, 32768, 32768, 0], memoryLimitMiB: (frames + 4) * GiB });
    assert.equal(result.status, 0, result.stderr);
    const out = result.json();
    assert.equal(out.decodeFrames, refused);
    if (!skipUnderSanitizer) assert.ok(out.peakMiB < 256, `peak resident memory ${out.peakMiB.toFixed(0)} MiB`);
  });
});

// One 1x1 image whose data goes on in full sub-blocks of bytes that start no
// block: decodeBuffer takes its pixel and passes over the rest, and so must
// the stream, which once held all of it (+1 GiB resident for 512 MiB).
describe('a stream of data that its image cannot use', { skip: skipUnderSanitizer }, () => {
  test('holds no more than a few MiB of it', () => {
    const script = `
      const path = require('node:path');
      const { decodeStream } = require(path.join(process.argv[1], 'lib', 'stream.js'));
      const total = Number(process.argv[2]);
      const block = Buffer.alloc(65536, 0x01);
      for (let k = 0; k < block.length; k += 256) block[k] = 255;
      let peak = 0;
      async function* source() {
        yield Buffer.from([0x47, 0x49, 0x46, 0x38, 0x39, 0x61, 1, 0, 1, 0, 0, 0, 0,
          0x2c, 0, 0, 0, 0, 1, 0, 1, 0, 0, 2, 2, 0x4c, 0x01]);
        for (let sent = 0; sent < total; sent += block.length) {
          if (sent % (block.length * 64) === 0) peak = Math.max(peak, process.memoryUsage().rss);
          yield Buffer.from(block);
        }
        yield Buffer.from([0, 0x3b]);
      }
      (async () => {
        const baseMiB = process.memoryUsage().rss / 1048576;
        let frames = 0;
        for await (const item of decodeStream(source(), { maxPixels: 1 })) if (item.type === 'frame') frames += 1;
        console.log(JSON.stringify({ frames, baseMiB, peakMiB: peak / 1048576 }));
      })();`;
    const result = runChild(script, { args: [root, String(256 << 20)], memoryLimitMiB: 3072 });
    assert.equal(result.status, 0, result.stderr);
    const { frames, baseMiB, peakMiB } = result.json();
    assert.equal(frames, 1);
    assert.ok(peakMiB - baseMiB <= 64, `peak resident memory ${peakMiB.toFixed(0)} MiB, ${baseMiB.toFixed(0)} MiB before`);
  });
});
