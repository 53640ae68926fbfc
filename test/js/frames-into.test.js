'use strict';

// decodeFramesInto (quickgif/promises and gif.decodeFramesInto) and
// framesByteLength: every frame's RGBA back to back in the caller's memory,
// the bytes of gif.decodeFrames() concatenated, with the frames' offsets.

const { test, describe } = require('node:test');
const assert = require('node:assert/strict');
const path = require('node:path');
const { root, quickgif } = require('./helpers/addon.js');
const { marked, sharedMarked, bytesOf, detach } = require('./helpers/targets.js');
const { writeGif } = require('../../tools/gif-writer.js');

const promises = require(path.join(root, 'lib', 'promises.js'));
const { Decoder } = quickgif;

const palette = (count) => Array.from({ length: count }, (_, k) => [(k * 37) & 0xff, 255 - k, (k * 91) & 0xff]);
const indices = (count, colors, seed) => Array.from({ length: count }, (_, k) => (k * 7 + seed + (k >> 5)) % colors);

// Frames of different sizes, one interlaced, one with its own table, and a
// graphic control extension that no image follows (a frame of no pixels)
// between them; 9 MB of RGBA, so that parallelism 4 spreads the work (a
// work for each 4 MB).
const gif = Decoder.decodeBuffer(
  writeGif({
    width: 1400,
    height: 1000,
    globalTable: palette(256),
    blocks: [
      { image: { width: 1400, height: 1000, indices: indices(1400 * 1000, 256, 1), minCodeSize: 8 } },
      { gce: { transparent: true, transparentIndex: 3 } },
      { image: { left: 5, top: 7, width: 3, height: 2, indices: indices(6, 256, 2), minCodeSize: 8 } },
      { gce: { delay: 2 } },
      { gce: { delay: 4 } },
      { image: { width: 1000, height: 700, interlace: true, indices: indices(1000 * 700, 256, 3), minCodeSize: 8 } },
      { image: { width: 512, height: 300, localTable: palette(16), minCodeSize: 4, indices: indices(512 * 300, 16, 4) } },
      { gce: { delay: 9 } },
    ],
  }),
);
const frames = gif.decodeFrames();
const want = Buffer.concat(frames);
const wantOffsets = (offset) => [offset, ...frames.map((_, k) => offset + frames.slice(0, k + 1).reduce((n, b) => n + b.length, 0))];

// The two forms, each called as (target, offset, options).
const forms = {
  'decodeFramesInto': (target, offset, options) => promises.decodeFramesInto(gif, target, { ...options, offset }),
  'gif.decodeFramesInto': async (target, offset) => gif.decodeFramesInto(target, offset),
};

describe('decodeFramesInto', () => {
  test('framesByteLength: the bytes of every frame, as decodeFrames sizes them, without copying a stream', async () => {
    assert.equal(gif.frames.length, 6);
    assert.equal(frames[2].length, 0);
    assert.equal(promises.framesByteLength(gif), want.length);
    const empty = Decoder.decodeBuffer(writeGif({ width: 1, height: 1, blocks: [{ gce: {} }] }));
    assert.equal(promises.framesByteLength(empty), 0);
    // What is not a Gif, as decodeFrames refuses it.
    const error = await promises.decodeFrames({}).catch((e) => e);
    assert.throws(() => promises.framesByteLength({}), { name: error.name, message: error.message });
  });

  test('the bytes of decodeFrames() concatenated at the offset, the offsets of each frame, nothing outside written', async () => {
    const targets = [
      ['a SharedArrayBuffer, parallelism 1', (size) => sharedMarked(size).buffer, { parallelism: 1 }],
      ['a SharedArrayBuffer, parallelism 4', (size) => sharedMarked(size).buffer, { parallelism: 4 }],
      ['a Uint8Array over a SharedArrayBuffer, parallelism 4', (size) => sharedMarked(size), { parallelism: 4 }],
      // Two bytes an element, counted as such.
      ...(globalThis.Float16Array
        ? [['a Float16Array over a SharedArrayBuffer', (size) => new Float16Array(sharedMarked(size + 8).buffer, 0, Math.ceil(size / 2)), {}]]
        : []),
      ['a Uint8Array, parallelism 1', (size) => marked(size), { parallelism: 1 }],
      ['a Uint8Array, parallelism 4', (size) => marked(size), { parallelism: 4 }],
      ['a DataView over part of an ArrayBuffer', (size) => new DataView(marked(size + 5).buffer, 3, size), {}],
    ];
    for (const [formName, form] of Object.entries(forms)) {
      for (const [kind, make, options] of targets) {
        for (const offset of [undefined, 24]) {
          const label = `${formName} into ${kind} at ${offset}`;
          const target = make(want.length + 64);
          const offsets = await form(target, offset, options);
          const at = offset ?? 0;
          assert.ok(offsets instanceof Float64Array, label);
          assert.deepEqual([...offsets], wantOffsets(at), label);
          const bytes = bytesOf(target);
          assert.ok(Buffer.from(bytes.buffer, bytes.byteOffset + at, want.length).equals(want), label);
          assert.ok(bytes.subarray(0, at).every((b) => b === 0xee), `${label}: before`);
          assert.ok(bytes.subarray(at + want.length).every((b) => b === 0xee), `${label}: after`);
        }
      }
    }
    // Over a thousand frames, which the pool checks before it writes any,
    // 9 MB of them, spread.
    const many = Decoder.decodeBuffer(writeGif({
      width: 64,
      height: 32,
      globalTable: palette(256),
      blocks: Array.from({ length: 1100 }, (_, k) => ({ image: { width: 64, height: 32, indices: indices(2048, 256, k), minCodeSize: 8 } })),
    }));
    const manyWant = Buffer.concat(many.decodeFrames());
    for (const [kind, target] of [['shared', sharedMarked(manyWant.length)], ['a Uint8Array', marked(manyWant.length)]]) {
      const offsets = await promises.decodeFramesInto(many, target, { parallelism: 4 });
      assert.equal(offsets.length, 1101, kind);
      assert.equal(offsets[1100], manyWant.length, kind);
      assert.ok(Buffer.from(target).equals(manyWant), kind);
    }
    // A file of no pixels writes nothing, into nothing.
    const none = Decoder.decodeBuffer(writeGif({ width: 1, height: 1, blocks: [{ gce: {} }] }));
    assert.deepEqual([...(await promises.decodeFramesInto(none, new Uint8Array(0)))], [0, 0]);
    assert.deepEqual([...none.decodeFramesInto(new SharedArrayBuffer(4), 4)], [4, 4]);
  });

  // The refusals of both forms, one table: each row's call rejects (or throws)
  // with that error, and writes nothing.
  const size = want.length;
  const tooFew = new RegExp(`^decodeFramesInto: target holds ${size - 1} bytes, too few for the ${size} bytes of the frames' RGBA at offset 0$`);
  const notAView = /^decodeFramesInto: target must be a Buffer, TypedArray, DataView or ArrayBuffer, got /;
  const badOffset = (got, options) => new RegExp(`^decodeFramesInto: ${options ? 'options\\.' : ''}offset must be a non-negative integer, got ${got}$`);
  const overlaps = /^decodeFramesInto: target overlaps memory that another call in flight writes; wait for that call to settle$/;
  const resizable = (length, max) => new ArrayBuffer(length, { maxByteLength: max });
  // [what, () => { target, offset, during, inFlight }, expected, only the promise form, a resizable buffer]
  const refusals = [
    ['not a view: a Number', () => ({ target: 12 }), { name: 'TypeError', code: 'ERR_INVALID_ARG_TYPE', message: notAView }],
    ['not a view: an Array', () => ({ target: [0, 0, 0] }), { name: 'TypeError', code: 'ERR_INVALID_ARG_TYPE', message: notAView }],
    ['not a view: undefined', () => ({ target: undefined }), { name: 'TypeError', code: 'ERR_INVALID_ARG_TYPE', message: notAView }],
    ['a detached view', () => { const target = marked(size); detach(target.buffer); return { target }; },
      { name: 'TypeError', code: 'ERR_INVALID_ARG_VALUE', message: /target must not be detached, got a Uint8Array whose ArrayBuffer is detached/ }],
    ['a negative offset', () => ({ target: marked(size + 8), offset: -1 }), { name: 'RangeError', code: 'ERR_OUT_OF_RANGE', message: (options) => badOffset('Number -1', options) }],
    ['a fractional offset', () => ({ target: marked(size + 8), offset: 1.5 }), { name: 'RangeError', code: 'ERR_OUT_OF_RANGE', message: (options) => badOffset('Number 1.5', options) }],
    ['an offset that is a String', () => ({ target: marked(size + 8), offset: '1' }), { name: 'TypeError', code: 'ERR_INVALID_ARG_TYPE', message: (options) => badOffset('String', options) }],
    ['one byte too few', () => ({ target: marked(size - 1) }), { name: 'RangeError', code: 'ERR_OUT_OF_RANGE', message: tooFew }],
    ['one byte too few, shared', () => ({ target: sharedMarked(size - 1).buffer }), { name: 'RangeError', code: 'ERR_OUT_OF_RANGE', message: tooFew }],
    ['too few past the offset', () => ({ target: marked(size + 8), offset: 9 }),
      { name: 'RangeError', code: 'ERR_OUT_OF_RANGE', message: new RegExp(`target holds ${size + 8} bytes, too few for the ${size} bytes of the frames' RGBA at offset 9`) }],
    ['a resizable ArrayBuffer shrunk before the call', () => { const buffer = resizable(size, size); buffer.resize(size - 1); return { target: new Uint8Array(buffer) }; },
      { name: 'RangeError', code: 'ERR_OUT_OF_RANGE', message: tooFew }, false, true],
    ['a fixed view of a resizable ArrayBuffer shrunk below it', () => { const buffer = resizable(size, size); const target = new Uint8Array(buffer, 0, size); buffer.resize(16); return { target }; },
      { name: 'RangeError', code: 'ERR_OUT_OF_RANGE', message: /target holds 0 bytes, too few/ }, false, true],
    ['bytes that a call in flight writes, shared', () => { const target = sharedMarked(size + 100); return { target: target.subarray(50), inFlight: promises.decodeFramesInto(gif, target) }; },
      { name: 'Error', code: 'ERR_INVALID_STATE', message: overlaps }],
    ['bytes that decodeFrameInto in flight writes', () => { const target = marked(size); return { target, inFlight: promises.decodeFrameInto(gif.frames[1], target, size - 24) }; },
      { name: 'Error', code: 'ERR_INVALID_STATE', message: overlaps }],
    ['detached while the call is in flight', () => ({ target: marked(size), during: (target) => detach(target.buffer) }),
      { name: 'Error', code: 'ERR_INVALID_STATE', message: /^decodeFramesInto: target was detached while the call was in flight; nothing was written$/ }, true],
    ['shrunk while the call is in flight', () => { const buffer = resizable(size, size); return { target: new Uint8Array(buffer), during: () => buffer.resize(16) }; },
      { name: 'Error', code: 'ERR_INVALID_STATE', message: new RegExp(`^decodeFramesInto: target shrank to 16 bytes while the call was in flight, too few for the ${size} bytes at offset 0; nothing was written$`) }, true, true],
  ];
  async function refuse(resizableRows) {
    for (const [formName, form] of Object.entries(forms)) {
      const options = formName === 'decodeFramesInto';
      for (const [what, setup, expected, promiseOnly, resizableOnes] of refusals) {
        if ((promiseOnly && !options) || Boolean(resizableOnes) !== resizableRows) continue;
        const label = `${formName}: ${what}`;
        const { target, offset, during, inFlight } = setup();
        const bytes = ArrayBuffer.isView(target) && target.buffer.byteLength > 0 ? bytesOf(target) : null;
        const before = bytes && Buffer.from(bytes);
        const call = form(target, offset, {});
        during?.(target);
        const message = typeof expected.message === 'function' ? expected.message(options) : expected.message;
        await assert.rejects(call, (error) => {
          assert.equal(error.name, expected.name, label);
          assert.equal(error.code, expected.code, label);
          assert.match(error.message, message, label);
          assert.equal(error.kind, 'argument', label);
          return true;
        }, label);
        // (The call in flight writes those bytes itself.)
        if (bytes !== null && !during && !inFlight) assert.ok(Buffer.from(bytes).equals(before), `${label}: written`);
        await inFlight;
      }
    }
  }

  test('refusals, of both forms: nothing written, the errors and codes of decodeFrameInto, a RangeError naming the bytes needed', async () => {
    await refuse(false);
    // What is not a Gif, as decodeFrames refuses it.
    const refusal = async (call) => call().then(() => null, (error) => [error.name, error.message]);
    assert.deepEqual(await refusal(() => promises.decodeFramesInto({}, marked(8))), await refusal(() => promises.decodeFrames({})));
    assert.deepEqual(await refusal(() => promises.decodeFramesInto(gif, marked(want.length), { parallelism: 0 })), await refusal(() => promises.decodeFrames(gif, { parallelism: 0 })));
  });

  test('refusals of resizable ArrayBuffers, of both forms: shrunk before the call, or while it is in flight', async () => {
    await refuse(true);
  });

  test('a frame that cannot be expanded rejects with the error of decodeFrames, nothing written', async () => {
    const bad = Decoder.decodeBuffer(writeGif({ width: 2, height: 1, globalTable: palette(2), blocks: [{ image: { width: 2, height: 1, indices: [0, 1] } }] }));
    bad.globalTable = [{ red: 0, green: 300, blue: 0 }, { red: 1, green: 2, blue: 3 }];
    bad.frames = bad.frames.map((frame) => Object.assign(frame, { colorTable: bad.globalTable }));
    let expected;
    assert.throws(() => bad.decodeFrames(), (error) => ((expected = error), true));
    for (const target of [marked(8), sharedMarked(8)]) {
      await assert.rejects(promises.decodeFramesInto(bad, target), { message: expected.message });
      assert.throws(() => bad.decodeFramesInto(target), { message: expected.message });
      assert.ok(target.every((b) => b === 0xee));
    }
  });

  test('an aborted signal rejects before anything is written; the bytes are free for the next call', async () => {
    const controller = new AbortController();
    for (const target of [marked(want.length), sharedMarked(want.length)]) {
      const call = promises.decodeFramesInto(gif, target, { signal: controller.signal, parallelism: 4 });
      controller.abort();
      await assert.rejects(call, { name: 'AbortError' });
      const again = await promises.decodeFramesInto(gif, target);
      assert.equal(again.at(-1), want.length);
      assert.ok(Buffer.from(target).equals(want));
    }
  });
});
