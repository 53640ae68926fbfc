'use strict';

// quickgif/stream: what decoding as the bytes arrive costs, beside decoding
// the whole file at once.
//
//   node bench/js/stream.js [--corpus DIR] [--rounds N] [--filter REGEXP] [--gib N]
//
// 1. Throughput over the corpus files of at least 100,000 pixels, RGBA of
//    every frame: Decoder.decodeBuffer + gif.decodeFrames() (the synchronous
//    loop), decodeStream of the file in 64 KiB chunks with { rgba: true },
//    and the same in 1-byte chunks; the three interleaved per round, median
//    of the rounds per file, then the median over the files of the time
//    ratios. Beside them the floor under 1-byte chunks: the source's chunks
//    taken one by one, decoding nothing. Peak RSS: one child per series runs
//    it once over every file.
// 2. Latency: a 10 MB animation made in memory arrives at 1 MB/s (16 KiB
//    every 15.6 ms); the time from the arrival of the chunk that completes
//    its first frame to that frame's item.
// 3. Event loop: the worst gap of a 1 ms interval timer while sample_big.gif
//    streams in 64 KiB chunks with { rgba: true }, beside its decode through
//    quickgif/promises (decodeBuffer + decodeFrames), R times each.
// 4. Memory: a GIF of 1 GiB (--gib) made on the fly by a Readable, 512 x 512
//    frames of noise, decoded with { compose: true, into }: peak RSS, in a
//    child, with its RSS before it started.
// 5. The pool threshold: one round trip through the libuv pool beside the
//    time that decompressing an image inline takes per pixel.

const { spawnSync } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');
const { Readable } = require('node:stream');

const root = path.resolve(__dirname, '..', '..');
const { corpusDir, corpusFiles } = require('../../tools/corpus.js');

const argv = process.argv.slice(2);
function option(name, fallback) {
  const at = argv.indexOf(`--${name}`);
  return at >= 0 && at + 1 < argv.length ? argv[at + 1] : fallback;
}
const corpus = path.resolve(option('corpus', corpusDir));
const rounds = Number(option('rounds', 5));
const filter = option('filter', null);
const gib = Number(option('gib', 1));
const LARGE = 100_000;

const median = (list) => {
  const s = list.filter((x) => Number.isFinite(x)).sort((a, b) => a - b);
  if (s.length === 0) return NaN;
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};
const range = (list) => `${Math.min(...list).toFixed(2)}..${Math.max(...list).toFixed(2)}`;
const now = () => Number(process.hrtime.bigint()) / 1e6;
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

function load() {
  const { Decoder } = require(root);
  const { decodeStream } = require(path.join(root, 'lib', 'stream.js'));
  const promises = require(path.join(root, 'lib', 'promises.js'));
  return { Decoder, decodeStream, promises };
}

function largeFiles() {
  const { Decoder } = load();
  return corpusFiles(corpus)
    .filter((file) => !filter || new RegExp(filter).test(path.relative(corpus, file)))
    .filter((file) => {
      try {
        return Decoder.decodePath(file).frames.reduce((n, f) => n + f.im.width * f.im.height, 0) >= LARGE;
      } catch {
        return false; // refused files are not timed
      }
    });
}

// ---- the series of section 1 ----

function* chunksOf(bytes, size) {
  for (let at = 0; at < bytes.length; at += size) yield bytes.subarray(at, at + size);
}

const series = {
  sync({ Decoder }, bytes) {
    const gif = Decoder.decodeBuffer(bytes);
    return gif.decodeFrames().length;
  },
  async stream64({ decodeStream }, bytes) {
    let frames = 0;
    for await (const item of decodeStream(chunksOf(bytes, 65536), { rgba: true, maxPixels: Infinity })) {
      if (item.type === 'frame') frames += 1;
    }
    return frames;
  },
  async stream1({ decodeStream }, bytes) {
    let frames = 0;
    for await (const item of decodeStream(chunksOf(bytes, 1), { rgba: true, maxPixels: Infinity })) {
      if (item.type === 'frame') frames += 1;
    }
    return frames;
  },
  // The floor under stream1: the same source's 1-byte chunks taken one by
  // one as decodeStream takes those of a synchronous iterable, decoding
  // nothing.
  floor1(modules, bytes) {
    let length = 0;
    for (const chunk of chunksOf(bytes, 1)) length += chunk.length;
    return length;
  },
};

async function throughputChild(only) {
  const modules = load();
  const files = JSON.parse(process.env.QUICKGIF_BENCH_FILES);
  const inputs = files.map((file) => ({ file, bytes: fs.readFileSync(file) }));
  const names = only ? [only] : Object.keys(series);
  const times = Object.fromEntries(inputs.map(({ file }) => [file, Object.fromEntries(names.map((n) => [n, []]))]));
  const passes = only ? 1 : rounds;
  for (let round = 0; round < passes; round += 1) {
    for (const { file, bytes } of inputs) {
      // The series in a fresh random order for each file and round.
      const order = [...names].sort(() => Math.random() - 0.5);
      for (const name of order) {
        const started = now();
        await series[name](modules, bytes);
        times[file][name].push(now() - started);
      }
    }
  }
  return { times, peakMiB: process.resourceUsage().maxRSS / 1024 };
}

// ---- section 2: the first frame of an animation that arrives slowly ----

// 512 x 512 frames of noise, about 370 KB each: an animation of `bytes`.
function noiseAnimation(total, side = 512) {
  const { writeGif, lzw } = require(path.join(root, 'tools', 'gif-writer.js'));
  const table = Array.from({ length: 256 }, (_, k) => [k, k, k]);
  const head = writeGif({ width: side, height: side, globalTable: table, trailer: false });
  let seed = 1;
  const indices = Array.from({ length: side * side }, () => ((seed = (seed * 1103515245 + 12345) >>> 0) >>> 24));
  const data = Buffer.from(lzw(indices, 8));
  const pieces = [Buffer.from([0x21, 0xf9, 4, 4, 0, 0, 0, 0, 0x2c, 0, 0, 0, 0, side & 255, side >> 8, side & 255, side >> 8, 0, 8])];
  for (let k = 0; k < data.length; k += 255) pieces.push(Buffer.from([Math.min(255, data.length - k)]), data.subarray(k, k + 255));
  const frame = Buffer.concat([...pieces, Buffer.from([0])]);
  return { head, frame, side, frames: Math.max(1, Math.ceil((total - head.length) / frame.length)) };
}

async function latencyChild() {
  const { decodeStream } = load();
  const { head, frame, frames } = noiseAnimation(10e6);
  const file = Buffer.concat([head, ...Array(frames).fill(frame), Buffer.from([0x3b])]);
  const firstEnd = head.length + frame.length; // the first frame's last byte is before this
  const chunk = 16384;
  const interval = (chunk / 1e6) * 1e3; // ms between chunks at 1 MB/s
  const latencies = [];
  for (let run = 0; run < 5; run += 1) {
    let arrived = NaN;
    const source = (async function* arrive() {
      const start = now();
      for (let at = 0, k = 0; at < file.length; at += chunk, k += 1) {
        const due = start + k * interval;
        const wait = due - now();
        if (wait > 0) await sleep(wait);
        if (at < firstEnd && at + chunk >= firstEnd) arrived = now();
        yield file.subarray(at, at + chunk);
      }
    })();
    for await (const item of decodeStream(source)) {
      if (item.type === 'frame') {
        latencies.push(now() - arrived);
        break;
      }
    }
  }
  return { fileMB: file.length / 1e6, latencies };
}

// ---- section 3: the event loop while sample_big.gif streams ----

async function delayChild() {
  const { decodeStream, promises } = load();
  const bytes = fs.readFileSync(path.join(corpus, 'image-gif', 'tests', 'samples', 'sample_big.gif'));
  async function watch(work) {
    let last = now();
    let worst = 0;
    const timer = setInterval(() => {
      const t = now();
      worst = Math.max(worst, t - last);
      last = t;
    }, 1);
    await sleep(20);
    last = now();
    const started = now();
    for (let k = 0; k < rounds; k += 1) await work();
    const elapsed = now() - started;
    await sleep(20);
    clearInterval(timer);
    return { worstGapMs: worst, msPerDecode: elapsed / rounds };
  }
  const streamed = async () => {
    for await (const item of decodeStream(chunksOf(bytes, 65536), { rgba: true })) void item;
  };
  const viaPromises = async () => promises.decodeFrames(await promises.decodeBuffer(bytes));
  await streamed();
  await viaPromises();
  const result = { stream: [], promises: [] };
  // Alternated, three times each, so that neither gets the quieter moments.
  for (let k = 0; k < 3; k += 1) {
    result.stream.push(await watch(streamed));
    result.promises.push(await watch(viaPromises));
  }
  return result;
}

// ---- section 4: a 1 GiB animation, composed into one block ----

// The frame is made by the parent and read from standard input, so that
// this process's memory holds nothing of its making: the peak is the
// decoder's, beside the runtime's own.
async function memoryChild(total, headLength) {
  const { decodeStream } = load();
  const template = fs.readFileSync(0);
  const head = template.subarray(0, headLength);
  const frame = template.subarray(headLength);
  const side = 512;
  const frames = Math.max(1, Math.ceil((total - head.length) / frame.length));
  function* chunks() {
    yield head;
    for (let k = 0; k < frames; k += 1) yield frame;
    yield Buffer.from([0x3b]);
  }
  const into = new Uint8Array(4 * side * side);
  // The peak counts from here, not from the making of the frame above.
  if (global.gc) global.gc();
  try {
    fs.writeFileSync('/proc/self/clear_refs', '5');
  } catch {
    // Elsewhere than Linux the peak is the process's.
  }
  const baseMiB = process.memoryUsage().rss / 1048576;
  const started = now();
  let screens = 0;
  for await (const item of decodeStream(Readable.from(chunks(), { objectMode: false }), { compose: true, into, maxPixels: Infinity })) {
    if (item.screen) screens += 1;
  }
  // This process's own high-water mark: getrusage's maxRSS keeps the one of
  // the process it was forked from.
  const hwm = /^VmHWM:\s+(\d+) kB/m.exec(fs.readFileSync('/proc/self/status', 'utf8'));
  const peakMiB = (hwm ? Number(hwm[1]) : process.resourceUsage().maxRSS) / 1024;
  return { fileMiB: (head.length + frames * frame.length) / 1048576, screens, baseMiB, peakMiB, seconds: (now() - started) / 1e3 };
}

// ---- section 5: what a round trip through the pool costs ----

async function poolChild() {
  const { Decoder, decodeStream, promises } = load();
  const { writeGif } = require(path.join(root, 'tools', 'gif-writer.js'));
  const one = Decoder.decodeBuffer(writeGif({ width: 1, height: 1, blocks: [{ image: { width: 1, height: 1 } }] })).frames[0];
  const trips = [];
  for (let k = 0; k < 2000; k += 1) {
    const started = now();
    await promises.decodeFrame(one);
    trips.push((now() - started) * 1e3);
  }
  // Decompression inline: a 256 x 256 frame of noise (below the threshold),
  // streamed whole, the parse and the Frame's making included.
  const { head, frame } = noiseAnimation(0, 256);
  const file = Buffer.concat([head, frame, Buffer.from([0x3b])]);
  const per = [];
  for (let k = 0; k < 200; k += 1) {
    const started = now();
    for await (const item of decodeStream([file])) void item;
    per.push(((now() - started) * 1e3) / (256 * 256));
  }
  return { tripUs: median(trips.slice(200)), usPerPixel: median(per.slice(20)) };
}

// ---- parent ----

function child(kind, args = [], env = {}, input = undefined) {
  const result = spawnSync(process.execPath, ['--expose-gc', __filename, '--child', kind, ...args.map(String), ...argv], {
    env: { ...process.env, ...env },
    input,
    encoding: 'utf8',
    maxBuffer: 64 << 20,
  });
  if (result.status !== 0) throw new Error(`${kind} child failed (${result.status}): ${result.stderr}`);
  const lines = result.stdout.trim().split('\n');
  return JSON.parse(lines[lines.length - 1]);
}

async function main() {
  const at = argv.indexOf('--child');
  if (at !== -1) {
    const [kind, a, b] = argv.slice(at + 1);
    const result =
      kind === 'throughput' ? await throughputChild(a === '-' ? null : a)
      : kind === 'latency' ? await latencyChild()
      : kind === 'delay' ? await delayChild()
      : kind === 'memory' ? await memoryChild(Number(a), Number(b))
      : await poolChild();
    console.log(JSON.stringify(result));
    return;
  }
  const files = largeFiles();
  if (files.length === 0) {
    console.error(`bench/js/stream.js: no corpus files of ${LARGE} pixels at ${corpus}`);
    process.exit(1);
  }
  const env = { QUICKGIF_BENCH_FILES: JSON.stringify(files) };
  const { times } = child('throughput', ['-'], env);
  const rss = Object.fromEntries(['sync', 'stream64', 'stream1'].map((name) => [name, child('throughput', [name], env).peakMiB]));
  console.log(`quickgif/stream, node ${process.version}: ${files.length} corpus files of at least ${LARGE} pixels, RGBA of every frame, median of ${rounds} rounds, series interleaved`);
  console.log(`${'file'.padEnd(48)} ${'sync ms'.padStart(9)} ${'64K ms'.padStart(9)} ${'1B ms'.padStart(9)} ${'64K/sync'.padStart(9)} ${'1B/sync'.padStart(9)} ${'floor/sync'.padStart(10)}`);
  const ratios64 = [];
  const ratios1 = [];
  const floors = [];
  for (const file of files) {
    const t = times[file];
    const sync = median(t.sync);
    const s64 = median(t.stream64);
    const s1 = median(t.stream1);
    const floor = median(t.floor1);
    ratios64.push(s64 / sync);
    ratios1.push(s1 / sync);
    floors.push(floor / sync);
    const name = path.relative(corpus, file);
    console.log(`${name.slice(-48).padEnd(48)} ${sync.toFixed(2).padStart(9)} ${s64.toFixed(2).padStart(9)} ${s1.toFixed(1).padStart(9)} ${(s64 / sync).toFixed(2).padStart(9)} ${(s1 / sync).toFixed(2).padStart(9)} ${(floor / sync).toFixed(2).padStart(10)}`);
  }
  console.log(`  64 KiB chunks: time ${median(ratios64).toFixed(2)}x decodeBuffer + decodeFrames (range ${range(ratios64)}), throughput ${(1 / median(ratios64)).toFixed(2)}x`);
  console.log(`  1-byte chunks: time ${median(ratios1).toFixed(2)}x (range ${range(ratios1)}); taking the chunks alone, decoding nothing: ${median(floors).toFixed(2)}x (range ${range(floors)})`);
  console.log(`  peak RSS over all files, one child each: sync ${rss.sync.toFixed(0)} MiB, 64 KiB ${rss.stream64.toFixed(0)} MiB, 1 byte ${rss.stream1.toFixed(0)} MiB`);

  const latency = child('latency');
  console.log(`first frame of a ${latency.fileMB.toFixed(1)} MB animation arriving at 1 MB/s: ${median(latency.latencies).toFixed(2)} ms after the chunk that completes it (median of ${latency.latencies.length}, range ${range(latency.latencies)})`);

  const delay = child('delay');
  for (const [name, list] of Object.entries(delay)) {
    const gaps = list.map((d) => d.worstGapMs);
    console.log(`event loop while sample_big.gif decodes ${rounds} times, ${name.padEnd(8)}: worst 1 ms timer gap ${median(gaps).toFixed(1)} ms (range ${range(gaps)} over ${gaps.length} runs), ${median(list.map((d) => d.msPerDecode)).toFixed(1)} ms per decode`);
  }

  const { head, frame } = noiseAnimation(Math.round(gib * 2 ** 30));
  const memory = child('memory', [Math.round(gib * 2 ** 30), head.length], { NODE_OPTIONS: '--max-semi-space-size=1' }, Buffer.concat([head, frame]));
  console.log(`a generated ${memory.fileMiB.toFixed(0)} MiB animation (${memory.screens} frames of 512 x 512) composed into one block: peak RSS ${memory.peakMiB.toFixed(0)} MiB (${memory.baseMiB.toFixed(0)} MiB before it started), ${memory.seconds.toFixed(1)} s`);

  const pool = child('pool');
  console.log(`pool threshold: a round trip through the pool ${pool.tripUs.toFixed(0)} us; inline decompression ${(pool.usPerPixel * 1e3).toFixed(2)} ns a pixel, so an image of ${Math.round(pool.tripUs / pool.usPerPixel)} pixels holds the loop as long as a round trip`);
}

main().catch((error) => {
  process.stderr.write(`${error.stack}\n`);
  process.exit(1);
});
