'use strict';

// readInfo against the two ways of learning the same from other code:
// quickgif's full decode (Decoder.decodeBuffer) and omggif's GifReader, whose
// constructor walks the whole block structure and lists the frames without
// decoding them. One file, sample_big.gif of the corpus by default (259
// frames of 1000 x 175, 750 KB), in plain synchronous loops: each round runs
// one batch of each, in random order, calls back to back; the figure of each
// is the median over the rounds of its time per call.
//
//   node --expose-gc bench/js/info.js [FILE] [--rounds N] [--ms N]
//
// The input is a Buffer read once. The readInfo and GifReader calls also read
// every frame's delay and the loop count, so that no side can leave its
// frame list unmade.

const fs = require('node:fs');
const path = require('node:path');
const { GifReader } = require('omggif');
const { Decoder } = require('../..');
const { readInfo } = require('../../lib/info.js');

const args = process.argv.slice(2);
const option = (name, fallback) => {
  const at = args.indexOf(name);
  return at === -1 ? fallback : Number(args[at + 1]);
};
const file =
  args.find((a, k) => !a.startsWith('--') && !(k > 0 && args[k - 1].startsWith('--'))) ??
  path.join(require('../../tools/corpus.js').corpusDir, 'image-gif', 'tests', 'samples', 'sample_big.gif');
const rounds = option('--rounds', 15);
const batchMs = option('--ms', 200);

const bytes = fs.readFileSync(file);
let sink = 0;

const contenders = {
  readInfo: () => {
    const info = readInfo(bytes);
    for (const frame of info.frames) sink += frame.delayTime;
    sink += info.loopCount ?? 0;
  },
  'omggif GifReader': () => {
    const reader = new GifReader(bytes);
    for (let k = 0, n = reader.numFrames(); k < n; k += 1) sink += reader.frameInfo(k).delay;
    sink += reader.loopCount() ?? 0;
  },
  // The decode alone: what a user without readInfo pays before reading
  // gif.frames (which adds to it).
  'Decoder.decodeBuffer': () => {
    sink += Decoder.decodeBuffer(bytes).lsd.width;
  },
};

const now = () => Number(process.hrtime.bigint()) / 1e3; // microseconds

// Calls per batch: about batchMs of work, measured once before the rounds.
function batchSize(run) {
  const start = now();
  let calls = 0;
  while (now() - start < 50e3) {
    run();
    calls += 1;
  }
  return Math.max(1, Math.round((calls * batchMs) / 50));
}

const sizes = {};
for (const [name, run] of Object.entries(contenders)) sizes[name] = batchSize(run);

const times = Object.fromEntries(Object.keys(contenders).map((name) => [name, []]));
for (let round = 0; round < rounds; round += 1) {
  const order = Object.keys(contenders).sort(() => Math.random() - 0.5);
  for (const name of order) {
    if (global.gc) global.gc();
    const run = contenders[name];
    const calls = sizes[name];
    const start = now();
    for (let k = 0; k < calls; k += 1) run();
    times[name].push((now() - start) / calls);
  }
}

const median = (list) => {
  const sorted = [...list].sort((a, b) => a - b);
  return sorted[Math.floor(sorted.length / 2)];
};
const figures = Object.fromEntries(Object.entries(times).map(([name, list]) => [name, median(list)]));
console.log(`${path.basename(file)}: ${bytes.length} bytes, ${readInfo(bytes).frames.length} frames; ` +
  `median of ${rounds} rounds, us per call`);
for (const [name, us] of Object.entries(figures)) {
  console.log(`  ${name.padEnd(22)} ${us.toFixed(1).padStart(10)} us   (${sizes[name]} calls a batch)`);
}
const info = figures.readInfo;
console.log(`  readInfo is ${(figures['Decoder.decodeBuffer'] / info).toFixed(0)}x faster than decodeBuffer, ` +
  `${(figures['omggif GifReader'] / info).toFixed(2)}x as fast as omggif's GifReader`);
if (sink === -1) console.log('');
