'use strict';

// quickgif/compose: frames drawn onto the logical screen with their position,
// transparency and disposal method, and the PNG output built on it. Fixtures
// are small files written in code; expected screens are drawn as text, one
// letter a pixel: K, R, G, B are the colors of TABLE, '.' is transparent.

const { test, describe, before, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { root, quickgif } = require('./helpers/addon.js');
const { writeGif } = require('../../tools/gif-writer.js');
const { runChild } = require('./helpers/child.js');
const { corpusDir, skipWithoutCorpus } = require('./helpers/corpus.js');

// The sanitizer holds freed memory back, so resident memory says nothing there.
const skipUnderSanitizer = process.env.QUICKGIF_SANITIZED ? 'resident memory is not measured under the sanitizer' : false;

const { compose, composeEach } = require(path.join(root, 'lib', 'compose.js'));
const { Decoder } = quickgif;

const TABLE = [[0, 0, 0], [255, 0, 0], [0, 255, 0], [0, 0, 255]];
const LETTER = { K: 0, R: 1, G: 2, B: 3 };

// Index list of a frame drawn as text; '.' is index 3 (made transparent by
// the fixture's extension where that matters) and '!' an index past TABLE.
const indicesOf = (rows) => [...rows.join('')].map((c) => (c === '.' ? 3 : c === '!' ? 9 : LETTER[c]));

// RGBA bytes of a screen drawn as text.
function pixels(rows) {
  const out = [];
  for (const c of rows.join('')) out.push(...(c === '.' ? [0, 0, 0, 0] : [...TABLE[LETTER[c]], 255]));
  return Buffer.from(out);
}

// One graphic control extension and its image; `at` is [left, top]. A code
// size of 4 lets the image hold indices past the four colors of TABLE.
function frame(rows, { at = [0, 0], disposal = 0, delay = 0, transparent = false, interlace = false } = {}) {
  return [
    { gce: { disposal, delay, transparent, transparentIndex: 3 } },
    { image: { left: at[0], top: at[1], width: rows[0].length, height: rows.length, indices: indicesOf(rows), interlace, minCodeSize: 4 } },
  ];
}

const gifOf = (width, height, blocks, background = 1) =>
  Decoder.decodeBuffer(writeGif({ width, height, globalTable: TABLE, background, blocks: blocks.flat() }));

const screens = (gif) => compose(gif).map((s) => s.rgba);

function assertScreens(gif, expected) {
  const got = screens(gif);
  assert.equal(got.length, expected.length, 'number of screens');
  got.forEach((rgba, k) => assert.deepEqual(rgba, pixels(expected[k]), `screen ${k}`));
}

describe('compose: placement, transparency and clipping', () => {
  const cases = [
    ['the screen starts transparent and a frame lands at its position', 3, 2, [frame(['R'], { at: [1, 1] })], [['...', '.R.']]],
    [
      'the background color index is not painted (it names red here)',
      2,
      1,
      [frame(['G'], { at: [1, 0] })],
      [['.G']],
    ],
    [
      'transparent pixels leave what is below, in rows with and without them',
      2,
      2,
      [frame(['GG', 'GG']), frame(['RR', 'R.'], { transparent: true })],
      [['GG', 'GG'], ['RR', 'RG']],
    ],
    [
      'without the flag the transparent index is drawn like any color',
      1,
      1,
      [frame(['G']), frame(['.'])],
      [['G'], ['B']],
    ],
    ['an index past the table is transparent black and leaves what is below', 2, 1, [frame(['GG']), frame(['!R'])], [['GG'], ['GR']]],
    [
      'a frame that overhangs the right and bottom edges is clipped',
      2,
      2,
      [frame(['RGB', 'GBR', 'BRG'], { at: [1, 1] })],
      [['..', '.R']],
    ],
    ['a frame wholly outside the screen draws nothing', 2, 1, [frame(['R']), frame(['G'], { at: [5, 0] })], [['R.'], ['R.']]],
    [
      'an interlaced frame is drawn in row order, not file order',
      2,
      4,
      // File order of four interlaced rows: 0, 2, 1, 3.
      [frame(['R', 'G', 'B', 'K'], { at: [1, 0], interlace: true })],
      [['.R', '.B', '.G', '.K']],
    ],
  ];
  for (const [name, width, height, blocks, expected] of cases) {
    test(name, () => assertScreens(gifOf(width, height, blocks), expected));
  }
});

describe('compose: disposal methods', () => {
  // A black screen, then a red pixel with the disposal under test, then a
  // green one beside it: what the third screen shows under the red pixel
  // tells the disposal apart.
  const sequence = (disposal) => [frame(['KK'], { disposal: 1 }), frame(['R'], { disposal }), frame(['G'], { at: [1, 0] })];
  const cases = [
    [0, 'none leaves the frame', 'RG'],
    [1, 'keep leaves the frame', 'RG'],
    [2, 'restore to background clears to transparent by default', '.G'],
    [3, 'restore to previous brings back the black below', 'KG'],
    [4, 'reserved 4 acts as none', 'RG'],
    [5, 'reserved 5 acts as none', 'RG'],
    [6, 'reserved 6 acts as none', 'RG'],
    [7, 'reserved 7 acts as none', 'RG'],
  ];
  for (const [disposal, name, third] of cases) {
    test(`${disposal}: ${name}`, () => assertScreens(gifOf(2, 1, sequence(disposal)), [['KK'], ['RK'], [third]]));
  }

  test('restore to previous after restore to previous goes back to the screen before both', () => {
    // The second restore must bring back K under the green pair, not the red
    // pixel that the first frame showed.
    const gif = gifOf(3, 1, [
      frame(['KKK'], { disposal: 1 }),
      frame(['R'], { disposal: 3 }),
      frame(['GG'], { disposal: 3 }),
      frame(['B'], { at: [2, 0] }),
    ]);
    assertScreens(gif, [['KKK'], ['RKK'], ['GGK'], ['KKB']]);
  });

  test('restore to previous on the first frame restores the transparent screen', () => {
    assertScreens(gifOf(2, 1, [frame(['R'], { disposal: 3 }), frame(['G'], { at: [1, 0] })]), [['R.'], ['.G']]);
  });

  test('disposal of a clipped frame touches only its part on the screen', () => {
    const gif = gifOf(2, 2, [
      frame(['KK', 'KK'], { disposal: 1 }),
      frame(['RR', 'RR'], { at: [1, 1], disposal: 2 }),
      frame(['GG', 'GG'], { at: [1, 1], disposal: 3 }),
      frame(['B'], { at: [0, 0] }),
    ]);
    assertScreens(gif, [['KK', 'KK'], ['KK', 'KR'], ['KK', 'KG'], ['BK', 'K.']]);
  });

  test('restore to background clears transparent pixels of the frame too: its whole rectangle', () => {
    const gif = gifOf(2, 1, [frame(['KK'], { disposal: 1 }), frame(['.R'], { transparent: true, disposal: 2 }), frame(['G'], { at: [1, 0] })]);
    assertScreens(gif, [['KK'], ['KR'], ['.G']]);
  });
});

describe('compose: the starting color', () => {
  // The fixture's background index is 1 (red) unless a case gives another.
  const cases = [
    ['transparent by default', undefined, 1, [frame(['G'], { at: [1, 0] })], [['.G']]],
    ["'transparent' as asked", { background: 'transparent' }, 1, [frame(['G'], { at: [1, 0] })], [['.G']]],
    ["'lsd': the global table's entry at the background index", { background: 'lsd' }, 1, [frame(['G'], { at: [1, 0] })], [['RG']]],
    ["'lsd' with another index", { background: 'lsd' }, 3, [frame(['G'], { at: [1, 0] })], [['BG']]],
    ["'lsd' with an index past the table: transparent", { background: 'lsd' }, 200, [frame(['G'], { at: [1, 0] })], [['.G']]],
    [
      "'lsd': transparent pixels show the starting color",
      { background: 'lsd' },
      0,
      [frame(['.G'], { transparent: true })],
      [['KG']],
    ],
    [
      "'lsd': restore to background restores that color",
      { background: 'lsd' },
      1,
      [frame(['GG'], { disposal: 2 }), frame(['B'], { at: [1, 0] })],
      [['GG'], ['RB']],
    ],
  ];
  for (const [name, options, background, blocks, expected] of cases) {
    test(name, () => {
      const got = compose(gifOf(2, 1, blocks, background), options).map((s) => s.rgba);
      assert.deepEqual(got, expected.map(pixels));
    });
  }

  test('malformed options and background colors are refused with a TypeError', () => {
    const gif = gifOf(1, 1, [frame(['R'])]);
    for (const options of [null, 7, 'lsd', { background: 'black' }, { background: 1 }]) {
      assert.throws(() => compose(gif, options), { name: 'TypeError', message: /^compose: options/ });
    }
    gif.globalTable = [{ red: 0, green: 256, blue: 0 }, ...gif.globalTable.slice(1)];
    gif.lsd = { ...gif.lsd, backgroundColorIndex: 0 };
    assert.throws(() => compose(gif, { background: 'lsd' }), { name: 'TypeError', message: /green must be an integer from 0 to 255, got 256/ });
    assert.equal(compose(gif).length, 1);
  });
});

describe('compose: frames as the module makes them', () => {
  test('a file without frames gives no screens', () => {
    assert.deepEqual(compose(gifOf(4, 4, [])), []);
  });

  test('an image before any extension is a frame of its own, with delay and disposal 0', () => {
    const gif = gifOf(1, 1, [{ image: { width: 1, height: 1, indices: [1] } }, frame(['G'], { delay: 4 })]);
    const got = compose(gif);
    assert.deepEqual(
      got.map(({ index, delayTime, disposalMethod }) => ({ index, delayTime, disposalMethod })),
      [
        { index: 0, delayTime: 0, disposalMethod: 0 },
        { index: 1, delayTime: 4, disposalMethod: 0 },
      ],
    );
    assert.deepEqual(got.map((s) => s.rgba), [pixels(['R']), pixels(['G'])]);
  });

  test('every image is drawn and gives a screen, also several after one extension', () => {
    // A tile per image, as GIF87a animations and many-table pictures do it.
    const image = (indices, left) => ({ image: { left, top: 0, width: 1, height: 1, indices } });
    const gif = gifOf(3, 1, [frame(['R'], { delay: 5 }), image([2], 1), image([3], 2)]);
    const got = compose(gif);
    assert.deepEqual(got.map(({ index, delayTime }) => ({ index, delayTime })), [
      { index: 0, delayTime: 5 },
      { index: 1, delayTime: 0 },
      { index: 2, delayTime: 0 },
    ]);
    assert.deepEqual(got.map((s) => s.rgba), [pixels(['R..']), pixels(['RG.']), pixels(['RGB'])]);
  });

  test('an extension with no image after it gives no screen, and its disposal is not applied', () => {
    // The extensions at 1 and 3 govern nothing; the one at 3 asks to restore
    // the background, which would clear R if it were applied.
    const gif = gifOf(2, 1, [frame(['R'], { delay: 3 }), { gce: { delay: 9, disposal: 2 } }, frame(['G'], { at: [1, 0], delay: 4 }), { gce: { delay: 7 } }]);
    const got = compose(gif);
    assert.deepEqual(got.map(({ index, delayTime }) => ({ index, delayTime })), [
      { index: 0, delayTime: 3 },
      { index: 2, delayTime: 4 },
    ]);
    assert.deepEqual(got.map((s) => s.rgba), [pixels(['R.']), pixels(['RG'])]);
    assert.deepEqual(compose(gifOf(2, 1, [{ gce: { delay: 9 } }])), []);
  });

  test('each result owns a screen-sized Buffer and reports the frame as stored', () => {
    const gif = gifOf(3, 2, [frame(['R'], { delay: 7, disposal: 6 }), frame(['G'], { at: [2, 1], delay: 65535 })]);
    const got = compose(gif);
    assert.deepEqual(
      got.map(({ rgba, ...rest }) => ({ ...rest, isBuffer: Buffer.isBuffer(rgba), length: rgba.length })),
      [
        { index: 0, width: 3, height: 2, delayTime: 7, disposalMethod: 6, isBuffer: true, length: 24 },
        { index: 1, width: 3, height: 2, delayTime: 65535, disposalMethod: 0, isBuffer: true, length: 24 },
      ],
    );
    got[0].rgba.fill(9);
    assert.deepEqual(got[1].rgba, pixels(['R..', '..G']));
  });

  test('composeEach: what the caller writes into a screen, the last one or any before, reaches no other screen', () => {
    // The last screen is followed by an extension without an image; one
    // image alone is its own last screen.
    for (const blocks of [[frame(['R']), frame(['G'], { at: [1, 0] }), frame(['B'], { at: [0, 0] }), { gce: { delay: 1 } }], [frame(['RG'])]]) {
      const gif = gifOf(2, 1, blocks);
      const want = screens(gif);
      const got = [];
      for (const { rgba } of composeEach(gif)) {
        got.push(Buffer.from(rgba));
        rgba.fill(9);
      }
      assert.deepEqual(got, want);
      const kept = compose(gif);
      kept.forEach(({ rgba }) => rgba.fill(7));
      assert.equal(new Set(kept.map((s) => s.rgba.buffer)).size, kept.length, 'a Buffer of its own for each screen');
    }
  });

  test('a screen of zero width gives an empty Buffer for each frame', () => {
    const got = compose(gifOf(0, 3, [frame(['R'])]));
    assert.deepEqual(got.map((s) => s.rgba.length), [0]);
  });

  test('composeEach yields the same screens as compose, one at a time', () => {
    const gif = gifOf(2, 1, [frame(['R'], { disposal: 2 }), frame(['G'], { at: [1, 0], disposal: 3 }), frame(['B'])]);
    const it = composeEach(gif);
    const first = it.next();
    assert.equal(first.done, false);
    assert.deepEqual(first.value.rgba, pixels(['R.']));
    assert.deepEqual([first.value, ...it].map((s) => s.rgba), screens(gif));
  });

  test('fields replaced from JavaScript: a shorter stream draws only the pixels it holds', () => {
    const gif = gifOf(2, 2, [frame(['GG', 'GG']), frame(['RR', 'RR'])]);
    const frames = gif.frames;
    frames[1].indexStream = [1, 1, 1];
    gif.frames = frames;
    assert.deepEqual(screens(gif)[1], pixels(['RR', 'RG']));
  });
});

describe('compose: how it reads the Gif', () => {
  const blocks = [frame(['GGG', 'GGG']), frame(['R.R', '.R.'], { transparent: true, disposal: 3 }), frame(['B'], { at: [1, 1] })];
  const want = [pixels(['GGG', 'GGG']), pixels(['RGR', 'GRG']), pixels(['GGG', 'GBG'])];

  // Own properties over the prototype's members, counting every call.
  function spied(gif) {
    const calls = { decodeFrames: 0, frames: 0, lsd: 0 };
    const { decodeFrames } = gif;
    const frames = Object.getOwnPropertyDescriptor(Object.getPrototypeOf(gif), 'frames').get;
    const lsd = Object.getOwnPropertyDescriptor(Object.getPrototypeOf(gif), 'lsd').get;
    Object.defineProperties(gif, {
      decodeFrames: { value: () => (calls.decodeFrames += 1, decodeFrames.call(gif)) },
      frames: { get: () => (calls.frames += 1, frames.call(gif)) },
      lsd: { get: () => (calls.lsd += 1, lsd.call(gif)) },
    });
    return calls;
  }

  test('the frames are drawn from the records: neither decodeFrames() nor the frames getter is called', () => {
    for (const run of [(gif) => compose(gif), (gif) => [...composeEach(gif)]]) {
      const gif = gifOf(3, 2, blocks);
      const calls = spied(gif);
      assert.deepEqual(run(gif).map((s) => s.rgba), want);
      assert.deepEqual(calls, { decodeFrames: 0, frames: 0, lsd: 0 });
    }
  });

  test('composeEach plays the frames as they were at the call: fields replaced later change nothing', () => {
    const gif = gifOf(3, 2, blocks);
    const it = composeEach(gif);
    gif.frames = gif.frames.slice(0, 1);
    const frames = gif.frames;
    frames[0].indexStream = [0, 0, 0, 0, 0, 0];
    gif.frames = frames;
    assert.deepEqual([...it].map((s) => s.rgba), want);
  });

  test('what is not a Gif of the module is refused with a TypeError, before its options are read', () => {
    const gif = gifOf(1, 1, [frame(['R'])]);
    const standIn = { lsd: gif.lsd, frames: gif.frames, decodeFrames: () => gif.decodeFrames() };
    const options = { get background() { throw new Error('options read'); } };
    for (const value of [undefined, null, 42, {}, { lsd: { width: 1, height: 1 }, frames: [] }, standIn, Object.create(gif)]) {
      for (const run of [compose, composeEach]) {
        assert.throws(() => run(value, options), { name: 'TypeError', message: 'compose: expected a Gif from Decoder.decodeBuffer() or Decoder.decodePath()' });
      }
    }
  });
});

describe('compose: maxPixels counts the screens the call makes', () => {
  // Both entry points, each run to its end.
  const entryPoints = [
    ['compose', (gif, options) => compose(gif, options)],
    ['composeEach', (gif, options) => [...composeEach(gif, options)]],
  ];
  const tooLarge = (pixels, limit) => ({
    name: 'Error',
    code: 'GenericFailure',
    message: `Image too large: the images of this file hold at least ${pixels} pixels, more than maxPixels (${limit})`,
  });
  // Three frames that hold images and one that does not, on a 3 x 2 screen:
  // compose makes 3 x 6 pixels of screens, composeEach 6 at a time.
  const blocks = [frame(['R']), frame(['G'], { at: [1, 0] }), frame(['B'], { at: [2, 1] }), { gce: {} }];
  const expected = [pixels(['R..', '...']), pixels(['RG.', '...']), pixels(['RG.', '..B'])];

  test('a 112-byte file announcing a 16383 x 16383 screen is refused by both, in a child under a memory cap', () => {
    // Four 1-pixel frames decode within maxPixels: 1000; each screen would
    // take 1 GiB. The cap turns a regression into an allocation failure here.
    const script = `
'use strict';
const { Decoder } = require(${JSON.stringify(path.join(root, 'lib', 'index.js'))});
const { compose, composeEach } = require(${JSON.stringify(path.join(root, 'lib', 'compose.js'))});
const { writeGif } = require(${JSON.stringify(path.join(__dirname, '..', '..', 'tools', 'gif-writer.js'))});
const pixel = (left) => [{ gce: {} }, { image: { left, top: 0, width: 1, height: 1, indices: [1] } }];
const bytes = writeGif({ width: 16383, height: 16383, globalTable: [[0, 0, 0], [255, 0, 0]], blocks: [0, 1, 2, 3].flatMap(pixel) });
const gif = Decoder.decodeBuffer(bytes, { maxPixels: 1000 });
const run = { compose: (o) => compose(gif, o), composeEach: (o) => [...composeEach(gif, o)] };
const out = { bytes: bytes.length, frames: gif.frames.length };
// Given again, and by default: the limit the Gif was decoded under.
for (const [name, fn] of Object.entries(run)) {
  for (const [label, options] of [['given', { maxPixels: 1000 }], ['default', undefined]]) {
    try {
      out[name + ' ' + label] = { value: fn(options).length };
    } catch (error) {
      out[name + ' ' + label] = { error: { name: error.constructor.name, code: error.code, message: error.message } };
    }
  }
}
console.log(JSON.stringify(out));
`;
    const child = runChild(script, {
      memoryLimitMiB: 2048,
      env: { NODE_OPTIONS: `${process.env.NODE_OPTIONS ?? ''} --max-old-space-size=256`.trim() },
      timeoutMs: 60_000,
    });
    assert.equal(child.status, 0, child.stderr);
    const out = child.json();
    assert.deepEqual([out.bytes, out.frames], [112, 4]);
    for (const [name] of entryPoints) {
      for (const label of ['given', 'default']) {
        assert.deepEqual(out[`${name} ${label}`], { error: tooLarge(16383 * 16383, 1000) }, `${name} ${label}`);
      }
    }
  });

  test('by default the screens count against the limit the Gif was decoded under, synchronously or by the promises', async () => {
    const promises = require(path.join(root, 'lib', 'promises.js'));
    const bytes = writeGif({ width: 3, height: 2, globalTable: TABLE, background: 1, blocks: blocks.flat() });
    const decoded = [
      ['decodeBuffer', Decoder.decodeBuffer(bytes, { maxPixels: 17 })],
      ['promises.decodeBuffer', await promises.decodeBuffer(bytes, { maxPixels: 17 })],
    ];
    for (const [how, gif] of decoded) {
      assert.throws(() => compose(gif), tooLarge(18, 17), how);
      assert.deepEqual(compose(gif, { maxPixels: 18 }).map((s) => s.rgba), expected, how);
      assert.deepEqual([...composeEach(gif)].map((s) => s.rgba), expected, how);
    }
    // Without a limit at the decode there is none here either.
    assert.equal(compose(Decoder.decodeBuffer(bytes)).length, 3);
  });

  for (const [name, run] of entryPoints) {
    test(`${name}: a screen past the limit is refused before the frames are decoded, and leaves the Gif as it was`, () => {
      const gif = gifOf(10, 10, [frame(['R'])]);
      const before = gif.frames.map((f) => f.indexStream);
      assert.throws(() => run(gif, { maxPixels: 99 }), tooLarge(100, 99));
      // Nothing of the refused call is left: the same Gif composes in full.
      assert.deepEqual(gif.frames.map((f) => f.indexStream), before);
      const got = run(gif, { maxPixels: 100 });
      assert.deepEqual(got.map((s) => s.rgba.length), [400]);
    });
  }

  test('composeEach refuses at the call, before any screen is asked for', () => {
    const gif = gifOf(10, 10, [frame(['R'])]);
    assert.throws(() => composeEach(gif, { maxPixels: 99 }), tooLarge(100, 99));
  });

  test('compose counts every screen it keeps, composeEach one; frames without an image count for nothing', () => {
    const cases = [
      // [entry point, maxPixels, refused with this many pixels or null]
      ['compose', 18, null],
      ['compose', 17, 18],
      ['compose', 6, 18],
      ['composeEach', 6, null],
      ['composeEach', 5, 6],
    ];
    const run = Object.fromEntries(entryPoints);
    for (const [name, maxPixels, refused] of cases) {
      const gif = gifOf(3, 2, blocks);
      if (refused === null) {
        assert.deepEqual(run[name](gif, { maxPixels }).map((s) => s.rgba), expected, `${name} ${maxPixels}`);
      } else {
        assert.throws(() => run[name](gif, { maxPixels }), tooLarge(refused, maxPixels), `${name} ${maxPixels}`);
      }
    }
  });

  test('compose counts a frame that its pixels alone show to hold an image', () => {
    // The second frame's descriptor is all zero, but a replaced index stream
    // gives it a pixel, so it makes a screen of its own.
    const gif = gifOf(2, 1, [frame(['R']), { gce: {} }]);
    const frames = gif.frames;
    frames[1].indexStream = [2];
    gif.frames = frames;
    assert.equal(compose(gif, { maxPixels: 4 }).length, 2);
    assert.throws(() => compose(gif, { maxPixels: 3 }), tooLarge(4, 3));
  });

  test('a screen that fits is composed exactly as without a limit', () => {
    for (const [name, run] of entryPoints) {
      for (const options of [undefined, {}, { maxPixels: undefined }, { maxPixels: Infinity }, { maxPixels: 18 }, { maxPixels: 2 ** 60 }]) {
        assert.deepEqual(run(gifOf(3, 2, blocks), options).map((s) => s.rgba), expected, `${name} ${JSON.stringify(options)}`);
      }
      // Without frames nothing is made, so nothing is refused.
      assert.deepEqual(run(gifOf(16383, 16383, []), { maxPixels: 0 }), [], name);
    }
  });

  test('maxPixels must be a non-negative integer or Infinity, and is read once', () => {
    const gif = gifOf(1, 1, [frame(['R'])]);
    const cases = [
      [-1, 'Number -1'],
      [1.5, 'Number 1.5'],
      [NaN, 'Number NaN'],
      [-Infinity, 'Number -Infinity'],
      ['10', 'String'],
      [10n, 'BigInt 10'],
      [null, 'Null'],
    ];
    for (const [name, run] of entryPoints) {
      for (const [maxPixels, got] of cases) {
        assert.throws(() => run(gif, { maxPixels }), {
          name: 'TypeError',
          message: `compose: options.maxPixels must be a non-negative integer or Infinity, got ${got}`,
        });
      }
      let reads = 0;
      const options = { get maxPixels() { reads += 1; return reads === 1 ? 1 : 0; } };
      assert.equal(run(gif, options).length, 1, name);
      assert.equal(reads, 1, name);
    }
  });
});

describe('composeEach with into: every screen written into one block the caller owns', () => {
  const blocks = [frame(['GGG', 'GGG'], { disposal: 1 }), frame(['R.R', '.R.'], { transparent: true, disposal: 3 }), frame(['B'], { at: [1, 1], disposal: 2 }), frame(['K'])];
  const want = [pixels(['GGG', 'GGG']), pixels(['RGR', 'GRG']), pixels(['GGG', 'GBG']), pixels(['KGG', 'G.G'])];
  const detach = (buffer) => structuredClone(buffer, { transfer: [buffer] });

  // A view of 24 bytes one byte into a larger block, the bytes around it
  // marked, so that a write outside the view shows.
  function guarded(Kind = Uint8Array) {
    const backing = new ArrayBuffer(26);
    new Uint8Array(backing).fill(0xee);
    return { backing, into: new Kind(backing, 1, 24) };
  }
  const untouched = (backing, from = 0, to = backing.byteLength) => new Uint8Array(backing, from, to - from).every((b) => b === 0xee);

  test('each result holds into itself, as the screen of its step; the same screens as without it', () => {
    for (const into of [Buffer.alloc(24), new Uint8Array(24), guarded().into]) {
      const seen = [];
      for (const result of composeEach(gifOf(3, 2, blocks), { into })) {
        assert.equal(result.rgba, into);
        seen.push([result.index, Buffer.from(into)]);
      }
      assert.deepEqual(seen, want.map((rgba, k) => [k, rgba]));
      assert.deepEqual(seen.map(([, rgba]) => rgba), screens(gifOf(3, 2, blocks)));
    }
    const { backing, into } = guarded();
    assert.equal([...composeEach(gifOf(3, 2, blocks), { into })].length, 4);
    assert.ok(untouched(backing, 0, 1) && untouched(backing, 25), 'the bytes around the view');
  });

  test('into holds the screen between steps: what the caller writes there stays where no frame covers it', () => {
    const into = new Uint8Array(24);
    const it = composeEach(gifOf(3, 2, blocks), { into });
    it.next();
    into.fill(0);
    assert.deepEqual(Buffer.from(it.next().value.rgba), pixels(['R.R', '.R.']));
  });

  test('what is not a Buffer or Uint8Array of exactly 4 x width x height bytes is refused at the call, and nothing is written', () => {
    const shared = new Uint8Array(new SharedArrayBuffer(24));
    const detached = new Uint8Array(24);
    detach(detached.buffer);
    const cases = [
      [new Uint8Array(23), RangeError, 'compose: options.into must hold exactly 4 x 3 x 2 = 24 bytes, got a Uint8Array of 23 bytes'],
      [Buffer.alloc(25), RangeError, 'compose: options.into must hold exactly 4 x 3 x 2 = 24 bytes, got a Uint8Array of 25 bytes'],
      [new Uint8ClampedArray(24), TypeError, 'compose: options.into must be a Buffer or Uint8Array, got a Uint8ClampedArray of 24 bytes'],
      [new Float32Array(6), TypeError, 'compose: options.into must be a Buffer or Uint8Array, got a Float32Array of 24 bytes'],
      [new DataView(new ArrayBuffer(24)), TypeError, 'compose: options.into must be a Buffer or Uint8Array, got a DataView of 24 bytes'],
      [new ArrayBuffer(24), TypeError, 'compose: options.into must be a Buffer or Uint8Array, got an ArrayBuffer of 24 bytes'],
      [new SharedArrayBuffer(24), TypeError, 'compose: options.into must be a Buffer or Uint8Array, got a SharedArrayBuffer'],
      [shared, TypeError, 'compose: options.into must not be a view of a SharedArrayBuffer, which another thread could write at the same time, got a Uint8Array over one'],
      [detached, TypeError, 'compose: options.into must not be detached, got a Uint8Array whose ArrayBuffer is detached'],
      [[0, 0, 0], TypeError, 'compose: options.into must be a Buffer or Uint8Array, got Object'],
      ['24', TypeError, 'compose: options.into must be a Buffer or Uint8Array, got String'],
      [24, TypeError, 'compose: options.into must be a Buffer or Uint8Array, got Number 24'],
      [null, TypeError, 'compose: options.into must be a Buffer or Uint8Array, got Null'],
    ];
    for (const [into, name, message] of cases) {
      if (ArrayBuffer.isView(into) && into.byteLength > 0) new Uint8Array(into.buffer, into.byteOffset, into.byteLength).fill(0xee);
      assert.throws(() => composeEach(gifOf(3, 2, blocks), { into }), (error) => error instanceof name && error.message === message, message);
      if (ArrayBuffer.isView(into) && into.byteLength > 0) assert.ok(untouched(into.buffer, into.byteOffset, into.byteOffset + into.byteLength), message);
    }
  });

  test('into is checked on its memory as it is at each step: lengths that lie and buffers detached or shrunk since are refused', () => {
    // A length property and a prototype getter that lie change nothing.
    const short = new Uint8Array(23);
    Object.defineProperty(short, 'length', { value: 24 });
    assert.throws(() => composeEach(gifOf(3, 2, blocks), { into: short }), { name: 'RangeError', message: /got a Uint8Array of 23 bytes/ });
    const TypedArrayPrototype = Object.getPrototypeOf(Uint8Array.prototype);
    const length = Object.getOwnPropertyDescriptor(TypedArrayPrototype, 'length');
    Object.defineProperty(TypedArrayPrototype, 'length', { get: () => 24, configurable: true });
    try {
      assert.throws(() => composeEach(gifOf(3, 2, blocks), { into: new Uint8Array(8) }), { name: 'RangeError', message: /got a Uint8Array of 8 bytes/ });
    } finally {
      Object.defineProperty(TypedArrayPrototype, 'length', length);
    }

    // Detached after the first screen: the next step refuses and ends the iteration.
    const into = new Uint8Array(24);
    const it = composeEach(gifOf(3, 2, blocks), { into });
    assert.deepEqual(Buffer.from(it.next().value.rgba), want[0]);
    detach(into.buffer);
    assert.throws(() => it.next(), { name: 'TypeError', message: /must not be detached/ });
    assert.deepEqual(it.next(), { value: undefined, done: true });

    // Shrunk below the screen, then grown past it.
    const resizable = new ArrayBuffer(24, { maxByteLength: 64 });
    const tracking = new Uint8Array(resizable);
    const steps = composeEach(gifOf(3, 2, blocks), { into: tracking });
    steps.next();
    resizable.resize(12);
    assert.throws(() => steps.next(), { name: 'RangeError', message: /got a Uint8Array of 12 bytes/ });
    resizable.resize(24);
    const growing = composeEach(gifOf(3, 2, blocks), { into: tracking });
    growing.next();
    resizable.resize(40);
    tracking.fill(0xee, 24);
    assert.throws(() => growing.next(), { name: 'RangeError', message: /got a Uint8Array of 40 bytes/ });
    assert.ok(untouched(resizable, 24), 'nothing written past the screen');
  });

  test('options.into is read once; compose does not read it and keeps a Buffer of its own for each screen', () => {
    let reads = 0;
    const into = new Uint8Array(24);
    const options = { get into() { reads += 1; return reads === 1 ? into : new Uint8Array(0); } };
    assert.equal([...composeEach(gifOf(3, 2, blocks), options)].length, 4);
    assert.equal(reads, 1);
    const got = compose(gifOf(3, 2, blocks), options);
    assert.equal(reads, 1);
    assert.ok(got.every((s) => s.rgba !== into && Buffer.isBuffer(s.rgba)));
  });

  test('each result reports its frame as stored, with into as without, across every width of the fields', () => {
    const gif = gifOf(3, 2, blocks);
    const frames = gif.frames;
    const stored = [[0, 0], [65535, 7], [65536, 8], [2 ** 32 - 1, 2 ** 32 - 1]];
    stored.forEach(([delayTime, disposalMethod], k) => {
      frames[k].gcd = { ...frames[k].gcd, delayTime, disposalMethod };
    });
    gif.frames = frames;
    const fields = (results) => results.map(({ index, width, height, delayTime, disposalMethod }) => ({ index, width, height, delayTime, disposalMethod }));
    const into = new Uint8Array(24);
    const got = fields([...composeEach(gif, { into })]);
    assert.deepEqual(got, stored.map(([delayTime, disposalMethod], index) => ({ index, width: 3, height: 2, delayTime, disposalMethod })));
    assert.deepEqual(got, fields([...composeEach(gif)]));
  });

  test('a screen of zero bytes takes an empty block', () => {
    assert.deepEqual([...composeEach(gifOf(0, 2, [frame(['R'])]), { into: new Uint8Array(0) })].map((s) => s.index), [0]);
  });
});

describe('composeEach holds one screen, not the frames', () => {
  test('composing sample_big.gif into one reused block: peak RSS at most 16 MB above decodeBuffer alone, in a child', { skip: skipUnderSanitizer || skipWithoutCorpus }, () => {
    const file = path.join(corpusDir, 'image-gif', 'tests', 'samples', 'sample_big.gif');
    const script = `
'use strict';
const fs = require('node:fs');
const { Decoder } = require(${JSON.stringify(path.join(root, 'lib', 'index.js'))});
const { composeEach } = require(${JSON.stringify(path.join(root, 'lib', 'compose.js'))});
const peak = () => process.resourceUsage().maxRSS * 1024;
const gif = Decoder.decodeBuffer(fs.readFileSync(${JSON.stringify(file)}));
const { width, height } = gif.lsd;
const afterDecode = peak();
const into = new Uint8Array(4 * width * height);
let screens = 0;
for (const { rgba } of composeEach(gif, { into })) screens += rgba === into ? 1 : 0;
console.log(JSON.stringify({ screens, frames: gif.frames.length, growth: peak() - afterDecode }));
`;
    const child = runChild(script, { memoryLimitMiB: 4096, timeoutMs: 60_000 });
    assert.equal(child.status, 0, child.stderr);
    const { screens, frames, growth } = child.json();
    assert.equal(screens, frames);
    assert.ok(growth <= 16 * 2 ** 20, `peak RSS grew by ${(growth / 2 ** 20).toFixed(1)} MB`);
  });
});

describe('the quickgif/compose subpath', () => {
  let dir;
  before(() => {
    // An installed copy of the package, as a user's project sees it.
    dir = fs.mkdtempSync(path.join(os.tmpdir(), 'quickgif-user-'));
    fs.mkdirSync(path.join(dir, 'node_modules'));
    fs.symlinkSync(root, path.join(dir, 'node_modules', 'quickgif'), 'dir');
  });
  after(() => fs.rmSync(dir, { recursive: true, force: true }));

  test('resolves to lib/compose.js with its types beside it, and the root keeps its three classes and its guard', () => {
    const resolve = (id) => require.resolve(id, { paths: [dir] });
    assert.equal(resolve('quickgif/compose'), path.join(root, 'lib', 'compose.js'));
    assert.ok(fs.existsSync(path.join(root, 'lib', 'compose.d.ts')));
    assert.deepEqual(Object.keys(require(resolve('quickgif/compose'))).sort(), ['compose', 'composeEach']);
    assert.deepEqual(Object.keys(require(resolve('quickgif'))).sort(), ['Decoder', 'Frame', 'Gif', 'isQuickgifError']);
  });
});

// pngjs, a development dependency, reads back what the module writes.
const { PNG } = require('pngjs');

describe('lib/png-encode.js', () => {
  const { encodePng, crc32 } = require(path.join(root, 'lib', 'png-encode.js'));
  const zlib = require('node:zlib');

  test('reads back as the same pixels, at any size and from any byte offset', () => {
    let seed = 7;
    const random = () => (seed = (seed * 1103515245 + 12345) & 0x7fffffff) & 0xff;
    for (const [width, height] of [[1, 1], [3, 2], [2, 3], [257, 5], [1, 300]]) {
      const backing = Buffer.alloc(4 * width * height + 1);
      const rgba = backing.subarray(1);
      for (let i = 0; i < rgba.length; i += 1) rgba[i] = i % 4 === 3 && i % 8 === 3 ? 0 : random();
      const png = PNG.sync.read(encodePng(width, height, rgba));
      assert.deepEqual([png.width, png.height], [width, height]);
      assert.deepEqual(png.data, rgba, `${width}x${height}`);
    }
  });

  test('chunk checksums are CRC-32, and a wrong-sized image is refused', () => {
    if (typeof zlib.crc32 === 'function') {
      const bytes = Buffer.from('IHDR the quick brown fox');
      assert.equal(crc32(bytes), zlib.crc32(bytes));
    }
    assert.equal(crc32(Buffer.from('123456789')), 0xcbf43926);
    assert.throws(() => encodePng(2, 2, Buffer.alloc(15)), RangeError);
  });
});

describe('lib/png-output.js', () => {
  const { writePngs } = require(path.join(root, 'lib', 'png-output.js'));
  let dir;
  before(() => {
    dir = fs.mkdtempSync(path.join(os.tmpdir(), 'quickgif-png-'));
  });
  after(() => fs.rmSync(dir, { recursive: true, force: true }));

  const read = (file) => PNG.sync.read(fs.readFileSync(file));

  test('writes each composed screen, and with raw each frame rectangle, as the pixels compose gives', () => {
    // The last frame holds no image: no screen, and no raw file.
    const gif = gifOf(3, 2, [frame(['RG', 'B.'], { transparent: true, disposal: 2 }), frame(['K'], { at: [2, 1] }), { gce: {} }]);
    const out = path.join(dir, 'a', 'b');
    const { written, skipped } = writePngs(gif, out, { raw: true });
    const names = ['frame-000.png', 'frame-001.png', 'frame-000-raw.png', 'frame-001-raw.png'];
    assert.deepEqual(written, names.map((n) => path.join(out, n)));
    assert.deepEqual(skipped, [{ index: 2, what: 'raw' }]);
    const composed = screens(gif);
    assert.equal(composed.length, 2);
    for (let k = 0; k < 2; k += 1) {
      const png = read(written[k]);
      assert.deepEqual([png.width, png.height], [3, 2]);
      assert.deepEqual(png.data, composed[k]);
    }
    const raw0 = read(written[2]);
    assert.deepEqual([raw0.width, raw0.height, raw0.data], [2, 2, gif.frames[0].decode()]);
    const raw1 = read(written[3]);
    assert.deepEqual([raw1.width, raw1.height, raw1.data], [1, 1, pixels(['K'])]);
  });

  test('without raw only the screens are written; a prefix names them; an empty screen gets no file', () => {
    const gif = gifOf(1, 1, [frame(['R']), frame(['G'])]);
    const out = path.join(dir, 'c');
    assert.deepEqual(writePngs(gif, out, { prefix: 'x' }).written, [path.join(out, 'x-000.png'), path.join(out, 'x-001.png')]);
    assert.deepEqual(fs.readdirSync(out).sort(), ['x-000.png', 'x-001.png']);
    const empty = writePngs(gifOf(0, 0, [frame(['R'])]), path.join(dir, 'd'), { raw: true });
    assert.deepEqual(empty, { written: [path.join(dir, 'd', 'frame-000-raw.png')], skipped: [{ index: 0, what: 'screen' }] });
  });
});
