'use strict';

// Every worker thread that loads the module gets classes of its own, and
// instances made on one thread belong to that thread's classes.

const { test, describe } = require('node:test');
const assert = require('node:assert/strict');
const { Worker } = require('node:worker_threads');
const { quickgif, addonPath, probePath, loadProbe } = require('./helpers/addon.js');
const path = require('node:path');

// The addon is loaded as lib/load.js loads it, in every thread.
const loadPath = path.join(__dirname, '..', '..', 'lib', 'load.js');
const { solidAnimation } = require('../../tools/gif-writer.js');

const fixture = solidAnimation({ width: 64, height: 48, frames: 3 });

// Runs `body` (a function's source) in a new worker with the addon paths and
// `data`; resolves with what it posts back.
function inWorker(body, data = {}) {
  const source = `
    const { parentPort, workerData } = require('node:worker_threads');
    Promise.resolve((${body})(workerData)).then(
      (result) => parentPort.postMessage({ result }),
      (error) => parentPort.postMessage({ error: String(error && error.stack || error) }),
    );`;
  return new Promise((resolve, reject) => {
    const worker = new Worker(source, { eval: true, workerData: { addonPath, probePath, loadPath, ...data } });
    let reply;
    worker.once('message', (message) => (reply = message));
    worker.once('error', reject);
    worker.once('exit', (code) => {
      if (reply === undefined) return reject(new Error(`worker exited with ${code} before replying`));
      if (reply.error) return reject(new Error(reply.error));
      resolve(reply.result);
    });
  });
}

// What a worker sees of the module; the same as the main thread sees.
function survey({ addonPath: at, loadPath: loader, bytes }) {
  const m = require(loader)({ paths: [at] });
  const gif = m.Decoder.decodeBuffer(Buffer.from(bytes));
  const errorOf = (fn) => {
    try {
      fn();
      return null;
    } catch (error) {
      return { message: error.message, code: error.code };
    }
  };
  return {
    keys: Object.keys(m),
    members: Object.getOwnPropertyNames(m.Frame.prototype),
    ownClass: gif instanceof m.Gif,
    markedByMain: m.Gif.markedByMain,
    refused: errorOf(() => new m.Gif()),
    failure: errorOf(() => m.Decoder.decodeBuffer(Buffer.alloc(0))),
  };
}

describe('worker threads', () => {
  test('each worker defines its own classes and decodes with them', async () => {
    quickgif.Gif.markedByMain = true;
    try {
      const results = await Promise.all([1, 2, 3, 4].map(() => inWorker(survey.toString(), { bytes: fixture })));
      for (const seen of results) {
        assert.deepEqual(seen, {
          keys: ['Gif', 'Frame', 'Decoder'],
          members: ['decode', 'decodeInto', 'gcd', 'im', 'colorTable', 'indexStream', 'constructor'],
          ownClass: true,
          markedByMain: undefined,
          refused: { message: 'Class contains no `constructor`, can not new it!', code: undefined },
          failure: { message: 'Unable to get file signature, the file is corrupted', code: 'GenericFailure' },
        });
      }
    } finally {
      delete quickgif.Gif.markedByMain;
    }
  });

  test("a worker's constructor table is its own: the main thread's does not serve it", async () => {
    const probe = loadProbe();
    const mainClasses = probe.init({});
    assert.ok(probe.makeFrame() instanceof mainClasses.Frame);
    const seen = await inWorker(
      `({ probePath, loadPath }) => {
        const probe = require(loadPath)({ paths: [probePath] });
        const before = (() => { try { probe.makeFrame(); return 'made'; } catch (e) { return e.message; } })();
        const classes = probe.init({});
        return { before, after: probe.makeFrame() instanceof classes.Frame };
      }`,
    );
    assert.deepEqual(seen, {
      before: 'Failed to get constructor of class `Frame` for conversion to napi value',
      after: true,
    });
  });

  test('a worker reads frames of its own class and gets their pixels; Buffers kept at its end are released with it', async () => {
    const seen = await inWorker(
      `({ addonPath, loadPath, bytes }) => {
        const m = require(loadPath)({ paths: [addonPath] });
        const gif = m.Decoder.decodeBuffer(Buffer.from(bytes));
        const frames = gif.frames;
        globalThis.kept = [gif.decodeFrames(), frames.map((f) => f.decode())];
        return {
          ownFrames: frames.every((f) => f instanceof m.Frame),
          same: globalThis.kept[0].every((b, k) => b.equals(globalThis.kept[1][k])),
          first: Array.from(globalThis.kept[0][0].subarray(0, 8)),
        };
      }`,
      { bytes: fixture },
    );
    const gif = quickgif.Decoder.decodeBuffer(fixture);
    assert.deepEqual(seen, { ownFrames: true, same: true, first: Array.from(gif.decodeFrames()[0].subarray(0, 8)) });
  });

  test('instances still alive when a worker ends are released with it', async () => {
    const kept = await inWorker(
      `({ addonPath, loadPath, bytes }) => {
        const m = require(loadPath)({ paths: [addonPath] });
        globalThis.kept = Array.from({ length: 50 }, () => m.Decoder.decodeBuffer(Buffer.from(bytes)));
        return globalThis.kept.length;
      }`,
      { bytes: fixture },
    );
    assert.equal(kept, 50);
  });

  test('a worker can be terminated in the middle of decoding', async () => {
    const worker = new Worker(
      `const { parentPort, workerData } = require('node:worker_threads');
       const m = require(workerData.loadPath)({ paths: [workerData.addonPath] });
       const bytes = Buffer.from(workerData.bytes);
       parentPort.postMessage('started');
       for (;;) m.Decoder.decodeBuffer(bytes);`,
      { eval: true, workerData: { addonPath, loadPath, bytes: fixture } },
    );
    await new Promise((resolve) => worker.once('message', resolve));
    assert.equal(await worker.terminate(), 1);
  });
});
