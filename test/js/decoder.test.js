'use strict';

// The two ways in: Decoder.decodeBuffer and Decoder.decodePath.

const { test, describe, before, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { quickgif } = require('./helpers/addon.js');
const { writeGif } = require('../../tools/gif-writer.js');
const { corpusFiles, skipWithoutCorpus } = require('./helpers/corpus.js');

const { Gif, Decoder } = quickgif;

const valid = writeGif({
  width: 2,
  height: 2,
  globalTable: [[0, 0, 0], [255, 255, 255]],
  blocks: [{ gce: { delay: 4 } }, { image: { width: 2, height: 2, indices: [0, 1, 1, 0] } }],
});

const SIGNATURE = 'Unable to get file signature, the file is corrupted';
const failure = (message) => ({ message, code: 'GenericFailure' });

// What the core says for each input, and so what both entry points throw.
const coreFailures = [
  ['an empty file', Buffer.alloc(0), SIGNATURE],
  ['two bytes', Buffer.from('GI'), SIGNATURE],
  ['a header cut after the signature', Buffer.from('GIF8'), "Unable to get file's version, the file is corrupted"],
  ['another format', Buffer.from('BM6xxxxxxxxxxxxxx'), 'Invalid file signature, got BM6'],
  ['zero bytes, kept in the message', Buffer.alloc(16), 'Invalid file signature, got \0\0\0'],
];

describe('Decoder.decodeBuffer', () => {
  test('gives a new Gif for every call', () => {
    const a = Decoder.decodeBuffer(valid);
    const b = Decoder.decodeBuffer(valid);
    assert.ok(a instanceof Gif);
    assert.ok(b instanceof Gif);
    assert.notEqual(a, b);
  });

  for (const [label, bytes, message] of coreFailures) {
    test(`throws the core's text for ${label}`, () => {
      assert.throws(() => Decoder.decodeBuffer(bytes), failure(message));
    });
  }

  test('names a wrong maxPixels by its kind, and a number or BigInt by its value too', () => {
    const cases = [
      [-1, 'Number -1'],
      [2.5, 'Number 2.5'],
      [NaN, 'Number NaN'],
      [10n, 'BigInt 10'],
      ['100', 'String'],
      [null, 'Null'],
      [Symbol('s'), 'Symbol'],
      [{}, 'Object'],
      [() => 1, 'Function'],
    ];
    for (const [maxPixels, got] of cases) {
      assert.throws(() => Decoder.decodeBuffer(valid, { maxPixels }), {
        code: 'InvalidArg',
        message: `options.maxPixels must be a non-negative integer or Infinity, got ${got}`,
      });
    }
  });

  test('reads exactly the bytes of the view it is given', () => {
    const junk = Buffer.from('BM6 junk before');
    const inside = Buffer.concat([junk, valid, junk]);
    assert.ok(Decoder.decodeBuffer(inside.subarray(junk.length, junk.length + valid.length)) instanceof Gif);
    assert.throws(() => Decoder.decodeBuffer(inside.subarray(0, 2)), failure(SIGNATURE));
    assert.throws(() => Decoder.decodeBuffer(inside), failure('Invalid file signature, got BM6'));
  });

  test('takes any view of bytes that the host takes as a Buffer', () => {
    const view = new Uint8Array(valid.buffer.slice(valid.byteOffset, valid.byteOffset + valid.length));
    assert.ok(Decoder.decodeBuffer(view) instanceof Gif);
  });

  test('a large file decodes alike from every kind of view, and keeps nothing of it', () => {
    // Large enough to be parsed where it lies when an ordinary ArrayBuffer
    // holds it; over a SharedArrayBuffer it is copied first.
    const big = writeGif({
      width: 300,
      height: 300,
      globalTable: [[0, 0, 0], [255, 255, 255], [9, 9, 9], [1, 2, 3]],
      blocks: [{ gce: {} }, { image: { width: 300, height: 300, indices: Array.from({ length: 90000 }, (_, k) => (k * 7) % 4) } }],
    });
    assert.ok(big.length >= 64 * 1024);
    const want = Decoder.decodeBuffer(big).decodeFrames()[0];
    const over = (Backing) => {
      const backing = new Backing(big.length + 8);
      const view = new Uint8Array(backing, 8, big.length);
      view.set(big);
      return view;
    };
    const views = {
      Buffer: Buffer.from(big),
      'Uint8Array over an ArrayBuffer': over(ArrayBuffer),
      'Uint8Array over a SharedArrayBuffer': over(SharedArrayBuffer),
      DataView: new DataView(over(ArrayBuffer).buffer, 8, big.length),
    };
    for (const [kind, view] of Object.entries(views)) {
      const gif = Decoder.decodeBuffer(view);
      new Uint8Array(view.buffer, view.byteOffset, view.byteLength).fill(0);
      assert.ok(gif.decodeFrames()[0].equals(want), kind);
      assert.equal(gif.frames[0].indexStream[1], 3, kind);
    }
  });

  test('reads every byte of a view whose elements are wider than a byte', () => {
    // Float16Array's elements are 2 bytes on the lines that have it; counted
    // as 1, half of a file was read.
    const wide = [Int16Array, Float64Array, BigUint64Array, globalThis.Float16Array].filter(Boolean);
    for (const bytes of [Buffer.from(valid), Buffer.alloc(70000, 0).fill(Buffer.from(valid), 0, valid.length)]) {
      const want = Decoder.decodeBuffer(bytes).decodeFrames()[0];
      for (const Type of wide) {
        const backing = new ArrayBuffer(Math.ceil(bytes.length / 8) * 8);
        new Uint8Array(backing).set(bytes);
        const gif = Decoder.decodeBuffer(new Type(backing));
        assert.ok(gif.decodeFrames()[0].equals(want), `${Type.name} of ${bytes.length} bytes`);
      }
    }
  });

  test('keeps nothing of the buffer: it can be reused at once', () => {
    const bytes = Buffer.from(valid);
    const gif = Decoder.decodeBuffer(bytes);
    bytes.fill(0);
    assert.ok(gif instanceof Gif);
    assert.throws(() => Decoder.decodeBuffer(bytes), failure('Invalid file signature, got \0\0\0'));
  });

  test('refuses what is not a buffer', () => {
    // The host makes references only to objects, so primitives fail first.
    for (const value of [undefined, null, 42, 'GIF89a', true]) {
      assert.throws(() => Decoder.decodeBuffer(value), { message: 'Failed to create reference from Buffer', code: 'InvalidArg' });
    }
    for (const value of [{}, [71, 73, 70], new ArrayBuffer(8), () => {}]) {
      assert.throws(() => Decoder.decodeBuffer(value), { message: 'Failed to get Buffer pointer and length', code: 'InvalidArg' });
    }
    assert.throws(() => Decoder.decodeBuffer(), { message: 'Failed to create reference from Buffer' });
  });

  test('reads its input and its options, nothing more, and ignores this', () => {
    assert.ok(Decoder.decodeBuffer(valid, undefined, 'x') instanceof Gif);
    assert.ok(Decoder.decodeBuffer(valid, {}, 'x') instanceof Gif);
    assert.throws(() => Decoder.decodeBuffer(Buffer.alloc(0), {}), failure(SIGNATURE));
    assert.ok(Decoder.decodeBuffer.call(null, valid) instanceof Gif);
    assert.ok(Decoder.decodeBuffer.call({}, valid) instanceof Gif);
  });
});

describe('Decoder.decodePath', () => {
  let dir;
  let cwd;
  before(() => {
    dir = fs.mkdtempSync(path.join(os.tmpdir(), 'quickgif-'));
    cwd = process.cwd();
  });
  after(() => {
    process.chdir(cwd);
    fs.rmSync(dir, { recursive: true, force: true });
  });
  const file = (name, bytes) => {
    const full = path.join(dir, name);
    fs.writeFileSync(full, bytes);
    return full;
  };

  test('gives a new Gif for every call', () => {
    const name = file('valid.gif', valid);
    const a = Decoder.decodePath(name);
    assert.ok(a instanceof Gif);
    assert.notEqual(Decoder.decodePath(name), a);
  });

  for (const [label, bytes, message] of coreFailures) {
    test(`throws the core's text for ${label}`, () => {
      assert.throws(() => Decoder.decodePath(file('input.gif', bytes)), failure(message));
    });
  }

  test('a path that cannot be read gives the system error and its number', () => {
    const cases = [
      [path.join(dir, 'missing.gif'), 'No such file or directory', 2],
      [path.join(dir, 'missing', 'deeper.gif'), 'No such file or directory', 2],
      [dir, 'Is a directory', 21],
      [file('plain', 'x') + '/below', 'Not a directory', 20],
      ['', 'No such file or directory', 2],
    ];
    for (const [name, description, number] of cases) {
      assert.throws(() => Decoder.decodePath(name), failure(`${description} (os error ${number})`), name);
    }
  });

  test('a path that cannot be read also carries what Node fs says of it, from every call that reads a path', async () => {
    const promises = require('../../lib/promises.js');
    const { readInfo } = require('../../lib/info.js');
    const calls = [
      ['decodePath', async (name) => Decoder.decodePath(name)],
      ['promises.decodePath', (name) => promises.decodePath(name)],
      ['readInfo', async (name) => readInfo(name)],
    ];
    const names = [path.join(dir, 'missing.gif'), dir, file('plain', 'x') + '/below', ''];
    for (const name of names) {
      let want;
      try {
        fs.readFileSync(name);
      } catch (error) {
        want = error;
      }
      const fields = { errno: want.errno, syscall: want.syscall, path: name };
      for (const [label, call] of calls) {
        const got = await call(name).then(() => assert.fail(`${label}(${name}) decoded`), (error) => error);
        assert.equal(got.code, 'GenericFailure', label);
        assert.match(got.message, new RegExp(` \\(os error ${-want.errno}\\)$`), label);
        assert.deepEqual({ errno: got.errno, syscall: got.syscall, path: got.path }, fields, `${label}(${name})`);
        assert.ok(got.cause instanceof Error, label);
        assert.deepEqual({ code: got.cause.code, errno: got.cause.errno, syscall: got.cause.syscall, path: got.cause.path }, { code: want.code, ...fields }, label);
        assert.equal(got.cause.message, `${want.code}: ${got.message.replace(/ \(os error \d+\)$/, '')}, ${want.syscall} '${name}'`);
      }
    }
    // Errors that no system call gave carry none of it.
    const other = [() => Decoder.decodePath(`${dir}\0`), () => Decoder.decodePath(file('short.gif', 'GI'))];
    for (const call of other) assert.throws(call, (error) => !('errno' in error) && !('cause' in error) && !('path' in error));
  });

  test('a zero character in the path fails before the file system is asked', () => {
    const name = file('prefix', valid);
    assert.throws(() => Decoder.decodePath(`${name}\0.gif`), failure('file name contained an unexpected NUL byte'));
    assert.throws(() => Decoder.decodePath(`\0${name}`), failure('file name contained an unexpected NUL byte'));
  });

  test('the path is taken as UTF-8 and a relative one against the current directory', () => {
    const name = 'ñandú ✓ 𝔊.gif';
    file(name, valid);
    assert.ok(Decoder.decodePath(path.join(dir, name)) instanceof Gif);
    process.chdir(dir);
    try {
      assert.ok(Decoder.decodePath(name) instanceof Gif);
      assert.ok(Decoder.decodePath(`./${name}`) instanceof Gif);
      assert.throws(() => Decoder.decodePath('valid.gif '), failure('No such file or directory (os error 2)'));
    } finally {
      process.chdir(cwd);
    }
  });

  test('files that report no size are read to their end', () => {
    // procfs files report a size of 0 but have contents.
    const comm = '/proc/self/comm';
    if (!fs.existsSync(comm)) return;
    const start = fs.readFileSync(comm).subarray(0, 3).toString('latin1');
    assert.throws(() => Decoder.decodePath(comm), failure(`Invalid file signature, got ${start}`));
    assert.throws(() => Decoder.decodePath('/dev/null'), failure(SIGNATURE));
  });

  test('a large file is read whole', () => {
    const width = 1000;
    const big = writeGif({
      width,
      height: 1000,
      globalTable: [[0, 0, 0], [1, 1, 1]],
      blocks: [{ image: { width, height: 1000, indices: Array.from({ length: width * 1000 }, (_, k) => k & 1) } }],
    });
    assert.ok(big.length > 1 << 20);
    const name = file('big.gif', big);
    assert.ok(Decoder.decodePath(name) instanceof Gif);
    // Without its last byte, the trailer, the file is short by exactly that.
    fs.truncateSync(name, big.length - 1);
    assert.throws(() => Decoder.decodePath(name), failure('Unable to get introducer, the file is corrupted'));
  });

  test('refuses a path that is not a string, describing what it got', () => {
    const message = (description) => `Failed to convert JavaScript value \`${description}\` into a string`;
    const cases = [
      [42, 'Number 42'],
      [undefined, 'Undefined'],
      [null, 'Null'],
      [{ path: 'x.gif' }, '{"path":"x.gif"}'],
      [Buffer.from('x'), '{"type":"Buffer","data":[120]}'],
      [new URL('file:///x.gif'), '"file:///x.gif"'],
      [function open() {}, 'open'],
      // A long view is named by its type, not spelled out.
      [new Uint16Array(2000), 'Uint16Array of 2000 elements'],
      ...(globalThis.Float16Array ? [[new Float16Array(2000), 'Float16Array of 2000 elements']] : []),
    ];
    for (const [value, description] of cases) {
      assert.throws(() => Decoder.decodePath(value), { message: message(description), code: 'StringExpected' });
    }
    assert.throws(() => Decoder.decodePath(), { message: message('Undefined'), code: 'StringExpected' });
    const cyclic = [];
    cyclic.push(cyclic);
    assert.throws(() => Decoder.decodePath(cyclic), TypeError);
  });

  test('reads its path and its options, nothing more', () => {
    const name = file('valid.gif', valid);
    assert.ok(Decoder.decodePath(name, undefined, 42) instanceof Gif);
    assert.throws(() => Decoder.decodePath(path.join(dir, 'missing.gif'), { maxPixels: 1 }), failure('No such file or directory (os error 2)'));
  });
});

describe('options.maxFrames', () => {
  const promises = require('../../lib/promises.js');
  // An extension and its image, an image of its own, an extension without
  // an image, an extension and its image; no trailer in `cut`.
  const table = [[0, 0, 0], [255, 0, 0], [0, 255, 0], [0, 0, 255]];
  const pixel = (index) => ({ image: { width: 1, height: 1, indices: [index] } });
  const blocks = [{ gce: { delay: 7 } }, pixel(1), pixel(2), { gce: { delay: 3 } }, { gce: { delay: 5 } }, pixel(3)];
  const whole = writeGif({ width: 2, height: 2, globalTable: table, blocks });
  const cut = whole.subarray(0, whole.length - 1);
  const shape = (gif) => gif.frames.map((f) => [f.gcd, f.im, f.indexStream, f.colorTable]);

  test('keeps the first frames, as the full decode has them, and reads nothing after', async () => {
    const full = shape(Decoder.decodeBuffer(whole));
    assert.equal(full.length, 4);
    assert.throws(() => Decoder.decodeBuffer(cut), { code: 'GenericFailure' });
    for (const maxFrames of [0, 1, 2, 3, 4, 5, Infinity]) {
      const want = full.slice(0, maxFrames);
      assert.deepEqual(shape(Decoder.decodeBuffer(whole, { maxFrames })), want, `${maxFrames}`);
      assert.deepEqual(shape(await promises.decodeBuffer(whole, { maxFrames })), want, `${maxFrames}`);
      // The cut file is complete enough until its missing trailer is needed.
      if (maxFrames < 4) assert.deepEqual(shape(Decoder.decodeBuffer(cut, { maxFrames })), want, `${maxFrames}`);
      else assert.throws(() => Decoder.decodeBuffer(cut, { maxFrames }), { code: 'GenericFailure' });
    }
  });

  test('takes what maxPixels takes, and refuses the rest by name', () => {
    assert.equal(Decoder.decodeBuffer(whole, { maxFrames: 2 ** 64 }).frames.length, 4);
    for (const [maxFrames, got] of [[-1, 'Number -1'], [1.5, 'Number 1.5'], ['1', 'String'], [null, 'Null'], [NaN, 'Number NaN']]) {
      assert.throws(() => Decoder.decodeBuffer(whole, { maxFrames }), {
        code: 'InvalidArg',
        message: `options.maxFrames must be a non-negative integer or Infinity, got ${got}`,
      });
    }
  });
});

describe('a second argument that is not an object', () => {
  const promises = require('../../lib/promises.js');
  // 65535 x 65535 in a few bytes: past the promises' default maxPixels.
  const huge = writeGif({ width: 65535, height: 65535, blocks: [{ image: { width: 65535, height: 65535, indices: [] } }] });
  let dir;
  before(() => {
    dir = fs.mkdtempSync(path.join(os.tmpdir(), 'quickgif-'));
    fs.writeFileSync(path.join(dir, 'valid.gif'), valid);
    fs.writeFileSync(path.join(dir, 'huge.gif'), huge);
  });
  after(() => fs.rmSync(dir, { recursive: true, force: true }));

  const entryPoints = [
    ['Decoder.decodeBuffer', (name, second) => Decoder.decodeBuffer(fs.readFileSync(path.join(dir, name)), second)],
    ['Decoder.decodePath', (name, second) => Decoder.decodePath(path.join(dir, name), second)],
    ['promises.decodeBuffer', (name, second) => promises.decodeBuffer(fs.readFileSync(path.join(dir, name)), second)],
    ['promises.decodePath', (name, second) => promises.decodePath(path.join(dir, name), second)],
  ];
  const ignored = [1, 0, -1, NaN, 'x', true, false, null, 10n, Symbol('s'), () => ({ maxPixels: 1 })];
  const shape = (gif) => ({ lsd: gif.lsd, frames: gif.frames.map((f) => [f.im, f.indexStream]) });

  test('is ignored by every entry point, which decodes as without it', async () => {
    for (const [name, call] of entryPoints) {
      const want = shape(await call('valid.gif'));
      for (const second of ignored) assert.deepEqual(shape(await call('valid.gif', second)), want, `${name}(…, ${String(second)})`);
    }
  });

  test('leaves the default bounds in place, and an object is still read', async () => {
    // The synchronous calls have no bound by default; the promises' default
    // must not be lifted by a value that is not options.
    for (const [name, call] of entryPoints.slice(2)) {
      for (const second of [1, null, 'x']) {
        await assert.rejects(async () => call('huge.gif', second), { code: 'GenericFailure', message: /^Image too large/ }, name);
      }
    }
    for (const [name, call] of entryPoints) {
      await assert.rejects(async () => call('valid.gif', { maxPixels: 1 }), { code: 'GenericFailure', message: /^Image too large/ }, name);
      await assert.rejects(async () => call('valid.gif', { maxPixels: -1 }), { code: 'InvalidArg' }, name);
    }
  });

  test('runs none of its own properties: a getter on Number.prototype is never read', () => {
    Object.defineProperty(Number.prototype, 'maxPixels', { configurable: true, get: () => assert.fail('read') });
    try {
      assert.ok(Decoder.decodeBuffer(valid, 5) instanceof Gif);
    } finally {
      delete Number.prototype.maxPixels;
    }
  });

  test('so that map can pass its index', async () => {
    const buffers = [valid, valid, valid];
    assert.deepEqual(buffers.map(Decoder.decodeBuffer).map(shape), buffers.map((b) => shape(Decoder.decodeBuffer(b))));
    const paths = ['valid.gif', 'valid.gif'].map((name) => path.join(dir, name));
    assert.equal(paths.map(Decoder.decodePath).length, 2);
    assert.equal((await Promise.all(paths.map(promises.decodePath))).length, 2);
    assert.equal((await Promise.all(buffers.map(promises.decodeBuffer))).length, 3);
  });
});

describe('corpus', { skip: skipWithoutCorpus }, () => {
  test('decodePath and decodeBuffer agree on every file', () => {
    const outcome = (decode) => {
      try {
        return decode() instanceof Gif ? 'Gif' : 'not a Gif';
      } catch (error) {
        return `${error.code}: ${error.message}`;
      }
    };
    let decoded = 0;
    for (const name of corpusFiles()) {
      const byPath = outcome(() => Decoder.decodePath(name));
      const byBuffer = outcome(() => Decoder.decodeBuffer(fs.readFileSync(name)));
      assert.equal(byPath, byBuffer, name);
      if (byPath === 'Gif') decoded += 1;
      else assert.match(byPath, /^GenericFailure: /, name);
    }
    assert.ok(decoded > 100, `only ${decoded} files decoded`);
  });
});
