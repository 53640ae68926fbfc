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
const { corpusFiles, skipWithoutCorpus, corpusDir } = require('./helpers/corpus.js');
const { writeGif, solidAnimation } = require('./helpers/gif-writer.js');
const { runChild } = require('./helpers/child.js');

const promises = require(path.join(root, 'promises.js'));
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
          id = internal.decodeBufferAsync(bytes, undefined, (error, gif) => (error ? reject(error) : resolve(gif)));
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

  function inWorker(source, workerData) {
    return new Promise((resolve, reject) => {
      const worker = new Worker(source, { eval: true, workerData });
      worker.once('message', resolve);
      worker.once('error', reject);
      worker.once('exit', (code) => reject(new Error(`worker exited with ${code} before replying`)));
    });
  }

  test('a worker decodes and hands its RGBA Buffers over without a copy', async () => {
    const bytes = solidAnimation({ width: 20, height: 10, frames: 3 });
    const reply = await inWorker(
      `
      const { parentPort, workerData } = require('node:worker_threads');
      const promises = require(workerData.promises);
      (async () => {
        const gif = await promises.decodeBuffer(Buffer.from(workerData.bytes));
        const frames = await promises.decodeFrames(gif);
        parentPort.postMessage({ frames, count: gif.frames.length }, frames.map((b) => b.buffer));
      })();`,
      { promises: path.join(root, 'promises.js'), bytes },
    );
    assert.equal(reply.count, 3);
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
        { eval: true, workerData: { promises: path.join(root, 'promises.js'), bytes } },
      );
      await new Promise((resolve) => worker.once('message', resolve));
      await worker.terminate();
    }
    const gif = await promises.decodeBuffer(bytes);
    assert.deepEqual(await promises.decodeFrames(gif), Decoder.decodeBuffer(bytes).decodeFrames());
  });
});
