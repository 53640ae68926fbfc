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
    await assert.rejects(() => promises.decodeFrames(gif, 'x'), { code: 'ObjectExpected', message: 'options must be an object or undefined, got String' });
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
