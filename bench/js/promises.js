'use strict';

// quickgif/promises for servers: how long the event loop is held while a
// large animation decodes, and how the throughput grows with concurrent calls.
//
//   node bench/js/promises.js [--calls N] [--rounds R]
//
// sharp is measured beside quickgif when it is installed in bench/peers
// (npm install --prefix bench/peers): `{ animated: true }`, `.raw()`, with
// sharp.concurrency(1) and sharp.cache(false), so that each call runs on one
// thread of the same pool as quickgif's. It is never a dependency.
//
// 1. Event-loop delay: perf_hooks.monitorEventLoopDelay at 1 ms resolution
//    and a 1 ms interval timer's largest gap, while sample_big.gif is decoded
//    (decodeBuffer, then decodeFrames) R times in a row through the promises,
//    beside the same through the synchronous calls, and beside the runtime's
//    own floor: plain JavaScript that makes Buffers of the same sizes in the
//    same 4 MB steps and writes them, decoding nothing ("Buffers alone"), and
//    the same without writing them ("made only"), which is what the promises
//    leave to the main thread. The collections that those Buffers start hold
//    the loop as long in all of them.
// 2. Throughput: the corpus files of at least 100,000 pixels, each decoded to
//    RGBA, one call at a time and then by N callers side by side, each
//    through every file from its own place in the list (N = the number of
//    CPUs, 15 at most, unless --calls says otherwise): decodeBuffer +
//    decodeFrames; decodeBuffer + decodeFrameInto of every frame into one
//    target per caller, reused, a SharedArrayBuffer (written in place) and a
//    Buffer (written through staging memory); sharp on the same files.
//    Each runs in a child whose UV_THREADPOOL_SIZE is N, as a server would set
//    it. Reported: megapixels per second, and concurrent / (N x single).
//    Beside them: decodeBuffer + decodeFramesInto of every file into one
//    SharedArrayBuffer per caller, reused; and `--against DIR`, a checkout
//    of another revision with its addon built, measured for decodeBuffer +
//    decodeFrames in the same run.
// 3. The machine's ceilings: threads that only write memory, one alone and
//    N side by side; fresh 4 MB Buffers, and the same bytes that the
//    decodeFramesInto series writes, file after file, into memory each
//    thread wrote before (what a reused target is). Concurrent / (N x single)
//    of a decoder is read against the second.
// 4. One call of decodeFramesInto into a reused SharedArrayBuffer, the Gif
//    decoded beforehand, on sample_big.gif and gifplayer-muybridge.gif at
//    parallelism 1 and N, in milliseconds.

const { spawnSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');

const root = process.env.QUICKGIF_BENCH_ROOT ?? path.resolve(__dirname, '..', '..');
const { corpusDir: corpus, corpusFiles } = require('../../tools/corpus.js');
const sampleBig = path.join(corpus, 'image-gif', 'tests', 'samples', 'sample_big.gif');
const muybridge = path.join(corpus, 'wuffs', 'gifplayer-muybridge.gif');
const LARGE = 100_000;

function option(name, fallback) {
  const at = process.argv.indexOf(name);
  return at === -1 ? fallback : Number(process.argv[at + 1]);
}

const median = (list) => {
  const s = [...list].sort((a, b) => a - b);
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};

// ---- child: one measurement, printed as JSON ----

async function delayChild(rounds) {
  const { monitorEventLoopDelay } = require('node:perf_hooks');
  const promises = require(path.join(root, 'lib', 'promises.js'));
  const { Decoder } = require(root);
  const bytes = fs.readFileSync(sampleBig);

  async function watch(work) {
    const histogram = monitorEventLoopDelay({ resolution: 1 });
    let last = process.hrtime.bigint();
    let worstGap = 0;
    const timer = setInterval(() => {
      const now = process.hrtime.bigint();
      worstGap = Math.max(worstGap, Number(now - last) / 1e6);
      last = now;
    }, 1);
    histogram.enable();
    await new Promise((resolve) => setTimeout(resolve, 20));
    const started = process.hrtime.bigint();
    await work();
    const elapsed = Number(process.hrtime.bigint() - started) / 1e6;
    await new Promise((resolve) => setTimeout(resolve, 20));
    histogram.disable();
    clearInterval(timer);
    return { maxDelayMs: histogram.max / 1e6, p99DelayMs: histogram.percentile(99) / 1e6, worstGapMs: worstGap, elapsedMs: elapsed };
  }

  // Warm both paths once.
  promises.decodeFrames(await promises.decodeBuffer(bytes));
  Decoder.decodeBuffer(bytes).decodeFrames();
  const viaPromises = await watch(async () => {
    for (let k = 0; k < rounds; k += 1) await promises.decodeFrames(await promises.decodeBuffer(bytes));
  });
  const viaSync = await watch(async () => {
    for (let k = 0; k < rounds; k += 1) {
      Decoder.decodeBuffer(bytes).decodeFrames();
      await new Promise((resolve) => setImmediate(resolve));
    }
  });
  const sizes = Decoder.decodeBuffer(bytes).frames.map((f) => f.indexStream.length * 4);
  const buffersAlone = (write) =>
    watch(async () => {
      for (let k = 0; k < rounds; k += 1) {
        const buffers = [];
        for (let i = 0; i < sizes.length; ) {
          for (let step = 0; i < sizes.length && step < 4 << 20; i += 1) {
            const buffer = Buffer.allocUnsafeSlow(sizes[i]);
            if (write) buffer.fill(k);
            buffers.push(buffer);
            step += sizes[i];
          }
          await new Promise((resolve) => setImmediate(resolve));
        }
      }
    });
  // The promises leave the main thread only the making of the Buffers: the
  // second floor makes them and writes nothing, and the collections that
  // they start are all that holds the loop.
  const written = await buffersAlone(true);
  const unwritten = await buffersAlone(false);
  return { promises: viaPromises, sync: viaSync, 'Buffers alone': written, 'made only': unwritten };
}

// sharp, installed for the benchmark only (npm install --prefix bench/peers).
function loadSharp() {
  try {
    return require(require.resolve('sharp', { paths: [path.join(__dirname, '..', 'peers')] }));
  } catch {
    return null;
  }
}

async function throughputChild(calls, rounds, what) {
  const promises = require(path.join(root, 'lib', 'promises.js'));
  const { Decoder } = require(root);
  const inputs = JSON.parse(process.env.QUICKGIF_BENCH_FILES).map((file) => {
    const bytes = fs.readFileSync(file);
    const gif = Decoder.decodeBuffer(bytes);
    const largest = Math.max(0, ...gif.frames.map((f) => f.indexStream.length * 4));
    const pixels = gif.frames.reduce((n, f) => n + f.indexStream.length, 0);
    return { bytes, pixels, largest, all: 4 * pixels }; // all: what decodeFramesInto writes
  });
  const totalPixels = inputs.reduce((n, i) => n + i.pixels, 0);
  const largest = Math.max(...inputs.map((i) => i.largest));
  // decodeFrameInto: every frame in turn into one target of the caller's,
  // made once per caller and reused for every frame of every file.
  const targets = [];
  const targetOf = (caller, shared) => {
    if (!targets[caller]) targets[caller] = shared ? new SharedArrayBuffer(largest) : Buffer.alloc(largest);
    return targets[caller];
  };
  const into = (shared) => async ({ bytes }, caller) => {
    const gif = await promises.decodeBuffer(bytes, { maxPixels: Infinity });
    const target = targetOf(caller, shared);
    for (const frame of gif.frames) await promises.decodeFrameInto(frame, target);
  };
  // decodeFramesInto: every frame of a file in one call, into one
  // SharedArrayBuffer per caller, made once and reused for every file.
  const all = Math.max(...inputs.map((i) => i.all));
  const framesTargets = [];
  const framesInto = async ({ bytes }, caller) => {
    const gif = await promises.decodeBuffer(bytes, { maxPixels: Infinity });
    framesTargets[caller] ??= new SharedArrayBuffer(all);
    await promises.decodeFramesInto(gif, framesTargets[caller]);
  };
  let sharp = null;
  if (what === 'sharp') {
    sharp = loadSharp();
    sharp.concurrency(1);
    sharp.cache(false);
  }
  const one = {
    gif: ({ bytes }) => promises.decodeBuffer(bytes, { maxPixels: Infinity }),
    rgba: async ({ bytes }) => promises.decodeFrames(await promises.decodeBuffer(bytes, { maxPixels: Infinity })),
    'into-shared': into(true),
    'into-buffer': into(false),
    'frames-into': framesInto,
    sharp: ({ bytes }) => sharp(bytes, { animated: true, limitInputPixels: false }).raw().toBuffer(),
  }[what];

  // `callers` callers, each decoding every file once, one call at a time,
  // from its own place in the list on: every call in flight has work until
  // the end, and the callers are at different files at any moment, as the
  // uploads of a server are. (Callers that all began at the first file
  // would decode the largest file, 181 MB of RGBA, fifteen times at once.)
  // Gives the seconds per caller.
  async function pass(callers) {
    const started = process.hrtime.bigint();
    await Promise.all(
      Array.from({ length: callers }, async (_, caller) => {
        const first = Math.floor((caller * inputs.length) / callers);
        for (let k = 0; k < inputs.length; k += 1) await one(inputs[(first + k) % inputs.length], caller);
      }),
    );
    return Number(process.hrtime.bigint() - started) / 1e9 / callers;
  }

  await pass(calls); // warm every pool thread
  const single = [];
  const concurrent = [];
  const rss = () => process.resourceUsage().maxRSS / 1024;
  for (let r = 0; r < rounds; r += 1) {
    single.push(await pass(1));
    concurrent.push(await pass(calls));
  }
  const mps = (seconds) => totalPixels / seconds / 1e6;
  const range = (list) => [mps(Math.max(...list)), mps(Math.min(...list))];
  return {
    files: inputs.length,
    megapixels: totalPixels / 1e6,
    singleMps: mps(median(single)),
    concurrentMps: mps(median(concurrent)),
    singleRange: range(single),
    concurrentRange: range(concurrent),
    // Of each round's pair, concurrent / (calls x single): the spread of the ratio itself.
    ratios: single.map((s, k) => s / concurrent[k] / calls),
    peakRssMB: rss(),
    sizes: inputs.map((i) => i.all),
  };
}

// The machine's own ceiling for the same kind of work: threads that each
// write fresh memory (new 4 MB Buffers, as decoding writes new streams and
// pixels), one alone and then `calls` side by side. Fresh pages are the
// kernel's to hand out, and how well that scales bounds the decoders too.
async function ceilingChild(calls) {
  const { Worker } = require('node:worker_threads');
  const perThread = 256; // Buffers of 4 MB: 1 GiB written by each thread
  const source = `
    const { parentPort } = require('node:worker_threads');
    parentPort.once('message', () => {
      for (let k = 0; k < ${perThread}; k += 1) Buffer.allocUnsafeSlow(4 << 20).fill(k);
      parentPort.postMessage('done');
    });`;
  async function run(threads) {
    const workers = await Promise.all(
      Array.from({ length: threads }, () => new Promise((resolve) => {
        const worker = new Worker(source, { eval: true });
        worker.once('online', () => resolve(worker));
      })),
    );
    const started = process.hrtime.bigint();
    await Promise.all(workers.map((worker) => new Promise((resolve) => {
      worker.once('message', resolve);
      worker.postMessage('go');
    })));
    const seconds = Number(process.hrtime.bigint() - started) / 1e9;
    await Promise.all(workers.map((worker) => worker.terminate()));
    return (threads * perThread * 4) / 1024 / seconds; // GiB/s
  }
  const single = [];
  const concurrent = [];
  for (let r = 0; r < 3; r += 1) {
    single.push(await run(1));
    concurrent.push(await run(calls));
  }
  return { singleGiBs: median(single), concurrentGiBs: median(concurrent) };
}

// The ceiling for what a reused target gets: each thread writes the bytes
// of every file's frames, file after file, into one block of its own that it
// wrote in full beforehand (touched pages, as a SharedArrayBuffer reused from
// call to call has), one thread alone and then `calls` side by side.
async function touchedChild(calls) {
  const { Worker } = require('node:worker_threads');
  const sizes = JSON.parse(process.env.QUICKGIF_BENCH_SIZES);
  const passes = 4; // each pass writes every file's bytes once
  const source = `
    const { parentPort, workerData: { sizes, passes } } = require('node:worker_threads');
    const block = new Uint8Array(Math.max(...sizes)).fill(1);
    parentPort.on('message', () => {
      for (let p = 0; p < passes; p += 1) for (const size of sizes) block.fill(p, 0, size);
      parentPort.postMessage('done');
    });
    parentPort.postMessage('ready');`;
  const workers = await Promise.all(
    Array.from({ length: calls }, () => new Promise((resolve) => {
      const worker = new Worker(source, { eval: true, workerData: { sizes, passes } });
      worker.once('message', () => resolve(worker));
    })),
  );
  async function run(threads) {
    const started = process.hrtime.bigint();
    await Promise.all(workers.slice(0, threads).map((worker) => new Promise((resolve) => {
      worker.once('message', resolve);
      worker.postMessage('go');
    })));
    const seconds = Number(process.hrtime.bigint() - started) / 1e9;
    return (threads * passes * sizes.reduce((n, size) => n + size, 0)) / 2 ** 30 / seconds; // GiB/s
  }
  await run(calls); // every block touched, every worker warm
  const single = [];
  const concurrent = [];
  for (let r = 0; r < 5; r += 1) {
    single.push(await run(1));
    concurrent.push(await run(calls));
  }
  await Promise.all(workers.map((worker) => worker.terminate()));
  return { singleGiBs: median(single), concurrentGiBs: median(concurrent), ratios: single.map((s, k) => concurrent[k] / s / calls) };
}

// One call of decodeFramesInto on `file`, the Gif decoded beforehand, into
// one SharedArrayBuffer reused, at each parallelism in turn, `runs` times:
// milliseconds, median and range.
async function oneCallChild(file, parallelisms, runs) {
  const promises = require(path.join(root, 'lib', 'promises.js'));
  const { Decoder } = require(root);
  const gif = Decoder.decodePath(file);
  const target = new SharedArrayBuffer(promises.framesByteLength(gif));
  const times = Object.fromEntries(parallelisms.map((p) => [p, []]));
  for (let r = -2; r < runs; r += 1) {
    for (const parallelism of parallelisms) {
      const started = process.hrtime.bigint();
      await promises.decodeFramesInto(gif, target, { parallelism });
      if (r >= 0) times[parallelism].push(Number(process.hrtime.bigint() - started) / 1e6);
    }
  }
  return Object.fromEntries(parallelisms.map((p) => [p, { median: median(times[p]), min: Math.min(...times[p]), max: Math.max(...times[p]) }]));
}

// ---- parent ----

function child(kind, args, env = {}) {
  const result = spawnSync(process.execPath, [__filename, '--child', kind, ...args.map(String)], {
    env: { ...process.env, ...env },
    encoding: 'utf8',
    maxBuffer: 16 << 20,
  });
  if (result.status !== 0) throw new Error(`${kind} child failed (${result.status}): ${result.stderr}`);
  const lines = result.stdout.trim().split('\n');
  return JSON.parse(lines[lines.length - 1]);
}

function largeFiles() {
  const { Decoder } = require(root);
  return corpusFiles(corpus).filter((file) => {
    try {
      return Decoder.decodePath(file).frames.reduce((n, f) => n + f.indexStream.length, 0) >= LARGE;
    } catch {
      return false; // refused files are not timed
    }
  });
}

async function main() {
  const at = process.argv.indexOf('--child');
  if (at !== -1) {
    const [kind, a, b, c] = process.argv.slice(at + 1);
    const result =
      kind === 'delay' ? await delayChild(Number(a))
      : kind === 'ceiling' ? await ceilingChild(Number(a))
      : kind === 'touched' ? await touchedChild(Number(a))
      : kind === 'one' ? await oneCallChild(a, b.split(',').map(Number), Number(c))
      : await throughputChild(Number(a), Number(b), c);
    console.log(JSON.stringify(result));
    return;
  }
  if (!fs.existsSync(sampleBig)) {
    console.error(`bench/js/promises.js: no corpus at ${corpus}`);
    process.exit(1);
  }
  // As many callers in flight as the machine runs threads, 15 at most: the
  // figures that the project holds itself to are for 15.
  const calls = option('--calls', Math.min(15, typeof os.availableParallelism === 'function' ? os.availableParallelism() : os.cpus().length));
  const rounds = option('--rounds', 5);

  const delay = child('delay', [rounds], { UV_THREADPOOL_SIZE: String(calls) });
  console.log(`event-loop delay while sample_big.gif is decoded ${rounds} times (decodeBuffer + decodeFrames), node ${process.version}:`);
  for (const [name, d] of Object.entries(delay)) {
    console.log(
      `  ${name.padEnd(13)} max ${d.maxDelayMs.toFixed(1)} ms, p99 ${d.p99DelayMs.toFixed(1)} ms, ` +
        `worst 1 ms timer gap ${d.worstGapMs.toFixed(1)} ms, ${(d.elapsedMs / rounds).toFixed(1)} ms per decode`,
    );
  }

  const files = largeFiles();
  const env = { UV_THREADPOOL_SIZE: String(calls), QUICKGIF_BENCH_FILES: JSON.stringify(files) };
  const megapixels = child('throughput', [1, 1, 'gif'], env).megapixels;
  console.log(
    `throughput over the ${files.length} corpus files of at least ${LARGE} pixels (${megapixels.toFixed(1)} Mpx a pass), ` +
      `${os.cpus().length} cpus, UV_THREADPOOL_SIZE=${calls}, median of ${rounds}:`,
  );
  const series = [
    ['gif', 'decodeBuffer'],
    ['rgba', 'decodeBuffer + decodeFrames'],
    ['into-shared', '+ decodeFrameInto, shared'],
    ['into-buffer', '+ decodeFrameInto, Buffer'],
    ['frames-into', '+ decodeFramesInto, shared'],
  ];
  const against = process.argv.includes('--against') ? path.resolve(process.argv[process.argv.indexOf('--against') + 1]) : null;
  if (against !== null) series.splice(2, 0, ['rgba', `the same, ${path.basename(against)}`, { QUICKGIF_BENCH_ROOT: against }]);
  const sharpHere = loadSharp() !== null;
  if (sharpHere) series.push(['sharp', `sharp ${loadSharp().versions?.sharp ?? ''} animated raw`]);
  const seen = {};
  const mp = (value) => value.toFixed(0).padStart(5);
  for (const [what, title, other] of series) {
    const t = child('throughput', [calls, rounds, what], { ...env, ...other });
    if (!other) seen[what] = t;
    const ratios = t.ratios.map((r) => r.toFixed(2));
    console.log(
      `  ${title.padEnd(28)} one call at a time ${mp(t.singleMps)} MP/s (${mp(t.singleRange[0]).trim()}-${mp(t.singleRange[1]).trim()}), ` +
        `${calls} in flight ${mp(t.concurrentMps)} MP/s (${mp(t.concurrentRange[0]).trim()}-${mp(t.concurrentRange[1]).trim()}) ` +
        `= ${(t.concurrentMps / (calls * t.singleMps)).toFixed(2)} of ${calls} x single (rounds ${Math.min(...ratios)}-${Math.max(...ratios)}), peak RSS ${t.peakRssMB.toFixed(0)} MB`,
    );
  }
  if (sharpHere) {
    const toSharp = (what) => (seen[what].concurrentMps / seen.sharp.concurrentMps).toFixed(2);
    console.log(
      `  ${calls} in flight against sharp's total: decodeFrames ${toSharp('rgba')}x, decodeFrameInto shared ${toSharp('into-shared')}x, ` +
        `Buffer ${toSharp('into-buffer')}x, decodeFramesInto shared ${toSharp('frames-into')}x ` +
        `(one caller: quickgif decodeFrames ${(seen.rgba.singleMps / seen.sharp.singleMps).toFixed(2)}x sharp)`,
    );
  } else {
    console.log('  sharp: not installed (npm install --prefix bench/peers); its column is left out');
  }
  console.log(
    `  MP/s: the pixels of every file's frames as quickgif gives them, the same count for sharp (which composes every page); ` +
      `median of ${rounds} rounds, range in brackets`,
  );
  const c = child('ceiling', [calls]);
  console.log(
    `  ${'fresh memory, no decoding'.padEnd(28)} one thread        ${c.singleGiBs.toFixed(1).padStart(5)} GiB/s, ${calls} threads  ` +
      `${c.concurrentGiBs.toFixed(1).padStart(5)} GiB/s = ${(c.concurrentGiBs / c.singleGiBs).toFixed(2)}x, ` +
      `${(c.concurrentGiBs / (calls * c.singleGiBs)).toFixed(2)} of ${calls} x single (the machine's ceiling)`,
  );
  // The bytes that the decodeFramesInto series writes, into touched memory.
  const sizes = child('throughput', [1, 1, 'gif'], env).sizes;
  const t = child('touched', [calls], { QUICKGIF_BENCH_SIZES: JSON.stringify(sizes) });
  const ofLinear = t.concurrentGiBs / (calls * t.singleGiBs);
  const framesInto = seen['frames-into'];
  const intoOfLinear = framesInto.concurrentMps / (calls * framesInto.singleMps);
  const tr = t.ratios.map((r) => r.toFixed(2));
  console.log(
    `  ${'touched memory, same bytes'.padEnd(28)} one thread        ${t.singleGiBs.toFixed(1).padStart(5)} GiB/s, ${calls} threads  ` +
      `${t.concurrentGiBs.toFixed(1).padStart(5)} GiB/s = ${(t.concurrentGiBs / t.singleGiBs).toFixed(2)}x, ` +
      `${ofLinear.toFixed(2)} of ${calls} x single (rounds ${Math.min(...tr)}-${Math.max(...tr)}; the ceiling for a reused target)`,
  );
  console.log(`  decodeFramesInto shared: ${intoOfLinear.toFixed(2)} of ${calls} x single = ${(intoOfLinear / ofLinear).toFixed(2)} of the touched-memory ceiling`);

  // One call at parallelism 1 and N, the Gif decoded beforehand.
  console.log(`one call of decodeFramesInto into a reused SharedArrayBuffer, UV_THREADPOOL_SIZE=${calls}, median of 15 (range):`);
  for (const file of [sampleBig, muybridge]) {
    if (!fs.existsSync(file)) continue;
    const o = child('one', [file, `1,${calls}`, 15], { UV_THREADPOOL_SIZE: String(calls) });
    const ms = ({ median: m, min, max }) => `${m.toFixed(1)} ms (${min.toFixed(1)}-${max.toFixed(1)})`;
    console.log(
      `  ${path.basename(file).padEnd(28)} parallelism 1 ${ms(o[1])}, parallelism ${calls} ${ms(o[calls])} = ${(o[calls].median / o[1].median).toFixed(3)} of it`,
    );
  }
}

main().catch((error) => {
  console.error(error);
  process.exit(1);
});
