'use strict';

// options.partial: the frames of a damaged or cut file that were complete
// before the damage, with the error the default decode throws beside them.

const { test, describe } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { root, quickgif } = require('./helpers/addon.js');
const promises = require(path.join(root, 'lib', 'promises.js'));
const { writeGif } = require('../../tools/gif-writer.js');
const { corpusDir, skipWithoutCorpus } = require('./helpers/corpus.js');

const { Decoder } = quickgif;

const table = [[0, 0, 0], [255, 255, 255], [255, 0, 0], [0, 0, 255]];
const frame = (k) => [{ gce: { delay: k + 1 } }, { image: { width: 3, height: 2, indices: [k & 3, 1, 2, 3, 0, 1] } }];
const whole = writeGif({ width: 3, height: 2, globalTable: table, blocks: [0, 1, 2, 3].flatMap(frame) });

// Where each frame's bytes end: the offsets at which a cut keeps k frames.
const frameEnds = (() => {
  const ends = [];
  for (let k = 1; k <= 4; k += 1) {
    ends.push(writeGif({ width: 3, height: 2, globalTable: table, blocks: [0, 1, 2, 3].slice(0, k).flatMap(frame), trailer: false }).length);
  }
  return ends;
})();

const thrown = (fn) => {
  try {
    fn();
  } catch (error) {
    return error;
  }
  assert.fail('expected a throw');
};

// Each way in, as a function of (bytes, options) giving a Gif.
const file = path.join(fs.mkdtempSync(path.join(os.tmpdir(), 'quickgif-partial-')), 'cut.gif');
const ways = [
  ['decodeBuffer', async (bytes, options) => Decoder.decodeBuffer(bytes, options)],
  ['decodePath', async (bytes, options) => (fs.writeFileSync(file, bytes), Decoder.decodePath(file, options))],
  ['promises.decodeBuffer', (bytes, options) => promises.decodeBuffer(bytes, options)],
  ['promises.decodeBuffer, parallelism 4', (bytes, options) => promises.decodeBuffer(bytes, { ...options, parallelism: 4 })],
  ['promises.decodePath', async (bytes, options) => (fs.writeFileSync(file, bytes), promises.decodePath(file, options))],
];

describe('options.partial', () => {
  // [what, bytes, frames kept]
  const damaged = [
    ['cut inside the third image', whole.subarray(0, frameEnds[1] + 15), 2],
    ['cut right after the second image', whole.subarray(0, frameEnds[1]), 2],
    ['cut inside the first image', whole.subarray(0, frameEnds[0] - 3), 0],
    ['a bad block after the fourth image', Buffer.concat([whole.subarray(0, frameEnds[3]), Buffer.from([0x99])]), 4],
  ];

  for (const [name, decode] of ways) {
    test(`${name}: keeps the complete frames and gives the default's error beside them`, async () => {
      const reference = Decoder.decodeBuffer(whole).decodeFrames();
      for (const [what, bytes, kept] of damaged) {
        const expected = thrown(() => Decoder.decodeBuffer(bytes));
        // The default is unchanged: the same error, no Gif.
        await assert.rejects(async () => decode(bytes, {}), { message: expected.message, kind: 'corrupt' }, what);
        const gif = await decode(bytes, { partial: true });
        assert.equal(gif.frames.length, kept, what);
        assert.deepEqual(gif.decodeFrames(), reference.slice(0, kept), what);
        assert.ok(gif.error instanceof Error, what);
        assert.equal(gif.error.message, expected.message, what);
        assert.equal(gif.error.code, expected.code, what);
        assert.equal(gif.error.kind, 'corrupt', what);
        assert.equal(gif.error.frame, kept, what);
      }
      const gif = await decode(whole, { partial: true });
      assert.equal(gif.frames.length, 4);
      assert.equal(gif.error, null);
    });
  }

  test('what is not damage still throws: a limit, a header that cannot be read', async () => {
    const cut = whole.subarray(0, frameEnds[1] + 15);
    assert.throws(() => Decoder.decodeBuffer(cut, { partial: true, maxPixels: 7 }), { kind: 'limit' });
    assert.throws(() => Decoder.decodeBuffer(whole.subarray(0, 8), { partial: true }), { kind: 'corrupt' });
    await assert.rejects(promises.decodeBuffer(cut, { partial: true, maxPixels: 7 }), { kind: 'limit' });
  });

  test('maxFrames keeps its frames first: a cut after them is no failure', () => {
    const gif = Decoder.decodeBuffer(whole.subarray(0, frameEnds[1] + 15), { partial: true, maxFrames: 2 });
    assert.equal(gif.frames.length, 2);
  });

  test('refuses what is not a boolean, naming it', () => {
    for (const [value, named] of [[1, 'Number 1'], ['yes', 'String'], [null, 'Null']]) {
      assert.throws(() => Decoder.decodeBuffer(whole, { partial: value }), { name: 'TypeError', kind: 'argument', message: new RegExp(`^options\\.partial .*${named}`) });
    }
    assert.equal(Decoder.decodeBuffer(whole, { partial: undefined }).error, undefined);
  });

  test('a cut corpus file keeps what the stream yields', { skip: skipWithoutCorpus }, () => {
    const bytes = fs.readFileSync(path.join(corpusDir, 'gifuct-js/jblack.gif')).subarray(0, 100_000);
    const gif = Decoder.decodeBuffer(bytes, { partial: true });
    assert.equal(gif.frames.length, 4);
    assert.equal(gif.error.message, thrown(() => Decoder.decodeBuffer(bytes)).message);
  });
});
