'use strict';

// frame.decode() and gif.decodeFrames(): RGBA Buffers, four bytes a pixel,
// one pixel per index, through the frame's own table and transparency.

const { test, describe } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const { quickgif } = require('./helpers/addon.js');
const { writeGif } = require('./helpers/gif-writer.js');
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

describe('corpus', { skip: skipWithoutCorpus }, () => {
  // Bounded so that the plain-JavaScript expansion stays quick, sanitizer included.
  const MAX_PIXELS = 2_000_000;

  test('decodeFrames agrees with each frame and with the expansion written out', () => {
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
      frames.forEach((frame, k) => {
        assert.ok(out[k].equals(frame.decode()), `${file} frame ${k}`);
        assert.ok(out[k].equals(expected(frame)), `${file} frame ${k}`);
      });
      checked += 1;
    }
    assert.ok(checked > 50, `only ${checked} files checked`);
  });
});
