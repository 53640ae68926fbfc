'use strict';

// frame.decode() and gif.decodeFrames(): RGBA Buffers, four bytes a pixel,
// one pixel per index, through the frame's own table and transparency; and
// frame.decodeInto(), the same bytes written into memory the caller owns.

const { test, describe } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const { quickgif } = require('./helpers/addon.js');
const { marked, bytesOf, detach } = require('./helpers/targets.js');
const { writeGif } = require('../../tools/gif-writer.js');
const { corpusFiles, skipWithoutCorpus } = require('./helpers/corpus.js');

const { Decoder } = quickgif;

const TABLE = [[10, 20, 30], [40, 50, 60], [70, 80, 90]];

// One frame with the given transparency and indices over TABLE.
function frameOf({ gce = {}, indices = [0, 1, 2], localTable = TABLE } = {}) {
  const bytes = writeGif({
    width: indices.length,
    height: 1,
    blocks: [{ gce }, { image: { width: indices.length, height: 1, localTable, indices } }],
  });
  return Decoder.decodeBuffer(bytes).frames[0];
}

// The expansion written out plainly, from the fields a Frame gives.
function expected({ indexStream, colorTable, gcd }) {
  const out = Buffer.alloc(4 * indexStream.length);
  indexStream.forEach((i, k) => {
    if (i >= colorTable.length) return;
    const { red, green, blue } = colorTable[i];
    const clear = gcd.transparentColorFlag && i === gcd.transparentColorIndex;
    out.set([red, green, blue, clear ? 0 : 255], 4 * k);
  });
  return out;
}

const rgba = (...pixels) => Buffer.from(pixels.flat());
const failure = (message) => ({ message, code: 'GenericFailure' });

describe('frame.decode()', () => {
  const cases = [
    ['opaque pixels through the table', {}, (f) => f, rgba([10, 20, 30, 255], [40, 50, 60, 255], [70, 80, 90, 255])],
    [
      'the transparent index keeps its color, alpha 0',
      { gce: { transparent: true, transparentIndex: 1 } },
      (f) => f,
      rgba([10, 20, 30, 255], [40, 50, 60, 0], [70, 80, 90, 255]),
    ],
    [
      'a transparent index without the flag is opaque',
      { gce: { transparent: false, transparentIndex: 1 } },
      (f) => f,
      rgba([10, 20, 30, 255], [40, 50, 60, 255], [70, 80, 90, 255]),
    ],
    [
      'an index equal to the table length, or past it, is transparent black',
      {},
      (f) => {
        // The file's table is padded to four entries.
        f.colorTable = f.colorTable.slice(0, 3);
        f.indexStream = [3, 0, 7];
        return f;
      },
      rgba([0, 0, 0, 0], [10, 20, 30, 255], [0, 0, 0, 0]),
    ],
    [
      'an empty table gives transparent black for every pixel, whatever the transparency',
      { gce: { transparent: true, transparentIndex: 0 } },
      (f) => {
        f.colorTable = [];
        return f;
      },
      Buffer.alloc(12),
    ],
    [
      'the length follows the indices, not the descriptor',
      {},
      (f) => {
        f.indexStream = [2, 2, 2, 2, 2];
        return f;
      },
      rgba(...Array(5).fill([70, 80, 90, 255])),
    ],
    [
      'an unused entry above 255 and a transparent index above 255 have no effect',
      { gce: { transparent: true, transparentIndex: 0 } },
      (f) => {
        f.colorTable = [...f.colorTable, { red: 256, green: 4294967295, blue: 0 }];
        f.gcd = { ...f.gcd, transparentColorIndex: 256 };
        return f;
      },
      rgba([10, 20, 30, 255], [40, 50, 60, 255], [70, 80, 90, 255]),
    ],
  ];
  for (const [label, fixture, change, bytes] of cases) {
    test(label, () => {
      const frame = change(frameOf(fixture));
      const out = frame.decode();
      assert.ok(Buffer.isBuffer(out));
      assert.deepEqual(out, bytes);
      assert.deepEqual(out, expected(frame));
    });
  }

  test('an empty index stream gives a Buffer of length 0', () => {
    const frame = frameOf();
    frame.indexStream = [];
    const out = frame.decode();
    assert.ok(Buffer.isBuffer(out));
    assert.equal(out.length, 0);
  });

  test('each call gives a new Buffer of its own; the frame is unchanged', () => {
    const frame = frameOf();
    const fields = () => [frame.gcd, frame.im, frame.colorTable, frame.indexStream];
    const before = fields();
    const a = frame.decode();
    const b = frame.decode(1, 2);
    assert.notEqual(a, b);
    assert.notEqual(a.buffer, b.buffer);
    assert.deepEqual(a, b);
    a.fill(7);
    assert.deepEqual(b, expected(frame));
    assert.deepEqual(frame.decode(), b);
    assert.deepEqual(fields(), before);
  });

  test('expands the values the setters stored', () => {
    const frame = frameOf();
    frame.colorTable = [{ red: 1, green: 2, blue: 3 }, { red: 4, green: 5, blue: 6 }];
    frame.indexStream = [1, 0];
    frame.gcd = { ...frame.gcd, transparentColorFlag: true, transparentColorIndex: 0 };
    assert.deepEqual(frame.decode(), rgba([4, 5, 6, 255], [1, 2, 3, 0]));
  });

  test('a component above 255 that a pixel uses fails with the text of the expansion', () => {
    const frame = frameOf();
    const table = frame.colorTable;
    table[1] = { ...table[1], green: 256 };
    frame.colorTable = table;
    assert.throws(() => frame.decode(), failure('Unable to expand frame: colorTable[1].green is 256, which does not fit in a byte'));
    frame.indexStream = [0, 2];
    assert.deepEqual(frame.decode(), rgba([10, 20, 30, 255], [70, 80, 90, 255]));
  });

  test('a Buffer outlives its Frame', async () => {
    let frame = frameOf();
    const out = frame.decode();
    const copy = Buffer.from(out);
    frame = null;
    for (let round = 0; round < 4; round += 1) {
      globalThis.gc?.();
      await new Promise((resolve) => setImmediate(resolve));
    }
    assert.deepEqual(out, copy);
  });
});

describe('gif.decodeFrames()', () => {
  const animation = writeGif({
    width: 2,
    height: 2,
    globalTable: TABLE,
    blocks: [
      { gce: { delay: 1 } },
      { image: { width: 2, height: 2, indices: [0, 1, 2, 0] } },
      { gce: { transparent: true, transparentIndex: 0 } },
      { image: { width: 1, height: 2, localTable: [[1, 2, 3], [4, 5, 6]], indices: [1, 0] } },
      { gce: {} },
    ],
  });

  test('one Buffer per frame, equal to what each frame decodes to', () => {
    const gif = Decoder.decodeBuffer(animation);
    const out = gif.decodeFrames();
    assert.ok(Array.isArray(out));
    assert.deepEqual(out, [
      rgba([10, 20, 30, 255], [40, 50, 60, 255], [70, 80, 90, 255], [10, 20, 30, 255]),
      rgba([4, 5, 6, 255], [1, 2, 3, 0]),
      Buffer.alloc(0),
    ]);
    for (const buffer of out) assert.ok(Buffer.isBuffer(buffer));
    assert.deepEqual(out, gif.frames.map((frame) => frame.decode()));
    assert.notEqual(gif.decodeFrames()[0], out[0]);
  });

  test('a Gif without frames gives an empty Array', () => {
    assert.deepEqual(Decoder.decodeBuffer(writeGif({})).decodeFrames(), []);
  });

  test('changes to Frame instances read from the Gif do not reach it', () => {
    const gif = Decoder.decodeBuffer(animation);
    const before = gif.decodeFrames();
    const [first] = gif.frames;
    first.colorTable = [];
    assert.deepEqual(first.decode(), Buffer.alloc(16));
    assert.deepEqual(gif.decodeFrames(), before);
    gif.frames = [first];
    assert.deepEqual(gif.decodeFrames(), [Buffer.alloc(16)]);
  });

  test('a frame that cannot be expanded fails the whole call', () => {
    const gif = Decoder.decodeBuffer(animation);
    const frames = gif.frames;
    frames[1].colorTable = [{ red: 0, green: 0, blue: 0 }, { red: 0, green: 0, blue: 1000 }];
    gif.frames = frames;
    assert.throws(() => gif.decodeFrames(), failure('Unable to expand frame: colorTable[1].blue is 1000, which does not fit in a byte'));
  });
});

describe('frame.decodeInto(target, offset)', () => {
  const want = rgba([10, 20, 30, 255], [40, 50, 60, 0], [70, 80, 90, 255]);
  const transparentMiddle = () => frameOf({ gce: { transparent: true, transparentIndex: 1 } });

  test('writes the bytes of decode() into every kind of target at its byte offset, and gives how many', () => {
    const block = () => marked(40).buffer;
    const targets = [
      ['Buffer', () => Buffer.from(block())],
      ['Buffer from the pool, at an odd byte', () => Buffer.from('x'.repeat(41)).subarray(1).fill(0xee)],
      ['Uint8Array', () => new Uint8Array(block())],
      ['Uint8ClampedArray', () => new Uint8ClampedArray(block())],
      ['Int16Array', () => new Int16Array(block())],
      ['Float64Array', () => new Float64Array(block())],
      ['BigUint64Array over part of a block', () => new BigUint64Array(block(), 8, 4)],
      ...(globalThis.Float16Array ? [['Float16Array', () => new Float16Array(block())]] : []),
      ['DataView over part of a block', () => new DataView(block(), 3, 30)],
      ['ArrayBuffer', () => block()],
    ];
    for (const [name, make] of targets) {
      for (const offset of [undefined, 0, 1, 5]) {
        const target = make();
        const bytes = bytesOf(target);
        const args = offset === undefined ? [target] : [target, offset];
        assert.equal(transparentMiddle().decodeInto(...args), 12, `${name} at ${offset}`);
        const at = offset ?? 0;
        assert.deepEqual(Buffer.from(bytes.subarray(at, at + 12)), want, `${name} at ${offset}`);
        assert.ok(bytes.subarray(0, at).every((b) => b === 0xee), `${name} at ${offset}: before`);
        assert.ok(bytes.subarray(at + 12).every((b) => b === 0xee), `${name} at ${offset}: after`);
      }
    }
    // Exactly as large as the frame, at the end of the target.
    const exact = marked(15);
    assert.equal(transparentMiddle().decodeInto(exact, 3), 12);
    assert.deepEqual(Buffer.from(exact.subarray(3)), want);
  });

  test('an empty index stream writes nothing and gives 0, at any offset up to the end', () => {
    const frame = frameOf();
    frame.indexStream = [];
    assert.equal(frame.decodeInto(new Uint8Array(0)), 0);
    assert.equal(frame.decodeInto(new Uint8Array(4), 4), 0);
  });

  test('refusals name what was given, and write nothing', () => {
    const shared = new SharedArrayBuffer(16);
    const detached = new Uint8Array(16);
    detach(detached.buffer);
    const detachedBuffer = new ArrayBuffer(16);
    detach(detachedBuffer);
    const type = (message, code = 'ERR_INVALID_ARG_TYPE') => ({ name: 'TypeError', code, message });
    const range = (message) => ({ name: 'RangeError', code: 'ERR_OUT_OF_RANGE', message });
    const kind = 'decodeInto: target must be a Buffer, TypedArray, DataView or ArrayBuffer, got ';
    const offset = 'decodeInto: offset must be a non-negative integer, got ';
    const cases = [
      [[], type(`${kind}Undefined`)],
      [[null], type(`${kind}Null`)],
      [[12], type(`${kind}Number 12`)],
      [['twelve bytes'], type(`${kind}String`)],
      [[[0, 0, 0]], type(`${kind}Object`)],
      [[shared], type(`${kind}a SharedArrayBuffer`)],
      [[new Uint8Array(shared)], type('decodeInto: target must not be a view of a SharedArrayBuffer, which another thread could write at the same time, got a Uint8Array over one', 'ERR_INVALID_ARG_VALUE')],
      [[new DataView(shared)], type('decodeInto: target must not be a view of a SharedArrayBuffer, which another thread could write at the same time, got a DataView over one', 'ERR_INVALID_ARG_VALUE')],
      [[detached], type('decodeInto: target must not be detached, got a Uint8Array whose ArrayBuffer is detached', 'ERR_INVALID_ARG_VALUE')],
      [[detachedBuffer], type('decodeInto: target must not be detached, got an ArrayBuffer that is detached', 'ERR_INVALID_ARG_VALUE')],
      [[marked(16), -1], range(`${offset}Number -1`)],
      [[marked(16), 1.5], range(`${offset}Number 1.5`)],
      [[marked(16), NaN], range(`${offset}Number NaN`)],
      [[marked(16), Infinity], range(`${offset}Number Infinity`)],
      [[marked(16), 2 ** 53], range(`${offset}Number 9007199254740992`)],
      [[marked(16), '1'], type(`${offset}String`)],
      [[marked(16), 1n], type(`${offset}BigInt`)],
      [[marked(16), null], type(`${offset}Null`)],
      [[marked(11)], range("decodeInto: target holds 11 bytes, too few for the 12 bytes of this frame's RGBA at offset 0")],
      [[marked(16), 5], range("decodeInto: target holds 16 bytes, too few for the 12 bytes of this frame's RGBA at offset 5")],
      [[marked(16), 17], range("decodeInto: target holds 16 bytes, too few for the 12 bytes of this frame's RGBA at offset 17")],
      [[new Float32Array(2)], range("decodeInto: target holds 8 bytes, too few for the 12 bytes of this frame's RGBA at offset 0")],
    ];
    for (const [args, error] of cases) {
      const target = args[0];
      const before = target instanceof Uint8Array ? Buffer.from(target) : null;
      assert.throws(() => transparentMiddle().decodeInto(...args), error, error.message);
      if (before !== null) assert.deepEqual(Buffer.from(target), before, `${error.message}: written`);
    }
  });

  test('a hostile caller: no valueOf or getter of its runs, and a length that lies changes nothing', () => {
    let calls = 0;
    const target = marked(16);
    const sneaky = { valueOf: () => (calls += 1, detach(target.buffer), 0) };
    assert.throws(() => transparentMiddle().decodeInto(target, sneaky), { name: 'TypeError', message: /offset must be a non-negative integer, got Object/ });
    assert.equal(calls, 0);
    assert.equal(target.length, 16);

    const short = marked(8);
    Object.defineProperties(short, { length: { value: 64 }, byteLength: { value: 64 }, buffer: { value: new ArrayBuffer(64) } });
    assert.throws(() => transparentMiddle().decodeInto(short), { name: 'RangeError', message: /holds 8 bytes/ });
    // Made before the getters are replaced: from Node 22 on, Buffer.from of a
    // string (the GIF writer) reads them too.
    const [frame, another, small, fits] = [transparentMiddle(), transparentMiddle(), marked(8), marked(12)];
    const TypedArrayPrototype = Object.getPrototypeOf(Uint8Array.prototype);
    const saved = ['length', 'byteLength', 'byteOffset'].map((name) => [name, Object.getOwnPropertyDescriptor(TypedArrayPrototype, name)]);
    for (const [name] of saved) Object.defineProperty(TypedArrayPrototype, name, { get: () => (calls += 1, 64), configurable: true });
    try {
      assert.throws(() => frame.decodeInto(small), { name: 'RangeError', message: /holds 8 bytes/ });
      assert.equal(another.decodeInto(fits), 12);
    } finally {
      for (const [name, descriptor] of saved) Object.defineProperty(TypedArrayPrototype, name, descriptor);
    }
    assert.equal(calls, 0);

    // Shrunk below the frame since it was made: refused on the memory as it is now.
    const resizable = new ArrayBuffer(16, { maxByteLength: 32 });
    const tracking = new Uint8Array(resizable);
    resizable.resize(8);
    assert.throws(() => transparentMiddle().decodeInto(tracking), { name: 'RangeError', message: /holds 8 bytes/ });
    resizable.resize(12);
    assert.equal(transparentMiddle().decodeInto(tracking), 12);
    assert.deepEqual(Buffer.from(tracking), want);
  });

  test('a frame that cannot be expanded fails with the text of decode(), and writes nothing', () => {
    const frame = frameOf();
    frame.colorTable = [{ red: 0, green: 0, blue: 0 }, { red: 300, green: 0, blue: 0 }, { red: 0, green: 0, blue: 0 }];
    const target = marked(12);
    assert.throws(() => frame.decodeInto(target), failure('Unable to expand frame: colorTable[1].red is 300, which does not fit in a byte'));
    assert.ok(target.every((b) => b === 0xee));
  });
});

describe('corpus', { skip: skipWithoutCorpus }, () => {
  // Bounded so that the plain-JavaScript expansion stays quick, sanitizer included.
  const MAX_PIXELS = 2_000_000;

  test('decodeFrames agrees with each frame, with decodeInto and with the expansion written out', () => {
    let checked = 0;
    for (const file of corpusFiles()) {
      let gif;
      try {
        gif = Decoder.decodeBuffer(fs.readFileSync(file));
      } catch {
        continue; // broken on purpose; the decoder tests cover these
      }
      const frames = gif.frames;
      const pixels = frames.reduce((n, f) => n + f.im.width * f.im.height, 0);
      if (pixels > MAX_PIXELS) continue;
      const out = gif.decodeFrames();
      assert.equal(out.length, frames.length, file);
      // decodeInto writes the same bytes into one reused block, one byte in.
      const block = Buffer.alloc(1 + Math.max(0, ...out.map((b) => b.length)));
      frames.forEach((frame, k) => {
        assert.ok(out[k].equals(frame.decode()), `${file} frame ${k}`);
        assert.ok(out[k].equals(expected(frame)), `${file} frame ${k}`);
        assert.equal(frame.decodeInto(block, 1), out[k].length, `${file} frame ${k}`);
        assert.ok(out[k].equals(block.subarray(1, 1 + out[k].length)), `${file} frame ${k}: decodeInto`);
      });
      checked += 1;
    }
    assert.ok(checked > 50, `only ${checked} files checked`);
  });
});
