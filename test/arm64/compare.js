'use strict';

// The addon on another machine against the addon here: the same inputs must
// give the same object model, the same RGBA bytes and the same error texts.
//
//   node test/arm64/compare.js --addon build-node/quickgif.node --write digests.json
//   qemu-aarch64 -L ROOT ROOT/usr/bin/node test/arm64/compare.js \
//     --addon build-aarch64/quickgif.node --check digests.json
//
// Run the file directly: node's test runner cannot start its children under
// qemu. Each run also checks what needs no second machine (indices equal to
// what was encoded, decodeFrames() equal to each frame's decode()). Exits
// non-zero on any difference, and prints "N passed, N failed".

const crypto = require('node:crypto');
const fs = require('node:fs');
const path = require('node:path');
const { writeGif, subBlocks } = require('../../tools/gif-writer.js');

const root = path.resolve(__dirname, '..', '..');
const { corpusDir, corpusFiles: allCorpusFiles } = require('../../tools/corpus.js');

function parseArgs(argv) {
  const args = { corpus: corpusDir };
  for (let i = 0; i < argv.length; i += 2) {
    const key = argv[i].replace(/^--/, '');
    if (!['addon', 'write', 'check', 'corpus'].includes(key) || argv[i + 1] === undefined) {
      throw new Error(`compare.js: unknown or incomplete argument ${argv[i]}`);
    }
    args[key] = path.resolve(argv[i + 1]);
  }
  if (!args.addon || Boolean(args.write) === Boolean(args.check)) {
    throw new Error('compare.js: needs --addon FILE and one of --write FILE or --check FILE');
  }
  return args;
}

const sha256 = (bytes) => crypto.createHash('sha256').update(bytes).digest('hex');

// Long arrays and buffers are kept as length and digest, short ones as they
// are, so that a difference in a small fixture reads plainly.
function summarize(value) {
  if (Buffer.isBuffer(value)) return { bytes: value.length, sha256: sha256(value) };
  if (Array.isArray(value)) {
    if (value.length <= 16) return value;
    return { items: value.length, sha256: sha256(JSON.stringify(value)) };
  }
  return value;
}

function failure(error) {
  return { error: String(error && error.message), code: error && error.code };
}

function attempt(fn) {
  try {
    return { value: fn() };
  } catch (error) {
    return failure(error);
  }
}

// Pixel output is skipped alike on both machines above this many pixels per
// file, so that a file announcing huge frames does not allocate gigabytes.
const PIXEL_CAP = 4 * 1024 * 1024;

// Everything the object model shows of one decoded file, plus its pixels.
// `problems` collects the checks that hold on any machine.
function describeGif(gif, problems, label) {
  const frames = gif.frames;
  const out = {
    version: gif.version,
    lsd: gif.lsd,
    globalTable: summarize(gif.globalTable),
    frames: [],
  };
  const area = frames.reduce((sum, f) => sum + f.im.width * f.im.height, 0);
  const small = area <= PIXEL_CAP;
  const single = [];
  for (const frame of frames) {
    const entry = { gcd: frame.gcd, im: frame.im, colorTable: summarize(frame.colorTable) };
    if (small) {
      const indices = frame.indexStream;
      entry.indexStream = summarize(Buffer.from(indices));
      const rgba = attempt(() => frame.decode());
      if (rgba.value) {
        if (rgba.value.length !== 4 * indices.length) {
          problems.push(`${label}: frame decode() gives ${rgba.value.length} bytes for ${indices.length} indices`);
        }
        single.push(rgba.value);
        entry.rgba = summarize(rgba.value);
      } else {
        single.push(null);
        entry.rgba = rgba;
      }
    }
    out.frames.push(entry);
  }
  if (small) {
    const all = attempt(() => gif.decodeFrames());
    if (all.value) {
      out.decodeFrames = all.value.map(summarize);
      all.value.forEach((buffer, k) => {
        if (!single[k] || !buffer.equals(single[k])) {
          problems.push(`${label}: decodeFrames()[${k}] differs from frames[${k}].decode()`);
        }
      });
    } else {
      out.decodeFrames = all;
    }
  } else {
    out.pixels = `skipped: ${area} pixels`;
  }
  return out;
}

function decodeCase(Decoder, bytes, problems, label) {
  const result = attempt(() => Decoder.decodeBuffer(bytes));
  if (!result.value) return result;
  return describeGif(result.value, problems, label);
}

// --- fixtures made here -----------------------------------------------------

const extension = (label, data) => [0x21, label, ...subBlocks(data)];
const fullTable = Array.from({ length: 256 }, (_, k) => [k, 255 - k, (k * 37) & 0xff]);

// Index patterns that exercise long strings, the high half of the byte range
// (where a signed char would turn negative) and a table that fills and clears.
const patterns = {
  'long runs of high indices': (w, h) => Array.from({ length: w * h }, (_, k) => 128 + (Math.floor(k / 997) % 128)),
  'every index in turn': (w, h) => Array.from({ length: w * h }, (_, k) => (k * 7 + (k >> 8)) & 0xff),
  'a noisy field that fills the table': (w, h) => {
    let s = 12345;
    return Array.from({ length: w * h }, () => {
      s = (s * 1103515245 + 12345) >>> 0;
      return (s >>> 16) & 0xff;
    });
  },
  'one color': (w, h) => new Array(w * h).fill(255),
};

function encodedFixtures() {
  const out = [];
  for (const [name, make] of Object.entries(patterns)) {
    for (const [w, h] of [[1, 1], [7, 3], [300, 201], [640, 480]]) {
      for (const interlace of [false, true]) {
        const indices = make(w, h);
        const bytes = writeGif({
          width: w,
          height: h,
          globalTable: fullTable,
          // Real LZW (tools/lzw.js), not literal codes.
          blocks: [{ image: { width: w, height: h, indices, interlace, minCodeSize: 8, strings: true } }],
        });
        out.push({ name: `${name}, ${w}x${h}${interlace ? ', interlaced' : ''}`, bytes, indices: interlace ? null : indices });
      }
    }
  }
  return out;
}

const simple = (extra = {}) =>
  writeGif({
    width: 2,
    height: 2,
    globalTable: [[1, 2, 3], [250, 251, 252], [128, 129, 130], [255, 0, 255]],
    blocks: [{ image: { width: 2, height: 2, indices: [0, 1, 2, 3] } }],
    ...extra,
  });

// Text fields whose bytes are above 127: valid and invalid UTF-8.
const textBytes = {
  'ascii': Buffer.from('plain words'),
  'two, three and four byte characters': Buffer.from('gïf ✓ 😀'),
  'a lone continuation byte': Buffer.from([0x61, 0x80, 0x62]),
  'an overlong slash': Buffer.from([0xc0, 0xaf]),
  'a surrogate': Buffer.from([0xed, 0xa0, 0x80]),
  'past U+10FFFF': Buffer.from([0xf4, 0x90, 0x80, 0x80]),
  'a character cut at the end': Buffer.from([0x61, 0xe2, 0x9c]),
  'a byte of 0xff': Buffer.from([0xff]),
};

function handMadeFixtures() {
  const cases = [
    ['four colors', simple()],
    ['version bytes above 127', simple({ version: '\u00e9\u00ff\u0080' })],
    ['87a', simple({ version: '87a' })],
    ['largest screen fields', writeGif({ width: 65535, height: 65535, background: 255, aspect: 255 })],
    ['no global table', writeGif({ width: 3, height: 1, blocks: [{ image: { width: 3, height: 1, localTable: [[9, 8, 7], [200, 201, 202]], indices: [1, 0, 1] } }] })],
    [
      'control fields at their limits',
      writeGif({
        width: 4,
        height: 4,
        globalTable: fullTable,
        blocks: [
          { gce: { disposal: 7, userInput: true, transparent: true, delay: 65535, transparentIndex: 200 } },
          { image: { left: 65535, top: 65534, width: 2, height: 2, indices: [200, 201, 255, 128], minCodeSize: 8 } },
          { gce: { transparent: true, transparentIndex: 255 } },
          { image: { width: 4, height: 4, interlace: true, sort: true, indices: Array.from({ length: 16 }, (_, k) => 240 + k), minCodeSize: 8 } },
        ],
      }),
    ],
    ['header only', Buffer.from('GIF89a')],
    ['not a GIF', Buffer.from('PNG\r\n\x1a\n')],
    ['empty', Buffer.alloc(0)],
    ['no trailer', simple({ trailer: false })],
    ['cut inside the image data', simple().subarray(0, simple().length - 5)],
    ['code size of 12', simple({ blocks: [{ raw: [0x2c, 0, 0, 0, 0, 2, 0, 2, 0, 0, 12, 1, 0, 0] }] })],
    ['a code past the table', simple({ blocks: [{ raw: [0x2c, 0, 0, 0, 0, 2, 0, 2, 0, 0, 2, 2, 0x44, 0x0f, 0] }] })],
    ['unknown extension label 0x99', simple({ blocks: [{ raw: extension(0x99, [1, 2, 3]) }] })],
    ['a graphic control block of 3 bytes', simple({ blocks: [{ raw: [0x21, 0xf9, 3, 0, 0, 0, 0] }] })],
  ];
  for (const [name, text] of Object.entries(textBytes)) {
    cases.push([`comment: ${name}`, simple({ blocks: [{ raw: extension(0xfe, [...text]) }] })]);
    cases.push([`application identifier: ${name}`, simple({ blocks: [{ raw: [0x21, 0xff, 11, ...Buffer.concat([text, Buffer.alloc(11)]).subarray(0, 11), ...subBlocks([1, 0, 0])] }] })]);
    cases.push([`plain text: ${name}`, simple({ blocks: [{ raw: [0x21, 0x01, 12, ...new Array(12).fill(1), ...subBlocks([...text])] }] })]);
  }
  return cases.map(([name, bytes]) => ({ name, bytes }));
}

// Assignments through the object model, each followed by what it reads back
// or decodes to: the conversions at the edges of 8, 16 and 32 bits.
function setterSteps(quickgif) {
  const { Decoder } = quickgif;
  const fresh = () => Decoder.decodeBuffer(handMadeFixtures().find((c) => c.name === 'control fields at their limits').bytes);
  const steps = [];
  const step = (name, fn) => steps.push([name, () => summarizeDeep(fn())]);
  const lsd = () => fresh().lsd;
  for (const [field, value] of [
    ['width', 4294967295],
    ['width', 4294967296],
    ['width', -1],
    ['width', 1.5],
    ['width', NaN],
    ['backgroundColorIndex', 255],
    ['backgroundColorIndex', 256],
    ['pixelAspectRatio', 2 ** 31],
    ['colorResolution', -2147483648],
  ]) {
    step(`lsd.${field} = ${value}`, () => {
      const gif = fresh();
      gif.lsd = { ...lsd(), [field]: value };
      return gif.lsd;
    });
  }
  for (const text of ['\u00e9\u00ff\u0080', '😀', 'a\0b', '']) {
    step(`version = ${JSON.stringify(text)}`, () => {
      const gif = fresh();
      gif.version = text;
      return [gif.version, Buffer.from(gif.version)];
    });
  }
  for (const values of [[255, 128, 127, 0], [0, 256], [-1], [200.5], [2 ** 32 + 3]]) {
    step(`indexStream = ${JSON.stringify(values)}, then decode()`, () => {
      const frame = fresh().frames[0];
      frame.indexStream = values;
      return [frame.indexStream, frame.decode()];
    });
  }
  for (const color of [{ red: 255, green: 128, blue: 127 }, { red: 256, green: 0, blue: 0 }, { red: 4294967295, green: 0, blue: 0 }, { red: -1, green: 0, blue: 0 }]) {
    step(`colorTable of 256 copies of ${JSON.stringify(color)}, then decode()`, () => {
      const frame = fresh().frames[0];
      frame.colorTable = new Array(256).fill(color);
      return [frame.colorTable.length, frame.decode()];
    });
  }
  for (const index of [0, 128, 255, 256, 4294967295]) {
    step(`gcd.transparentColorIndex = ${index}, then decode()`, () => {
      const frame = fresh().frames[0];
      frame.gcd = { ...frame.gcd, transparentColorFlag: true, transparentColorIndex: index };
      return [frame.gcd, frame.decode()];
    });
  }
  for (const [field, value] of [['left', 4294967295], ['width', 3], ['height', 0]]) {
    step(`im.${field} = ${value}, then decode()`, () => {
      const frame = fresh().frames[1];
      frame.im = { ...frame.im, [field]: value };
      return [frame.im, frame.decode()];
    });
  }
  step('frames reversed, then decodeFrames()', () => {
    const gif = fresh();
    gif.frames = [...gif.frames].reverse();
    return [gif.frames.map((f) => f.im), gif.decodeFrames()];
  });
  step('globalTable of components at the top of 32 bits, then decodeFrames()', () => {
    const gif = fresh();
    gif.globalTable = [{ red: 4294967295, green: 65535, blue: 255 }];
    return [gif.globalTable, gif.decodeFrames()];
  });
  return steps;
}

function summarizeDeep(value) {
  if (Buffer.isBuffer(value)) return summarize(value);
  if (Array.isArray(value)) return value.length > 16 ? summarize(value) : value.map(summarizeDeep);
  return value;
}

// --- corpus -----------------------------------------------------------------

// Every file of the corpus up to this size: under emulation the large ones
// take long, and the small ones hold the edge cases.
const CORPUS_MAX_BYTES = 64 * 1024;

function corpusFiles(dir) {
  return allCorpusFiles(dir).filter((file) => fs.statSync(file).size <= CORPUS_MAX_BYTES);
}

// --- comparison -------------------------------------------------------------

function differences(expected, actual, where, out) {
  if (out.length >= 5) return out;
  if (typeof expected !== typeof actual || Array.isArray(expected) !== Array.isArray(actual) || expected === null || actual === null || typeof expected !== 'object') {
    if (!Object.is(expected, actual)) out.push(`${where}: expected ${JSON.stringify(expected)}, got ${JSON.stringify(actual)}`);
    return out;
  }
  for (const key of new Set([...Object.keys(expected), ...Object.keys(actual)])) {
    differences(expected[key], actual[key], `${where}.${key}`, out);
  }
  return out;
}

function main() {
  const args = parseArgs(process.argv.slice(2));
  // Loaded as the package loads it (lib/load.js hands it its JavaScript).
  const quickgif = require('../../lib/load.js')({ paths: [require('node:path').resolve(args.addon)] });
  const problems = [];
  const results = {};

  for (const fixture of encodedFixtures()) {
    const label = `encoded: ${fixture.name}`;
    results[label] = decodeCase(quickgif.Decoder, fixture.bytes, problems, label);
    if (fixture.indices && !results[label].error) {
      const got = quickgif.Decoder.decodeBuffer(fixture.bytes).frames[0].indexStream;
      if (got.length !== fixture.indices.length || got.some((v, k) => v !== fixture.indices[k])) {
        problems.push(`${label}: indices differ from the ones encoded`);
      }
    } else if (fixture.indices) {
      problems.push(`${label}: failed to decode: ${results[label].error}`);
    }
  }
  for (const fixture of handMadeFixtures()) {
    const label = `fixture: ${fixture.name}`;
    results[label] = decodeCase(quickgif.Decoder, fixture.bytes, problems, label);
  }
  for (const [name, fn] of setterSteps(quickgif)) {
    results[`assignment: ${name}`] = attempt(fn);
  }
  const corpus = corpusFiles(args.corpus);
  if (corpus.length === 0) console.log(`# no corpus at ${args.corpus}: corpus cases skipped`);
  for (const file of corpus) {
    const label = `corpus: ${path.relative(args.corpus, file)}`;
    results[label] = decodeCase(quickgif.Decoder, fs.readFileSync(file), problems, label);
  }

  const machine = `${process.arch} ${process.version}`;
  if (args.write) {
    fs.writeFileSync(args.write, `${JSON.stringify({ machine, results }, null, 1)}\n`);
    console.log(`# wrote ${Object.keys(results).length} results from ${machine} to ${args.write}`);
  }

  let passed = 0;
  let failed = problems.length;
  for (const problem of problems) console.log(`not ok - ${problem}`);
  if (args.check) {
    const expected = JSON.parse(fs.readFileSync(args.check, 'utf8'));
    console.log(`# ${machine} against ${expected.machine}`);
    for (const label of new Set([...Object.keys(expected.results), ...Object.keys(results)])) {
      const diff = differences(expected.results[label], results[label], '', []);
      if (diff.length === 0) {
        passed += 1;
      } else {
        failed += 1;
        console.log(`not ok - ${label}\n${diff.map((d) => `    ${d}`).join('\n')}`);
      }
    }
  } else {
    passed = Object.keys(results).length - problems.length;
  }
  console.log(`${passed} passed, ${failed} failed`);
  process.exitCode = failed === 0 && passed > 0 ? 0 : 1;
}

main();
