'use strict';

// The WebAssembly build (doc/wasm.md) against omggif, gifuct-js and the
// native build: decodeBuffer + decodeFrames of every large corpus file
// (100,000 decoded pixels or more) in Node.js, then the same in headless
// Chromium with the peers loaded in the same page; and the size of
// quickgif.wasm, raw and gzipped. Every figure is a ratio of times taken
// in this one run: per file the median of the rounds, then the median and
// the range over the files.
//
//   node bench/js/wasm.js [--ms N] [--rounds N] [--no-browser]
//
// Needs build-wasm/ (node scripts/build-wasm.js) and the native build
// (build-node/, or QUICKGIF_BUILD_DIR).

const fs = require('node:fs');
const path = require('node:path');
const zlib = require('node:zlib');
const { GifReader } = require('omggif');
const { parseGIF, decompressFrames } = require('gifuct-js');
const { corpusFiles, corpusDir } = require('../../tools/corpus.js');
const loader = require('../../lib/load.js');

const root = path.resolve(__dirname, '..', '..');
const wasmDir = path.join(root, 'build-wasm');
const option = (name, fallback) => {
  const at = process.argv.indexOf(`--${name}`);
  return at >= 0 ? process.argv[at + 1] : fallback;
};
const sliceMs = Number(option('ms', 15));
const rounds = Number(option('rounds', 7));
const LARGE = 100_000;

const print = (line = '') => process.stdout.write(`${line}\n`);
const now = () => Number(process.hrtime.bigint()) / 1e6;
const median = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  const mid = sorted.length >> 1;
  return sorted.length % 2 ? sorted[mid] : (sorted[mid - 1] + sorted[mid]) / 2;
};
const shuffle = (items) => {
  const out = [...items];
  for (let k = out.length - 1; k > 0; k -= 1) {
    const j = Math.floor(Math.random() * (k + 1));
    [out[k], out[j]] = [out[j], out[k]];
  }
  return out;
};

const native = loader.load();
const wasm = loader.loadWasm([path.join(wasmDir, 'quickgif.wasm')]);

let sink = null;
const decoders = {
  wasm: (bytes) => (sink = wasm.Decoder.decodeBuffer(bytes).decodeFrames()),
  native: (bytes) => (sink = native.Decoder.decodeBuffer(bytes).decodeFrames()),
  omggif: (bytes) => {
    const reader = new GifReader(bytes);
    const frames = [];
    for (let k = 0; k < reader.numFrames(); k += 1) {
      const pixels = new Uint8Array(reader.width * reader.height * 4);
      reader.decodeAndBlitFrameRGBA(k, pixels);
      frames.push(pixels);
    }
    sink = frames;
  },
  'gifuct-js': (bytes) => (sink = decompressFrames(parseGIF(bytes.buffer.slice(bytes.byteOffset, bytes.byteOffset + bytes.length)), true)),
};

// Milliseconds of one call: batches of at least sliceMs, the median batch.
function timeOf(run, bytes) {
  let calls = 0;
  const start = now();
  do {
    run(bytes);
    calls += 1;
  } while (now() - start < sliceMs);
  return (now() - start) / calls;
}

// The large files that every decoder decodes.
function largeFiles() {
  const out = [];
  for (const file of corpusFiles()) {
    const bytes = new Uint8Array(fs.readFileSync(file));
    try {
      const pixels = native.Decoder.decodeBuffer(bytes).decodeFrames().reduce((n, rgba) => n + rgba.length / 4, 0);
      if (pixels < LARGE) continue;
      for (const run of Object.values(decoders)) run(bytes);
      out.push({ name: path.relative(corpusDir, file), bytes, pixels });
    } catch {
      // A file that one of them refuses is no comparison.
    }
  }
  return out;
}

function summary(label, ratios) {
  const values = ratios.filter(Number.isFinite);
  return `${label}: median ${median(values).toFixed(2)}x, range ${Math.min(...values).toFixed(2)}x to ${Math.max(...values).toFixed(2)}x over ${values.length} files`;
}

function nodeRun(files) {
  const perFile = [];
  for (const file of files) {
    const times = Object.fromEntries(Object.keys(decoders).map((name) => [name, []]));
    for (let round = 0; round < rounds; round += 1) {
      for (const name of shuffle(Object.keys(decoders))) times[name].push(timeOf(decoders[name], file.bytes));
    }
    const t = Object.fromEntries(Object.entries(times).map(([name, list]) => [name, median(list)]));
    perFile.push({ name: file.name, pixels: file.pixels, ...t });
    sink = null;
  }
  return perFile;
}

async function browserRun(files) {
  const { openPage } = require('../../test/wasm/page.js');
  const browser = await openPage(wasmDir);
  try {
    return await browser.page.evaluate(
      async ({ names, sliceMs, rounds }) => {
        const { Decoder } = await window.quickgif;
        const { GifReader } = window.omggif;
        const { parseGIF, decompressFrames } = window.gifuct;
        let sink = null;
        const decoders = {
          wasm: (bytes) => (sink = Decoder.decodeBuffer(bytes).decodeFrames()),
          omggif: (bytes) => {
            const reader = new GifReader(bytes);
            const frames = [];
            for (let k = 0; k < reader.numFrames(); k += 1) {
              const pixels = new Uint8Array(reader.width * reader.height * 4);
              reader.decodeAndBlitFrameRGBA(k, pixels);
              frames.push(pixels);
            }
            sink = frames;
          },
          'gifuct-js': (bytes) => (sink = decompressFrames(parseGIF(bytes.buffer.slice(0)), true)),
        };
        const median = (values) => {
          const sorted = [...values].sort((a, b) => a - b);
          const mid = sorted.length >> 1;
          return sorted.length % 2 ? sorted[mid] : (sorted[mid - 1] + sorted[mid]) / 2;
        };
        const out = [];
        for (const name of names) {
          const bytes = new Uint8Array(await (await fetch(`/corpus/${name}`)).arrayBuffer());
          const times = { wasm: [], omggif: [], 'gifuct-js': [] };
          for (let round = 0; round < rounds; round += 1) {
            for (const decoder of Object.keys(decoders).sort(() => Math.random() - 0.5)) {
              let calls = 0;
              const start = performance.now();
              do {
                decoders[decoder](bytes);
                calls += 1;
              } while (performance.now() - start < sliceMs);
              times[decoder].push((performance.now() - start) / calls);
            }
          }
          out.push({ name, ...Object.fromEntries(Object.entries(times).map(([k, v]) => [k, median(v)])) });
          sink = null;
        }
        return out;
      },
      { names: files.map((f) => f.name), sliceMs, rounds },
    );
  } finally {
    await browser.close();
  }
}

async function main() {
  const wasmBytes = fs.readFileSync(path.join(wasmDir, 'quickgif.wasm'));
  print(`quickgif.wasm: ${wasmBytes.length} bytes (${(wasmBytes.length / 1024).toFixed(1)} KiB), ` +
    `${zlib.gzipSync(wasmBytes, { level: 9 }).length} bytes gzipped (${(zlib.gzipSync(wasmBytes, { level: 9 }).length / 1024).toFixed(1)} KiB)`);
  const files = largeFiles();
  print(`${files.length} large files (>= ${LARGE} decoded pixels); ${rounds} rounds of >= ${sliceMs} ms batches each, decoders in random order`);
  print();
  print('Node.js ' + process.version + ': decodeBuffer + decodeFrames, ms per call');
  const node = nodeRun(files);
  for (const f of node) {
    print(`  ${f.name.padEnd(48)} wasm ${f.wasm.toFixed(3)}  native ${f.native.toFixed(3)}  omggif ${f.omggif.toFixed(3)}  gifuct-js ${f['gifuct-js'].toFixed(3)}`);
  }
  print(summary('  wasm vs omggif (omggif time / wasm time)', node.map((f) => f.omggif / f.wasm)));
  print(summary('  wasm vs gifuct-js', node.map((f) => f['gifuct-js'] / f.wasm)));
  print(summary('  native vs omggif', node.map((f) => f.omggif / f.native)));
  print(summary('  native vs wasm (wasm time / native time)', node.map((f) => f.wasm / f.native)));
  if (process.argv.includes('--no-browser')) return;
  print();
  print('Chromium (headless), the peers in the same page: ms per call');
  const page = await browserRun(files);
  for (const f of page) {
    print(`  ${f.name.padEnd(48)} wasm ${f.wasm.toFixed(3)}  omggif ${f.omggif.toFixed(3)}  gifuct-js ${f['gifuct-js'].toFixed(3)}`);
  }
  print(summary('  wasm vs omggif', page.map((f) => f.omggif / f.wasm)));
  print(summary('  wasm vs gifuct-js', page.map((f) => f['gifuct-js'] / f.wasm)));
}

main().catch((error) => {
  console.error(error);
  process.exit(1);
});
