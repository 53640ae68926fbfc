'use strict';

// The accessors of Gif: every read makes new values from the record, every
// assignment converts the whole value before it replaces one field, and the
// frames handed out are copies.

const { test, describe } = require('node:test');
const assert = require('node:assert/strict');
const { quickgif } = require('./helpers/addon.js');
const { writeGif } = require('../../tools/gif-writer.js');

const { Gif, Frame, Decoder } = quickgif;

const GLOBAL = [[10, 20, 30], [40, 50, 60]];
const LOCAL = [[1, 2, 3], [4, 5, 6], [7, 8, 9], [10, 11, 12]];
const fixture = writeGif({
  width: 3,
  height: 2,
  background: 1,
  aspect: 49,
  globalTable: GLOBAL,
  blocks: [
    { gce: { delay: 7, disposal: 2 } },
    { image: { width: 2, height: 1, indices: [0, 1] } },
    { gce: { transparent: true, transparentIndex: 3, userInput: true } },
    { image: { left: 1, top: 1, width: 2, height: 2, interlace: true, localTable: LOCAL, indices: [3, 2, 1, 0] } },
  ],
});
const decode = () => Decoder.decodeBuffer(fixture);
const noFrames = () => Decoder.decodeBuffer(writeGif({ width: 1, height: 1 }));
const colors = (table) => table.map(([red, green, blue]) => ({ red, green, blue }));

const LSD = {
  width: 3,
  height: 2,
  globalColorFlag: true,
  colorResolution: 7,
  sortedFlag: false,
  globalColorSize: 0,
  backgroundColorIndex: 1,
  pixelAspectRatio: 49,
};

const unwrapFrame = { message: 'Failed to unwrap exclusive reference of `Frame` type from napi value', code: 'InvalidArg' };
const notArray = { message: 'Given napi value is not an array', code: 'InvalidArg' };

// Everything a Gif holds, as plain values, to show that a failed assignment
// changed nothing.
function snapshot(gif) {
  return {
    version: gif.version,
    lsd: gif.lsd,
    globalTable: gif.globalTable,
    frames: gif.frames.map((f) => ({ gcd: f.gcd, im: f.im, colorTable: f.colorTable, indexStream: f.indexStream })),
    pixels: gif.decodeFrames(),
  };
}

// Each rejected assignment: the value, then what it throws.
function assertRejected(gif, property, cases) {
  const before = snapshot(gif);
  for (const [label, value, expected] of cases) {
    assert.throws(() => {
      gif[property] = value;
    }, expected, label);
    assert.deepEqual(snapshot(gif), before, `${label} changed the Gif`);
  }
}

describe('Gif.version', () => {
  test('is the text of the file and reads equal every time', () => {
    const gif = decode();
    assert.equal(gif.version, '89a');
    assert.equal(gif.version, gif.version);
    assert.equal(Decoder.decodeBuffer(writeGif({ version: '87a' })).version, '87a');
  });

  test('takes any string and gives it back unchanged', () => {
    const gif = decode();
    for (const text of ['', '87a', 'x'.repeat(10000), 'gïf ✓ 😀', 'a\0b']) {
      gif.version = text;
      assert.equal(gif.version, text);
    }
  });

  test('refuses what is not a string and keeps the old text', () => {
    const cyclic = {};
    cyclic.self = cyclic;
    assertRejected(decode(), 'version', [
      ['a number', 89, { message: 'Failed to convert JavaScript value `Number 89` into a string', code: 'StringExpected' }],
      ['null', null, { message: 'Failed to convert JavaScript value `Null` into a string', code: 'StringExpected' }],
      ['an object', { v: '89a' }, { message: 'Failed to convert JavaScript value `{"v":"89a"}` into a string', code: 'StringExpected' }],
      ['a String object', new String('89a'), { code: 'StringExpected' }],
      // JSON.stringify's own exception, not a conversion message.
      ['an object that refers to itself', cyclic, (error) => error instanceof TypeError && /circular/i.test(error.message)],
    ]);
  });
});

describe('Gif.lsd', () => {
  test('gives the descriptor of the file as a new plain object on every read', () => {
    const gif = decode();
    const lsd = gif.lsd;
    assert.deepEqual(lsd, LSD);
    assert.deepEqual(Object.keys(lsd), Object.keys(LSD));
    assert.equal(Object.getPrototypeOf(lsd), Object.prototype);
    assert.notEqual(gif.lsd, lsd);
  });

  test('changes only through a whole new value', () => {
    const gif = decode();
    gif.lsd.width = 1;
    assert.equal(gif.lsd.width, 3);
    gif.lsd = { ...gif.lsd, width: 1 };
    assert.deepEqual(gif.lsd, { ...LSD, width: 1 });
    const next = { width: 9, height: 8, globalColorFlag: false, colorResolution: 0, sortedFlag: true, globalColorSize: 7, backgroundColorIndex: 4294967295, pixelAspectRatio: 300, extra: 'ignored' };
    gif.lsd = next;
    const { extra, ...stored } = next;
    assert.deepEqual(gif.lsd, stored);
  });

  test('a wrong value changes none of the eight fields', () => {
    const { pixelAspectRatio, ...withoutAspect } = LSD;
    assertRejected(decode(), 'lsd', [
      ['an empty object', {}, { message: 'Missing field `width`', code: 'InvalidArg' }],
      ['no pixelAspectRatio', withoutAspect, { message: 'Missing field `pixelAspectRatio`', code: 'InvalidArg' }],
      ['an undefined pixelAspectRatio', { ...LSD, pixelAspectRatio: undefined }, { message: 'Missing field `pixelAspectRatio`', code: 'InvalidArg' }],
      ['a width of digits', { ...LSD, width: '5' }, { message: 'Failed to convert a JavaScript String into an unsigned 32-bit integer on LogicalScreenDescriptor.width', code: 'NumberExpected' }],
      ['a flag of 1', { ...LSD, globalColorFlag: 1 }, { message: 'Failed to convert a JavaScript value into a boolean on LogicalScreenDescriptor.globalColorFlag', code: 'BooleanExpected' }],
      // The host's own failure to read a property of null.
      ['null', null, (error) => error instanceof TypeError],
    ]);
  });
});

describe('Gif.globalTable', () => {
  test('gives the table of the file as a new Array of new objects', () => {
    const gif = decode();
    const table = gif.globalTable;
    assert.deepEqual(table, colors(GLOBAL));
    assert.notEqual(gif.globalTable, table);
    assert.notEqual(gif.globalTable[0], table[0]);
    table[0].red = 99;
    table.pop();
    assert.deepEqual(gif.globalTable, colors(GLOBAL));
  });

  test('is empty without a global table', () => {
    assert.deepEqual(noFrames().globalTable, []);
  });

  test('is replaced whole, whatever the descriptor and the frames say', () => {
    const gif = decode();
    const frameTables = gif.frames.map((f) => f.colorTable);
    gif.globalTable = [];
    assert.deepEqual(gif.globalTable, []);
    assert.equal(gif.lsd.globalColorFlag, true);
    assert.deepEqual(gif.frames.map((f) => f.colorTable), frameTables);
    const wide = [{ red: 300, green: 0, blue: 4294967295 }, ...colors(LOCAL)];
    gif.globalTable = wide;
    assert.deepEqual(gif.globalTable, wide);
  });

  test('a wrong value keeps the old table', () => {
    assertRejected(decode(), 'globalTable', [
      ['an element without blue', [{ red: 1, green: 2, blue: 3 }, { red: 4, green: 5 }], { message: 'Missing field `blue`', code: 'InvalidArg' }],
      ['a number', 5, notArray],
      ['an array-like object', { length: 0 }, notArray],
      ['a typed array', new Uint8Array(3), notArray],
    ]);
  });
});

describe('Gif.frames', () => {
  test('gives new Frame instances in file order, one per frame', () => {
    const gif = decode();
    const frames = gif.frames;
    assert.equal(frames.length, 2);
    assert.equal(frames.length, gif.decodeFrames().length);
    for (const frame of frames) assert.ok(frame instanceof Frame);
    assert.notEqual(gif.frames[0], gif.frames[0]);
    assert.equal(frames[0].gcd.delayTime, 7);
    assert.deepEqual(frames[1].colorTable, colors(LOCAL));
    assert.deepEqual(noFrames().frames, []);
  });

  test('each instance owns a copy: changing it leaves the Gif as it was', () => {
    const gif = decode();
    const before = snapshot(gif);
    const [first] = gif.frames;
    first.indexStream = [];
    first.colorTable = [];
    first.gcd = { ...first.gcd, delayTime: 99 };
    first.im = { ...first.im, left: 5 };
    assert.deepEqual(snapshot(gif), before);
    assert.deepEqual(first.indexStream, []);
  });

  test('instances stay usable after the frames are replaced and the Gif is gone', async () => {
    let gif = decode();
    const frames = gif.frames;
    const pixels = gif.decodeFrames();
    gif.frames = [];
    assert.deepEqual(frames[0].decode(), pixels[0]);
    gif = null;
    for (let round = 0; round < 4; round += 1) {
      globalThis.gc?.();
      await new Promise((resolve) => setImmediate(resolve));
    }
    assert.deepEqual(frames.map((f) => f.decode()), pixels);
  });

  test('an assigned list keeps the contents of the frames it is given, in its order', () => {
    const gif = decode();
    const original = snapshot(gif).frames;
    const pixels = gif.decodeFrames();

    gif.frames = [...gif.frames].reverse();
    assert.deepEqual(snapshot(gif).frames, [...original].reverse());
    assert.deepEqual(gif.decodeFrames(), [...pixels].reverse());

    gif.frames = gif.frames.slice(1);
    assert.deepEqual(snapshot(gif).frames, [original[0]]);

    const one = decode().frames[1];
    gif.frames = [one, one, one];
    assert.deepEqual(snapshot(gif).frames, [original[1], original[1], original[1]]);

    gif.frames = [];
    assert.deepEqual(gif.frames, []);
    assert.deepEqual(gif.decodeFrames(), []);
  });

  test('stores copies: a Frame changed before assignment carries its change, one changed after does not', () => {
    const gif = decode();
    const frame = gif.frames[0];
    frame.indexStream = [1, 1, 1];
    gif.frames = [frame];
    assert.deepEqual(gif.frames[0].indexStream, [1, 1, 1]);
    frame.indexStream = [0];
    frame.gcd = { ...frame.gcd, delayTime: 1 };
    assert.deepEqual(gif.frames[0].indexStream, [1, 1, 1]);
    assert.equal(gif.frames[0].gcd.delayTime, 7);
    assert.equal(gif.decodeFrames()[0].length, 12);
  });

  test('takes frames of another file', () => {
    const gif = noFrames();
    const other = decode();
    gif.frames = other.frames;
    assert.deepEqual(snapshot(gif).frames, snapshot(other).frames);
  });

  test('a list with anything but Frame instances changes nothing', () => {
    const gif = decode();
    const good = gif.frames[0];
    const elementThrows = [good];
    const boom = new Error('from an element');
    Object.defineProperty(elementThrows, 1, {
      get() {
        throw boom;
      },
    });
    assertRejected(gif, 'frames', [
      ['a number', 5, notArray],
      ['an array-like object', { length: 1, 0: good }, notArray],
      ['a number among frames', [good, 1], unwrapFrame],
      ['a plain object', [{ gcd: good.gcd, im: good.im, colorTable: [], indexStream: [] }], unwrapFrame],
      ['null', [null], unwrapFrame],
      ['a function', [() => good], unwrapFrame],
      ['a hole', [good, , good], unwrapFrame], // eslint-disable-line no-sparse-arrays
      ['an object made from Frame.prototype', [Object.create(Frame.prototype)], unwrapFrame],
      ['a Gif', [decode()], unwrapFrame],
      ['an element whose getter throws', elementThrows, (error) => error === boom],
    ]);
  });
});

describe('Gif setters', () => {
  const values = { version: '87a', lsd: LSD, globalTable: [], frames: [] };
  for (const [name, value] of Object.entries(values)) {
    test(`${name} returns undefined`, () => {
      const { set } = Object.getOwnPropertyDescriptor(Gif.prototype, name);
      assert.equal(set.call(decode(), value), undefined);
    });
  }

  test('called with a Frame as this, touch neither record', () => {
    const gif = decode();
    const frame = gif.frames[0];
    const before = { gcd: frame.gcd, im: frame.im, colorTable: frame.colorTable, indexStream: frame.indexStream };
    for (const [name, value] of Object.entries(values)) {
      const { set, get } = Object.getOwnPropertyDescriptor(Gif.prototype, name);
      assert.throws(() => set.call(frame, value), { message: 'Failed to unwrap exclusive reference of `Gif` type from napi value' });
      assert.throws(() => get.call(frame), { message: 'Failed to unwrap exclusive reference of `Gif` type from napi value' });
    }
    assert.deepEqual({ gcd: frame.gcd, im: frame.im, colorTable: frame.colorTable, indexStream: frame.indexStream }, before);
    assert.equal(gif.frames.length, 2);
  });
});
