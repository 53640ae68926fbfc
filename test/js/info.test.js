'use strict';

// quickgif/info: readInfo against Decoder on every corpus file and on
// fixtures, its inputs, and its errors.

const { test, describe, before, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { quickgif, root } = require('./helpers/addon.js');
const { writeGif, solidAnimation } = require('../../tools/gif-writer.js');
const { corpusDir, corpusFiles, skipWithoutCorpus } = require('./helpers/corpus.js');
const { runChild } = require('./helpers/child.js');
// The package's readInfo, over the addon that this run tests (the one that
// helpers/addon.js loads).
const { readInfo } = require('../../lib/info.js');

const { Decoder } = quickgif;

// The sanitizer holds freed memory back, so resident memory says little there.
const skipUnderSanitizer = process.env.QUICKGIF_SANITIZED ? 'resident memory is not measured under the sanitizer' : false;

const outcome = (run) => {
  try {
    return { value: run() };
  } catch (error) {
    return { error };
  }
};

// What readInfo must say of a frame that gif.frames holds.
function expectedFrame(frame) {
  const { im, gcd } = frame;
  return {
    ...im,
    ...gcd,
    colorTableSize: frame.colorTable.length,
  };
}

function withoutExtras(frameInfo) {
  const { hasImage, localColorTable, ...rest } = frameInfo;
  return rest;
}

// Comment and application extensions, as raw blocks for writeGif.
const comment = (...subBlocks) => ({ raw: [0x21, 0xfe, ...subBlocks.flatMap((b) => [b.length, ...b]), 0] });
const application = (id, ...subBlocks) => ({
  raw: [0x21, 0xff, id.length, ...Buffer.from(id, 'latin1'), ...subBlocks.flatMap((b) => [b.length, ...b]), 0],
});
const pixel = (index = 0, extra = {}) => ({ image: { width: 1, height: 1, indices: [index], ...extra } });

describe('readInfo against Decoder', () => {
  test('every corpus file: the same frames and fields, or the same failure', { skip: skipWithoutCorpus }, () => {
    let compared = 0;
    for (const file of corpusFiles()) {
      const name = path.relative(corpusDir, file).split(path.sep).join('/');
      const bytes = fs.readFileSync(file);
      const decoded = outcome(() => Decoder.decodeBuffer(bytes));
      const info = outcome(() => readInfo(bytes));
      if (decoded.error) {
        assert.ok(info.error, `${name}: readInfo accepts what Decoder refuses (${decoded.error.message})`);
        assert.equal(info.error.message, decoded.error.message, name);
        assert.equal(info.error.code, decoded.error.code, name);
        continue;
      }
      assert.ok(!info.error, `${name}: ${info.error?.message}`);
      const gif = decoded.value;
      const got = info.value;
      assert.equal(got.version, gif.version, name);
      assert.deepEqual(got.lsd, gif.lsd, name);
      assert.equal(got.globalTableSize, gif.globalTable.length, name);
      const frames = gif.frames;
      assert.equal(got.frames.length, frames.length, name);
      frames.forEach((frame, k) => {
        assert.deepEqual(withoutExtras(got.frames[k]), expectedFrame(frame), `${name} frame ${k}`);
        // A frame without an image is what Decoder gives as all zero and empty.
        if (!got.frames[k].hasImage) assert.equal(frame.indexStream.length, 0, `${name} frame ${k}`);
      });
      assert.deepEqual(readInfo(file), got, `${name}: by path`);
      compared += 1;
    }
    assert.ok(compared > 100, `only ${compared} files compared`);
  });

  test('frames by the decoder\'s rule, with whether each holds an image and has its own table', () => {
    const table = [[0, 0, 0], [255, 255, 255]];
    const file = writeGif({
      width: 4,
      height: 4,
      globalTable: table,
      blocks: [
        pixel(1),                                                        // an image alone: all-zero control fields
        { gce: { delay: 7, disposal: 2, transparent: true, transparentIndex: 1 } },
        pixel(0, { left: 2, top: 3, interlace: true, localTable: [[1, 2, 3], [4, 5, 6], [7, 8, 9]] }),
        pixel(1),                                                        // a second image after one extension
        { gce: { delay: 9, userInput: true } },                          // an extension without an image
      ],
    });
    const info = readInfo(file);
    assert.deepEqual(
      info.frames.map((f) => [f.hasImage, f.localColorTable, f.colorTableSize, f.delayTime, f.left, f.top]),
      [
        [true, false, 2, 0, 0, 0],
        [true, true, 4, 7, 2, 3],
        [true, false, 2, 0, 0, 0],
        [false, false, 0, 9, 0, 0],
      ],
    );
    assert.deepEqual(info.frames.map(withoutExtras), Decoder.decodeBuffer(file).frames.map(expectedFrame));
    assert.equal(info.frames[1].interlaceFlag, true);
    assert.equal(info.frames[1].disposalMethod, 2);
    assert.equal(info.frames[1].transparentColorFlag, true);
    assert.equal(info.frames[1].transparentColorIndex, 1);
    assert.equal(info.frames[3].userInputFlag, true);
  });
});

describe('loop count and comments', () => {
  test('the loop count of the looping application extension', () => {
    const cases = [
      ['none', [], undefined],
      ['forever', [application('NETSCAPE2.0', [1, 0, 0])], 0],
      ['a count, little-endian', [application('NETSCAPE2.0', [1, 0x34, 0x12])], 0x1234],
      ['ANIMEXTS1.0', [application('ANIMEXTS1.0', [1, 2, 0])], 2],
      ['another application', [application('XMP DataXMP', [1, 2, 0])], undefined],
      ['a later one wins', [application('NETSCAPE2.0', [1, 2, 0]), application('NETSCAPE2.0', [1, 5, 0])], 5],
    ];
    for (const [name, blocks, loopCount] of cases) {
      const info = readInfo(writeGif({ blocks: [...blocks, pixel()] }));
      assert.equal(info.loopCount, loopCount, name);
      assert.ok(Object.hasOwn(info, 'loopCount'), name);
      assert.equal(info.frames.length, 1, name);
    }
  });

  test('comments as text, ill-formed UTF-8 replaced as TextDecoder replaces it', () => {
    const texts = [
      Buffer.from('made with care'),
      Buffer.from('caf\u00e9 \u{1F600}'),
      Buffer.from([0x63, 0x61, 0x66, 0xe9]),             // Latin-1
      Buffer.from([0xed, 0xa0, 0x80, 0x41, 0xf0, 0x9f, 0x98]), // a surrogate, a cut sequence
      Buffer.from([0xc0, 0xaf, 0x00, 0x7a]),
      Buffer.alloc(0),
    ];
    const info = readInfo(writeGif({ blocks: [...texts.map((t) => comment([...t])), pixel()] }));
    assert.deepEqual(info.comments, texts.map((t) => new TextDecoder().decode(t)));
    // Sub-blocks are joined before decoding: a character may be split.
    const split = readInfo(writeGif({ blocks: [comment([0xf0, 0x9f], [0x98, 0x80], [0x21])] }));
    assert.deepEqual(split.comments, ['\u{1F600}!']);
    assert.equal(split.frames.length, 0);
  });
});

describe('inputs', () => {
  let dir;
  before(() => {
    dir = fs.mkdtempSync(path.join(os.tmpdir(), 'quickgif-info-'));
  });
  after(() => fs.rmSync(dir, { recursive: true, force: true }));

  const file = writeGif({
    width: 3,
    height: 2,
    globalTable: [[0, 0, 0], [9, 9, 9]],
    blocks: [application('NETSCAPE2.0', [1, 0, 0]), { gce: { delay: 3 } }, pixel(1), { gce: { delay: 4 } }, pixel(0)],
  });

  test('a Buffer, any TypedArray or DataView over the bytes, and a path give the same', () => {
    const want = readInfo(file);
    assert.equal(want.frames.length, 2);
    const inside = Buffer.concat([Buffer.from('junk'), file, Buffer.from('tail')]);
    const bytes = inside.subarray(4, 4 + file.length);
    const shared = new Uint8Array(new SharedArrayBuffer(file.length));
    shared.set(file);
    const big = Buffer.concat([file, Buffer.alloc(100 * 1024)]); // read in place, not copied
    const name = path.join(dir, 'a.gif');
    fs.writeFileSync(name, file);
    const inputs = {
      'Uint8Array view at an offset': new Uint8Array(inside.buffer, inside.byteOffset + 4, file.length),
      'Buffer subarray': bytes,
      DataView: new DataView(inside.buffer, inside.byteOffset + 4, file.length),
      'SharedArrayBuffer view': shared,
      'large Buffer': big,
      path: name,
    };
    for (const [kind, input] of Object.entries(inputs)) assert.deepEqual(readInfo(input), want, kind);
    // Other element types: the bytes that Decoder.decodeBuffer reads.
    const wide = new Uint16Array(inside.buffer, inside.byteOffset + 4, Math.floor(file.length / 2));
    const decoded = outcome(() => Decoder.decodeBuffer(wide));
    const info = outcome(() => readInfo(wide));
    assert.equal(info.error?.message, decoded.error?.message);
  });

  test('the bytes are read during the call only', () => {
    const copy = Buffer.from(file);
    const info = readInfo(copy);
    copy.fill(0);
    assert.equal(info.frames.length, 2);
    assert.throws(() => readInfo(copy), { message: 'Invalid file signature, got \0\0\0', code: 'GenericFailure' });
  });

  test('one call after another: many frames, then few', () => {
    const counts = [1, 100, 3, 5000, 2, 5000, 0];
    for (const frames of counts) {
      const gif = frames === 0 ? writeGif({}) : solidAnimation({ width: 1, height: 1, frames });
      const info = readInfo(gif);
      assert.equal(info.frames.length, frames);
      assert.ok(info.frames.every((f) => f.delayTime === 10 && f.width === 1 && f.hasImage), String(frames));
    }
  });

  test('bad arguments are refused with a clear error', () => {
    const kinds = [
      [undefined, 'Undefined'],
      [null, 'Null'],
      [42, 'Number'],
      [true, 'Boolean'],
      [10n, 'BigInt'],
      [Symbol('x'), 'Symbol'],
      [{}, 'Object'],
      [[71, 73, 70], 'Array'],
      [new ArrayBuffer(16), 'ArrayBuffer'],
      [() => {}, 'Function'],
      [new URL('file:///x.gif'), 'Object'],
    ];
    for (const [value, kind] of kinds) {
      assert.throws(() => readInfo(value), {
        message: `readInfo takes a Buffer, TypedArray, DataView or file path, got ${kind}`,
        code: 'InvalidArg',
      });
    }
    assert.throws(() => readInfo(), { message: /got Undefined$/, code: 'InvalidArg' });
  });

  test('files and paths fail as Decoder fails on them', () => {
    const name = (n) => path.join(dir, n);
    fs.writeFileSync(name('bmp.gif'), 'BM6xxxxxxxxxxxxxxx');
    fs.writeFileSync(name('cut.gif'), file.subarray(0, file.length - 1));
    fs.writeFileSync(name('empty.gif'), '');
    const paths = [
      name('missing.gif'),
      dir,
      `${name('a.gif')}\0.gif`,
      name('bmp.gif'),
      name('cut.gif'),
      name('empty.gif'),
      '/dev/null',
      '/dev/zero',
    ];
    for (const p of paths) {
      const want = outcome(() => Decoder.decodePath(p)).error;
      assert.ok(want, p);
      assert.throws(() => readInfo(p), { message: want.message, code: want.code }, p);
    }
    const buffers = [
      Buffer.alloc(0),
      Buffer.from('GI'),
      Buffer.from('GIF8'),
      Buffer.from('GIF89a\x01\x00'),
      Buffer.from([0x47, 0x49, 0x46, 0x38, 0xff, 0x61]),
      Buffer.alloc(16),
      file.subarray(0, 20),
      Buffer.concat([file.subarray(0, file.length - 1), Buffer.from([0x21, 0xfe, 9])]),
    ];
    for (const bytes of buffers) {
      const want = outcome(() => Decoder.decodeBuffer(bytes)).error;
      assert.ok(want, bytes.toString('latin1'));
      assert.throws(() => readInfo(bytes), { message: want.message, code: want.code }, bytes.toString('latin1'));
    }
  });

  test('any bytes: a result or a clear error', () => {
    // Mutations of a valid file, seeded so that a failure can be replayed.
    let seed = 12345;
    const random = (n) => {
      seed = (seed * 1103515245 + 12345) & 0x7fffffff;
      return seed % n;
    };
    for (let round = 0; round < 3000; round += 1) {
      const bytes = Buffer.from(file);
      for (let k = 0, n = 1 + random(4); k < n; k += 1) bytes[random(bytes.length)] = random(256);
      const cut = bytes.subarray(0, random(bytes.length + 1));
      const got = outcome(() => readInfo(cut));
      if (got.error) {
        assert.equal(got.error.code, 'GenericFailure', got.error.message);
        assert.equal(typeof got.error.message, 'string');
      } else {
        assert.ok(Array.isArray(got.value.frames));
      }
    }
  });
});

describe('files of many frames', () => {
  // The addon hands over the frames of a file of more than this many in
  // batches of this many, from a second scan.
  const batch = 4096;

  // Frame k: every field varies, some frames have an image (its own table
  // now and then), some images no extension, some extensions no image.
  function manyFrames(count) {
    const blocks = [comment([...Buffer.from('first')])];
    for (let k = 0; k < count; k += 1) {
      const gce = { delay: k % 65536, disposal: k % 8, userInput: k % 3 === 0, transparent: k % 5 === 0, transparentIndex: k % 256 };
      if (k % 11 === 0) {
        blocks.push(pixel(1, { left: k % 300, top: k % 7 }));
      } else {
        blocks.push({ gce });
        // An extension without an image is never followed by a lone image,
        // which would fill it.
        if (k % 4 === 0 || (k + 1) % 11 === 0) blocks.push(pixel(0, { left: k % 200, interlace: k % 8 === 0, ...(k % 16 === 0 && { localTable: [[1, 2, 3]] }) }));
      }
      if (k === batch) blocks.push(application('NETSCAPE2.0', [1, 7, 0]), comment([...Buffer.from('middle')]));
    }
    blocks.push(comment([...Buffer.from('last')]));
    return writeGif({ width: 300, height: 8, globalTable: [[0, 0, 0], [255, 255, 255]], blocks });
  }

  test('frames across batches are the decoder\'s, in order, with the comments and the loop count', () => {
    const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'quickgif-info-'));
    try {
      for (const count of [batch, batch + 1, 2 * batch, 2 * batch + 1]) {
        const file = manyFrames(count);
        const info = readInfo(file);
        const gif = Decoder.decodeBuffer(file);
        const frames = gif.frames; // made anew on each read
        assert.equal(info.frames.length, count);
        assert.equal(frames.length, count);
        info.frames.forEach((frame, k) => {
          assert.deepEqual(withoutExtras(frame), expectedFrame(frames[k]), `${count} frames: frame ${k}`);
          assert.equal(frame.hasImage, frames[k].indexStream.length > 0, `${count} frames: frame ${k}`);
        });
        assert.deepEqual(info.comments, count > batch ? ['first', 'middle', 'last'] : ['first', 'last']);
        assert.equal(info.loopCount, count > batch ? 7 : undefined);
        assert.deepEqual(info.lsd, gif.lsd);
        assert.equal(info.globalTableSize, 2);
        const name = path.join(dir, `${count}.gif`);
        fs.writeFileSync(name, file);
        assert.deepEqual(readInfo(name), info, `${count} frames by path`);
      }
    } finally {
      fs.rmSync(dir, { recursive: true, force: true });
    }
  });

  test('a damaged file of many frames fails as Decoder fails, and the next call is whole', () => {
    const frames = Array.from({ length: 3 * batch }, (_, k) => ({ gce: { delay: k } }));
    const good = writeGif({ blocks: frames });
    const damaged = [
      Buffer.concat([good.subarray(0, good.length - 1), Buffer.from([0x21, 0xfe, 9])]),
      good.subarray(0, good.length - 5),
    ];
    for (const bytes of damaged) {
      const want = outcome(() => Decoder.decodeBuffer(bytes)).error;
      assert.ok(want);
      assert.throws(() => readInfo(bytes), { message: want.message, code: want.code });
      const info = readInfo(good);
      assert.equal(info.frames.length, 3 * batch);
      assert.ok(info.frames.every((f, k) => f.delayTime === k && !f.hasImage));
    }
  });

  // A file of `frames` 8-byte graphic control extensions and nothing else,
  // made in place.
  const pixelLess = `
    const { readInfo } = require(${JSON.stringify(path.join(root, 'lib', 'info.js'))});
    function pixelLess(frames) {
      const file = Buffer.alloc(13 + 8 * frames + 1);
      file.set([0x47, 0x49, 0x46, 0x38, 0x39, 0x61, 1, 0, 1, 0]);
      for (let p = 13; p < file.length - 1; p += 8) file.set([0x21, 0xf9, 4, 0, 0, 0, 0, 0], p);
      file[file.length - 1] = 0x3b;
      return file;
    }`;

  test('more frames than the JavaScript heap can hold are refused before their objects are made', () => {
    // 3M frames want about 412 MiB of a 256 MiB old generation: without the
    // refusal the process ends with "JavaScript heap out of memory".
    const script = `${pixelLess}
      let refused;
      try {
        readInfo(pixelLess(3000000));
      } catch (error) {
        refused = { message: error.message, code: error.code };
      }
      const fits = readInfo(pixelLess(100000)).frames.length;
      console.log(JSON.stringify({ refused, fits }));`;
    const result = runChild(script, {
      memoryLimitMiB: 4096,
      env: { NODE_OPTIONS: `${process.env.NODE_OPTIONS ?? ''} --max-old-space-size=256`.trim() },
    });
    assert.equal(result.status, 0, result.stderr);
    const { refused, fits } = result.json();
    assert.match(refused?.message ?? '', /^Too many frames for the JavaScript heap: 3000000 frames need about 412 MiB, more than the \d+ MiB it can spare$/);
    assert.equal(refused.code, 'GenericFailure');
    assert.equal(fits, 100000);
  });

  test('a million pixel-less frames cost little more than their objects', { skip: skipUnderSanitizer }, () => {
    // Their objects alone come to about 19x the file's 7.6 MB; holding every
    // frame's numbers natively and in one array beside them came to 30x. The
    // young generation is held at 1 MiB: V8 grows it on its own schedule,
    // which moved the peak between 20x and 29x from run to run.
    const script = `${pixelLess}
      const file = pixelLess(1000000);
      const before = process.memoryUsage().rss;
      const count = readInfo(file).frames.length;
      const grown = process.resourceUsage().maxRSS * 1024 - before;
      console.log(JSON.stringify({ count, times: grown / file.length }));`;
    const result = runChild(script, {
      memoryLimitMiB: 4096,
      env: { NODE_OPTIONS: `${process.env.NODE_OPTIONS ?? ''} --max-semi-space-size=1`.trim() },
    });
    assert.equal(result.status, 0, result.stderr);
    const { count, times } = result.json();
    assert.equal(count, 1000000);
    assert.ok(times < 23, `peak resident memory grew by ${times.toFixed(1)}x the file`);
  });
});

describe('the package', () => {
  test('quickgif/info exports readInfo, which gives what the native scan gives', () => {
    const pkg = require(path.join(root, 'package.json'));
    assert.deepEqual(pkg.exports['./info'], { types: './lib/info.d.ts', default: './lib/info.js' });
    const info = require(path.join(root, 'lib', 'info.js'));
    assert.deepEqual(Object.keys(info), ['readInfo']);
    const file = writeGif({ blocks: [{ gce: { delay: 5 } }, pixel()] });
    assert.deepEqual(info.readInfo(file), readInfo(file));
  });
});
