'use strict';

// The options of a decode: read from the caller's object once, in one order,
// by lib/options.js, whichever way in; the defaults in one place; and the
// record the addon is handed, which it refuses in any other shape.

const { test, describe } = require('node:test');
const assert = require('node:assert/strict');
const path = require('node:path');
const { root, quickgif } = require('./helpers/addon.js');
const { runChild } = require('./helpers/child.js');
const { writeGif } = require('../../tools/gif-writer.js');

const { Decoder } = quickgif;
const promises = require(path.join(root, 'lib', 'promises.js'));
const { decodeStream } = require(path.join(root, 'lib', 'stream.js'));
const { internal } = require(path.join(root, 'lib', 'native.js'));

const pixel = writeGif({ width: 1, height: 1, blocks: [{ image: { width: 1, height: 1, indices: [0] }, table: [[0, 0, 0], [9, 9, 9]] }] });
// 16384 x 16384 in a few bytes: one row past the default bound of 16383 x 16383.
const side = 0x4000;
const huge = writeGif({ width: side, height: side, blocks: [{ image: { width: side, height: side, indices: [] } }] });

async function drain(source, options) {
  for await (const item of decodeStream(source, options)) void item;
}

// An options object whose every read is written down.
function logged(values) {
  const reads = [];
  const options = {};
  for (const [name, value] of Object.entries(values)) {
    Object.defineProperty(options, name, { enumerable: true, get: () => (reads.push(name), value) });
  }
  return { options, reads };
}

describe('each option is read once, in one order, whichever way in', () => {
  const limits = { maxPixels: 100, maxFrames: 5 };
  const cases = [
    ['Decoder.decodeBuffer', (o) => Decoder.decodeBuffer(pixel, o), limits, ['maxPixels', 'maxFrames']],
    ['promises.decodeBuffer', (o) => promises.decodeBuffer(pixel, o), { ...limits, signal: undefined, parallelism: 1 }, ['signal', 'parallelism', 'maxPixels', 'maxFrames']],
    ['decodeStream', (o) => drain([pixel], o), { ...limits, signal: undefined, rgba: false, compose: false }, ['signal', 'rgba', 'compose', 'background', 'into', 'maxPixels', 'maxFrames']],
  ];
  for (const [name, call, values, order] of cases) {
    test(name, async () => {
      const { options, reads } = logged({ background: 'transparent', into: undefined, ...values });
      await call(options);
      assert.deepEqual(reads, order);
    });
  }
});

describe('one default per limit', () => {
  test('is what quickgif/promises and quickgif/stream refuse past, and the refusal says it in numbers', async () => {
    const { defaults } = promises;
    assert.ok(Object.isFrozen(defaults));
    assert.deepEqual({ ...defaults }, { maxPixels: 0x3fff * 0x3fff, maxFrames: Infinity, partial: false, parallelism: 4 });
    const over = { kind: 'limit', code: 'GenericFailure', limit: defaults.maxPixels, asked: side * side };
    await assert.rejects(promises.decodeBuffer(huge), over);
    await assert.rejects(drain([huge]), over);
    // The synchronous calls bound nothing unless asked.
    assert.equal(Decoder.decodeBuffer(huge, { maxFrames: 0 }).frames.length, 0);
    assert.throws(() => Decoder.decodeBuffer(huge, { maxPixels: defaults.maxPixels }), over);
  });

  test('is the one the command line prints', () => {
    const result = runChild(`process.argv = [process.argv[0], 'quickgif', '--help']; require(${JSON.stringify(path.join(root, 'bin', 'quickgif.js'))});`);
    assert.equal(result.status, 0, result.stderr);
    assert.match(result.stdout, new RegExp(`\\(default ${promises.defaults.maxPixels}; Infinity for no limit\\)`));
  });
});

describe("the record the addon reads, which only the package's JavaScript makes", () => {
  const callback = () => assert.fail('called back');
  const refused = [
    [undefined, 'Failed to read options', 'ObjectExpected'],
    [42, 'Failed to read options', 'ObjectExpected'],
    [{}, 'Failed to read options.maxPixels', 'NumberExpected'],
    [{ maxPixels: '1', maxFrames: 1 }, 'Failed to read options.maxPixels', 'NumberExpected'],
    [{ maxPixels: -1, maxFrames: 1 }, 'Failed to read options.maxPixels', 'InvalidArg'],
    [{ maxPixels: NaN, maxFrames: 1 }, 'Failed to read options.maxPixels', 'InvalidArg'],
    [{ maxPixels: 1, maxFrames: 10n }, 'Failed to read options.maxFrames', 'NumberExpected'],
    [{ maxPixels: 1, maxFrames: 1 }, 'Failed to read options.partial', 'BooleanExpected'],
    [{ maxPixels: 1, maxFrames: 1, partial: 1 }, 'Failed to read options.partial', 'BooleanExpected'],
  ];
  for (const [record, message, code] of refused) {
    test(`refuses ${typeof record === 'object' ? JSON.stringify(record, (k, v) => (typeof v === 'bigint' ? `${v}n` : v)) : String(record)}`, () => {
      const expected = { message, code, kind: 'argument' };
      assert.throws(() => internal.decodeBufferAsync(pixel, record, 1, callback), expected);
      assert.throws(() => internal.streamOpen(record, false, false), expected);
    });
  }

  test("the synchronous calls hand the caller's object to the reader given at load, and refuse what it gives", () => {
    const script = `
      const path = require('node:path');
      const root = ${JSON.stringify(root)};
      const { Decoder } = require(root);
      const { internal } = require(path.join(root, 'lib', 'native.js'));
      const bytes = Buffer.from(${JSON.stringify(pixel.toString('base64'))}, 'base64');
      const outcome = (call) => { try { return call().frames.length; } catch (e) { return [e.message, e.code, e.kind]; } };
      const out = [outcome(() => internal.useOptions(42))];
      const seen = [];
      internal.useOptions((options) => (seen.push(options), { maxPixels: Infinity, maxFrames: options.n, partial: false }));
      out.push(outcome(() => Decoder.decodeBuffer(bytes, { n: 0 })), outcome(() => Decoder.decodeBuffer(bytes)), seen.length);
      internal.useOptions(() => ({ maxPixels: 'x' }));
      out.push(outcome(() => Decoder.decodeBuffer(bytes, {})));
      console.log(JSON.stringify(out));`;
    const result = runChild(script);
    assert.equal(result.status, 0, result.stderr);
    assert.deepEqual(result.json(), [
      ['Failed to read options', 'FunctionExpected', 'argument'],
      0, // maxFrames 0, from the reader's record
      1, // no options object: no reader called
      1,
      ['Failed to read options.maxPixels', 'NumberExpected', 'argument'],
    ]);
  });
});
