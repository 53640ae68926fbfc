'use strict';

// What a hostile or careless caller can do from JavaScript: prototype setters
// that run inside a getter, values near the engine's limits, endless and
// enormous files, frames far larger than any Buffer, a nearly exhausted
// stack, threads terminated mid-decode. Each attack runs in a child process,
// so that a crash, an abort or a memory runaway fails its own row; every row
// also says what the child must have printed.

const { test, describe } = require('node:test');
const assert = require('node:assert/strict');
const path = require('node:path');
const { runChild } = require('./helpers/child.js');
const { solidAnimation } = require('../../tools/gif-writer.js');

// Resident memory means nothing under the sanitizer, which holds freed
// memory back; the rows still run there, without their peak assertions.
const sanitized = Boolean(process.env.QUICKGIF_SANITIZED);

// Shared by every child script: the addon, the writer, a file that announces
// a big frame in a few bytes, and a way to report an outcome as one line.
const PRELUDE = `
'use strict';
const { Decoder } = require(process.env.QUICKGIF_ADDON);
const { writeGif, solidAnimation } = require(${JSON.stringify(path.join(__dirname, '..', '..', 'tools', 'gif-writer.js'))});
// One image of w x h pixels whose data is a clear code and an end code: the
// index stream is w * h zeros, from a file of 30 bytes.
const announcing = (w, h) => Buffer.from([
  0x47, 0x49, 0x46, 0x38, 0x39, 0x61, 1, 0, 1, 0, 0, 0, 0,
  0x2c, 0, 0, 0, 0, w & 255, w >> 8, h & 255, h >> 8, 0, 2, 1, 0x2c, 0, 0x3b,
]);
const failure = (error) => {
  const message = String(error && error.message);
  return { name: error && error.constructor && error.constructor.name, code: error && error.code, message: message.slice(0, 4000), length: message.length };
};
// { value } or { error }, never a throw.
const attempt = (fn) => {
  try {
    return { value: fn() };
  } catch (error) {
    return { error: failure(error) };
  }
};
const peakMiB = () => Math.round(process.resourceUsage().maxRSS / 1024);
const report = (value) => console.log(JSON.stringify(value));
`;

function assertPeakBelow(out, mib) {
  if (sanitized) return;
  assert.ok(out.peakMiB < mib, `child peak RSS ${out.peakMiB} MiB, limit ${mib} MiB`);
}

function assertShortStringExpected(error, mentions) {
  assert.equal(error.name, 'Error');
  assert.equal(error.code, 'StringExpected');
  assert.ok(error.length < 2000, `message of ${error.length} characters`);
  for (const text of mentions) assert.ok(error.message.includes(text), `${JSON.stringify(error.message)} lacks ${JSON.stringify(text)}`);
}

// ---------------------------------------------------------------------------
// Setters inherited from a prototype, run while a getter builds its result.

const TABLE = Array.from({ length: 256 }, (_, k) => ({ red: k, green: 255 - k, blue: k ^ 0x55 }));
const indicesOf = (length) => Array.from({ length }, (_, k) => (k * 7) & 255);

// A 256-colour global table, one frame of `length` pixels without a local table.
const setterFixture = (length) => `
const table = Array.from({ length: 256 }, (_, k) => [k, 255 - k, k ^ 0x55]);
const indices = Array.from({ length: ${length} }, (_, k) => (k * 7) & 255);
const gif = Decoder.decodeBuffer(writeGif({
  width: ${length}, height: 1, globalTable: table,
  blocks: [{ gce: {} }, { image: { width: ${length}, height: 1, indices, minCodeSize: 8 } }],
}));
const [frame] = gif.frames;
`;

// `field` is the getter under attack; `assign` replaces what it reads.
const arrayElementAttacks = [
  { field: 'frame.indexStream', length: 5, assign: 'frame.indexStream = [9, 9]', after: [9, 9] },
  // Streams above 256 entries are built by a different path.
  { field: 'frame.indexStream', length: 300, assign: 'frame.indexStream = [9, 9]', after: [9, 9] },
  { field: 'gif.globalTable', length: 4, assign: 'gif.globalTable = []', after: [] },
  { field: 'frame.colorTable', length: 4, assign: 'frame.colorTable = []', after: [] },
];

const arrayElementRows = arrayElementAttacks.map(({ field, length, assign, after }) => ({
  name: `a setter on Array.prototype[1] that runs \`${assign}\` while ${field} is built${
    field === 'frame.indexStream' ? ` (${length} entries)` : ''
  }`,
  script: `${PRELUDE}${setterFixture(length)}
const before = ${field};
let calls = 0;
Object.defineProperty(Array.prototype, 1, { configurable: true, set(value) { calls += 1; ${assign}; } });
let during;
try {
  during = ${field};
} finally {
  delete Array.prototype[1];
}
report({ calls, before, during, duringLength: during.length, after: ${field} });
`,
  check(out) {
    const expected = field === 'frame.indexStream' ? indicesOf(length) : TABLE;
    assert.deepEqual(out.before, expected);
    assert.equal(out.calls, 1);
    // Element 1 went to the setter; every other one is from before the assignment.
    assert.equal(out.duringLength, expected.length);
    assert.deepEqual(
      out.during.filter((_, k) => k !== 1),
      expected.filter((_, k) => k !== 1),
    );
    assert.deepEqual(out.after, after);
  },
}));

const colorPropertyRows = ['gif.globalTable', 'frame.colorTable'].map((field) => ({
  name: `a setter on Object.prototype.red that replaces the table while ${field} builds colours`,
  script: `${PRELUDE}${setterFixture(4)}
let calls = 0;
Object.defineProperty(Object.prototype, 'red', { configurable: true, set(value) { calls += 1; ${field} = []; } });
let during;
try {
  during = ${field};
} finally {
  delete Object.prototype.red;
}
report({ calls, during, ownRed: during.every((color) => Object.hasOwn(color, 'red')), after: ${field}.length });
`,
  check(out) {
    // Colours are made with their own data properties: nothing inherited runs.
    assert.equal(out.calls, 0);
    assert.equal(out.ownRed, true);
    assert.deepEqual(out.during, TABLE);
    assert.equal(out.after, 256);
  },
}));

// ---------------------------------------------------------------------------
// Frames announced by a few bytes.

const tooLongForAnArray = (error) => {
  assert.equal(error.name, 'Error');
  assert.equal(error.code, 'GenericFailure');
  assert.match(error.message, /\b144000000\b/);
};

const allZero = `
const allZero = (bytes) => {
  const words = bytes.byteOffset % 4 === 0 ? new Int32Array(bytes.buffer, bytes.byteOffset, bytes.length >> 2) : bytes;
  for (let k = 0; k < words.length; k += 1) if (words[k] !== 0) return false;
  for (let k = words === bytes ? bytes.length : words.length * 4; k < bytes.length; k += 1) if (bytes[k] !== 0) return false;
  return true;
};
`;

const bigFrameRows = [
  {
    name: 'indexStream of a 12000 x 12000 frame is refused by name; decodeFrames gives its 576 MB',
    memoryLimitMiB: 4096,
    script: `${PRELUDE}${allZero}
const gif = Decoder.decodeBuffer(announcing(12000, 12000));
const stream = attempt(() => gif.frames[0].indexStream.length);
const frames = attempt(() => {
  const rgba = gif.decodeFrames();
  return { count: rgba.length, length: rgba[0].length, zero: allZero(rgba[0]) };
});
report({ stream, frames });
`,
    check(out) {
      tooLongForAnArray(out.stream.error);
      // No colour table: every index is past its end and expands to 0, 0, 0, 0.
      assert.deepEqual(out.frames, { value: { count: 1, length: 576_000_000, zero: true } });
    },
  },
  {
    name: 'the same frame in a Worker with resource limits: the worker gets the error, the process goes on',
    memoryLimitMiB: 6144,
    script: `${PRELUDE}
const { Worker } = require('node:worker_threads');
const source = \`
  const { parentPort, workerData } = require('node:worker_threads');
  const { Decoder } = require(process.env.QUICKGIF_ADDON);
  const gif = Decoder.decodeBuffer(workerData);
  try {
    parentPort.postMessage({ length: gif.frames[0].indexStream.length });
  } catch (error) {
    parentPort.postMessage({ error: { name: error.constructor.name, code: error.code, message: error.message } });
  }
  parentPort.postMessage({ rgba: gif.decodeFrames()[0].length });
\`;
const worker = new Worker(source, {
  eval: true,
  workerData: announcing(12000, 12000),
  resourceLimits: { maxOldGenerationSizeMb: 32, maxYoungGenerationSizeMb: 8, stackSizeMb: 1 },
});
const messages = [];
worker.on('message', (message) => messages.push(message));
worker.on('error', (error) => messages.push({ workerError: String(error) }));
worker.on('exit', (exitCode) => report({ exitCode, messages, after: Decoder.decodeBuffer(announcing(2, 2)).frames[0].indexStream }));
`,
    check(out) {
      assert.equal(out.exitCode, 0);
      assert.equal(out.messages.length, 2, JSON.stringify(out.messages));
      tooLongForAnArray(out.messages[0].error);
      assert.deepEqual(out.messages[1], { rgba: 576_000_000 });
      assert.deepEqual(out.after, [0, 0, 0, 0]);
    },
  },
  {
    name: 'RGBA of a 65535 x 65535 frame, larger than any Buffer, is refused without being allocated',
    // The 4.3 GB index stream is allocated zeroed; its pages stay untouched.
    memoryLimitMiB: 8192,
    script: `${PRELUDE}
const gif = Decoder.decodeBuffer(announcing(65535, 65535));
const all = attempt(() => gif.decodeFrames().length);
const one = attempt(() => gif.frames[0].decode().length);
report({ all, one, peakMiB: peakMiB() });
`,
    check(out) {
      const expected = { error: { name: 'Error', code: 'GenericFailure', message: 'Unable to allocate rgba in decode, out of memory', length: 48 } };
      assert.deepEqual(out.all, expected);
      assert.deepEqual(out.one, expected);
      assertPeakBelow(out, 300);
    },
  },
  {
    name: 'indexStream of 30 M entries (6000 x 5000) is complete and stays within its memory',
    memoryLimitMiB: 4096,
    script: `${PRELUDE}
const [frame] = Decoder.decodeBuffer(announcing(6000, 5000)).frames;
const stream = frame.indexStream;
// A loop rather than every(): a hole must count as a wrong entry.
let wrong = 0;
for (let k = 0; k < stream.length; k += 1) if (stream[k] !== 0) wrong += 1;
report({ isArray: Array.isArray(stream), length: stream.length, wrong, peakMiB: peakMiB() });
`,
    check(out) {
      assert.deepEqual({ ...out, peakMiB: 0 }, { isArray: true, length: 30_000_000, wrong: 0, peakMiB: 0 });
      // About 300 MiB: 8 bytes an element and one copy of the bytes.
      assertPeakBelow(out, 450);
    },
  },
  {
    name: 'a million 1 x 1 frames sharing the 256-entry global table decode in little memory',
    memoryLimitMiB: 4096,
    script: `${PRELUDE}
const FRAMES = 1_000_000;
const screen = Buffer.from([0x47, 0x49, 0x46, 0x38, 0x39, 0x61, 1, 0, 1, 0, 0xf7, 0, 0]);
const table = Buffer.alloc(768);
for (let k = 0; k < 256; k += 1) table.set([k, 255 - k, k ^ 0x55], 3 * k);
// Graphic control extension, 1 x 1 image without a local table, clear + end.
const frame = Buffer.from([0x21, 0xf9, 4, 0, 0, 0, 0, 0, 0x2c, 0, 0, 0, 0, 1, 0, 1, 0, 0, 2, 1, 0x2c, 0]);
let file = Buffer.concat([screen, table, Buffer.alloc(frame.length * FRAMES, frame), Buffer.from([0x3b])]);
let gif = Decoder.decodeBuffer(file);
file = null;
const peak = peakMiB();
const frames = gif.frames;
const last = frames[FRAMES - 1];
report({
  bytesPerFrame: frame.length,
  count: frames.length,
  lastTable: last.colorTable.length,
  lastColor: last.colorTable[255],
  lastStream: last.indexStream,
  peakMiB: peak,
});
`,
    check(out) {
      assert.equal(out.bytesPerFrame, 22);
      assert.equal(out.count, 1_000_000);
      assert.equal(out.lastTable, 256);
      assert.deepEqual(out.lastColor, TABLE[255]);
      assert.deepEqual(out.lastStream, [0]);
      assertPeakBelow(out, 400);
    },
  },
];

// ---------------------------------------------------------------------------
// A thread whose stack is nearly used up.

const stackRow = {
  name: 'decoding at the stack limit of a Worker with a 1 MiB stack',
  memoryLimitMiB: 4096,
  script: `${PRELUDE}
const { Worker } = require('node:worker_threads');
const source = \`
  const { parentPort, workerData } = require('node:worker_threads');
  const { Decoder } = require(process.env.QUICKGIF_ADDON);
  const bytes = workerData;
  // Tried on each of the last LEVELS frames as the overflow unwinds, nearest
  // the limit first; the engine may refuse the nearest ones with RangeError
  // (about 300 of them on Node 20, 350 under AddressSanitizer, whose frames
  // are larger).
  const LEVELS = 1000;
  const seen = { deepest: 0, decoded: 0, refused: 0, nearest: -1, other: [] };
  function down(depth) {
    try {
      down(depth + 1);
    } catch (error) {
      if (!(error instanceof RangeError)) throw error;
      if (seen.deepest === 0) seen.deepest = depth;
      const height = seen.deepest - depth;
      if (height >= LEVELS) return;
      try {
        const gif = Decoder.decodeBuffer(bytes);
        const stream = gif.frames[0].indexStream;
        const rgba = gif.decodeFrames();
        if (stream.length === 256 && stream[17] === 17 && rgba.length === 2 && rgba[1].length === 1024) {
          seen.decoded += 1;
          if (seen.nearest < 0) seen.nearest = height;
        } else {
          seen.other.push('wrong result');
        }
      } catch (inner) {
        if (inner instanceof RangeError) seen.refused += 1;
        else seen.other.push(String(inner && inner.message) + ' ' + (inner && inner.code));
      }
      throw error;
    }
  }
  try {
    down(0);
  } catch (error) {
    if (!(error instanceof RangeError)) throw error;
  }
  parentPort.postMessage(seen);
\`;
const worker = new Worker(source, { eval: true, workerData: solidAnimation({ width: 16, height: 16, frames: 2 }), resourceLimits: { stackSizeMb: 1 } });
let seen = null;
worker.on('message', (message) => (seen = message));
worker.on('error', (error) => (seen = { workerError: String(error) }));
worker.on('exit', (exitCode) => report({ exitCode, seen }));
`,
  check(out) {
    assert.equal(out.exitCode, 0, JSON.stringify(out.seen));
    const { seen } = out;
    assert.ok(seen.deepest > 100, `recursion reached depth ${seen.deepest}`);
    assert.deepEqual(seen.other, []);
    assert.ok(seen.decoded > 0, JSON.stringify(seen));
  },
};

// ---------------------------------------------------------------------------
// Values whose description is enormous, where a path or a string is expected.

const HUGE_JSON = "{ toJSON() { return 'x'.repeat(require('buffer').constants.MAX_STRING_LENGTH - 2); } }";

const descriptionRows = [
  {
    name: 'a value whose JSON is the largest string, as gif.version',
    memoryLimitMiB: 6144,
    script: `${PRELUDE}
const gif = Decoder.decodeBuffer(announcing(1, 1));
const outcome = attempt(() => {
  gif.version = ${HUGE_JSON};
});
report({ outcome, version: gif.version });
`,
    check(out) {
      assertShortStringExpected(out.outcome.error, ['`"xxxx', 'x\u2026`']);
      assert.equal(out.version, '89a');
    },
  },
  {
    name: 'a value whose JSON is the largest string, as the path of Decoder.decodePath',
    memoryLimitMiB: 6144,
    script: `${PRELUDE}
report({ outcome: attempt(() => Decoder.decodePath(${HUGE_JSON})) });
`,
    check(out) {
      assertShortStringExpected(out.outcome.error, ['`"xxxx', 'x\u2026`']);
    },
  },
  ...[
    ['a 10 MB Buffer', 'Buffer.alloc(10_000_000)', ['Uint8Array', '10000000']],
    ['a 200 MB Buffer', 'Buffer.alloc(200_000_000)', ['Uint8Array', '200000000']],
    ['an Array of 2 million numbers', 'new Array(2_000_000).fill(7)', ['Array', '2000000']],
  ].map(([label, value, mentions]) => ({
    name: `${label} as the path of Decoder.decodePath`,
    memoryLimitMiB: 4096,
    script: `${PRELUDE}
report({ outcome: attempt(() => Decoder.decodePath(${value})), peakMiB: peakMiB() });
`,
    check(out) {
      assertShortStringExpected(out.outcome.error, mentions);
      // Named, not serialised: JSON of the 10 MB Buffer alone takes 300 MB.
      assertPeakBelow(out, 200);
    },
  })),
  {
    name: 'a cyclic object as gif.version rethrows the TypeError of JSON.stringify',
    script: `${PRELUDE}
const gif = Decoder.decodeBuffer(announcing(1, 1));
const cyclic = { name: 'loop' };
cyclic.self = cyclic;
report({
  outcome: attempt(() => {
    gif.version = cyclic;
  }),
  stringify: attempt(() => JSON.stringify(cyclic)),
  version: gif.version,
});
`,
    check(out) {
      assert.equal(out.outcome.error.name, 'TypeError');
      assert.deepEqual(out.outcome.error, out.stringify.error);
      assert.equal(out.version, '89a');
    },
  },
];

// ---------------------------------------------------------------------------
// Paths that lead to endless, enormous or piped files.

const SIGNATURE_OF_ZEROS = { name: 'Error', code: 'GenericFailure', message: 'Invalid file signature, got \0\0\0', length: 31 };

// A 6 GiB file with no data blocks but `head` at its start, removed afterwards.
const sparseFile = (head) => `
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'quickgif-hostile-'));
const name = path.join(dir, 'sparse.gif');
let outcome;
try {
  const fd = fs.openSync(name, 'w');
  fs.writeSync(fd, Buffer.from(${JSON.stringify(head)}, 'latin1'));
  fs.ftruncateSync(fd, 6 * 2 ** 30);
  fs.closeSync(fd);
  outcome = attempt(() => Decoder.decodePath(name));
} finally {
  fs.rmSync(dir, { recursive: true, force: true });
}
report({ outcome, peakMiB: peakMiB() });
`;

const STDIN_GIF = solidAnimation({ width: 8, height: 8, frames: 3 });

// A decoder that read the whole of one of these would run into its memory limit.
const fileRows = [
  {
    name: 'Decoder.decodePath of /dev/zero fails on the signature',
    script: `${PRELUDE}report({ outcome: attempt(() => Decoder.decodePath('/dev/zero')), peakMiB: peakMiB() });`,
    check(out) {
      assert.deepEqual(out.outcome, { error: SIGNATURE_OF_ZEROS });
      assertPeakBelow(out, 200);
    },
  },
  {
    name: 'Decoder.decodePath of /dev/urandom fails on the first bytes',
    script: `${PRELUDE}report({ outcome: attempt(() => Decoder.decodePath('/dev/urandom')), peakMiB: peakMiB() });`,
    check(out) {
      const { error } = out.outcome;
      assert.equal(error.code, 'GenericFailure');
      // Three random bytes: not UTF-8 text, or text that is not "GIF".
      assert.match(error.message, /^(invalid utf-8 sequence of \d bytes from index \d|incomplete utf-8 byte sequence from index \d|Invalid file signature, got .{1,3})$/su);
      assertPeakBelow(out, 200);
    },
  },
  {
    name: 'Decoder.decodePath of a 6 GiB sparse file of zeros fails on the signature',
    script: `${PRELUDE}${sparseFile('')}`,
    check(out) {
      assert.deepEqual(out.outcome, { error: SIGNATURE_OF_ZEROS });
      assertPeakBelow(out, 200);
    },
  },
  {
    name: 'Decoder.decodePath of a 6 GiB sparse file that starts with GIF89a is too large to read',
    script: `${PRELUDE}${sparseFile('GIF89a')}`,
    check(out) {
      assert.deepEqual(out.outcome, { error: { name: 'Error', code: 'GenericFailure', message: 'File too large (os error 27)', length: 28 } });
      assertPeakBelow(out, 200);
    },
  },
  {
    name: 'Decoder.decodePath of /dev/stdin reads a GIF from a pipe',
    input: STDIN_GIF,
    script: `${PRELUDE}
const gif = Decoder.decodePath('/dev/stdin');
report({ lsd: gif.lsd, streams: gif.frames.map((frame) => frame.indexStream), rgba: gif.decodeFrames().map((bytes) => bytes.length) });
`,
    check(out) {
      assert.equal(out.lsd.width, 8);
      assert.equal(out.lsd.height, 8);
      assert.deepEqual(
        out.streams,
        [0, 1, 2].map((f) => Array.from({ length: 64 }, (_, k) => (k + f) & 0xff)),
      );
      assert.deepEqual(out.rgba, [256, 256, 256]);
    },
  },
].map((row) => ({ memoryLimitMiB: 2048, ...row }));

// ---------------------------------------------------------------------------
// Attacks the module already withstood, kept for what they cover.

const otherRows = [
  {
    // 1M frames of nothing but a graphic control extension: 8 MB of file,
    // 70 MB or more of Frame instances, more than a 48 MiB heap holds. Past
    // its limit the engine ends the process, so the frames are refused
    // before the first is made, and the process goes on.
    name: 'gif.frames of a file of a million empty frames, with a heap too small for their instances',
    memoryLimitMiB: 4096,
    env: { NODE_OPTIONS: '--max-old-space-size=48' },
    script: `${PRELUDE}
const { Decoder: PackageDecoder } = require(${JSON.stringify(path.resolve(__dirname, '..', '..', 'lib', 'index.js'))});
const count = 1_000_000;
const bytes = Buffer.alloc(13 + 8 * count + 1);
bytes.set([0x47, 0x49, 0x46, 0x38, 0x39, 0x61, 1, 0, 1, 0, 0, 0, 0]);
for (let k = 0; k < count; k += 1) bytes.set([0x21, 0xf9, 4, 0, 0, 0, 0, 0], 13 + 8 * k);
bytes[bytes.length - 1] = 0x3b;
const gif = PackageDecoder.decodeBuffer(bytes);
const frames = attempt(() => gif.frames.length);
report({ frames, after: PackageDecoder.decodeBuffer(solidAnimation({ width: 2, height: 2, frames: 3 })).frames.length });
`,
    check(out) {
      assert.equal(out.frames.error.code, 'GenericFailure');
      assert.match(out.frames.error.message, /^Unable to create 1000000 Frame instances: they need about \d+ MiB of the JavaScript heap, which has \d+ MiB left$/);
      assert.equal(out.after, 3);
    },
  },
  {
    name: 'a revoked Proxy as gif.lsd and as frame.indexStream changes nothing',
    script: `${PRELUDE}
const gif = Decoder.decodeBuffer(solidAnimation({ width: 4, height: 4, frames: 2 }));
const [frame] = gif.frames;
const revoked = (target) => {
  const { proxy, revoke } = Proxy.revocable(target, {});
  revoke();
  return proxy;
};
const before = { lsd: gif.lsd, stream: frame.indexStream };
report({
  lsd: attempt(() => {
    gif.lsd = revoked({});
  }),
  stream: attempt(() => {
    frame.indexStream = revoked([]);
  }),
  unchanged: JSON.stringify({ lsd: gif.lsd, stream: frame.indexStream }) === JSON.stringify(before),
});
`,
    check(out) {
      // The engine's own refusal to read the revoked object.
      assert.equal(out.lsd.error.name, 'TypeError');
      assert.match(out.lsd.error.message, /revoked/);
      assert.deepEqual(out.stream, { error: { name: 'Error', code: 'InvalidArg', message: 'Given napi value is not an array', length: 32 } });
      assert.equal(out.unchanged, true);
    },
  },
  {
    name: 'gif.frames = a list whose reads assign gif.frames = [] midway',
    script: `${PRELUDE}
const gif = Decoder.decodeBuffer(solidAnimation({ width: 4, height: 4, frames: 3 }));
const frames = gif.frames;
const streams = () => gif.frames.map((frame) => frame.indexStream);
const original = streams();
let trapped = 0;
const proxy = new Proxy(frames, {
  get(target, key, receiver) {
    if (key === '1') {
      trapped += 1;
      gif.frames = [];
    }
    return Reflect.get(target, key, receiver);
  },
});
const viaProxy = attempt(() => {
  gif.frames = proxy;
});
const afterProxy = streams();
// A real Array whose element 1 is a getter that empties the Gif first.
gif.frames = frames;
const list = [frames[0], null, frames[2]];
let got = 0;
Object.defineProperty(list, 1, { get() { got += 1; gif.frames = []; return frames[1]; } });
const viaGetter = attempt(() => {
  gif.frames = list;
});
report({ original, trapped, viaProxy, afterProxy, got, viaGetter, afterGetter: streams() });
`,
    check(out) {
      assert.equal(out.original.length, 3);
      if (out.viaProxy.error) {
        // Refused as a whole: whatever the trap did is all that changed.
        assert.equal(out.viaProxy.error.code, 'InvalidArg');
        assert.deepEqual(out.afterProxy, out.trapped ? [] : out.original);
      } else {
        assert.deepEqual(out.afterProxy, out.original);
      }
      // The getter's own assignment happens first; the whole list replaces it.
      assert.equal(out.got, 1);
      assert.deepEqual(out.viaGetter, {});
      assert.deepEqual(out.afterGetter, out.original);
    },
  },
  {
    name: 'Decoder.decodeBuffer of views over a detached and a shrunk resizable ArrayBuffer sees the bytes they show now',
    script: `${PRELUDE}
const bytes = solidAnimation({ width: 4, height: 4, frames: 3 });
const outcome = (view) => {
  const result = attempt(() => Decoder.decodeBuffer(view).frames.map((frame) => frame.indexStream));
  return { viewLength: view.length, result };
};
const expected = (visible) => outcome(Buffer.from(visible));

const detachedBuffer = new Uint8Array(bytes).buffer;
const detached = new Uint8Array(detachedBuffer);
structuredClone(detachedBuffer, { transfer: [detachedBuffer] });

const resizable = new ArrayBuffer(bytes.length, { maxByteLength: 2 * bytes.length });
const tracking = new Uint8Array(resizable);
tracking.set(bytes);
const fixed = new Uint8Array(resizable, 0, bytes.length);
resizable.resize(10);
const shrunk = { tracking: outcome(tracking), fixed: outcome(fixed) };
resizable.resize(2 * bytes.length);
tracking.set(bytes);
const regrown = outcome(fixed);

report({
  detached: outcome(detached),
  detachedExpected: expected([]),
  shrunk,
  shrunkExpected: { tracking: expected(bytes.subarray(0, 10)), fixed: expected([]) },
  regrown,
  regrownExpected: expected(bytes),
});
`,
    check(out) {
      assert.equal(out.detached.viewLength, 0);
      assert.deepEqual(out.detached, out.detachedExpected);
      assert.ok(out.detached.result.error);
      assert.deepEqual(out.shrunk, out.shrunkExpected);
      assert.ok(out.shrunk.tracking.result.error);
      assert.deepEqual(out.regrown, out.regrownExpected);
      assert.equal(out.regrown.result.value.length, 3);
    },
  },
  {
    name: 'Workers terminated while they decode in a loop leave the process sound',
    memoryLimitMiB: 12288,
    script: `${PRELUDE}
const { Worker } = require('node:worker_threads');
// 65536-entry streams take the engine-side path, so termination can land
// inside the module's own call into JavaScript too.
const bytes = solidAnimation({ width: 256, height: 256, frames: 4 });
const source = \`
  const { parentPort, workerData } = require('node:worker_threads');
  const { Decoder } = require(process.env.QUICKGIF_ADDON);
  for (let round = 0; ; round += 1) {
    const gif = Decoder.decodeBuffer(workerData);
    gif.frames[round % 4].indexStream;
    gif.decodeFrames();
    if (round === 0) parentPort.postMessage('decoding');
  }
\`;
const stopAfter = (delayMs) =>
  new Promise((resolve) => {
    const worker = new Worker(source, { eval: true, workerData: bytes });
    worker.once('message', () => setTimeout(() => worker.terminate(), delayMs));
    worker.once('error', (error) => resolve(String(error)));
    worker.once('exit', resolve);
  });
Promise.all([0, 1, 2, 3, 5, 8, 13, 21].map(stopAfter)).then((exits) => {
  const gif = Decoder.decodeBuffer(bytes);
  report({ exits, frames: gif.frames.length, stream: gif.frames[3].indexStream.slice(0, 3) });
});
`,
    check(out) {
      // 1 is the exit code of a terminated worker.
      assert.deepEqual(out.exits, [1, 1, 1, 1, 1, 1, 1, 1]);
      assert.equal(out.frames, 4);
      assert.deepEqual(out.stream, [3, 4, 5]);
    },
  },
];

const rows = [
  ...arrayElementRows,
  ...colorPropertyRows,
  ...bigFrameRows,
  stackRow,
  ...descriptionRows,
  ...fileRows,
  ...otherRows,
];

describe('hostile callers', () => {
  for (const { name, script, memoryLimitMiB, input, env, check } of rows) {
    test(name, () => {
      const result = runChild(script, { memoryLimitMiB, input, env });
      assert.equal(result.signal, null, `child killed by ${result.signal}\n${result.stderr}`);
      assert.equal(result.status, 0, `child exited with ${result.status}\n${result.stderr}`);
      check(result.json());
    });
  }
});
