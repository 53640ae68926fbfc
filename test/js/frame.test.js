'use strict';

// The accessors of Frame: fields of the file, fresh values on every read,
// whole-value assignment that changes nothing on failure, and no ties between
// the fields.

const { test, describe } = require('node:test');
const assert = require('node:assert/strict');
const { quickgif } = require('./helpers/addon.js');
const { writeGif } = require('../../tools/gif-writer.js');

const { Frame, Decoder } = quickgif;

const GLOBAL = [[10, 20, 30], [40, 50, 60]];
const LOCAL = [[1, 2, 3], [4, 5, 6], [7, 8, 9], [10, 11, 12]];
const fixture = writeGif({
  width: 4,
  height: 4,
  globalTable: GLOBAL,
  blocks: [
    { gce: { delay: 7, disposal: 2 } },
    { image: { width: 2, height: 1, sort: true, indices: [0, 1] } },
    { gce: { transparent: true, transparentIndex: 3, userInput: true, disposal: 7 } },
    { image: { left: 1, top: 2, width: 1, height: 4, interlace: true, localTable: LOCAL, indices: [3, 2, 1, 0] } },
    // An extension with no image after it.
    { gce: { delay: 65535 } },
  ],
});
const frames = () => Decoder.decodeBuffer(fixture).frames;
const colors = (table) => table.map(([red, green, blue]) => ({ red, green, blue }));

const GCD = { disposalMethod: 2, userInputFlag: false, transparentColorFlag: false, delayTime: 7, transparentColorIndex: 0 };
const IM = { left: 0, top: 0, width: 2, height: 1, interlaceFlag: false, sortFlag: true };

const fields = (frame) => ({ gcd: frame.gcd, im: frame.im, colorTable: frame.colorTable, indexStream: frame.indexStream });

// Each rejected assignment: the value, then what it throws.
function assertRejected(frame, property, cases) {
  const before = { ...fields(frame), pixels: frame.decode() };
  for (const [label, value, expected] of cases) {
    assert.throws(() => {
      frame[property] = value;
    }, expected, label);
    assert.deepEqual({ ...fields(frame), pixels: frame.decode() }, before, `${label} changed the Frame`);
  }
}

const notArray = { message: 'Given napi value is not an array', code: 'InvalidArg' };

describe('Frame fields as read from a file', () => {
  test('every frame gives its extension, descriptor, table and indices', () => {
    assert.deepEqual(frames().map(fields), [
      { gcd: GCD, im: IM, colorTable: colors(GLOBAL), indexStream: [0, 1] },
      {
        gcd: { disposalMethod: 7, userInputFlag: true, transparentColorFlag: true, delayTime: 0, transparentColorIndex: 3 },
        im: { left: 1, top: 2, width: 1, height: 4, interlaceFlag: true, sortFlag: false },
        colorTable: colors(LOCAL),
        // Rows 0, 2, 1, 3 in the file: the first pass takes row 0, the third row 2.
        indexStream: [3, 1, 2, 0],
      },
      {
        gcd: { ...GCD, disposalMethod: 0, delayTime: 65535 },
        im: { left: 0, top: 0, width: 0, height: 0, interlaceFlag: false, sortFlag: false },
        colorTable: [],
        indexStream: [],
      },
    ]);
  });

  test('every read is a new plain value; changing it changes nothing', () => {
    const [frame] = frames();
    for (const name of ['gcd', 'im', 'colorTable', 'indexStream']) {
      assert.notEqual(frame[name], frame[name], name);
    }
    assert.deepEqual(Object.keys(frame.gcd), Object.keys(GCD));
    assert.deepEqual(Object.keys(frame.im), Object.keys(IM));
    assert.ok(Array.isArray(frame.indexStream));
    frame.gcd.delayTime = 10;
    frame.im.width = 1;
    frame.colorTable[0].red = 99;
    frame.indexStream[0] = 1;
    assert.deepEqual(fields(frame), fields(frames()[0]));
  });
});

describe('Frame.gcd', () => {
  test('changes only through a whole new value, all five fields at once', () => {
    const [frame] = frames();
    frame.gcd = { ...frame.gcd, delayTime: 10 };
    assert.deepEqual(frame.gcd, { ...GCD, delayTime: 10 });
    const next = { disposalMethod: 4294967295, userInputFlag: true, transparentColorFlag: true, delayTime: 0, transparentColorIndex: 300 };
    frame.gcd = next;
    assert.deepEqual(frame.gcd, next);
  });

  test('a wrong value changes none of the five fields', () => {
    assertRejected(frames()[0], 'gcd', [
      [
        'no transparentColorIndex',
        { disposalMethod: 1, userInputFlag: false, transparentColorFlag: true, delayTime: 5 },
        { message: 'Missing field `transparentColorIndex`', code: 'InvalidArg' },
      ],
      // The host's own failure to read a property of these.
      ['undefined', undefined, (error) => error instanceof TypeError],
      ['null', null, (error) => error instanceof TypeError],
      ['a delay of digits', { ...GCD, delayTime: '5' }, { message: 'Failed to convert a JavaScript String into an unsigned 32-bit integer on GraphicsControlExtension.delayTime', code: 'NumberExpected' }],
    ]);
  });
});

describe('Frame.im', () => {
  test('a new descriptor neither reorders nor resizes the indices', () => {
    const frame = frames()[1];
    const indices = frame.indexStream;
    frame.im = { ...frame.im, width: 1, height: 1, interlaceFlag: false };
    assert.deepEqual(frame.im, { left: 1, top: 2, width: 1, height: 1, interlaceFlag: false, sortFlag: false });
    assert.deepEqual(frame.indexStream, indices);
    assert.equal(frame.decode().length, 4 * indices.length);
  });

  test('a wrong value changes none of the six fields', () => {
    assertRejected(frames()[0], 'im', [
      ['a flag of 1', { ...IM, interlaceFlag: 1 }, { message: 'Failed to convert a JavaScript value into a boolean on ImageDescriptor.interlaceFlag', code: 'BooleanExpected' }],
      ['an empty object', {}, { message: 'Missing field `left`', code: 'InvalidArg' }],
    ]);
  });
});

describe('Frame.colorTable', () => {
  test('is replaced whole; any length and any 32-bit channel is taken', () => {
    const [frame] = frames();
    const table = [{ red: 300, green: 0, blue: 4294967295 }, ...colors(LOCAL)];
    frame.colorTable = table;
    assert.deepEqual(frame.colorTable, table);
    frame.colorTable = [];
    assert.deepEqual(frame.colorTable, []);
  });

  test('a wrong value keeps the old table', () => {
    assertRejected(frames()[0], 'colorTable', [
      ['an element without blue', [{ red: 1, green: 2, blue: 3 }, { red: 1, green: 2 }], { message: 'Missing field `blue`', code: 'InvalidArg' }],
      ['a number', 1, notArray],
      ['a typed array', new Uint8Array(3), notArray],
    ]);
  });
});

describe('Frame.indexStream', () => {
  test('is replaced whole by indices from 0 to 255, of any length', () => {
    const [frame] = frames();
    frame.indexStream = [0, 1, 255];
    assert.deepEqual(frame.indexStream, [0, 1, 255]);
    const long = Array.from({ length: 70000 }, (_, k) => k % 256);
    frame.indexStream = long;
    assert.deepEqual(frame.indexStream, long);
    frame.indexStream = [];
    assert.deepEqual(frame.indexStream, []);
  });

  test('a wrong value keeps the old stream', () => {
    assertRejected(frames()[0], 'indexStream', [
      ['256', [0, 256], { message: 'The unsigned 32-bit integer 256 does not fit into an unsigned 8-bit integer', code: 'GenericFailure' }],
      ['digits', [0, '1'], { message: 'Failed to convert a JavaScript String into an unsigned 8-bit integer', code: 'NumberExpected' }],
      ['a typed array', new Uint8Array(3), notArray],
      ['a Buffer', Buffer.from([0, 1]), notArray],
    ]);
  });
});

describe('Frame setters', () => {
  const values = { gcd: GCD, im: IM, colorTable: [], indexStream: [] };
  for (const [name, value] of Object.entries(values)) {
    test(`${name} returns undefined and changes that field only`, () => {
      const [frame] = frames();
      const before = fields(frame);
      const { set } = Object.getOwnPropertyDescriptor(Frame.prototype, name);
      assert.equal(set.call(frame, value), undefined);
      assert.deepEqual(fields(frame), { ...before, [name]: value });
    });
  }

  test('called with a Gif as this, touch neither record', () => {
    const gif = Decoder.decodeBuffer(fixture);
    const before = { version: gif.version, lsd: gif.lsd, globalTable: gif.globalTable, frames: gif.frames.map(fields) };
    for (const [name, value] of Object.entries(values)) {
      const { set, get } = Object.getOwnPropertyDescriptor(Frame.prototype, name);
      assert.throws(() => set.call(gif, value), { message: 'Failed to unwrap exclusive reference of `Frame` type from napi value' });
      assert.throws(() => get.call(gif), { message: 'Failed to unwrap exclusive reference of `Frame` type from napi value' });
    }
    assert.deepEqual({ version: gif.version, lsd: gif.lsd, globalTable: gif.globalTable, frames: gif.frames.map(fields) }, before);
  });
});
