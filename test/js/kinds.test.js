'use strict';

// The kind of every failure, through each entry module: a program tells a
// damaged file ('corrupt') from one over its limits ('limit'), its own lack
// of memory ('memory'), a bad argument ('argument'), a file it cannot read
// ('io') and an abort ('aborted') by `kind`, beside the message and code
// that stay as they were.

const { test, describe } = require('node:test');
const assert = require('node:assert/strict');
const path = require('node:path');
const { root, quickgif } = require('./helpers/addon.js');
const { runChild } = require('./helpers/child.js');
const { writeGif } = require('../../tools/gif-writer.js');

const { Decoder, Gif } = quickgif;
const { isQuickgifError } = require(root);
const { texts: ownTexts } = require(path.join(root, 'lib', 'failures.js'));
const { readInfo } = require(path.join(root, 'lib', 'info.js'));
const promises = require(path.join(root, 'lib', 'promises.js'));
const { decodeStream } = require(path.join(root, 'lib', 'stream.js'));
const { compose } = require(path.join(root, 'lib', 'compose.js'));
const { internal } = require(path.join(root, 'lib', 'native.js'));

const KINDS = ['corrupt', 'limit', 'memory', 'argument', 'io', 'aborted'];

// A 2 x 2 image: 4 pixels, over a maxPixels of 1.
const twoByTwo = writeGif({ width: 2, height: 2, blocks: [{ image: { width: 2, height: 2, indices: [0, 1, 1, 0] }, table: [[0, 0, 0], [9, 9, 9]] }] });
const cut = Buffer.from('GIF89a');
const missing = path.join(root, 'no-such-file.gif');
const aborted = AbortSignal.abort();

const CORRUPT = { message: 'Unable to get gif width in handle_logical_screen_descriptor, the file is corrupted', code: 'GenericFailure', kind: 'corrupt' };
const TOO_LARGE = { message: 'Image too large: the images of this file hold at least 4 pixels, more than maxPixels (1)', code: 'GenericFailure', kind: 'limit', limit: 1, asked: 4 };
const MISSING = { message: 'No such file or directory (os error 2)', code: 'GenericFailure', kind: 'io', errno: -2, syscall: 'open', path: missing };
const ABORTED = { name: 'AbortError', message: 'The operation was aborted', code: 'ABORT_ERR', kind: 'aborted' };

function wideFrame() {
  const [frame] = Decoder.decodeBuffer(twoByTwo).frames;
  frame.colorTable = [{ red: 300, green: 0, blue: 0 }];
  return frame;
}

async function drain(source, options) {
  for await (const item of decodeStream(source, options)) void item;
}
async function* chunks(...list) {
  yield* list;
}

// [entry, what, call (sync or async), expected fields]
const cases = [
  ['quickgif', 'decodeBuffer of a cut file', () => Decoder.decodeBuffer(cut), CORRUPT],
  ['quickgif', 'decodeBuffer over maxPixels', () => Decoder.decodeBuffer(twoByTwo, { maxPixels: 1 }), TOO_LARGE],
  ['quickgif', 'decodeBuffer of a number', () => Decoder.decodeBuffer(42), { message: 'Failed to create reference from Buffer', code: 'InvalidArg', kind: 'argument' }],
  ['quickgif', 'decodeBuffer with a negative maxPixels', () => Decoder.decodeBuffer(twoByTwo, { maxPixels: -1 }),
    { message: 'options.maxPixels must be a non-negative integer or Infinity, got Number -1', code: 'InvalidArg', kind: 'argument' }],
  ['quickgif', 'decodePath of a missing file', () => Decoder.decodePath(missing), MISSING],
  ['quickgif', 'frame.decode of a component above 255', () => wideFrame().decode(),
    { message: 'Unable to expand frame: colorTable[0].red is 300, which does not fit in a byte', code: 'GenericFailure', kind: 'argument' }],
  ['quickgif', 'an index above 255 stored in a frame', () => {
    Decoder.decodeBuffer(twoByTwo).frames[0].indexStream = [256];
  }, { message: 'The unsigned 32-bit integer 256 does not fit into an unsigned 8-bit integer', code: 'GenericFailure', kind: 'argument' }],
  ['quickgif', 'new Gif()', () => new Gif(), { message: 'Class contains no `constructor`, can not new it!', code: undefined, kind: 'argument' }],
  ['quickgif/info', 'readInfo of a cut file', () => readInfo(cut), CORRUPT],
  ['quickgif/info', 'readInfo of a missing file', () => readInfo(missing), MISSING],
  ['quickgif/info', 'readInfo of a number', () => readInfo(42),
    { message: 'readInfo takes a Buffer, TypedArray, DataView or file path, got Number', code: 'InvalidArg', kind: 'argument' }],
  ['quickgif/promises', 'decodeBuffer of a cut file', () => promises.decodeBuffer(cut), CORRUPT],
  ['quickgif/promises', 'decodeBuffer over maxPixels', () => promises.decodeBuffer(twoByTwo, { maxPixels: 1 }), TOO_LARGE],
  ['quickgif/promises', 'decodePath of a missing file', () => promises.decodePath(missing), MISSING],
  ['quickgif/promises', 'decodeBuffer with parallelism 0', () => promises.decodeBuffer(twoByTwo, { parallelism: 0 }),
    { name: 'RangeError', message: 'options.parallelism must be a positive integer, got Number 0', code: 'InvalidArg', kind: 'argument' }],
  ['quickgif/promises', 'decodeBuffer with an aborted signal', () => promises.decodeBuffer(twoByTwo, { signal: aborted }), ABORTED],
  ['quickgif/promises', 'decodeFrame of a component above 255', () => promises.decodeFrame(wideFrame()),
    { message: 'Unable to expand frame: colorTable[0].red is 300, which does not fit in a byte', code: 'GenericFailure', kind: 'argument' }],
  ['quickgif/promises', 'compose over maxPixels', () => promises.compose(Decoder.decodeBuffer(twoByTwo), { maxPixels: 1 }), TOO_LARGE],
  ['quickgif/stream', 'a cut file', () => drain(chunks(cut)), CORRUPT],
  ['quickgif/stream', 'over maxPixels', () => drain(chunks(twoByTwo), { maxPixels: 1 }), TOO_LARGE],
  ['quickgif/stream', 'a number for the source', () => drain(42),
    { name: 'TypeError', message: 'decodeStream: source must be an async iterable of byte chunks, got Number 42', code: undefined, kind: 'argument' }],
  ['quickgif/stream', 'an aborted signal', () => drain(chunks(twoByTwo), { signal: aborted }), ABORTED],
  ['quickgif/compose', 'compose over maxPixels', () => compose(Decoder.decodeBuffer(twoByTwo), { maxPixels: 1 }), TOO_LARGE],
  ['quickgif/compose', 'compose of what is not a Gif', () => compose({}),
    { name: 'TypeError', message: 'compose: expected a Gif from Decoder.decodeBuffer() or Decoder.decodePath()', code: undefined, kind: 'argument' }],
];

// The error that `call` throws or rejects with; a call that does neither
// fails the test.
async function failureOf(call) {
  try {
    await call();
  } catch (error) {
    return error;
  }
  assert.fail('the call did not fail');
}

function assertFields(error, expected) {
  for (const [field, value] of Object.entries(expected)) assert.equal(error[field], value, field);
  assert.ok(error instanceof Error);
  assert.ok(KINDS.includes(error.kind));
  assert.equal(isQuickgifError(error), true);
  // The numbers of a limit are on the refusals of a limit only.
  if (expected.limit === undefined) assert.deepEqual([Object.hasOwn(error, 'limit'), Object.hasOwn(error, 'asked')], [false, false]);
}

describe('every error carries its kind beside its message and code', () => {
  for (const [entry, what, call, expected] of cases) {
    test(`${entry}: ${what}`, async () => {
      const error = await failureOf(call);
      assertFields(error, expected);
      // A file error keeps the fields of Node's own, its cause among them.
      if (expected.kind === 'io') assert.equal(error.cause.code, 'ENOENT');
    });
  }

  test('each kind but memory is reached through the table, and memory in a child below', () => {
    assert.deepEqual(new Set(cases.map((c) => c[3].kind)), new Set(KINDS.filter((kind) => kind !== 'memory')));
  });

  test("an exception of the caller's own code passes unchanged, without a kind", async () => {
    const thrown = new Error('from a getter');
    const options = {
      get maxPixels() {
        throw thrown;
      },
    };
    for (const call of [() => Decoder.decodeBuffer(twoByTwo, options), () => promises.decodeBuffer(twoByTwo, options)]) {
      const error = await failureOf(call);
      assert.equal(error, thrown);
      assert.equal(Object.hasOwn(error, 'kind'), false);
      assert.equal(isQuickgifError(error), false);
    }
  });

  test('memory that the host cannot give is kind memory, synchronously and on the pool', () => {
    // A host whose largest Buffer is 16 bytes: the 64 bytes of RGBA of a
    // 4 x 4 frame cannot be had. In a child, as the limit is the process's.
    const fourByFour = writeGif({ width: 4, height: 4, blocks: [{ image: { width: 4, height: 4, indices: new Array(16).fill(0) }, table: [[0, 0, 0], [9, 9, 9]] }] });
    const script = `
      const path = require('node:path');
      const root = ${JSON.stringify(root)};
      const { Decoder } = require(root);
      const { internal } = require(path.join(root, 'lib', 'native.js'));
      const promises = require(path.join(root, 'lib', 'promises.js'));
      const gif = Decoder.decodeBuffer(Buffer.from(${JSON.stringify(fourByFour.toString('base64'))}, 'base64'));
      internal.useHost(require('node:v8').getHeapStatistics, 16);
      const fields = (e) => ({ message: e.message, code: e.code, kind: e.kind });
      const outcomes = [];
      for (const call of [() => gif.frames[0].decode(), () => gif.decodeFrames()]) {
        try { call(); outcomes.push('no error'); } catch (e) { outcomes.push(fields(e)); }
      }
      Promise.allSettled([promises.decodeFrame(gif.frames[0]), promises.decodeFrames(gif)]).then((settled) => {
        for (const s of settled) outcomes.push(s.status === 'rejected' ? fields(s.reason) : 'no error');
        console.log(JSON.stringify(outcomes));
      });`;
    const result = runChild(script);
    assert.equal(result.status, 0, result.stderr);
    const refused = { message: 'Unable to allocate rgba in decode, out of memory', code: 'GenericFailure', kind: 'memory' };
    assert.deepEqual(result.json(), [refused, refused, refused, refused]);
  });
});

describe('isQuickgifError', () => {
  test('is false for what only looks like an error of the package, and for what is not one', () => {
    const plain = new Error('Image too large');
    const lookalikes = [plain, { kind: 'limit' }, { kind: 'limit', code: 'GenericFailure', message: 'x' }, Object.assign(new Error('x'), { kind: 'other' }), null, undefined, 'limit', 4];
    for (const value of lookalikes) assert.equal(isQuickgifError(value), false, String(value));
  });

  test("is true for an error of another realm's, as a worker's error comes back", () => {
    const vm = require('node:vm');
    const error = vm.runInNewContext("Object.assign(new Error('x'), { kind: 'corrupt', code: 'GenericFailure' })");
    assert.equal(error instanceof Error, false);
    assert.equal(isQuickgifError(error), true);
  });
});

describe("the catalogues: the addon's, which the JavaScript side reads its shared texts from, and the JavaScript side's own", () => {
  test('names each entry with a kind and a text of its own', () => {
    const entries = [...Object.entries(internal.texts), ...Object.entries(ownTexts)];
    assert.equal(new Set(entries.map(([name]) => name)).size, entries.length, 'an entry named in two layers');
    assert.ok(entries.length > 0);
    const texts = new Set();
    for (const [name, [kind, text]] of entries) {
      assert.ok(KINDS.includes(kind), `${name}: ${kind}`);
      assert.ok(text.length > 0, name);
      assert.ok(!texts.has(text), `spelled twice: ${text}`);
      texts.add(text);
    }
    assert.ok(Object.isFrozen(internal.texts));
    assert.ok(Object.isFrozen(ownTexts));
  });
});
