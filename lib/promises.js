'use strict';

// quickgif/promises: the Decoder's work on the libuv thread pool. Each call
// checks its arguments and copies what it reads (the input's bytes, a
// snapshot of the record) before it returns, so that what JavaScript does
// meanwhile changes nothing; the parse, the file read and the expansion run
// off the main thread, which only makes the JavaScript values. The options
// object is read once, `signal`, `parallelism` and the limits (options.js)
// in that order; what is not an object is ignored, as the synchronous calls
// ignore it.

const { types } = require('node:util');
const { internal } = require('./native.js');
const { invalidArgument } = require('./failures.js');
const { defaults, defaultedOptions } = require('./options.js');
const { signalOf, isAborted, abortError, onAbort } = require('./signals.js');

// Starts the native call, and settles with it unless the signal aborts first:
// then the promise rejects at once, and work that has not started never runs.
// The abort step is in place before the call starts, because starting it can
// run JavaScript (an options getter) that aborts the signal; and a call that
// ends after its signal aborted rejects even if the listener never ran (an
// earlier listener stopped the event). The addon returns the call's id and
// calls back (error, value) once the call is done.
function run(signal, startCall) {
  return new Promise((resolve, reject) => {
    const settle = (error, value) => (error === null ? resolve(value) : reject(error));
    if (signal === undefined) {
      startCall(settle);
      return;
    }
    if (isAborted(signal)) throw abortError(signal);
    let id;
    // A call whose work has started and writes the caller's shared memory
    // in place rejects only once it calls back, so that nothing is written
    // after its promise settles.
    const abort = () => {
      if (id !== undefined && !internal.cancel(id) && internal.writesInPlace(id)) return;
      reject(abortError(signal));
    };
    const forget = onAbort(signal, abort);
    try {
      id = startCall((error, value) => {
        forget();
        if (isAborted(signal)) reject(abortError(signal));
        else settle(error, value);
      });
    } catch (error) {
      forget();
      throw error;
    }
    if (isAborted(signal)) abort();
  });
}

// How many pool threads one call may hold: a file's images (decodeBuffer,
// decodePath) or frames (decodeFrames) are spread over that many at most, so
// that one large call cannot take the whole pool from the calls beside it.
// 1 decodes on one thread. The default (defaults.parallelism, options.js) is
// where one call of decodeBuffer + decodeFrames on the corpus's long
// animations stopped getting faster (doc/performance.md). The WebAssembly
// build, which has one thread, says how many it has (doc/wasm.md).
const DEFAULT_PARALLELISM = Math.min(defaults.parallelism, internal.mostParallelism ?? defaults.parallelism);

const { described } = require('./described.js');

function parallelismOf(options) {
  if (options === null || typeof options !== 'object') return DEFAULT_PARALLELISM;
  const { parallelism } = options;
  if (parallelism === undefined) return DEFAULT_PARALLELISM;
  if (Number.isSafeInteger(parallelism) && parallelism >= 1) return parallelism;
  const Type = typeof parallelism === 'number' ? RangeError : TypeError;
  throw invalidArgument('options.parallelism', 'kPositiveInteger', described(parallelism), { Type, code: 'InvalidArg' });
}

// The signal first, then the parallelism, then the limits: each read once,
// the limits once the abort is listened for, as a getter of theirs may abort.
async function decodeBuffer(buffer, options) {
  const signal = signalOf(options);
  const parallelism = parallelismOf(options);
  return run(signal, (done) => internal.decodeBufferAsync(buffer, defaultedOptions(options), parallelism, done));
}

async function decodePath(path, options) {
  const signal = signalOf(options);
  const parallelism = parallelismOf(options);
  return run(signal, (done) => internal.decodePathAsync(path, defaultedOptions(options), parallelism, done));
}

async function decodeFrames(gif, options) {
  const signal = signalOf(options);
  const parallelism = parallelismOf(options);
  return run(signal, (done) => internal.decodeFramesAsync(gif, parallelism, done));
}

async function decodeFrame(frame, options) {
  return run(signalOf(options), (done) => internal.decodeFrameAsync(frame, done));
}

// A SharedArrayBuffer is given to the addon as a Uint8Array over all of it,
// made with the constructor taken here: Node-API reads the memory of views
// of one, not of the buffer itself.
const { isSharedArrayBuffer } = types;
const Bytes = Uint8Array;
const asView = (target) => (isSharedArrayBuffer(target) ? new Bytes(target) : target);

// The options are read first, the target right before the work is queued,
// with nothing of the caller's in between: what an options getter does to
// the target is seen.
async function decodeFrameInto(frame, target, offset, options) {
  const signal = signalOf(options);
  return run(signal, (done) => internal.decodeFrameIntoAsync(frame, asView(target), offset, done));
}

// Every frame's RGBA back to back into `target`: the signal, the parallelism
// and the offset read in that order, each once, and then the target, as
// decodeFrameInto reads it.
async function decodeFramesInto(gif, target, options) {
  const signal = signalOf(options);
  const parallelism = parallelismOf(options);
  const offset = options !== null && typeof options === 'object' ? options.offset : undefined;
  return run(signal, (done) => internal.decodeFramesIntoAsync(gif, asView(target), offset, parallelism, done));
}

// The bytes that decodeFramesInto writes (offset aside), from the frames'
// sizes alone: nothing is expanded or copied.
function framesByteLength(gif) {
  return internal.framesByteLength(gif);
}

// ---- composition ----

// The checks of quickgif/compose, `signal` read right after its options.
const { prepare, checkPixels, screenOf } = require('./compose-checks.js');

const asyncNatives = { open: internal.composeOpen, checkInto: internal.composeCheckIntoAsync };

function prepareComposition(gif, options, takesInto) {
  const setup = prepare(gif, options, takesInto, asyncNatives, signalOf);
  return { ...setup, signal: setup.more };
}

// The steps, each drawn on the pool; the composition is closed however the
// loop ends (a break, a throw, an abort).
async function* playAsync(setup) {
  const { handle, into, signal } = setup;
  try {
    for (;;) {
      const step = await run(signal, (done) => internal.composeStepAsync(handle, into, done));
      if (step === undefined) return;
      yield screenOf(step, setup);
    }
  } finally {
    internal.composeClose(handle);
  }
}

// As composeEach of quickgif/compose, an async iterator: checked and refused
// at the call, each screen drawn on the thread pool when it is asked for.
function composeEach(gif, options) {
  const setup = prepareComposition(gif, options, true);
  if (setup.handle === null) return (async function* none() {})();
  return playAsync(setup);
}

// As compose of quickgif/compose: every screen, each a Buffer of its own.
async function compose(gif, options) {
  const setup = prepareComposition(gif, options, false);
  if (setup.handle === null) return [];
  const { screenWidth, screenHeight, maxPixels } = setup;
  checkPixels(setup.surelyScreens, screenWidth * screenHeight, maxPixels);
  // The exact count once the frames are known to expand, which the first
  // step finds out on the pool, as quickgif/compose checks it after its
  // start: a file that fails both fails with the decode error.
  const screens = [];
  for await (const screen of playAsync(setup)) {
    if (screens.length === 0) checkPixels(setup.screens, screenWidth * screenHeight, maxPixels);
    screens.push(screen);
  }
  return screens;
}

module.exports = {
  decodeBuffer, decodePath, decodeFrames, decodeFrame, decodeFrameInto, decodeFramesInto, framesByteLength, composeEach, compose, defaults,
};
