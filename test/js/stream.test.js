'use strict';

// quickgif/stream: any chunking of any file gives the frames of
// Decoder.decodeBuffer(wholeFile), and a source cut short gives its complete
// frames and then decodeBuffer's error of the bytes that came; the source is
// pulled only as far as the items asked for need, and stopped when the
// consumer stops; the options give what the other entry points give.

const { test, describe } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { Readable } = require('node:stream');
const { root, quickgif } = require('./helpers/addon.js');
const { writeGif } = require('../../tools/gif-writer.js');
const { runChild } = require('./helpers/child.js');
const { corpusDir, corpusFiles, skipWithoutCorpus } = require('./helpers/corpus.js');

const { decodeStream } = require(path.join(root, 'lib', 'stream.js'));
const { composeEach } = require(path.join(root, 'lib', 'compose.js'));
const promises = require(path.join(root, 'lib', 'promises.js'));
const { Decoder } = quickgif;

const regressionsDir = path.join(root, 'fuzz', 'regressions');
const regressions = fs
  .readdirSync(regressionsDir)
  .filter((name) => name.endsWith('.gif'))
  .map((name) => path.join(regressionsDir, name));

const TABLE = [[0, 0, 0], [255, 0, 0], [0, 255, 0], [0, 0, 255]];

// Two frames, a comment and a loop count between the blocks.
const small = writeGif({
  width: 3,
  height: 2,
  globalTable: TABLE,
  blocks: [
    { raw: [0x21, 0xff, 11, ...Buffer.from('NETSCAPE2.0'), 3, 1, 5, 0, 0] },
    { gce: { delay: 7, disposal: 2 } },
    { image: { width: 3, height: 2, indices: [0, 1, 2, 3, 2, 1] } },
    { raw: [0x21, 0xfe, 2, 0x68, 0x69, 0] },
    { gce: { delay: 9, transparent: true, transparentIndex: 3 } },
    { image: { left: 1, width: 2, height: 1, indices: [3, 1] } },
  ],
});

function chunksOf(bytes, cuts) {
  const chunks = [];
  let from = 0;
  for (const cut of [...cuts, bytes.length]) {
    chunks.push(bytes.subarray(from, cut));
    from = cut;
  }
  return chunks;
}

const every = (step, size) => Array.from({ length: Math.max(0, Math.ceil(size / step) - 1) }, (_, k) => (k + 1) * step);

// A fixed sequence, so that a failure names cuts that can be made again.
function randomCuts(size, count, seed) {
  let state = seed >>> 0 || 1;
  const cuts = new Set();
  for (let k = 0; k < count && size > 1; k += 1) {
    state = (Math.imul(state, 1664525) + 1013904223) >>> 0;
    cuts.add(1 + (state % (size - 1)));
  }
  return [...cuts].sort((a, b) => a - b);
}

// The items of a stream, or the error it ended with after them.
async function collect(source, options = { maxPixels: Infinity }) {
  const items = [];
  try {
    for await (const item of decodeStream(source, options)) items.push(item);
    return { items };
  } catch (error) {
    return { items, error };
  }
}

function decodeOrError(bytes) {
  try {
    return { gif: Decoder.decodeBuffer(bytes) };
  } catch (error) {
    return { error };
  }
}

// Field for field; the index streams of large frames through their RGBA, and
// not at all past 2^22 pixels (a few bytes can announce 65535 x 65535).
function assertSameFrame(got, want, what) {
  assert.deepEqual(got.gcd, want.gcd, what);
  assert.deepEqual(got.im, want.im, what);
  assert.deepEqual(got.colorTable, want.colorTable, what);
  const pixels = want.im.width * want.im.height;
  if (pixels <= 1 << 16) assert.deepEqual(got.indexStream, want.indexStream, what);
  else if (pixels <= 1 << 22) assert.ok(got.decode().equals(want.decode()), what);
}

// `cut`: decodeOrError of the bytes the source gave; `whole`: of the file.
function assertAsDecoded(cut, whole, { items, error }, what) {
  const frames = items.filter((item) => item.type === 'frame');
  if (cut.error) {
    assert.ok(error, `${what}: no error, expected ${cut.error.message}`);
    assert.equal(error.message, cut.error.message, what);
    assert.equal(error.code, cut.error.code, what);
    if (whole.gif) {
      assert.ok(frames.length <= whole.gif.frames.length, what);
      frames.forEach((item, k) => assertSameFrame(item.frame, whole.gif.frames[k], `${what} frame ${k}`));
    }
    return;
  }
  assert.ifError(error);
  const { gif } = cut;
  assert.deepEqual(items[0], { type: 'header', version: gif.version, lsd: gif.lsd, globalTable: gif.globalTable }, what);
  assert.deepEqual(frames.map((item) => item.index), gif.frames.map((_, k) => k), what);
  frames.forEach((item, k) => assertSameFrame(item.frame, gif.frames[k], `${what} frame ${k}`));
}

describe('any chunking gives the whole file\'s decode', () => {
  test('the fuzz regressions, split at every byte', async () => {
    for (const file of regressions) {
      const bytes = fs.readFileSync(file);
      const whole = decodeOrError(bytes);
      for (let cut = 0; cut <= bytes.length; cut += 1) {
        const name = `${path.basename(file)} split at ${cut}`;
        assertAsDecoded(whole, whole, await collect(chunksOf(bytes, cut === 0 || cut === bytes.length ? [] : [cut])), name);
      }
    }
  });

  test('the corpus: small files a byte at a time, large ones at random points and in 64 KiB chunks', { skip: skipWithoutCorpus }, async () => {
    for (const file of corpusFiles()) {
      const bytes = fs.readFileSync(file);
      const whole = decodeOrError(bytes);
      const name = path.relative(corpusDir, file);
      const chunkings = bytes.length <= 8192
        ? [every(1, bytes.length)]
        : [randomCuts(bytes.length, 40, bytes.length), every(65536, bytes.length)];
      for (const cuts of chunkings) assertAsDecoded(whole, whole, await collect(chunksOf(bytes, cuts)), name);
    }
  });

  test('a source cut short gives its complete frames, then decodeBuffer\'s error of what came', { skip: skipWithoutCorpus }, async () => {
    const files = [...regressions, ...corpusFiles().filter((file) => fs.statSync(file).size < 200_000)];
    for (const file of files) {
      const bytes = fs.readFileSync(file);
      const whole = decodeOrError(bytes);
      for (const end of randomCuts(bytes.length, 4, bytes.length + 7)) {
        const cut = bytes.subarray(0, end);
        const got = await collect(chunksOf(cut, randomCuts(end, 3, end)));
        assertAsDecoded(decodeOrError(cut), whole, got, `${path.basename(file)} cut at ${end}`);
      }
    }
  });

  test('the items of a small file, in file order', async () => {
    const { items } = await collect(chunksOf(small, every(1, small.length)));
    assert.deepEqual(items.map((item) => item.type), ['header', 'loopCount', 'frame', 'comment', 'frame']);
    assert.deepEqual(items[1], { type: 'loopCount', loopCount: 5 });
    assert.deepEqual(items[3], { type: 'comment', comment: 'hi' });
    // A frame is handed out as soon as its image is in, before the next block.
    const { items: early } = await collect([small.subarray(0, small.indexOf(Buffer.from([0x21, 0xfe])))]);
    assert.equal(early.filter((item) => item.type === 'frame').length, 1);
  });

  test('sources of every kind: an array, a Readable, a generator, a web stream; chunks of any view', async () => {
    const views = [small, new Uint8Array(small), new DataView(small.buffer.slice(small.byteOffset, small.byteOffset + small.length))];
    const sources = [
      views,
      Readable.from([small.subarray(0, 5), small.subarray(5)]),
      (async function* () {
        yield small.subarray(0, 20);
        yield new Uint8Array(small.subarray(20)).buffer;
      })(),
      Readable.fromWeb(new Blob([small]).stream()),
      // A byte at a time: gathered before they reach the addon.
      Readable.from([...small].map((byte) => Buffer.from([byte]))),
    ];
    for (const source of sources) {
      const { items, error } = await collect(source === views ? [views[1].subarray(0, 3), views[0].subarray(3)] : source);
      assert.ifError(error);
      assert.equal(items.filter((item) => item.type === 'frame').length, 2);
    }
  });
});

describe('what the source hands over', () => {
  // Five 64 x 64 frames of literal codes, each image's data longer than the
  // 4 KiB in which small chunks are gathered.
  const table = Array.from({ length: 256 }, (_, k) => [k, k, k]);
  const frames = writeGif({
    width: 64,
    height: 64,
    globalTable: table,
    blocks: Array.from({ length: 5 }, (_, f) => [
      { gce: { delay: f } },
      { image: { width: 64, height: 64, minCodeSize: 8, indices: Array.from({ length: 4096 }, (_, k) => (k * 37 + f * 11) & 255) } },
    ]).flat(),
  });

  test('a source that overwrites each chunk once handed over decodes as decodeBuffer, while the consumer awaits between frames', async () => {
    const want = Decoder.decodeBuffer(frames).frames;
    for (const size of [1, 7, 100, 5000]) {
      for (const kind of ['async', 'sync']) {
        // One Buffer for every chunk, as a reader into a fixed block does,
        // and each chunk spoilt as soon as the loop turns.
        const block = Buffer.alloc(size);
        function* chunks() {
          for (let at = 0; at < frames.length; at += size) {
            const chunk = block.subarray(0, frames.copy(block, 0, at, at + size));
            yield chunk;
            setImmediate(() => chunk.fill(0));
          }
        }
        const source = kind === 'sync' ? chunks() : (async function* () { yield* chunks(); })();
        const got = [];
        for await (const item of decodeStream(source)) {
          if (item.type !== 'frame') continue;
          got.push(item.frame);
          await new Promise(setImmediate);
        }
        assert.equal(got.length, want.length, `${size}-byte ${kind} chunks`);
        got.forEach((frame, k) => assertSameFrame(frame, want[k], `${size}-byte ${kind} chunks, frame ${k}`));
      }
    }
  });

  test('a chunk of null, or a step of the source that is no object, is refused as an argument, naming what came', async () => {
    const notBytes = (got) => ({
      name: 'TypeError',
      code: 'ERR_INVALID_ARG_TYPE',
      kind: 'argument',
      message: `decodeStream: a chunk of the source must be a Buffer, TypedArray, DataView or ArrayBuffer, got ${got}`,
    });
    const noStep = (got) => ({ name: 'TypeError', kind: 'argument', message: `decodeStream: the source iterator's next() must give an object, got ${got}` });
    // A source whose iterator's next() gives `step`, then or at once.
    const stepping = (step, sync) => ({ [sync ? Symbol.iterator : Symbol.asyncIterator]: () => ({ next: () => (sync ? step : Promise.resolve(step)) }) });
    const cases = [
      ['undefined, as before', [small.subarray(0, 10), undefined], notBytes('Undefined')],
      ['null first', [null, small], notBytes('Null')],
      ['null in the middle', [small.subarray(0, 10), null, small.subarray(10)], notBytes('Null')],
      ['null from an async source', (async function* () { yield small.subarray(0, 30); yield null; })(), notBytes('Null')],
      ...[null, undefined, 42].flatMap((step) => [true, false].map((sync) => [
        `next() ${sync ? 'returns' : 'resolves to'} ${step}`,
        stepping(step, sync),
        noStep(step === null ? 'Null' : step === undefined ? 'Undefined' : 'Number 42'),
      ])),
    ];
    for (const [name, source, expected] of cases) {
      const { items, error } = await collect(source);
      assert.ok(error, name);
      assert.deepEqual({ name: error.name, code: error.code, kind: error.kind, message: error.message }, { code: undefined, ...expected }, name);
      assert.ok(items.every((item) => item.type === 'header'), name);
    }
  });

  test('a synchronous source that never completes an item gives the event loop its turns, so that an abort lands', () => {
    const script = `
      const path = require('node:path');
      const { decodeStream } = require(path.join(process.argv[1], 'lib', 'stream.js'));
      const { writeGif } = require(path.join(process.argv[1], 'tools/gif-writer.js'));
      const head = writeGif({ width: 1, height: 1, trailer: false });
      const sources = {
        empty: function* () { for (;;) yield new Uint8Array(0); },
        zeros: function* () { yield head; const zero = new Uint8Array(1); for (;;) yield zero; },
      };
      (async () => {
        const out = {};
        for (const [name, source] of Object.entries(sources)) {
          const started = performance.now();
          let ticks = 0;
          const timer = setInterval(() => (ticks += 1), 10);
          try {
            for await (const item of decodeStream(source(), { signal: AbortSignal.timeout(200) })) void item;
            out[name] = { ended: true };
          } catch (error) {
            out[name] = { name: error.name, kind: error.kind, ms: performance.now() - started, ticks };
          }
          clearInterval(timer);
        }
        console.log(JSON.stringify(out));
      })();`;
    const result = runChild(script, { args: [root], memoryLimitMiB: 2048, timeoutMs: 30_000 });
    assert.equal(result.signal, null, `child killed by ${result.signal}: a hang\n${result.stderr}`);
    assert.equal(result.status, 0, result.stderr);
    for (const [name, out] of Object.entries(result.json())) {
      assert.deepEqual({ name: out.name, kind: out.kind }, { name: 'AbortError', kind: 'aborted' }, name);
      // Timers ran meanwhile, and the abort came near its time.
      assert.ok(out.ticks >= 5, `${name}: ${out.ticks} ticks of a 10 ms timer in ${out.ms.toFixed(0)} ms`);
      assert.ok(out.ms < 5000, `${name}: aborted after ${out.ms.toFixed(0)} ms`);
    }
  });
});

describe('pull, not push', () => {
  // A source of 16-byte chunks that counts how many it was asked for, and
  // whether it was stopped.
  function counted(bytes) {
    const seen = { pulls: 0, stopped: false };
    const source = {
      [Symbol.asyncIterator]() {
        let at = 0;
        return {
          async next() {
            seen.pulls += 1;
            if (at >= bytes.length) return { done: true, value: undefined };
            at += 16;
            return { done: false, value: bytes.subarray(at - 16, at) };
          },
          async return() {
            seen.stopped = true;
            return { done: true, value: undefined };
          },
        };
      },
    };
    return { source, seen };
  }

  test('a chunk is asked for only when the items asked for need it', async () => {
    const { source, seen } = counted(small);
    const items = decodeStream(source);
    assert.equal(seen.pulls, 0);
    const header = await items.next();
    assert.equal(header.value.type, 'header');
    // 13 bytes of screen and 12 of table: two chunks.
    assert.equal(seen.pulls, 2);
    await items.next();
    assert.ok(seen.pulls < Math.ceil(small.length / 16));
    await items.return();
    assert.ok(seen.stopped);
  });

  test('break, return and a throwing consumer stop the source; the trailer ends the pulls', async () => {
    for (const stop of ['break', 'throw']) {
      const { source, seen } = counted(small);
      await assert.rejects(async () => {
        for await (const item of decodeStream(source)) {
          if (item.type === 'frame') {
            if (stop === 'break') break;
            throw new Error('consumer');
          }
        }
        throw new Error('after break');
      }, new RegExp(stop === 'break' ? 'after break' : 'consumer'));
      assert.ok(seen.stopped, stop);
    }
    const readable = Readable.from([small.subarray(0, 30), small.subarray(30)]);
    for await (const item of decodeStream(readable)) if (item.type === 'header') break;
    assert.ok(readable.destroyed);
    // Bytes after the trailer are not asked for: the source is stopped.
    const { source, seen } = counted(Buffer.concat([small, Buffer.alloc(64)]));
    const { items } = await collect(source);
    assert.equal(items.length, 5);
    assert.ok(seen.stopped);
  });

  test('a source that throws passes its error through unchanged, after the frames before it', async () => {
    const failure = new Error('the network went away');
    const source = (async function* () {
      yield small.subarray(0, small.length - 20);
      throw failure;
    })();
    const { items, error } = await collect(source);
    assert.equal(error, failure);
    assert.equal(items.filter((item) => item.type === 'frame').length, 1);
  });
});

describe('options', () => {
  const file = path.join(corpusDir, 'wuffs', 'gifplayer-muybridge.gif');
  const animated = fs.existsSync(file) ? file : null;

  test('rgba is frame.decode(); compose gives composeEach\'s screens, into a reused block too', { skip: animated ? false : 'no corpus' }, async () => {
    const bytes = fs.readFileSync(animated);
    const gif = Decoder.decodeBuffer(bytes);
    const chunks = chunksOf(bytes, every(4099, bytes.length));
    const { items } = await collect(chunks, { rgba: true });
    const frames = items.filter((item) => item.type === 'frame');
    frames.forEach((item) => assert.ok(item.rgba.equals(gif.frames[item.index].decode())));
    for (const background of ['transparent', 'lsd']) {
      const want = [...composeEach(gif, { background })].map((screen) => ({ ...screen, rgba: Buffer.from(screen.rgba) }));
      const screens = (await collect(chunks, { compose: true, background })).items.filter((item) => item.screen).map((item) => item.screen);
      assert.deepEqual(screens, want);
      const into = new Uint8Array(4 * gif.lsd.width * gif.lsd.height);
      let k = 0;
      for await (const item of decodeStream(chunks, { compose: true, background, into })) {
        if (!item.screen) continue;
        assert.equal(item.screen.rgba, into);
        assert.ok(Buffer.from(into).equals(want[k].rgba), `screen ${k}`);
        k += 1;
      }
      assert.equal(k, want.length);
    }
  });

  test('a frame without an image carries no screen', async () => {
    const bytes = writeGif({ width: 1, height: 1, globalTable: TABLE, blocks: [{ gce: {} }, { gce: {} }, { image: { width: 1, height: 1 } }] });
    const { items } = await collect([bytes], { compose: true });
    assert.deepEqual(items.filter((item) => item.type === 'frame').map((item) => 'screen' in item), [false, true]);
  });

  test('maxPixels: the decoder\'s text, at the image that passes it; the default is quickgif/promises\'', async () => {
    for (const maxPixels of [0, 6, 7]) {
      const { items, error } = await collect([small], { maxPixels });
      assert.throws(() => Decoder.decodeBuffer(small, { maxPixels }), { message: error.message, code: error.code });
      assert.equal(items.filter((item) => item.type === 'frame').length, maxPixels === 0 ? 0 : 1);
    }
    const big = writeGif({ width: 1, height: 1, blocks: [{ raw: [0x2c, 0, 0, 0, 0, 0xff, 0x3f, 0xff, 0x3f, 0, 2, 0] }, { raw: [0x2c, 0, 0, 0, 0, 1, 0, 1, 0, 0, 2, 0] }] });
    const { error } = await collect([big], {});
    await assert.rejects(promises.decodeBuffer(big), { message: error.message, code: error.code });
  });

  test('signal: the AbortError of quickgif/promises, while a chunk is awaited too, and the source is stopped', async () => {
    const controller = new AbortController();
    controller.abort(new Error('why'));
    const expected = await promises.decodeBuffer(small, { signal: controller.signal }).catch((error) => error);
    const { error } = await collect([small], { signal: controller.signal });
    assert.deepEqual([error.name, error.code, error.message, error.cause], [expected.name, expected.code, expected.message, expected.cause]);

    const later = new AbortController();
    let stopped = false;
    const stalled = {
      [Symbol.asyncIterator]() {
        let first = true;
        return {
          next: () => (first ? ((first = false), Promise.resolve({ value: small.subarray(0, 30) })) : new Promise(() => {})),
          return: async () => {
            stopped = true;
            return { done: true };
          },
        };
      },
    };
    const items = decodeStream(stalled, { signal: later.signal });
    assert.equal((await items.next()).value.type, 'header');
    const pending = items.next();
    setImmediate(() => later.abort());
    await assert.rejects(pending, { name: 'AbortError', code: 'ABORT_ERR' });
    assert.ok(stopped);
  });

  test('what is refused at the call, and a chunk that is no bytes', async () => {
    for (const [source, options, message] of [
      [42, undefined, /source must be an async iterable of byte chunks, got Number 42/],
      ['GIF89a', undefined, /source must be an async iterable/],
      [[], 5, /options must be an object, got Number 5/],
      [[], { rgba: 1 }, /options.rgba must be a boolean, got Number 1/],
      [[], { compose: true, background: 'white' }, /options.background must be 'transparent' or 'lsd', got white/],
      [[], { signal: {} }, /options.signal must be an AbortSignal/],
      [[], { maxPixels: -1 }, /options.maxPixels must be a non-negative integer or Infinity, got Number -1/],
    ]) {
      assert.throws(() => decodeStream(source, options), message);
    }
    for (const chunk of [undefined, 5]) {
      const { error } = await collect([Buffer.from('GIF'), chunk]);
      assert.match(error.message, /a chunk of the source must be a Buffer, TypedArray, DataView or ArrayBuffer, got (Undefined|Number 5)/);
    }
    const { error } = await collect(['GIF89a']);
    assert.equal(error.name, 'TypeError');
    assert.match(error.message, /a chunk of the source must be a Buffer, TypedArray, DataView or ArrayBuffer, got String/);
    // A detached chunk is refused too, not read.
    const detached = new ArrayBuffer(8);
    structuredClone(detached, { transfer: [detached] });
    assert.match((await collect([detached])).error.message, /detached/);
  });
});

describe('memory', { skip: process.env.QUICKGIF_SANITIZED ? 'resident memory is not measured under the sanitizer' : false }, () => {
  // A 512 x 512 animation of noisy full-screen frames made on the fly by a
  // Readable, composed into one reused block: what is held is one frame's
  // data, index stream and screen, however many frames pass.
  const script = `
    const path = require('node:path');
    const { Readable } = require('node:stream');
    const { decodeStream } = require(path.join(process.argv[1], 'lib', 'stream.js'));
    const { writeGif, lzw } = require(path.join(process.argv[1], 'tools/gif-writer.js'));
    const total = Number(process.argv[2]);
    const signal = process.argv[3] === 'signal' ? new AbortController().signal : undefined;
    const side = 512;
    const table = Array.from({ length: 256 }, (_, k) => [k, k, k]);
    const head = writeGif({ width: side, height: side, globalTable: table, trailer: false });
    let seed = 1;
    const indices = Array.from({ length: side * side }, () => ((seed = (seed * 1103515245 + 12345) >>> 0) >>> 24));
    const data = Buffer.from(lzw(indices, 8));
    const pieces = [Buffer.from([0x21, 0xf9, 4, 4, 0, 0, 0, 0, 0x2c, 0, 0, 0, 0, 0, 2, 0, 2, 0, 8])];
    for (let k = 0; k < data.length; k += 255) pieces.push(Buffer.from([Math.min(255, data.length - k)]), data.subarray(k, k + 255));
    const frame = Buffer.concat([...pieces, Buffer.from([0])]);
    const frames = Math.ceil(total / frame.length);
    function* chunks() {
      yield head;
      for (let k = 0; k < frames; k += 1) yield frame;
      yield Buffer.from([0x3b]);
    }
    (async () => {
      const into = new Uint8Array(4 * side * side);
      const baseMiB = process.memoryUsage().rss / 1048576;
      let peak = 0;
      let count = 0;
      for await (const item of decodeStream(Readable.from(chunks(), { objectMode: false }), { compose: true, into, maxPixels: Infinity, signal })) {
        if (item.screen) count += 1;
        peak = Math.max(peak, process.memoryUsage().rss);
      }
      // Sampled at each item, what the stream holds between them: the
      // process's own high-water mark (maxRSS, VmHWM) reached 900 MiB at
      // times in the full suite, while samples 25 frames apart never passed
      // 126 MiB, so it counts something outside the stream.
      const peakMiB = peak / 1048576;
      console.log(JSON.stringify({ count, frames, frameBytes: frame.length, baseMiB, peakMiB }));
    })();`;

  // With a signal, every wait for the source is also a wait for an abort
  // that never comes: that wait must not keep what the source gave.
  for (const signal of ['no signal', 'signal']) {
    test(`a generated file many times its frame, composed into a reused block, stays within a bound of frames (${signal})`, () => {
      // The benchmark streams 1 GiB so (bench/js/stream.js).
      const total = 384 << 20;
      const result = runChild(script, { args: [root, String(total), signal], memoryLimitMiB: 3072, env: { NODE_OPTIONS: '--max-semi-space-size=1' } });
      assert.equal(result.status, 0, result.stderr);
      const { count, frames, frameBytes, baseMiB, peakMiB } = result.json();
      assert.equal(count, frames);
      assert.ok(frames * frameBytes >= total);
      // A frame holds about 1.4 MiB while it is made (its data, its index
      // stream and the block), and the engine lets the index streams of the
      // frames handed out pile up before it collects them: some 50 MiB. Well
      // under the 384 MiB that holding the file would take.
      assert.ok(peakMiB - baseMiB <= 128, `peak resident memory ${peakMiB.toFixed(0)} MiB, ${baseMiB.toFixed(0)} MiB before`);
    });
  }
});

describe('limits, as decodeBuffer applies them', () => {
  // Five frames: an extension and its image, an image alone, an extension
  // that no image follows, then two more.
  const five = writeGif({
    width: 2,
    height: 2,
    globalTable: TABLE,
    blocks: [
      { gce: { delay: 1 } },
      { image: { width: 2, height: 2, indices: [0, 1, 2, 3] } },
      { image: { width: 1, height: 1, indices: [1] } },
      { gce: { delay: 3 } },
      { gce: { delay: 4 } },
      { image: { width: 2, height: 1, indices: [3, 2] } },
      { image: { width: 2, height: 2, indices: [1, 1, 1, 1] } },
    ],
  });

  async function streamed(bytes, options, chunk) {
    const chunks = [];
    for (let k = 0; k < bytes.length; k += chunk) chunks.push(bytes.subarray(k, k + chunk));
    const frames = [];
    try {
      for await (const item of decodeStream(chunks, options)) if (item.type === 'frame') frames.push(item.frame.gcd.delayTime);
    } catch (error) {
      return { frames, error: { message: error.message, kind: error.kind } };
    }
    return { frames };
  }

  function decoded(bytes, options) {
    try {
      return { frames: Decoder.decodeBuffer(bytes, options).frames.map((f) => f.gcd.delayTime) };
    } catch (error) {
      return { error: { message: error.message, kind: error.kind } };
    }
  }

  test('maxFrames ends the stream where decodeBuffer ends, and maxPixels fails where it fails', async () => {
    for (const options of [{ maxFrames: 0 }, { maxFrames: 1 }, { maxFrames: 2 }, { maxFrames: 4 }, { maxFrames: Infinity }, { maxPixels: 5 }, { maxPixels: 4, maxFrames: 1 }]) {
      const expected = decoded(five, options);
      for (const chunk of [1, 5, five.length]) {
        const got = await streamed(five, options, chunk);
        if (expected.error) assert.deepEqual(got.error, expected.error, JSON.stringify(options));
        else assert.deepEqual(got, expected, `${JSON.stringify(options)}, chunks of ${chunk}`);
      }
    }
  });

  test('a bad maxFrames is refused at the call as decodeBuffer refuses it', () => {
    for (const maxFrames of [-1, 1.5, '2', NaN]) {
      const expected = assert.throws(() => Decoder.decodeBuffer(five, { maxFrames }), (error) => {
        assert.throws(() => decodeStream([five], { maxFrames }), { name: error.name, message: error.message });
        return true;
      });
      assert.equal(expected, undefined);
    }
  });
});
