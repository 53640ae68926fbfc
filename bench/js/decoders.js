'use strict';

// The decoders that bench.js times and rss.js replays, and what one call
// does for each:
//   quickgif   Decoder.decodeBuffer(bytes).decodeFrames()
//   omggif     new GifReader(bytes), then decodeAndBlitFrameRGBA of every
//              frame into a new canvas-sized Uint8Array
//   gifuct-js  decompressFrames(parseGIF(arrayBuffer), true): a patch of
//              RGBA bytes per frame
//   core       the C++ core alone, through build-bench/quickgif_core_hook.node
//              (bench/core_hook.cc): the work of quickgif_bench.cc, timed in
//              the same rounds as the others; left out when not built
// Each takes the prepared input of one file and keeps the result in `sink`,
// so that no work can be skipped.

const fs = require('node:fs');
const path = require('node:path');

// omggif reports some broken files on the console in the middle of the
// measurements; the scripts print through `print` instead.
const print = (line = '') => process.stdout.write(`${line}\n`);
const progress = (line) => process.stderr.write(`${line}\n`);
console.log = console.warn = () => {};

const { GifReader } = require('omggif');
const { parseGIF, decompressFrames } = require('gifuct-js');

// The addon may be rebuilt under a running benchmark (build-node/ is shared
// with whoever works on the binding): a failed load is retried for a while
// before giving up.
function loadAddon(tries = 20, waitMs = 1500) {
  for (let attempt = 1; ; attempt += 1) {
    try {
      return require('../..');
    } catch (error) {
      if (attempt >= tries) throw error;
      progress(`bench: loading the addon failed (${String(error.message).split('\n')[0]}); retrying`);
      Atomics.wait(new Int32Array(new SharedArrayBuffer(4)), 0, 0, waitMs);
    }
  }
}
const { Decoder } = loadAddon();

function loadCoreHook() {
  const place = process.env.QUICKGIF_CORE_HOOK || path.join(__dirname, '..', '..', 'build-bench', 'quickgif_core_hook.node');
  try {
    return require(place);
  } catch {
    return null;
  }
}
const coreHook = loadCoreHook();

let sink = null;
const decoders = {
  quickgif: {
    prepare: (bytes) => bytes,
    run(bytes) {
      sink = Decoder.decodeBuffer(bytes).decodeFrames();
    },
  },
  omggif: {
    prepare: (bytes) => new Uint8Array(bytes.buffer, bytes.byteOffset, bytes.length),
    run(bytes) {
      const reader = new GifReader(bytes);
      const size = reader.width * reader.height * 4;
      const frames = [];
      for (let k = 0; k < reader.numFrames(); k += 1) {
        const pixels = new Uint8Array(size);
        reader.decodeAndBlitFrameRGBA(k, pixels);
        frames.push(pixels);
      }
      sink = frames;
    },
  },
  'gifuct-js': {
    prepare: (bytes) => bytes.buffer.slice(bytes.byteOffset, bytes.byteOffset + bytes.length),
    run(arrayBuffer) {
      sink = decompressFrames(parseGIF(arrayBuffer), true);
    },
  },
};

if (coreHook) {
  decoders.core = {
    prepare: (bytes) => bytes,
    run(bytes) {
      if (coreHook.decode(bytes) < 0) throw new Error('the core does not decode this file');
    },
  };
}

const dropSink = () => {
  sink = null;
};

// The pixels of the frames quickgif gives (width x height of each image):
// the one count per file that every decoder's megapixels are worked out from.
function framePixels(bytes) {
  return Decoder.decodeBuffer(bytes).decodeFrames().reduce((n, rgba) => n + rgba.length / 4, 0);
}

const { corpusFiles, corpusDir: defaultCorpus } = require('../../tools/corpus.js');

const tick = () => new Promise((resolve) => setImmediate(resolve));
const now = () => Number(process.hrtime.bigint()) / 1e6; // milliseconds

function option(name, fallback) {
  const at = process.argv.indexOf(`--${name}`);
  return at >= 0 ? process.argv[at + 1] : fallback;
}
const flag = (name) => process.argv.includes(`--${name}`);

module.exports = { decoders, dropSink, framePixels, corpusFiles, defaultCorpus, tick, now, option, flag, print, progress };
