'use strict';

// quickgif/promises: the Decoder's work on the libuv thread pool. Each call
// checks its arguments and copies what it reads (the input's bytes, a
// snapshot of the record) before it returns, so that what JavaScript does
// meanwhile changes nothing; the parse, the file read and the expansion run
// off the main thread, which only makes the JavaScript values. The options
// object is read once: `signal` here, `maxPixels` by the addon, which also
// refuses what is not an object with the synchronous calls' texts.

const { internal } = require('./native.js');

// Call ids, as the addon keys its calls in flight.
let lastId = 0;
function nextId() {
  lastId = (lastId + 1) >>> 0;
  return lastId;
}

function abortError(signal) {
  const error = new Error('The operation was aborted', { cause: signal.reason });
  error.name = 'AbortError';
  error.code = 'ABORT_ERR';
  return error;
}

function signalOf(options) {
  if (options === null || typeof options !== 'object') return undefined;
  const { signal } = options;
  if (signal !== undefined && !(signal instanceof AbortSignal)) {
    const error = new TypeError('options.signal must be an AbortSignal or undefined');
    error.code = 'InvalidArg';
    throw error;
  }
  return signal;
}

// One listener per signal, however many calls share it: each call adds its
// own abort step to the signal's set and takes it out when it settles.
const abortSteps = new WeakMap();
function onAbort(signal, step) {
  let steps = abortSteps.get(signal);
  if (steps === undefined) {
    steps = new Set();
    abortSteps.set(signal, steps);
    signal.addEventListener(
      'abort',
      () => {
        abortSteps.delete(signal);
        for (const each of steps) each();
      },
      { once: true },
    );
  }
  steps.add(step);
  return () => steps.delete(step);
}

// Starts the native call, and settles with it unless the signal aborts first:
// then the promise rejects at once, and work that has not started never runs.
// The addon calls back (error, value) once the call is done.
function run(signal, startCall) {
  if (signal !== undefined && signal.aborted) return Promise.reject(abortError(signal));
  const id = nextId();
  const call = new Promise((resolve, reject) => {
    startCall(id, (error, value) => (error === null ? resolve(value) : reject(error)));
  });
  if (signal === undefined) return call;
  return new Promise((resolve, reject) => {
    const forget = onAbort(signal, () => {
      internal.cancel(id);
      reject(abortError(signal));
    });
    call.then(
      (value) => {
        forget();
        resolve(value);
      },
      (error) => {
        forget();
        reject(error);
      },
    );
  });
}

async function decodeBuffer(buffer, options) {
  return run(signalOf(options), (id, done) => internal.decodeBufferAsync(id, buffer, options, done));
}

async function decodePath(path, options) {
  return run(signalOf(options), (id, done) => internal.decodePathAsync(id, path, options, done));
}

async function decodeFrames(gif, options) {
  if (options !== undefined) internal.checkOptions(options);
  return run(signalOf(options), (id, done) => internal.decodeFramesAsync(id, gif, done));
}

async function decodeFrame(frame, options) {
  if (options !== undefined) internal.checkOptions(options);
  return run(signalOf(options), (id, done) => internal.decodeFrameAsync(id, frame, done));
}

module.exports = { decodeBuffer, decodePath, decodeFrames, decodeFrame };
