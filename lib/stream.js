'use strict';

// quickgif/stream: a GIF file decoded as its bytes arrive. The parse is the
// core's StreamDecoder (src/core/stream.cc), held by a handle
// (src/binding/stream_functions.cc); this file pulls chunks from the source
// only when the decoder has nothing left to hand out, and turns what the
// decoder gives into items. See doc/stream.md.

const { types } = require('node:util');
const { internal } = require('./native.js');
const { argumentError, invalidArgument, textOf } = require('./failures.js');
const { signalOf, isAborted, abortError, onAbort } = require('./signals.js');
const { checkBackgroundName, checkScreen } = require('./compose-checks.js');
const { defaultedOptions } = require('./options.js');

const { apply } = Reflect;

const where = 'decodeStream: ';

// A chunk that is no bytes, in the addon's words (its kNotAView).
const CHUNK = `${where}a chunk of the source`;

const { described } = require('./described.js');

// A way to ask the source for its chunks, taken when the first one is
// needed (making a Readable's iterator already starts it reading), and
// whether its chunks come without waiting: a sync iterable's are taken in a
// loop, with no await between them.
function iteratorMaker(source) {
  if (source !== null && (typeof source === 'object' || typeof source === 'function')) {
    const asyncMaker = source[Symbol.asyncIterator];
    if (typeof asyncMaker === 'function') return { make: () => asyncMaker.call(source), sync: false };
    const syncMaker = source[Symbol.iterator];
    if (typeof syncMaker === 'function') return { make: () => syncMaker.call(source), sync: true };
  }
  throw invalidArgument('source', 'kByteChunks', described(source), { where });
}

// Each option is read once, so a getter cannot change what was checked; the
// limits last, as the decode calls read them (options.js).
function readOptions(options) {
  if (options === undefined) options = {};
  else if (options === null || typeof options !== 'object') throw invalidArgument('options', 'kObject', described(options), { where });
  const signal = signalOf(options);
  const { rgba = false, compose = false, background = 'transparent', into } = options;
  if (typeof rgba !== 'boolean') throw invalidArgument('options.rgba', 'kBoolean', described(rgba), { where });
  if (typeof compose !== 'boolean') throw invalidArgument('options.compose', 'kBoolean', described(compose), { where });
  if (compose) checkBackgroundName(background);
  const limits = defaultedOptions(options);
  return { signal, rgba, compose, limits, lsd: background === 'lsd', into: compose ? into : undefined };
}

// streamNext gives -n when it needs n more bytes at least.
const needs = (item) => typeof item === 'number' && item < 0;
const {
  header: HEADER,
  comment: COMMENT,
  loopCount: LOOP_COUNT,
  largeImage: LARGE_IMAGE,
  frame: FRAME,
  end: END,
} = internal.layout.streamItems;
const TURN_MS = 2;
const CLOCK_EVERY = 64;

// Tiny chunks (a source that gives a byte at a time) are gathered here, a
// copy of each taken as it comes, until they make up the bytes that the
// decoder needs at least: one call into the addon for many chunks. Only
// plain Uint8Arrays are gathered; anything else goes to the addon, which
// checks it. Every chunk's bytes are taken as it comes, copied here or by
// the addon, before any item is handed out: a source may reuse its memory
// once it has handed a chunk over.
const typedArrayProto = Object.getPrototypeOf(Uint8Array.prototype);
const bufferOf = Object.getOwnPropertyDescriptor(typedArrayProto, 'buffer').get;
const byteLengthOf = Object.getOwnPropertyDescriptor(typedArrayProto, 'byteLength').get;
const GATHERED = 4096; // more than the most that the decoder asks for at once (a table of 768 bytes)

function gatherable(chunk) {
  return types.isUint8Array(chunk) && !types.isSharedArrayBuffer(apply(bufferOf, chunk, []));
}

function feeder(handle, into) {
  const held = new Uint8Array(GATHERED);
  let length = 0;
  // The bytes that the decoder still needs beyond those it holds and those
  // gathered; 0 when it may have an item.
  let wanted = 0;
  // Whether the item asked for is to carry a frame's pixels.
  let rgba = false;
  // chunk undefined: nothing new.
  const next = (chunk) => {
    const item = internal.streamNext(handle, rgba, into, chunk);
    wanted = needs(item) ? -item : 0;
    return item;
  };
  const flush = () => {
    const gathered = held.subarray(0, length);
    length = 0;
    return next(gathered);
  };
  return {
    // The next item of what is held; a decoder that needs bytes is not asked
    // again until it has been given them.
    pull(withRgba) {
      rgba = withRgba;
      return wanted > 0 ? -wanted : next();
    },
    // The next item after `chunk` (null: the source has ended).
    push(chunk) {
      if (chunk !== null && gatherable(chunk)) {
        const size = apply(byteLengthOf, chunk, []);
        if (length + size <= GATHERED && (size < wanted || length > 0)) {
          held.set(chunk, length);
          length += size;
          if (size >= wanted) return flush();
          wanted -= size;
          return -wanted;
        }
      }
      // Fewer bytes than the decoder asked for cannot complete an item: what
      // was gathered goes in first, on its own, and then the chunk.
      if (length > 0 && !needs(flush())) throw new Error('decodeStream: an item came from fewer bytes than were asked for');
      return next(chunk);
    },
  };
}

// The image decompressed on the pool, and its RGBA when asked for: a Buffer
// expanded there, or undefined when the frame's item is to make it.
function decompress(handle, rgba) {
  return new Promise((resolve, reject) => {
    internal.streamDecompress(handle, rgba, (error, pixels) => (error === null ? resolve(pixels) : reject(error)));
  });
}

async function* items({ make, sync }, handle, { signal, rgba, compose, into, limits }) {
  let iterator;
  let sourceDone = false;
  let pulling = false;
  let screen;
  let expanded; // the RGBA of the image decompressed on the pool, for its frame
  // An abort rejects the wait under way, if any: one wait at a time, each
  // let go of once it settles. (Racing every wait against one promise of
  // the abort kept a reaction, and so every chunk, for each wait.)
  let rejectWait;
  let forget = () => {};
  if (signal !== undefined) {
    forget = onAbort(signal, () => {
      if (rejectWait !== undefined) rejectWait(abortError(signal));
    });
  }
  const race = (promise) => {
    if (signal === undefined) return promise;
    return new Promise((resolve, reject) => {
      if (isAborted(signal)) {
        promise.catch(() => {});
        reject(abortError(signal));
        return;
      }
      rejectWait = reject;
      promise.then(
        (value) => {
          rejectWait = undefined;
          resolve(value);
        },
        (error) => {
          rejectWait = undefined;
          reject(error);
        },
      );
    });
  };
  // A source whose chunks are all there (an array, a Buffer's pieces) would
  // keep the loop in microtasks from the first item to the last, and one
  // that never completes an item would hold it for ever: every few
  // milliseconds of work, the event loop gets a turn, and an abort lands.
  let turn = performance.now();
  const turnDue = () => performance.now() - turn > TURN_MS;
  // A step of the source's iterator: its chunk, or null once it has ended.
  // A step that is no object is the source failing: it has ended. `leave`
  // tells the loop over a synchronous source's chunks to stop taking them:
  // the source has ended, or a turn is due (the clock is read once every
  // CLOCK_EVERY chunks, so that tiny ones stay cheap).
  let untilClock = CLOCK_EVERY;
  let leave = false;
  const chunkOf = (step) => {
    if ((typeof step !== 'object' || step === null) && typeof step !== 'function') {
      sourceDone = true;
      throw argumentError(TypeError, `${where}${textOf('kNotAStep')}${described(step)}`);
    }
    if (step.done) {
      sourceDone = true;
      leave = true;
      return null;
    }
    const chunk = step.value;
    if (--untilClock === 0) {
      untilClock = CLOCK_EVERY;
      if (turnDue()) leave = true;
    }
    // The addon takes null for the end of the source, and undefined for no chunk.
    if (chunk == null) {
      throw argumentError(TypeError, `${CHUNK}${textOf('kNotAView')}${chunk === null ? 'Null' : 'Undefined'}`, 'ERR_INVALID_ARG_TYPE');
    }
    return chunk;
  };
  const feed = feeder(handle, into);
  try {
    for (;;) {
      if (turnDue()) {
        await new Promise(setImmediate);
        turn = performance.now();
      }
      if (signal !== undefined && isAborted(signal)) throw abortError(signal);
      let item = feed.pull(rgba && expanded === undefined);
      if (needs(item)) {
        if (iterator === undefined) iterator = make();
        if (sync) {
          // Chunk after chunk while none completes an item, until the
          // source ends or a turn is due.
          leave = false;
          do {
            let step;
            try {
              step = iterator.next();
            } catch (error) {
              sourceDone = true;
              throw error;
            }
            item = feed.push(chunkOf(step));
          } while (needs(item) && !leave);
        } else {
          // A source that throws has ended; its error passes unchanged.
          const pull = (async () => iterator.next())().then(
            (step) => {
              pulling = false;
              return step;
            },
            (error) => {
              pulling = false;
              sourceDone = true;
              throw error;
            },
          );
          pulling = true;
          item = feed.push(chunkOf(await race(pull)));
        }
        if (needs(item)) continue;
      }
      if (item === LARGE_IMAGE) {
        expanded = await race(decompress(handle, rgba));
        continue;
      }
      if (item === END) return;
      switch (item[0]) {
        case HEADER: {
          const [, version, lsdRecord, globalTable] = item;
          if (compose) {
            checkScreen(lsdRecord.width, lsdRecord.height, limits.maxPixels);
            screen = { width: lsdRecord.width, height: lsdRecord.height };
          }
          yield { type: 'header', version, lsd: lsdRecord, globalTable };
          break;
        }
        case COMMENT:
          yield { type: 'comment', comment: item[1] };
          break;
        case LOOP_COUNT:
          yield { type: 'loopCount', loopCount: item[1] };
          break;
        case FRAME: {
          const [, index, delayTime, disposalMethod, frame, pixels, drawn] = item;
          const out = { type: 'frame', index, frame };
          if (rgba) out.rgba = expanded ?? pixels;
          expanded = undefined;
          if (drawn !== undefined) {
            out.screen = {
              index,
              width: screen.width,
              height: screen.height,
              rgba: drawn === null ? into : drawn,
              delayTime,
              disposalMethod,
            };
          }
          yield out;
          break;
        }
        default:
          throw new Error(`decodeStream: unknown item ${item[0]}`);
      }
    }
  } finally {
    forget();
    internal.streamClose(handle);
    // Whatever stopped the loop before the source ended stops the source.
    if (iterator !== undefined && !sourceDone && typeof iterator.return === 'function') {
      const stopped = (async () => iterator.return())();
      // A pull still under way (an abort) may hold the return back: it is
      // not waited for then.
      if (pulling) stopped.catch(() => {});
      else await stopped;
    }
  }
}

// Checked at the call; the source is first asked for a chunk when the
// first item is.
function decodeStream(source, options) {
  const maker = iteratorMaker(source);
  const setup = readOptions(options);
  // A generator that is never started holds only this handle, which the
  // garbage collector lets go of.
  const handle = internal.streamOpen(setup.limits, setup.compose, setup.lsd);
  return items(maker, handle, setup);
}

module.exports = { decodeStream };
