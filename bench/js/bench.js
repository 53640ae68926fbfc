'use strict';

// quickgif against the JavaScript GIF decoders omggif and gifuct-js: every
// file of the corpus decoded to RGBA frames by each, in one run, with the
// decoders interleaved in random order so that machine load falls on all
// of them alike.
//
//   node bench/js/bench.js [--corpus DIR] [--ms N] [--rounds N] [--small N]
//
// Per file it prints megapixels per second for each decoder and quickgif's
// ratio to each; then the median ratio over the files of at least 100,000
// decoded pixels, and the time of one call on the smallest files, where the
// cost of crossing into native code matters most.
//
// What one call does, for each decoder:
//   quickgif   Decoder.decodeBuffer(bytes).decodeFrames()
//   omggif     new GifReader(bytes), then decodeAndBlitFrameRGBA of every
//              frame into a new canvas-sized Uint8Array
//   gifuct-js  decompressFrames(parseGIF(arrayBuffer), true): a patch of
//              RGBA bytes per frame
// Megapixels count the pixels of the frames themselves (width x height of
// each image), the same number for all three.

const fs = require('node:fs');
const path = require('node:path');
const vm = require('node:vm');
const { Decoder } = require('../..');

// omggif reports some broken files on the console in the middle of the
// measurements; the figures are printed through `print` instead.
const print = (line = '') => process.stdout.write(`${line}\n`);
console.log = console.warn = () => {};
const { GifReader } = require('omggif');
const { parseGIF, decompressFrames } = require('gifuct-js');

function option(name, fallback) {
  const at = process.argv.indexOf(`--${name}`);
  return at >= 0 ? process.argv[at + 1] : fallback;
}

const corpusDir = path.resolve(option('corpus', path.join(__dirname, '..', '..', '..', 'shared', 'corpus')));
const sliceMs = Number(option('ms', 15)); // one batch of calls
const rounds = Number(option('rounds', 7)); // batches per decoder and file
const smallCount = Number(option('small', 10));
const firstCallMs = 10_000;
const LARGE = 100_000;

function corpusFiles(dir) {
  const out = [];
  const walk = (d) => {
    for (const entry of fs.readdirSync(d, { withFileTypes: true })) {
      const full = path.join(d, entry.name);
      if (entry.isDirectory()) walk(full);
      else if (entry.name.toLowerCase().endsWith('.gif')) out.push(full);
    }
  };
  walk(dir);
  return out.sort();
}

// Each decoder takes the prepared input of one file and gives the frames'
// RGBA bytes; the result is kept in `sink` so that no work can be skipped.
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
const names = Object.keys(decoders);

function shuffle(items) {
  for (let k = items.length - 1; k > 0; k -= 1) {
    const j = Math.floor(Math.random() * (k + 1));
    [items[k], items[j]] = [items[j], items[k]];
  }
  return items;
}

const tick = () => new Promise((resolve) => setImmediate(resolve));
const now = () => Number(process.hrtime.bigint()) / 1e6; // milliseconds

// Calls that fit in one slice, from a first timed call.
function batchSize(decoder, input) {
  const start = now();
  decoder.run(input);
  const once = Math.max(now() - start, 1e-4);
  return Math.max(1, Math.round(sliceMs / once));
}

// The median time of one call, in milliseconds, for each decoder that
// decodes the file; null for one that throws.
async function measure(bytes) {
  const inputs = {};
  const batches = {};
  const samples = {};
  for (const name of names) {
    try {
      inputs[name] = decoders[name].prepare(bytes);
      // Warm-up, and proof that it decodes: omggif never returns on some
      // broken files, so the first call has a deadline.
      vm.runInNewContext('run(input)', { run: decoders[name].run, input: inputs[name] }, { timeout: firstCallMs });
      batches[name] = batchSize(decoders[name], inputs[name]);
      samples[name] = [];
    } catch {
      samples[name] = null;
    }
  }
  for (let round = 0; round < rounds; round += 1) {
    for (const name of shuffle([...names])) {
      if (samples[name] === null) continue;
      const { run } = decoders[name];
      const input = inputs[name];
      const count = batches[name];
      const start = now();
      for (let k = 0; k < count; k += 1) run(input);
      samples[name].push((now() - start) / count);
      // Node frees the bytes of a collected external Buffer on a later turn
      // of the event loop; a program that never yields keeps them all.
      await tick();
    }
  }
  sink = null;
  const perCall = {};
  for (const name of names) perCall[name] = samples[name] && median(samples[name]);
  return perCall;
}

function median(values) {
  const sorted = [...values].sort((a, b) => a - b);
  const mid = sorted.length >> 1;
  return sorted.length % 2 ? sorted[mid] : (sorted[mid - 1] + sorted[mid]) / 2;
}

const pad = (text, width) => String(text).padStart(width);
const fixed = (value, digits = 1) => (value == null ? '-' : value.toFixed(digits));

async function main() {
  if (!fs.existsSync(corpusDir)) {
    process.stderr.write(`bench: no corpus at ${corpusDir}\n`);
    process.exit(2);
  }
  const files = corpusFiles(corpusDir);
  print(`${files.length} files from ${corpusDir}; ${rounds} rounds of ${sliceMs} ms per decoder and file`);
  print(`${'file'.padEnd(44)} ${pad('pixels', 10)} ${names.map((n) => pad(`${n} MP/s`, 15)).join('')} ${pad('x omggif', 9)} ${pad('x gifuct', 9)}`);

  const results = [];
  for (const file of files) {
    const bytes = fs.readFileSync(file);
    let pixels;
    try {
      pixels = Decoder.decodeBuffer(bytes).decodeFrames().reduce((n, rgba) => n + rgba.length / 4, 0);
    } catch {
      continue; // broken on purpose: nothing to compare
    }
    const perCall = await measure(bytes);
    const mps = Object.fromEntries(names.map((n) => [n, perCall[n] && pixels / perCall[n] / 1e3]));
    const ratio = (peer) => (perCall[peer] ? perCall[peer] / perCall.quickgif : null);
    const result = { file: path.relative(corpusDir, file), size: bytes.length, pixels, perCall, omggif: ratio('omggif'), gifuct: ratio('gifuct-js') };
    results.push(result);
    print(
      `${result.file.slice(-44).padEnd(44)} ${pad(pixels, 10)} ${names.map((n) => pad(fixed(mps[n]), 15)).join('')} ${pad(fixed(result.omggif), 9)} ${pad(fixed(result.gifuct), 9)}`,
    );
  }

  const large = results.filter((r) => r.pixels >= LARGE);
  print();
  for (const [peer, key] of [['omggif', 'omggif'], ['gifuct-js', 'gifuct']]) {
    const ratios = large.map((r) => r[key]).filter((x) => x != null);
    print(`median ratio quickgif / ${peer} over ${ratios.length} files of >= ${LARGE} pixels: ${fixed(median(ratios), 2)}x`);
  }
  const largeMps = (name) => median(large.filter((r) => r.perCall[name]).map((r) => r.pixels / r.perCall[name] / 1e3));
  print(`median MP/s on those files: ${names.map((n) => `${n} ${fixed(largeMps(n))}`).join(', ')}`);

  // The smallest files that every decoder decodes: the time of one call.
  const small = results
    .filter((r) => names.every((n) => r.perCall[n]))
    .sort((a, b) => a.size - b.size)
    .slice(0, smallCount);
  print();
  print(`one call on the ${small.length} smallest files (microseconds):`);
  print(`${'file'.padEnd(44)} ${pad('bytes', 7)} ${pad('pixels', 8)} ${names.map((n) => pad(n, 11)).join('')}`);
  for (const r of small) {
    print(`${r.file.slice(-44).padEnd(44)} ${pad(r.size, 7)} ${pad(r.pixels, 8)} ${names.map((n) => pad(fixed(r.perCall[n] * 1e3, 2), 11)).join('')}`);
  }
  print(`median: ${names.map((n) => `${n} ${fixed(median(small.map((r) => r.perCall[n] * 1e3)), 2)} us`).join(', ')}`);
}

main().catch((error) => {
  process.stderr.write(`${error.stack}\n`);
  process.exit(1);
});
