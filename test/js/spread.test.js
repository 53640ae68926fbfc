'use strict';

// quickgif/promises with `parallelism`: one file's images (decodeBuffer,
// decodePath) and one Gif's frames (decodeFrames) spread over the pool give
// what the one-thread call gives, byte for byte and error for error; aborts,
// terminated workers and many calls at once leave nothing behind.

const { describe, test } = require('node:test');
const assert = require('node:assert/strict');
const crypto = require('node:crypto');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { Worker } = require('node:worker_threads');
const { root, addonPath, quickgif } = require('./helpers/addon.js');
const { runChild } = require('./helpers/child.js');
const { corpusFiles, corpusDir, skipWithoutCorpus } = require('./helpers/corpus.js');
const { solidAnimation, writeGif } = require('../../tools/gif-writer.js');

const promises = require(path.join(root, 'lib', 'promises.js'));
const { Decoder } = quickgif;
const samples = path.join(corpusDir, 'image-gif/tests/samples');

// Every field, and the pixels of every frame, as decodeFrames gives them;
// the index streams by a digest (read from JavaScript, they are slow to compare).
async function summary(gif, parallelism) {
  const hash = crypto.createHash('sha256');
  const indices = crypto.createHash('sha256');
  const frames = await promises.decodeFrames(gif, { parallelism });
  for (const rgba of frames) hash.update(rgba);
  for (const frame of gif.frames) indices.update(Uint32Array.from(frame.indexStream));
  return {
    version: gif.version,
    lsd: gif.lsd,
    globalTable: gif.globalTable,
    frames: gif.frames.map((f) => ({ gcd: f.gcd, im: f.im, colorTable: f.colorTable, indices: f.indexStream.length })),
    indices: indices.digest('hex'),
    lengths: frames.map((rgba) => rgba.length),
    rgba: hash.digest('hex'),
  };
}

async function outcome(call, parallelism) {
  try {
    return { value: await summary(await call(), parallelism) };
  } catch (error) {
    return { error: { name: error.name, message: error.message, code: error.code } };
  }
}

describe('the same results on every thread count', () => {
  test('every corpus file, whole and cut, decodes as with parallelism 1', { skip: skipWithoutCorpus }, async () => {
    let failures = 0;
    for (const file of corpusFiles()) {
      const whole = fs.readFileSync(file);
      // Cut inside the images: the later ones are missing or damaged.
      for (const bytes of [whole, whole.subarray(0, Math.floor(whole.length * 0.6))]) {
        const expected = await outcome(() => promises.decodeBuffer(bytes, { parallelism: 1 }), 1);
        if (expected.error) failures++;
        for (const parallelism of [3, 15]) {
          const got = await outcome(() => promises.decodeBuffer(bytes, { parallelism }), parallelism);
          assert.deepEqual(got, expected, `${path.relative(corpusDir, file)} (${bytes.length} bytes), parallelism ${parallelism}`);
        }
      }
    }
    assert.ok(failures > 10, `${failures} failures`);
  });

  test('decodePath spreads as decodeBuffer does, and fails alike', { skip: skipWithoutCorpus }, async () => {
    const missing = path.join(os.tmpdir(), `quickgif-missing-${process.pid}.gif`);
    for (const file of [path.join(samples, 'sample_big.gif'), path.join(samples, 'gifplayer-muybridge.gif'), missing]) {
      const expected = await outcome(() => promises.decodePath(file, { parallelism: 1 }), 1);
      assert.deepEqual(await outcome(() => promises.decodePath(file, { parallelism: 8 }), 8), expected, file);
    }
  });

  test('maxFrames counts on past an image whose data goes on after its end code', async () => {
    // Four 256x256 images (a piece each); the second carries a 3-byte
    // sub-block after the one that holds its end code, which the one-thread
    // walk reads as blocks: the spread hands the rest of the file to it.
    const image = writeGif({ width: 256, height: 256, blocks: [{ image: { width: 256, height: 256 } }], trailer: false }).subarray(13);
    const stopsShort = Buffer.concat([image.subarray(0, image.length - 1), Buffer.from([3, 1, 2, 3, 0])]);
    const bytes = Buffer.concat([writeGif({ width: 256, height: 256, trailer: false }), image, stopsShort, image, image, Buffer.from([0x3b])]);
    for (const maxFrames of [1, 2, 3, Infinity]) {
      const expected = Decoder.decodeBuffer(bytes, { maxFrames }).frames.length;
      assert.equal(expected, Math.min(maxFrames, 4));
      for (const parallelism of [1, 4]) {
        const gif = await promises.decodeBuffer(bytes, { maxFrames, parallelism });
        assert.equal(gif.frames.length, expected, `maxFrames ${maxFrames}, parallelism ${parallelism}`);
      }
    }
  });

  test('limits are decided as with parallelism 1', { skip: skipWithoutCorpus }, async () => {
    const bytes = fs.readFileSync(path.join(samples, 'gifplayer-muybridge.gif'));
    for (const limits of [{ maxPixels: 1 }, { maxPixels: 200000 }, { maxPixels: 1e6 }, { maxFrames: 0 }, { maxFrames: 7 }, {}]) {
      const expected = await outcome(() => promises.decodeBuffer(bytes, { ...limits, parallelism: 1 }), 1);
      assert.deepEqual(await outcome(() => promises.decodeBuffer(bytes, { ...limits, parallelism: 8 }), 8), expected, JSON.stringify(limits));
    }
  });

  test('15 calls in flight each get their own file', { skip: skipWithoutCorpus }, async () => {
    const files = [path.join(samples, 'gifplayer-muybridge.gif'), path.join(corpusDir, 'pillow/iss634.gif')].map((f) => fs.readFileSync(f));
    const expected = await Promise.all(files.map((bytes) => promises.decodeBuffer(bytes, { parallelism: 1 }).then((g) => summary(g, 1))));
    const calls = Array.from({ length: 15 }, (_, k) => promises.decodeBuffer(files[k % 2], { parallelism: 4 }).then((g) => summary(g, 4)));
    (await Promise.all(calls)).forEach((value, k) => assert.deepEqual(value, expected[k % 2], `call ${k}`));
  });
});

describe('parallelism', () => {
  test('must be a positive integer, for every call that takes it', async () => {
    const gif = await promises.decodeBuffer(solidAnimation({ width: 8, height: 8, frames: 2 }));
    const calls = {
      decodeBuffer: (options) => promises.decodeBuffer(solidAnimation({ width: 8, height: 8, frames: 2 }), options),
      decodePath: (options) => promises.decodePath(path.join(root, 'package.json'), options),
      decodeFrames: (options) => promises.decodeFrames(gif, options),
    };
    const bad = [
      [0, RangeError, 'Number 0'],
      [-1, RangeError, 'Number -1'],
      [1.5, RangeError, 'Number 1.5'],
      [NaN, RangeError, 'Number NaN'],
      [Infinity, RangeError, 'Number Infinity'],
      [2 ** 53, RangeError, `Number ${2 ** 53}`],
      ['2', TypeError, 'String'],
      [null, TypeError, 'Null'],
      [2n, TypeError, 'BigInt 2'],
      [{ valueOf: () => 2 }, TypeError, 'Object'],
    ];
    for (const [name, call] of Object.entries(calls)) {
      for (const [value, type, given] of bad) {
        await assert.rejects(
          call({ parallelism: value }),
          (error) =>
            error instanceof type &&
            error.code === 'InvalidArg' &&
            error.message === `options.parallelism must be a positive integer, got ${given}`,
          `${name}, ${given}`,
        );
      }
    }
    // Larger than the pool is no error: the pool bounds it.
    assert.equal((await promises.decodeFrames(gif, { parallelism: 2 ** 31 })).length, 2);
  });

  test('is read once, after the signal and before the limits', async () => {
    const read = [];
    const options = {};
    for (const name of ['signal', 'parallelism', 'maxPixels', 'maxFrames']) {
      Object.defineProperty(options, name, { get: () => (read.push(name), undefined) });
    }
    await promises.decodeBuffer(solidAnimation({ width: 8, height: 8, frames: 2 }), options);
    assert.deepEqual(read, ['signal', 'parallelism', 'maxPixels', 'maxFrames']);
  });
});

describe('aborts and ends', () => {
  test('an abort mid-call rejects at once, and the pool stays usable', { skip: skipWithoutCorpus }, async () => {
    const bytes = fs.readFileSync(path.join(samples, 'sample_big.gif'));
    const gif = await promises.decodeBuffer(bytes);
    for (const wait of [0, 1, 3]) {
      const controller = new AbortController();
      const calls = [
        promises.decodeBuffer(bytes, { parallelism: 15, signal: controller.signal }),
        promises.decodeFrames(gif, { parallelism: 15, signal: controller.signal }),
      ];
      // A busy machine may fire the timer after a call is done: only a call
      // still in flight when the abort comes must reject.
      const doneBefore = calls.map(() => false);
      calls.forEach((call, k) => call.then(() => { doneBefore[k] = !controller.signal.aborted; }, () => {}));
      await new Promise((resolve) => setTimeout(resolve, wait));
      controller.abort();
      for (const [k, call] of calls.entries()) {
        const outcome = await call.then(() => 'fulfilled', (error) => error);
        if (outcome === 'fulfilled' && doneBefore[k]) continue;
        assert.equal(outcome.name, 'AbortError', `after ${wait} ms`);
      }
    }
    assert.equal((await promises.decodeFrames(await promises.decodeBuffer(bytes, { parallelism: 15 }), { parallelism: 15 })).length, 259);
  });

  test('every queued piece of a cancelled call is skipped', { skip: skipWithoutCorpus }, () => {
    // One pool thread. The spread call's scan runs first and queues its
    // pieces behind long one-thread calls; cancelled while they wait, none
    // of them runs, so it calls back before the long calls end.
    const { status, stdout, stderr } = runChild(
      `
      const { internal } = require(${JSON.stringify(path.join(root, 'lib', 'native.js'))});
      const { solidAnimation } = require(${JSON.stringify(path.join(__dirname, '..', '..', 'tools', 'gif-writer.js'))});
      const order = [];
      const call = (bytes, parallelism, label) =>
        internal.decodeBufferAsync(bytes, { maxPixels: Infinity, maxFrames: Infinity, partial: false }, parallelism, (error) => order.push(label + ':' + (error ? error.code : 'ok')));
      const spread = call(solidAnimation({ width: 512, height: 512, frames: 4 }), 4, 'spread');
      const long = require('node:fs').readFileSync(process.argv[1]);
      for (let k = 0; k < 8; k += 1) call(long, 1, 'long');
      setTimeout(() => {
        const cancelled = internal.cancel(spread);
        const report = () => (order.length < 9 ? setTimeout(report, 5) : console.log(JSON.stringify({ cancelled, order })));
        report();
      }, 10);`,
      { args: [path.join(samples, 'sample_big.gif')], env: { UV_THREADPOOL_SIZE: '1' } },
    );
    assert.equal(status, 0, stderr);
    assert.deepEqual(JSON.parse(stdout.trim()), { cancelled: true, order: ['spread:Cancelled', ...Array(8).fill('long:ok')] });
  });

  test('a worker terminated with spread calls in flight ends cleanly', { skip: skipWithoutCorpus }, async () => {
    const bytes = fs.readFileSync(path.join(samples, 'sample_big.gif'));
    for (const wait of [0, 5, 20]) {
      const worker = new Worker(
        `const { parentPort, workerData } = require('node:worker_threads');
         const promises = require(workerData.promises);
         const bytes = Buffer.from(workerData.bytes);
         const loop = () => promises.decodeBuffer(bytes, { parallelism: 8 }).then((gif) => promises.decodeFrames(gif, { parallelism: 8 })).then(loop);
         for (let k = 0; k < 4; k += 1) loop();
         parentPort.postMessage('started');`,
        { eval: true, workerData: { promises: path.join(root, 'lib', 'promises.js'), bytes, addonPath } },
      );
      await new Promise((resolve) => worker.once('message', resolve));
      await new Promise((resolve) => setTimeout(resolve, wait));
      assert.equal(await worker.terminate(), 1);
    }
    // The pool the workers shared still serves this thread.
    assert.equal((await promises.decodeBuffer(bytes, { parallelism: 15 })).frames.length, 259);
  });
});
