'use strict';

// quickgif/promises: the same results and the same failures as the
// synchronous calls, from work done on the thread pool; limits; cancellation;
// many calls at once; calls from workers, and workers ended mid-call.

const { test, describe } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { Worker } = require('node:worker_threads');
const { createHook } = require('node:async_hooks');
const { root, quickgif } = require('./helpers/addon.js');
const { marked, sharedMarked, bytesOf, detach } = require('./helpers/targets.js');
const { corpusFiles, skipWithoutCorpus, corpusDir } = require('./helpers/corpus.js');
const { writeGif, solidAnimation } = require('../../tools/gif-writer.js');
const { runChild } = require('./helpers/child.js');

const promises = require(path.join(root, 'lib', 'promises.js'));
const { Decoder } = quickgif;

// Everything a decoded file holds, for comparing two decodes.
function contents(gif) {
  return {
    version: gif.version,
    lsd: gif.lsd,
    globalTable: gif.globalTable,
    frames: gif.frames.map((f) => ({ gcd: f.gcd, im: f.im, colorTable: f.colorTable, indexStream: f.indexStream })),
  };
}

// What a call gives: its value through `shape`, or its error's class, message and code.
async function outcome(call, shape = (v) => v) {
  try {
    return { value: shape(await call()) };
  } catch (error) {
    return { error: { name: error.name, message: error.message, code: error.code } };
  }
}

const tiny = (width, height) =>
  writeGif({ width, height, blocks: [{ image: { width, height, indices: [1, 1] } }] });
const scratch = fs.mkdtempSync(path.join(os.tmpdir(), 'quickgif-promises-'));
process.on('exit', () => fs.rmSync(scratch, { recursive: true, force: true }));
const written = (name, bytes) => {
  const file = path.join(scratch, name);
  fs.writeFileSync(file, bytes);
  return file;
};

describe('the same results and failures as the synchronous calls', () => {
  const animation = solidAnimation({ width: 7, height: 5, frames: 3 });
  const badColor = Decoder.decodeBuffer(animation);
  badColor.globalTable = [{ red: 0, green: 300, blue: 0 }];
  badColor.frames = badColor.frames.map((frame) => {
    frame.colorTable = [{ red: 0, green: 300, blue: 0 }];
    frame.indexStream = [0];
    return frame;
  });
  const cases = [
    ['decodeBuffer of an animation', (d) => d.decodeBuffer(animation), contents],
    ['decodeBuffer of a Uint8Array over part of an ArrayBuffer', (d) => d.decodeBuffer(new Uint8Array([0, ...animation]).subarray(1)), contents],
    ['decodeBuffer of a DataView', (d) => d.decodeBuffer(new DataView(new Uint8Array(animation).buffer)), contents],
    ['decodeBuffer of a truncated file', (d) => d.decodeBuffer(animation.subarray(0, 30))],
    ['decodeBuffer of a wrong signature', (d) => d.decodeBuffer(Buffer.from('PNG89a'))],
    ['decodeBuffer of a string', (d) => d.decodeBuffer('GIF89a')],
    ['decodeBuffer of a number', (d) => d.decodeBuffer(7)],
    ['decodeBuffer of nothing', (d) => d.decodeBuffer()],
    ['decodePath of a file', (d) => d.decodePath(written('a.gif', animation)), contents],
    ['decodePath of a missing file', (d) => d.decodePath(path.join(scratch, 'missing.gif'))],
    ['decodePath of a folder', (d) => d.decodePath(scratch)],
    ['decodePath of a number', (d) => d.decodePath(42)],
    ['decodePath of a name with a NUL byte', (d) => d.decodePath('a\0b.gif')],
    ['options null', (d) => d.decodeBuffer(animation, null)],
    ['options a number', (d) => d.decodeBuffer(animation, 5)],
    ['maxPixels negative', (d) => d.decodeBuffer(animation, { maxPixels: -1 })],
    ['maxPixels not an integer', (d) => d.decodeBuffer(animation, { maxPixels: 2.5 })],
    ['maxPixels a string', (d) => d.decodeBuffer(animation, { maxPixels: '100' })],
    ['maxPixels NaN', (d) => d.decodePath(written('b.gif', animation), { maxPixels: NaN })],
    ['maxPixels exactly the file\'s 105 pixels', (d) => d.decodeBuffer(animation, { maxPixels: 105 }), contents],
    ['maxPixels one below', (d) => d.decodeBuffer(animation, { maxPixels: 104 })],
    ['maxPixels Infinity', (d) => d.decodeBuffer(animation, { maxPixels: Infinity }), contents],
    ['a getter on maxPixels that throws', (d) => d.decodeBuffer(animation, { get maxPixels() { throw new RangeError('from the getter'); } })],
  ];
  const sync = {
    decodeBuffer: async (...args) => Decoder.decodeBuffer(...args),
    decodePath: async (...args) => Decoder.decodePath(...args),
  };
  for (const [name, call, shape] of cases) {
    test(name, async () => {
      const want = await outcome(() => call(sync), shape);
      const got = await outcome(() => call(promises), shape);
      assert.deepEqual(got, want);
    });
  }

  test('decodeFrames and decodeFrame give the same bytes, in new Buffers that own their memory', async () => {
    const gif = Decoder.decodeBuffer(animation);
    const frames = await promises.decodeFrames(gif);
    assert.deepEqual(frames, gif.decodeFrames());
    const [frame] = gif.frames;
    const one = await promises.decodeFrame(frame);
    assert.deepEqual(one, frame.decode());
    for (const b of [...frames, one]) {
      assert.ok(Buffer.isBuffer(b));
      assert.equal(b.byteOffset, 0);
      assert.equal(b.buffer.byteLength, b.length);
    }
    assert.notEqual((await promises.decodeFrames(gif))[0], frames[0]);
  });

  test('decodeFrames and decodeFrame fail as the synchronous methods do', async () => {
    assert.deepEqual(await outcome(() => promises.decodeFrames(badColor)), await outcome(async () => badColor.decodeFrames()));
    const [frame] = badColor.frames;
    assert.deepEqual(await outcome(() => promises.decodeFrame(frame)), await outcome(async () => frame.decode()));
    const empty = Decoder.decodeBuffer(writeGif({ width: 1, height: 1, blocks: [] }));
    assert.deepEqual(await promises.decodeFrames(empty), []);
  });

  test('what is not a Gif or a Frame is refused with the unwrap texts', async () => {
    const gif = Decoder.decodeBuffer(animation);
    for (const [call, className] of [
      [() => promises.decodeFrames({}), 'Gif'],
      [() => promises.decodeFrames(gif.frames[0]), 'Gif'],
      [() => promises.decodeFrame(gif), 'Frame'],
      [() => promises.decodeFrame(undefined), 'Frame'],
    ]) {
      await assert.rejects(call, {
        code: 'InvalidArg',
        message: `Failed to unwrap exclusive reference of \`${className}\` type from napi value`,
      });
    }
    // Options that are not an object are ignored, as the decode calls ignore them.
    assert.equal((await promises.decodeFrames(gif, 'x')).length, gif.frames.length);
    await assert.rejects(() => promises.decodeBuffer(animation, { signal: {} }), { name: 'TypeError', message: /options\.signal must be an AbortSignal/ });
  });

  test('every corpus file decodes to the same Gif and the same frames', { skip: skipWithoutCorpus }, async () => {
    // The smaller half, to keep the run short; the larger files go through
    // the concurrency test below.
    const files = corpusFiles()
      .map((file) => ({ file, size: fs.statSync(file).size }))
      .sort((a, b) => a.size - b.size)
      .slice(0, 75);
    for (const { file } of files) {
      const want = await outcome(async () => Decoder.decodePath(file), contents);
      const got = await outcome(() => promises.decodePath(file, { maxPixels: Infinity }), contents);
      assert.deepEqual(got, want, path.relative(corpusDir, file));
      if (want.value) {
        const gif = Decoder.decodePath(file);
        assert.deepEqual(await outcome(() => promises.decodeFrames(gif)), await outcome(async () => gif.decodeFrames()), file);
      }
    }
  });
});

describe('snapshots: what JavaScript changes after the call is not seen', () => {
  test('the input Buffer written over at once', async () => {
    const bytes = Buffer.from(solidAnimation({ width: 9, height: 9, frames: 2 }));
    const want = contents(Decoder.decodeBuffer(bytes));
    const call = promises.decodeBuffer(bytes);
    bytes.fill(0);
    assert.deepEqual(contents(await call), want);
  });

  test('the Gif and the Frame given new fields at once', async () => {
    const gif = Decoder.decodeBuffer(solidAnimation({ width: 9, height: 9, frames: 3 }));
    const want = gif.decodeFrames();
    const [frame] = gif.frames;
    const wantOne = frame.decode();
    const calls = [promises.decodeFrames(gif), promises.decodeFrame(frame)];
    gif.frames = [];
    gif.globalTable = [];
    frame.indexStream = [0];
    frame.colorTable = [];
    const [frames, one] = await Promise.all(calls);
    assert.deepEqual(frames, want);
    assert.deepEqual(one, wantOne);
    assert.deepEqual(await promises.decodeFrames(gif), []);
  });
});

describe('limits', () => {
  // 43 bytes announcing one 30000 x 30000 image: 900 million pixels.
  const huge = tiny(30000, 30000);

  test('the promises refuse more than 0x3FFF x 0x3FFF pixels by default; the synchronous calls take any', async () => {
    const limitText = 'Image too large: the images of this file hold at least 900000000 pixels, more than maxPixels (268402689)';
    await assert.rejects(() => promises.decodeBuffer(huge), { code: 'GenericFailure', message: limitText });
    await assert.rejects(() => promises.decodePath(written('huge.gif', huge)), { message: limitText });
    await assert.rejects(() => promises.decodeBuffer(huge, { maxPixels: undefined }), { message: limitText });
    assert.throws(() => Decoder.decodeBuffer(huge, { maxPixels: 268402689 }), { message: limitText });
    const at = tiny(16383, 16383);
    assert.equal((await promises.decodeBuffer(at)).frames.length, 1);
    assert.equal((await promises.decodeBuffer(tiny(16384, 16383)).catch((e) => e.message)).includes('268402689'), true);
  });

  test('Infinity lifts the limit; a file without options decodes as before', async () => {
    const gif = await promises.decodeBuffer(huge, { maxPixels: Infinity });
    assert.equal(gif.frames[0].im.width, 30000);
    assert.equal(Decoder.decodeBuffer(huge).frames[0].im.height, 30000);
  });

  test('the limit counts all images together', () => {
    const three = solidAnimation({ width: 10, height: 10, frames: 3 });
    assert.equal(Decoder.decodeBuffer(three, { maxPixels: 300 }).frames.length, 3);
    assert.throws(() => Decoder.decodeBuffer(three, { maxPixels: 299 }), {
      message: 'Image too large: the images of this file hold at least 300 pixels, more than maxPixels (299)',
    });
  });
});

describe('cancellation', () => {
  const bytes = solidAnimation({ width: 64, height: 64, frames: 4 });

  test('a signal already aborted rejects at once with an AbortError carrying its reason', async () => {
    const controller = new AbortController();
    const reason = new Error('no longer wanted');
    controller.abort(reason);
    for (const call of [
      () => promises.decodeBuffer(bytes, { signal: controller.signal }),
      () => promises.decodePath('/nonexistent', { signal: controller.signal }),
      () => promises.decodeFrames(Decoder.decodeBuffer(bytes), { signal: controller.signal }),
      () => promises.decodeFrame(Decoder.decodeBuffer(bytes).frames[0], { signal: controller.signal }),
      () => promises.decodeFrameInto(Decoder.decodeBuffer(bytes).frames[0], new Uint8Array(64 * 64 * 4), 0, { signal: controller.signal }),
      () => promises.compose(Decoder.decodeBuffer(bytes), { signal: controller.signal }),
      () => promises.composeEach(Decoder.decodeBuffer(bytes), { signal: controller.signal }).next(),
    ]) {
      await assert.rejects(call, (error) => error.name === 'AbortError' && error.code === 'ABORT_ERR' && error.cause === reason);
    }
  });

  test('aborting while calls are queued rejects them all; one signal serves many calls', async () => {
    const controller = new AbortController();
    const calls = Array.from({ length: 64 }, () => promises.decodeBuffer(bytes, { signal: controller.signal }).then(() => 'done', (e) => e.name));
    controller.abort();
    assert.deepEqual(new Set(await Promise.all(calls)), new Set(['AbortError']));
    // A call that settled before the abort keeps its value.
    const late = new AbortController();
    const gif = await promises.decodeBuffer(bytes, { signal: late.signal });
    late.abort();
    assert.equal(gif.frames.length, 4);
  });

  test('work that has not started is skipped', () => {
    // One pool thread, busy with a long call: the next one waits in the
    // queue, and cancelling it means its work never runs.
    const { status, stdout, stderr } = runChild(
      `
      const { internal } = require(${JSON.stringify(path.join(root, 'lib', 'native.js'))});
      const bytes = require('node:fs').readFileSync(process.argv[1]);
      const call = () => {
        let id;
        const settled = new Promise((resolve, reject) => {
          id = internal.decodeBufferAsync(bytes, { maxPixels: Infinity, maxFrames: Infinity, partial: false }, 1, (error, gif) => (error ? reject(error) : resolve(gif)));
        });
        return { id, settled };
      };
      const busy = call();
      const queued = call();
      const cancelled = internal.cancel(queued.id);
      Promise.allSettled([busy.settled, queued.settled]).then(([a, b]) => {
        console.log(JSON.stringify({ cancelled, again: internal.cancel(queued.id), busy: a.status, queued: b.status, code: b.reason && b.reason.code }));
      });`,
      { args: [written('busy.gif', solidAnimation({ width: 1024, height: 1024, frames: 8 }))], env: { UV_THREADPOOL_SIZE: '1' } },
    );
    assert.equal(status, 0, stderr);
    assert.deepEqual(JSON.parse(stdout.trim()), { cancelled: true, again: false, busy: 'fulfilled', queued: 'rejected', code: 'Cancelled' });
  });
});

describe('hostile signals and aborts during setup', () => {
  const good = solidAnimation({ width: 64, height: 64, frames: 4 });
  const truncated = good.subarray(0, 30);
  const isAbortOf = (reason) => (error) => error.name === 'AbortError' && error.code === 'ABORT_ERR' && error.cause === reason;

  // Runs `body`, then gives the rejections that were left unhandled meanwhile
  // (reported once the promise jobs of a turn have run, so a few turns are
  // waited for).
  async function unhandledDuring(body) {
    const left = [];
    const keep = (error) => left.push(error);
    process.on('unhandledRejection', keep);
    try {
      await body();
      for (let turn = 0; turn < 3; turn += 1) await new Promise((resolve) => setImmediate(resolve));
    } finally {
      process.off('unhandledRejection', keep);
    }
    return left.map((error) => error.message);
  }

  test('a throwing addEventListener on the signal: calls settle as without it, and a later abort still reaches them', async () => {
    const controller = new AbortController();
    const { signal } = controller;
    signal.addEventListener = () => {
      throw new Error('from addEventListener');
    };
    const left = await unhandledDuring(async () => {
      for (const input of [truncated, good]) {
        const want = await outcome(() => promises.decodeBuffer(input), contents);
        assert.deepEqual(await outcome(() => promises.decodeBuffer(input, { signal }), contents), want);
      }
      const later = promises.decodeBuffer(good, { signal });
      const reason = new Error('no longer wanted');
      controller.abort(reason);
      await assert.rejects(later, isAbortOf(reason));
    });
    assert.deepEqual(left, []);
  });

  test('an abort rejects every call on the signal, whatever the instance says of itself', async () => {
    const cases = [
      ['a reason getter that throws', (signal) => Object.defineProperty(signal, 'reason', { get() { throw new Error('from the reason getter'); } })],
      ['an aborted getter that always says false', (signal) => Object.defineProperty(signal, 'aborted', { get: () => false })],
      ['an earlier listener that stops the event', (signal) => signal.addEventListener('abort', (event) => event.stopImmediatePropagation())],
      ['removeEventListener that throws', (signal) => { signal.removeEventListener = () => { throw new Error('from removeEventListener'); }; }],
    ];
    for (const [name, spoil] of cases) {
      for (const abortFirst of [false, true]) {
        const controller = new AbortController();
        const reason = new Error(name);
        spoil(controller.signal);
        if (abortFirst) controller.abort(reason);
        const calls = [
          promises.decodeBuffer(good, { signal: controller.signal }),
          promises.decodeBuffer(good, { signal: controller.signal }),
          promises.decodeFrames(Decoder.decodeBuffer(good), { signal: controller.signal }),
        ].map((call) => call.then(() => 'resolved', (error) => (isAbortOf(reason)(error) ? 'aborted' : error.message)));
        if (!abortFirst) controller.abort(reason);
        assert.deepEqual(await Promise.all(calls), ['aborted', 'aborted', 'aborted'], `${name}, aborted ${abortFirst ? 'before' : 'after'} the calls`);
      }
    }
  });

  test('an abort event dispatched by hand is not an abort', async () => {
    const controller = new AbortController();
    const call = promises.decodeBuffer(good, { signal: controller.signal });
    controller.signal.dispatchEvent(new Event('abort'));
    assert.equal((await call).frames.length, 4);
    const later = promises.decodeBuffer(good, { signal: controller.signal });
    const reason = new Error('now for real');
    controller.abort(reason);
    await assert.rejects(later, isAbortOf(reason));
  });

  test('an abort while the options are read rejects as an abort before the call does', async () => {
    const file = written('setup.gif', good);
    const cases = [
      ['decodeBuffer, from the maxPixels getter', (signal, abort) => promises.decodeBuffer(good, { signal, get maxPixels() { abort(); return undefined; } })],
      ['decodePath, from the maxPixels getter', (signal, abort) => promises.decodePath(file, { signal, get maxPixels() { abort(); return Infinity; } })],
      ['decodeBuffer, from a maxPixels getter that then throws', (signal, abort) => promises.decodeBuffer(good, { signal, get maxPixels() { abort(); throw new RangeError('from the getter'); } })],
      ['decodeBuffer of a truncated file, from the maxPixels getter', (signal, abort) => promises.decodeBuffer(truncated, { signal, get maxPixels() { abort(); return undefined; } })],
      ['decodeFrames, from the signal getter', (signal, abort) => promises.decodeFrames(Decoder.decodeBuffer(good), { get signal() { abort(); return signal; } })],
      ['decodeFrame, from the signal getter', (signal, abort) => promises.decodeFrame(Decoder.decodeBuffer(good).frames[0], { get signal() { abort(); return signal; } })],
    ];
    for (const [name, call] of cases) {
      const controller = new AbortController();
      const reason = new Error(name);
      await assert.rejects(call(controller.signal, () => controller.abort(reason)), isAbortOf(reason), name);
    }
  });

  test('what only looks like an AbortSignal is refused', async () => {
    const { signal } = new AbortController();
    for (const fake of [Object.create(AbortSignal.prototype), new Proxy(signal, {}), { aborted: false, addEventListener() {} }]) {
      await assert.rejects(() => promises.decodeBuffer(good, { signal: fake }), {
        name: 'TypeError',
        code: 'InvalidArg',
        message: 'options.signal must be an AbortSignal or undefined',
      });
    }
  });
});

describe('copies of the JavaScript side that share the addon', () => {
  test('each copy runs its calls while the others have calls in flight, and an abort in one cancels only its own', async () => {
    // What a test runner's fresh module registry gives: lib/promises.js
    // evaluated again over the one loaded addon.
    const file = require.resolve(path.join(root, 'lib', 'promises.js'));
    const kept = require.cache[file];
    const copies = [];
    try {
      for (let k = 0; k < 3; k += 1) {
        delete require.cache[file];
        copies.push(require(file));
      }
    } finally {
      require.cache[file] = kept;
    }
    assert.equal(new Set([promises, ...copies]).size, 4);
    const bytes = solidAnimation({ width: 48, height: 32, frames: 3 });
    const want = contents(Decoder.decodeBuffer(bytes));
    const wantFrames = Decoder.decodeBuffer(bytes).decodeFrames();
    const controller = new AbortController();
    const calls = [promises, ...copies].flatMap((copy, k) =>
      Array.from({ length: 8 }, () => {
        const options = k === 1 ? { signal: controller.signal } : undefined;
        return [
          copy.decodeBuffer(bytes, options).then(contents),
          copy.decodeFrames(Decoder.decodeBuffer(bytes), options),
        ].map((call) => call.then((value) => ({ k, value }), (error) => ({ k, error: error.name })));
      }).flat(),
    );
    controller.abort();
    for (const { k, value, error } of await Promise.all(calls)) {
      if (k === 1) {
        assert.equal(error, 'AbortError');
      } else {
        assert.equal(error, undefined, `copy ${k}: ${error}`);
        assert.deepEqual(value, Array.isArray(value) ? wantFrames : want);
      }
    }
  });
});

describe('frame-heavy files', () => {
  // The pieces in which `start()` makes its Buffers after it returns: the
  // completions of the addon's work on the thread pool (type "quickgif" to
  // async_hooks), each of which makes the next step's; and how many of them
  // came with no setImmediate callback run since the one before.
  async function piecesOf(start) {
    const ours = new Set();
    let pieces = 0;
    let starved = 0;
    let ran = true;
    const hook = createHook({
      init(id, type) {
        if (type === 'quickgif') ours.add(id);
      },
      before(id) {
        if (!ours.has(id)) return;
        pieces += 1;
        if (!ran) starved += 1;
        ran = false;
      },
    }).enable();
    let done = false;
    const tick = () => {
      if (done) return;
      ran = true;
      setImmediate(tick);
    };
    setImmediate(tick);
    try {
      return { value: await start(), pieces, starved };
    } finally {
      done = true;
      hook.disable();
    }
  }

  // An image with no pixels: its descriptor and code size, and no sub-block.
  const noPixels = (width, height) => ({ raw: [0x2c, 0, 0, 0, 0, width, 0, height, 0, 0, 2] });
  const count = 20000;
  const cases = [
    ['graphic control extensions alone', { gce: {} }],
    ['0 x 0 images', noPixels(0, 0)],
    ['1 x 1 images', { image: { width: 1, height: 1, indices: [1] } }],
  ];
  for (const [name, block] of cases) {
    test(`the Buffers of ${count} frames of ${name} are made in many pieces, the event loop free between them`, async () => {
      const gif = Decoder.decodeBuffer(writeGif({ globalTable: [[1, 2, 3], [4, 5, 6]], blocks: new Array(count).fill(block) }));
      assert.equal(gif.frames.length, count);
      const { value, pieces, starved } = await piecesOf(() => promises.decodeFrames(gif));
      assert.deepEqual(value, gif.decodeFrames());
      // A few thousand Buffers at most in one piece, whatever their size, and
      // the event loop free between pieces.
      assert.ok(pieces >= count / 2000, `${pieces} pieces`);
      assert.equal(starved, 0);
    });
  }

  test('frames with and without pixels, mixed, each get their own Buffer in their place', async () => {
    const blocks = [];
    for (let k = 0; k < 3000; k += 1) {
      if (k % 3 === 0) blocks.push({ gce: { delay: k } });
      else if (k % 7 === 0) blocks.push(noPixels(0, 5));
      else blocks.push({ image: { width: 1 + (k % 5), height: 2, indices: Array.from({ length: 2 * (1 + (k % 5)) }, (_, j) => (j + k) & 1) } });
    }
    blocks.push({ gce: {} });
    const gif = Decoder.decodeBuffer(writeGif({ width: 6, height: 2, globalTable: [[9, 8, 7], [6, 5, 4]], blocks }));
    const frames = await promises.decodeFrames(gif);
    assert.deepEqual(frames, gif.decodeFrames());
    assert.equal(new Set(frames).size, frames.length);
    for (const b of frames) assert.equal(b.buffer.byteLength, b.length);
  });
});

describe('many calls at once, and calls from workers', () => {
  test('a few hundred concurrent calls each give their own file', async () => {
    const files = Array.from({ length: 40 }, (_, k) => solidAnimation({ width: 3 + k, height: 2 + (k % 7), frames: 1 + (k % 4) }));
    const calls = [];
    for (let round = 0; round < 8; round += 1) {
      files.forEach((bytes, k) => calls.push(promises.decodeBuffer(bytes).then((gif) => [k, gif])));
    }
    for (const [k, gif] of await Promise.all(calls)) assert.deepEqual(contents(gif), contents(Decoder.decodeBuffer(files[k])));
    const gifs = files.map((bytes) => Decoder.decodeBuffer(bytes));
    const frames = await Promise.all(gifs.map((gif) => promises.decodeFrames(gif)));
    frames.forEach((buffers, k) => assert.deepEqual(buffers, gifs[k].decodeFrames()));
  });

  // The worker's first message, or its first `replies` of them.
  function inWorker(source, workerData, replies = 1) {
    return new Promise((resolve, reject) => {
      const worker = new Worker(source, { eval: true, workerData });
      const got = [];
      worker.on('message', (message) => {
        got.push(message);
        if (got.length === replies) resolve(replies === 1 ? message : got);
      });
      worker.once('error', reject);
      worker.once('exit', (code) => reject(new Error(`worker exited with ${code} before replying`)));
    });
  }

  test('a worker decodes and hands its RGBA Buffers over without a copy', async () => {
    const bytes = solidAnimation({ width: 20, height: 10, frames: 3 });
    let reply = await inWorker(
      `
      const { parentPort, workerData } = require('node:worker_threads');
      const promises = require(workerData.promises);
      (async () => {
        const gif = await promises.decodeBuffer(Buffer.from(workerData.bytes));
        const frames = await promises.decodeFrames(gif);
        const sizes = frames.map((b) => b.byteLength);
        parentPort.postMessage({ frames, sizes, count: gif.frames.length }, frames.map((b) => b.buffer));
        // Moved, not copied: the sender's Buffers are left detached.
        parentPort.postMessage({ after: frames.map((b) => [b.byteLength, b.buffer.byteLength]) });
      })();`,
      { promises: path.join(root, 'lib', 'promises.js'), bytes },
      2,
    );
    const [sent, { after }] = reply;
    assert.equal(sent.count, 3);
    assert.deepEqual(sent.sizes, new Array(3).fill(20 * 10 * 4));
    assert.deepEqual(after, new Array(3).fill([0, 0]));
    reply = sent;
    const want = Decoder.decodeBuffer(bytes).decodeFrames();
    assert.deepEqual(reply.frames.map((b) => Buffer.from(b.buffer, b.byteOffset, b.byteLength)), want);
  });

  test('workers ended while their calls are in flight leave the process and later calls sound', async () => {
    const bytes = solidAnimation({ width: 512, height: 512, frames: 6 });
    for (let round = 0; round < 4; round += 1) {
      const worker = new Worker(
        `
        const { parentPort, workerData } = require('node:worker_threads');
        const promises = require(workerData.promises);
        const bytes = Buffer.from(workerData.bytes);
        for (let k = 0; k < 16; k += 1) {
          promises.decodeBuffer(bytes).then((gif) => promises.decodeFrames(gif));
        }
        parentPort.postMessage('started');`,
        { eval: true, workerData: { promises: path.join(root, 'lib', 'promises.js'), bytes } },
      );
      await new Promise((resolve) => worker.once('message', resolve));
      await worker.terminate();
    }
    const gif = await promises.decodeBuffer(bytes);
    assert.deepEqual(await promises.decodeFrames(gif), Decoder.decodeBuffer(bytes).decodeFrames());
  });
});

// The caller's memory written through the pool: a SharedArrayBuffer's in
// place, any other target through staging memory copied in on this thread.

// Every way a hostile caller takes an ArrayBuffer's memory away while a call
// writes it; `transfer()` frees the old memory at once where it exists.
const detachers = [
  ['structuredClone with a transfer list', detach],
  ['postMessage with a transfer list', (buffer) => {
    const { port1, port2 } = new MessageChannel();
    port1.postMessage(buffer, [buffer]);
    port1.close();
    port2.close();
  }],
  ...(typeof ArrayBuffer.prototype.transfer === 'function' ? [['transfer(1)', (buffer) => buffer.transfer(1)]] : []),
];

describe('decodeFrameInto(frame, target, offset)', () => {
  const palette = (count) => Array.from({ length: count }, (_, k) => [k * 30, 255 - k * 20, (k * 77) & 0xff]);
  const indicesOf = (width, height, colors) => Array.from({ length: width * height }, (_, k) => (k * 5 + (k >> 3)) % colors);
  // Small frames of the kinds files hold: interlaced, transparent, with their
  // own table, placed away from the corner, over the global table.
  const frames = {
    interlaced: writeGif({ width: 9, height: 11, globalTable: palette(8), blocks: [{ image: { width: 9, height: 11, interlace: true, indices: indicesOf(9, 11, 8) } }] }),
    transparent: writeGif({ width: 6, height: 4, globalTable: palette(4), blocks: [{ gce: { transparent: true, transparentIndex: 2 } }, { image: { width: 6, height: 4, indices: indicesOf(6, 4, 4) } }] }),
    'local table, placed': writeGif({ width: 20, height: 20, globalTable: palette(2), blocks: [{ image: { left: 3, top: 5, width: 7, height: 3, localTable: palette(16), minCodeSize: 4, indices: indicesOf(7, 3, 16) } }] }),
  };
  const frameOf = (name) => Decoder.decodeBuffer(frames[name]).frames[0];
  const small = () => frameOf('transparent'); // 96 bytes of RGBA
  const large = Decoder.decodeBuffer(solidAnimation({ width: 512, height: 512 })).frames[0];
  const largeRgba = large.decode();

  test('resolves with the count and writes the bytes of frame.decode(), into every kind of target at its offset', async () => {
    const growable = (size) => new SharedArrayBuffer(size, { maxByteLength: 2 * size });
    const targets = [
      ['Buffer', (size) => Buffer.from(marked(size).buffer)],
      ['Uint8Array', (size) => marked(size)],
      ['Float64Array over part of a block', (size) => new Float64Array(marked(size + 16).buffer, 8, size / 8)],
      ['DataView over part of a block', (size) => new DataView(marked(size + 5).buffer, 3, size)],
      ['ArrayBuffer', (size) => marked(size).buffer],
      ['resizable ArrayBuffer', (size) => new Uint8Array(new ArrayBuffer(size, { maxByteLength: 2 * size })).fill(0xee).buffer],
      ['SharedArrayBuffer', (size) => sharedMarked(size).buffer],
      ['Uint8Array over a SharedArrayBuffer', (size) => sharedMarked(size)],
      ['DataView over part of a SharedArrayBuffer', (size) => new DataView(sharedMarked(size + 5).buffer, 3, size)],
      ...(globalThis.Float16Array
        ? [['Float16Array over a SharedArrayBuffer', (size) => new Float16Array(sharedMarked(size + 8).buffer, 0, size / 2)]]
        : []),
      ['growable SharedArrayBuffer', (size) => new Uint8Array(growable(size)).fill(0xee).buffer],
    ];
    for (const name of Object.keys(frames)) {
      const frame = frameOf(name);
      const want = frame.decode();
      for (const [kind, make] of targets) {
        for (const offset of [undefined, 8]) {
          const label = `${name} into ${kind} at ${offset}`;
          const target = make(Math.ceil((want.length + 16) / 8) * 8);
          const bytes = bytesOf(target);
          assert.equal(await promises.decodeFrameInto(frame, target, offset), want.length, label);
          const at = offset ?? 0;
          assert.deepEqual(Buffer.from(bytes.subarray(at, at + want.length)), want, label);
          assert.ok(bytes.subarray(0, at).every((b) => b === 0xee), `${label}: before`);
          assert.ok(bytes.subarray(at + want.length).every((b) => b === 0xee), `${label}: after`);
        }
      }
    }
    const empty = small();
    empty.indexStream = [];
    assert.equal(await promises.decodeFrameInto(empty, new Uint8Array(0)), 0);
  });

  test('the frame as it is when the call is made: a later change is not seen', async () => {
    const frame = small();
    const want = frame.decode();
    for (const target of [marked(want.length), sharedMarked(want.length)]) {
      const call = promises.decodeFrameInto(frame, target);
      const saved = [frame.indexStream, frame.colorTable];
      frame.indexStream = new Array(24).fill(0);
      frame.colorTable = [{ red: 1, green: 2, blue: 3 }];
      assert.equal(await call, want.length);
      assert.deepEqual(Buffer.from(target), want);
      [frame.indexStream, frame.colorTable] = saved;
    }
  });

  test('refusals: the errors of decodeInto, named decodeFrameInto, as rejections, with nothing written', async () => {
    const detached = new Uint8Array(128);
    detach(detached.buffer);
    const detachedBuffer = new ArrayBuffer(128);
    detach(detachedBuffer);
    const badColor = small();
    badColor.colorTable = [{ red: 0, green: 0, blue: 0 }, { red: 0, green: 300, blue: 0 }, { red: 0, green: 0, blue: 0 }, { red: 0, green: 0, blue: 0 }];
    const cases = [
      [], [null], [12], ['twelve bytes'], [[0, 0, 0]], [detached], [detachedBuffer], [marked(128), -1], [marked(128), 1.5],
      [marked(128), NaN], [marked(128), Infinity], [marked(128), 2 ** 53], [marked(128), '1'], [marked(128), 1n],
      [marked(128), null], [marked(95)], [marked(128), 33], [marked(128), 129], [new Float32Array(23)], [marked(96), 0, badColor],
    ];
    for (const [target, offset, frame = small()] of cases) {
      const before = target instanceof Uint8Array && target.byteLength > 0 ? Buffer.from(target) : null;
      let expected;
      assert.throws(() => frame.decodeInto(target, offset), (error) => ((expected = error), true));
      const want = { name: expected.name, code: expected.code, message: expected.message.replace(/^decodeInto:/, 'decodeFrameInto:') };
      assert.deepEqual(await outcome(() => promises.decodeFrameInto(frame, target, offset)), { error: want }, want.message);
      if (before !== null) assert.deepEqual(Buffer.from(target), before, `${want.message}: written`);
    }
    // Shared memory too small, or at a bad offset, as any other.
    for (const [offset, message] of [[0, /target holds 95 bytes, too few for the 96 bytes/], [-1, /offset must be a non-negative integer, got Number -1/]]) {
      const target = sharedMarked(95);
      await assert.rejects(() => promises.decodeFrameInto(small(), target, offset), { message });
      assert.ok(target.every((b) => b === 0xee));
    }
    // What is not a Frame, as decodeFrame refuses it; options that are not an
    // object are ignored, as decodeFrame ignores them.
    assert.deepEqual(await outcome(() => promises.decodeFrameInto({}, marked(96))), await outcome(() => promises.decodeFrame({})));
    const target = marked(96);
    assert.deepEqual(await outcome(() => promises.decodeFrameInto(small(), target, 0, 5)), { value: 96 });
    assert.deepEqual(Buffer.from(target), await promises.decodeFrame(small(), 5));
  });

  test('memory in use by another call in flight is refused until that call settles; memory beside it is not', async () => {
    const frame = small();
    const want = frame.decode();
    const refused = { error: { name: 'Error', code: 'ERR_INVALID_STATE', message: 'decodeFrameInto: target overlaps memory that another call in flight writes; wait for that call to settle' } };
    for (const block of [marked(1024).buffer, sharedMarked(1024).buffer]) {
      const first = promises.decodeFrameInto(frame, block, 100); // bytes 100 to 196
      const cases = [
        ['the same bytes', () => promises.decodeFrameInto(frame, block, 100), refused],
        ['a view that starts inside them', () => promises.decodeFrameInto(frame, new Uint8Array(block, 150)), refused],
        ['a DataView whose write ends inside them', () => promises.decodeFrameInto(frame, new DataView(block, 10), 0), refused],
        ['a Buffer of the whole block', () => promises.decodeFrameInto(frame, Buffer.from(block), 50), refused],
        ['the bytes right after them', () => promises.decodeFrameInto(frame, block, 196), { value: 96 }],
        ['the bytes right before them', () => promises.decodeFrameInto(frame, new Float64Array(block, 0, 12)), { value: 96 }],
        ['another block', () => promises.decodeFrameInto(frame, marked(96)), { value: 96 }],
      ];
      const outcomes = cases.map(([, call]) => outcome(call));
      assert.equal(await first, 96);
      for (const [k, [name, , expected]] of cases.entries()) assert.deepEqual(await outcomes[k], expected, name);
      // Settled: the same bytes are free again.
      assert.equal(await promises.decodeFrameInto(frame, Buffer.from(block), 100), 96);
      const bytes = new Uint8Array(block);
      for (const at of [0, 100, 196]) assert.deepEqual(Buffer.from(bytes.subarray(at, at + 96)), want, `at ${at}`);
      assert.ok(bytes.subarray(292).every((b) => b === 0xee));
    }
  });

  test('a target detached or shrunk while the call is in flight: the call rejects, and the memory it moved to is not written', async () => {
    for (const [how, take] of [
      ...detachers,
      ['resize(16)', (buffer) => buffer.resize(16)],
    ]) {
      for (let round = 0; round < 8; round += 1) {
        const buffer = how.startsWith('resize')
          ? new ArrayBuffer(largeRgba.length, { maxByteLength: largeRgba.length })
          : new ArrayBuffer(largeRgba.length);
        const view = new Uint8Array(buffer);
        view.fill(0xee);
        const call = outcome(() => promises.decodeFrameInto(large, view));
        // At once, after a microtask, or once the pool may be writing.
        if (round % 3 === 1) await null;
        if (round % 3 === 2) await new Promise(setImmediate);
        const moved = take(buffer);
        const { error } = await call;
        assert.equal(error?.code, 'ERR_INVALID_STATE', `${how}, round ${round}`);
        assert.match(error.message, how.startsWith('resize') ? /target shrank to 16 bytes .* nothing was written/ : /target was detached while the call was in flight; nothing was written/);
        if (moved instanceof ArrayBuffer) assert.ok(new Uint8Array(moved).every((b) => b === 0xee), `${how}: the moved memory written`);
        if (how.startsWith('resize')) assert.ok(view.every((b) => b === 0xee), 'the shrunk memory written');
      }
    }
    // The call's bytes are let go: the same memory serves the next call.
    const view = marked(largeRgba.length);
    const first = outcome(() => promises.decodeFrameInto(large, view));
    detach(view.buffer);
    await first;
    const again = marked(largeRgba.length);
    assert.equal(await promises.decodeFrameInto(large, again), largeRgba.length);
    assert.ok(Buffer.from(again).equals(largeRgba));
  });

  test('a target that cannot be detached is kept while the call is in flight, with no reference of the caller to it', async () => {
    const calls = Array.from({ length: 8 }, (_, k) => promises.decodeFrameInto(large, k % 2 ? new Uint8Array(largeRgba.length) : new SharedArrayBuffer(largeRgba.length)));
    for (let k = 0; k < 4; k += 1) globalThis.gc?.();
    assert.deepEqual(await Promise.all(calls), new Array(8).fill(largeRgba.length));
  });

  test('an abort before the work starts skips it: nothing is written, and the target is free at once', () => {
    // One pool thread, busy with a long call on one thread (a spread one
    // would queue its pieces after the write): the write waits in the queue.
    const { status, stdout, stderr } = runChild(
      `
      const promises = require(${JSON.stringify(path.join(root, 'lib', 'promises.js'))});
      const { Decoder } = require(process.env.QUICKGIF_ADDON);
      const bytes = require('node:fs').readFileSync(process.argv[1]);
      const frame = Decoder.decodeBuffer(bytes).frames[0];
      const size = frame.decode().length;
      (async () => {
        const seen = [];
        for (const target of [new Uint8Array(size), new Uint8Array(new SharedArrayBuffer(size))]) {
          target.fill(0xee);
          const untouched = () => target.every((b) => b === 0xee);
          const controller = new AbortController();
          let busySettled = false;
          const busy = promises.decodeBuffer(bytes, { parallelism: 1 }).then(() => { busySettled = true; });
          const queued = promises.decodeFrameInto(frame, target, 0, { signal: controller.signal });
          controller.abort();
          const error = await queued.catch((e) => e);
          const early = { name: error.name, busySettled, untouched: untouched() };
          const again = await promises.decodeFrameInto(frame, target).then((n) => n, (e) => e.code);
          await busy;
          seen.push({ ...early, again: again === size });
        }
        console.log(JSON.stringify(seen));
      })();`,
      { args: [written('into-busy.gif', solidAnimation({ width: 1024, height: 1024, frames: 8 }))], env: { UV_THREADPOOL_SIZE: '1' } },
    );
    assert.equal(status, 0, stderr);
    const want = { name: 'AbortError', busySettled: false, untouched: true, again: true };
    assert.deepEqual(JSON.parse(stdout.trim()), [want, want]);
  });

  test('an abort at any moment: the call settles with nothing written or with every byte, and nothing is written after', async () => {
    const moments = [
      ['at once', () => {}],
      ['after a microtask', () => Promise.resolve()],
      ['after an immediate', () => new Promise(setImmediate)],
      ['after a timer', () => new Promise((resolve) => setTimeout(resolve, 1))],
    ];
    for (const make of [marked, sharedMarked]) {
      for (const [name, wait] of moments) {
        for (let round = 0; round < 4; round += 1) {
          const target = make(largeRgba.length);
          const controller = new AbortController();
          const call = promises.decodeFrameInto(large, target, 0, { signal: controller.signal }).then(
            (count) => ({ count, seen: Buffer.from(target) }),
            (error) => ({ error: error.name, seen: Buffer.from(target) }),
          );
          await wait();
          controller.abort();
          const { count, error, seen } = await call;
          if (error !== undefined) assert.equal(error, 'AbortError', name);
          else assert.equal(count, largeRgba.length, name);
          const whole = seen.equals(largeRgba);
          assert.ok(whole || seen.every((b) => b === 0xee), `${name}: a part written`);
          if (error === undefined) assert.ok(whole, name);
          await new Promise((resolve) => setTimeout(resolve, 5));
          assert.ok(Buffer.from(target).equals(seen), `${name}: written after the call settled`);
          assert.equal(await promises.decodeFrameInto(large, target), largeRgba.length, name);
        }
      }
    }
  });

  test('a hostile caller: getters of the target are not read, and what an options getter does is seen', async () => {
    const refusal = async (call) => (await outcome(call)).error?.message;
    // Lengths that lie: the memory as the engine records it.
    const short = marked(8);
    Object.defineProperties(short, { length: { value: 512 }, byteLength: { value: 512 }, buffer: { value: new ArrayBuffer(512) } });
    assert.match(await refusal(() => promises.decodeFrameInto(small(), short)), /target holds 8 bytes/);
    const [frame, fits, tooSmall, sharedFits] = [small(), marked(96), marked(8), sharedMarked(96).buffer];
    let calls = 0;
    const TypedArrayPrototype = Object.getPrototypeOf(Uint8Array.prototype);
    const saved = ['length', 'byteLength', 'byteOffset', 'buffer'].map((name) => [name, Object.getOwnPropertyDescriptor(TypedArrayPrototype, name)]);
    const savedShared = Object.getOwnPropertyDescriptor(SharedArrayBuffer.prototype, 'byteLength');
    const savedUint8Array = globalThis.Uint8Array;
    for (const [name] of saved) Object.defineProperty(TypedArrayPrototype, name, { get: () => ((calls += 1), 512), configurable: true });
    Object.defineProperty(SharedArrayBuffer.prototype, 'byteLength', { get: () => ((calls += 1), 512), configurable: true });
    globalThis.Uint8Array = function Lying() { calls += 1; return tooSmall; };
    let results;
    try {
      results = [promises.decodeFrameInto(frame, tooSmall), promises.decodeFrameInto(frame, fits), promises.decodeFrameInto(frame, sharedFits)];
    } finally {
      for (const [name, descriptor] of saved) Object.defineProperty(TypedArrayPrototype, name, descriptor);
      Object.defineProperty(SharedArrayBuffer.prototype, 'byteLength', savedShared);
      globalThis.Uint8Array = savedUint8Array;
    }
    assert.match(await refusal(() => results[0]), /target holds 8 bytes/);
    assert.equal(await results[1], 96);
    assert.equal(await results[2], 96);
    assert.equal(calls, 0);

    // The options are read before the target: a getter that detaches it, or
    // that starts a call on it, leaves this call refused, and nothing more.
    const target = marked(96);
    assert.equal(
      await refusal(() => promises.decodeFrameInto(small(), target, 0, { get signal() { detach(target.buffer); return undefined; } })),
      'decodeFrameInto: target must not be detached, got a Uint8Array whose ArrayBuffer is detached',
    );
    const other = marked(96);
    let inner;
    assert.match(await refusal(() => promises.decodeFrameInto(small(), other, 0, { get signal() { inner = promises.decodeFrameInto(small(), other); return undefined; } })), /overlaps memory/);
    assert.equal(await inner, 96);
    // An abort from the getter rejects before anything is queued.
    const controller = new AbortController();
    const untouched = marked(96);
    const aborted = await outcome(() => promises.decodeFrameInto(small(), untouched, 0, { get signal() { controller.abort(); return controller.signal; } }));
    assert.equal(aborted.error?.name, 'AbortError');
    await new Promise((resolve) => setTimeout(resolve, 5));
    assert.ok(untouched.every((b) => b === 0xee));
  });

  test('in workers: the bytes of decode(), and workers ended while their writes are in flight, into their memory or the main thread\'s shared memory, leave the process sound', async () => {
    const bytes = solidAnimation({ width: 512, height: 512, frames: 2 });
    const script = `
      const { parentPort, workerData } = require('node:worker_threads');
      const promises = require(workerData.promises);
      const { Decoder } = require(workerData.addon);
      const frame = Decoder.decodeBuffer(Buffer.from(workerData.bytes)).frames[1];
      const size = 512 * 512 * 4;
      const targets = Array.from({ length: 16 }, (_, k) => (k % 2 ? new Uint8Array(size) : new Uint8Array(workerData.shared, (k / 2) * size, size)));
      const calls = targets.map((target) => promises.decodeFrameInto(frame, target));
      if (!workerData.wait) calls.forEach((call) => call.catch(() => {}));
      if (workerData.wait) {
        Promise.all(calls).then((counts) => parentPort.postMessage({ counts, same: targets.every((t) => Buffer.from(t).equals(frame.decode())) }));
      } else {
        for (const target of targets) if (!(target.buffer instanceof SharedArrayBuffer)) structuredClone(target.buffer, { transfer: [target.buffer] });
        parentPort.postMessage('started');
      }`;
    const size = 512 * 512 * 4;
    const run = (wait, shared) => new Worker(script, { eval: true, workerData: { promises: path.join(root, 'lib', 'promises.js'), addon: root, bytes, wait, shared } });
    const done = run(true, new SharedArrayBuffer(8 * size));
    assert.deepEqual(await new Promise((resolve) => done.once('message', resolve)), { counts: new Array(16).fill(size), same: true });
    await done.terminate();
    for (let round = 0; round < 4; round += 1) {
      const shared = new SharedArrayBuffer(8 * size);
      const worker = run(false, shared);
      await new Promise((resolve) => worker.once('message', resolve));
      await worker.terminate();
      // What the ended worker's calls wrote into shared memory is whole.
      const want = Decoder.decodeBuffer(bytes).frames[1].decode();
      for (let k = 0; k < 8; k += 1) {
        const part = Buffer.from(shared, k * size, size);
        assert.ok(part.equals(want) || part.every((b) => b === 0), `round ${round}, part ${k}`);
      }
    }
    const frame = Decoder.decodeBuffer(bytes).frames[1];
    const target = new Uint8Array(size);
    assert.equal(await promises.decodeFrameInto(frame, target), size);
    assert.ok(Buffer.from(target).equals(frame.decode()));
  });
});

describe('composeEach and compose, each screen drawn on the thread pool', () => {
  const sync = require(path.join(root, 'lib', 'compose.js'));
  const fields = ({ index, width, height, delayTime, disposalMethod }) => ({ index, width, height, delayTime, disposalMethod });
  const table = [[0, 0, 0], [255, 0, 0], [0, 255, 0], [0, 0, 255]];
  // Three frames over a 4 x 3 screen: placed, transparent, disposed of by
  // restoring the background and the previous screen.
  const blocks = [
    { gce: { disposal: 1, delay: 5 } },
    { image: { width: 4, height: 3, indices: [1, 1, 1, 1, 1, 2, 2, 1, 1, 1, 1, 1] } },
    { gce: { disposal: 3, delay: 7, transparent: true, transparentIndex: 3 } },
    { image: { left: 1, top: 1, width: 2, height: 2, indices: [3, 0, 0, 3] } },
    { gce: { disposal: 2, delay: 9 } },
    { image: { left: 2, top: 0, width: 2, height: 1, indices: [3, 3] } },
    { image: { left: 0, top: 2, width: 1, height: 1, indices: [2] } },
  ];
  const gifBytes = writeGif({ width: 4, height: 3, globalTable: table, background: 2, blocks });
  const gifOf = () => Decoder.decodeBuffer(gifBytes);
  const screenBytes = 4 * 4 * 3;

  async function collect(iterable) {
    const out = [];
    for await (const screen of iterable) out.push({ ...fields(screen), rgba: Buffer.from(screen.rgba) });
    return out;
  }
  const syncScreens = (gif, options) => [...sync.composeEach(gif, options)].map((s) => ({ ...fields(s), rgba: Buffer.from(s.rgba) }));

  test('the screens of quickgif/compose, with a screen of its own, into a Buffer and into shared memory', async () => {
    for (const background of ['transparent', 'lsd']) {
      const want = syncScreens(gifOf(), { background });
      assert.equal(want.length, 4);
      assert.deepEqual(await collect(promises.composeEach(gifOf(), { background })), want, background);
      const into = Buffer.alloc(screenBytes);
      assert.deepEqual(await collect(promises.composeEach(gifOf(), { background, into })), want, `${background} into a Buffer`);
      const shared = sharedMarked(screenBytes);
      assert.deepEqual(await collect(promises.composeEach(gifOf(), { background, into: shared })), want, `${background} into shared memory`);
      const all = await promises.compose(gifOf(), { background });
      assert.deepEqual(all.map((s) => ({ ...fields(s), rgba: s.rgba })), sync.compose(gifOf(), { background }).map((s) => ({ ...fields(s), rgba: s.rgba })));
    }
    // Each result of its own screen is a Buffer of its own; with into, into itself.
    const own = await promises.compose(gifOf());
    assert.ok(own.every((s) => Buffer.isBuffer(s.rgba)) && new Set(own.map((s) => s.rgba.buffer)).size === own.length);
    const into = Buffer.alloc(screenBytes);
    for await (const screen of promises.composeEach(gifOf(), { into })) assert.equal(screen.rgba, into);
    assert.deepEqual(await promises.compose(Decoder.decodeBuffer(writeGif({ width: 2, height: 2, blocks: [] }))), []);
  });

  test('every corpus file composes to the screens of quickgif/compose, with and without into', { skip: skipWithoutCorpus }, async () => {
    let files = 0;
    for (const file of corpusFiles()) {
      let gif;
      try {
        gif = Decoder.decodePath(file);
      } catch {
        continue; // refused by the decoder
      }
      const { width, height } = gif.lsd;
      const count = gif.frames.length;
      // The files whose screens together stay below 64 MB, every one of the suite.
      if (4 * width * height * Math.max(count, 1) > 64 << 20) continue;
      const name = path.relative(corpusDir, file);
      const want = await outcome(() => syncScreens(gif));
      assert.deepEqual(await outcome(() => collect(promises.composeEach(gif))), want, name);
      if (want.error !== undefined || width * height === 0) continue;
      const shared = new Uint8Array(new SharedArrayBuffer(4 * width * height));
      assert.deepEqual(await outcome(() => collect(promises.composeEach(gif, { into: Buffer.alloc(4 * width * height) }))), want, `${name} into a Buffer`);
      assert.deepEqual(await outcome(() => collect(promises.composeEach(gif, { into: shared }))), want, `${name} into shared memory`);
      files += 1;
    }
    assert.ok(files > 50, `only ${files} files composed`);
  });

  test('refusals: the texts of quickgif/compose, as rejections of compose and at the call of composeEach', async () => {
    const gif = gifOf();
    const detached = Buffer.alloc(screenBytes);
    detach(detached.buffer);
    const badColor = gifOf();
    badColor.globalTable = [{ red: 0, green: 0, blue: 0 }, { red: 0, green: 0, blue: 0 }, { red: 999, green: 0, blue: 0 }];
    const undecodable = gifOf();
    undecodable.frames = undecodable.frames.map((frame) => {
      frame.colorTable = [{ red: 0, green: 300, blue: 0 }];
      frame.indexStream = frame.indexStream.map(() => 0);
      return frame;
    });
    const cases = [
      [{}, undefined], [null, undefined], [gif.frames[0], undefined], [gif, null], [gif, 7], [gif, { background: 'black' }],
      [gif, { maxPixels: -1 }], [gif, { maxPixels: 1.5 }], [gif, { maxPixels: '12' }], [gif, { maxPixels: 11 }],
      [gif, { into: Buffer.alloc(8) }], [gif, { into: new Uint16Array(24) }],
      [gif, { into: 'screen' }], [gif, { into: detached }], [badColor, { background: 'lsd' }],
      [gif, { get background() { throw new RangeError('from the getter'); } }],
    ];
    for (const [target, options] of cases) {
      const want = await outcome(async () => [...sync.composeEach(target, options)]);
      assert.ok(want.error);
      assert.deepEqual(await outcome(async () => promises.composeEach(target, options)), want, want.error.message);
      if (options?.into === undefined) assert.deepEqual(await outcome(() => promises.compose(target, options)), await outcome(async () => sync.compose(target, options)), want.error.message);
    }
    // compose counts every screen against maxPixels, composeEach one; the
    // default is the limit the file was decoded under (19 image pixels here).
    for (const [target, options] of [[gif, { maxPixels: 47 }], [Decoder.decodeBuffer(gifBytes, { maxPixels: 19 }), undefined]]) {
      const want = await outcome(async () => sync.compose(target, options));
      assert.match(want.error.message, /^Image too large/);
      assert.deepEqual(await outcome(() => promises.compose(target, options)), want);
    }
    assert.equal((await collect(promises.composeEach(gif, { maxPixels: 12 }))).length, 4);
    // A frame that cannot be expanded rejects the first step, as the first sync step throws.
    const iterator = promises.composeEach(undecodable);
    assert.deepEqual(await outcome(() => iterator.next()), await outcome(async () => sync.composeEach(undecodable).next()));
    assert.deepEqual(await iterator.next(), { value: undefined, done: true });
  });

  test('into holds the screen between steps: what the caller writes there is drawn over, as by quickgif/compose', async () => {
    const scribble = (rgba, k) => rgba.fill(40 + k, 0, 8);
    const want = [];
    const syncInto = Buffer.alloc(screenBytes);
    let k = 0;
    for (const screen of sync.composeEach(gifOf(), { into: syncInto })) {
      want.push(Buffer.from(screen.rgba));
      scribble(syncInto, k++);
    }
    for (const into of [Buffer.alloc(screenBytes), sharedMarked(screenBytes)]) {
      const got = [];
      k = 0;
      for await (const screen of promises.composeEach(gifOf(), { into })) {
        got.push(Buffer.from(screen.rgba));
        scribble(into, k++);
      }
      assert.deepEqual(got, want);
    }
  });

  test('steps asked for at once come in order; a break closes the composition; the target is in use only while a step is in flight', async () => {
    const want = syncScreens(gifOf());
    const iterator = promises.composeEach(gifOf());
    const steps = await Promise.all([iterator.next(), iterator.next(), iterator.next(), iterator.next(), iterator.next()]);
    assert.deepEqual(steps.map((s) => s.done), [false, false, false, false, true]);
    assert.deepEqual(steps.slice(0, 4).map((s) => Buffer.from(s.value.rgba)), want.map((s) => s.rgba));

    const into = Buffer.alloc(screenBytes);
    const each = promises.composeEach(gifOf(), { into });
    const step = each.next();
    const frame = gifOf().frames[0];
    await assert.rejects(() => promises.decodeFrameInto(frame, into), { code: 'ERR_INVALID_STATE', message: /overlaps memory/ });
    await step;
    assert.equal(await promises.decodeFrameInto(frame, into), screenBytes);
    assert.deepEqual(await each.return(), { value: undefined, done: true });
    assert.deepEqual(await each.next(), { value: undefined, done: true });
  });

  test('into detached or transferred while a step is in flight: the step rejects, nothing is written, and the composition ends', async () => {
    const big = Decoder.decodeBuffer(solidAnimation({ width: 512, height: 512, frames: 3 }));
    for (const [how, take] of detachers) {
      const into = Buffer.from(new ArrayBuffer(4 * 512 * 512));
      const iterator = promises.composeEach(big, { into });
      assert.equal((await iterator.next()).value.index, 0);
      const step = outcome(() => iterator.next());
      const moved = take(into.buffer);
      const { error } = await step;
      assert.equal(error?.code, 'ERR_INVALID_STATE', how);
      assert.match(error.message, /^composeEach: target was detached while the call was in flight; nothing was written$/);
      if (moved instanceof ArrayBuffer && moved.byteLength > 1) {
        assert.deepEqual(Buffer.from(moved), Buffer.from(big.frames[0].decode()), `${how}: the moved memory written`);
      }
      assert.deepEqual(await iterator.next(), { value: undefined, done: true });
    }
  });

  test('workers ended while their steps are in flight, into their memory or the main thread\'s shared memory, leave the process sound', async () => {
    const bytes = solidAnimation({ width: 512, height: 512, frames: 4 });
    const size = 4 * 512 * 512;
    for (let round = 0; round < 4; round += 1) {
      const shared = new SharedArrayBuffer(size);
      const worker = new Worker(
        `
        const { parentPort, workerData } = require('node:worker_threads');
        const promises = require(workerData.promises);
        const { Decoder } = require(workerData.addon);
        const gif = Decoder.decodeBuffer(Buffer.from(workerData.bytes));
        const play = async (options) => { for await (const screen of promises.composeEach(gif, options)) void screen; };
        for (const options of [{ into: new Uint8Array(workerData.shared) }, { into: Buffer.alloc(workerData.size) }, {}]) play(options).catch(() => {});
        promises.compose(gif).catch(() => {});
        parentPort.postMessage('started');`,
        { eval: true, workerData: { promises: path.join(root, 'lib', 'promises.js'), addon: root, bytes, shared, size } },
      );
      await new Promise((resolve) => worker.once('message', resolve));
      await worker.terminate();
    }
    const gif = Decoder.decodeBuffer(bytes);
    assert.deepEqual(await collect(promises.composeEach(gif, { into: sharedMarked(size) })), syncScreens(gif));
  });

  test('an abort mid-iteration rejects the step in flight; nothing is written after it settles', async () => {
    const big = Decoder.decodeBuffer(solidAnimation({ width: 512, height: 512, frames: 6 }));
    for (const make of [marked, sharedMarked]) {
      for (const wait of [() => {}, () => new Promise(setImmediate), () => new Promise((resolve) => setTimeout(resolve, 1))]) {
        const into = make(4 * 512 * 512);
        const controller = new AbortController();
        const iterator = promises.composeEach(big, { into, signal: controller.signal });
        await iterator.next();
        const before = Buffer.from(into);
        const step = iterator.next().then(() => 'resolved', (error) => error.name);
        await wait();
        controller.abort();
        const settled = await step;
        const seen = Buffer.from(into);
        if (settled === 'AbortError') assert.ok(seen.equals(before) || make === sharedMarked, 'a staged step written after an abort');
        await new Promise((resolve) => setTimeout(resolve, 10));
        assert.ok(Buffer.from(into).equals(seen), 'written after the step settled');
        const next = await outcome(() => iterator.next());
        assert.ok(next.error?.name === 'AbortError' || next.value?.done === true);
      }
    }
  });
});
