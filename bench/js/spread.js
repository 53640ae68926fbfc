'use strict';

// quickgif/promises' `parallelism`: one file's images and frames over the
// libuv pool, in a child whose UV_THREADPOOL_SIZE is the machine's CPUs.
//
//   node bench/js/spread.js [--rounds R] [--parallelism 1,2,4,8,15] [--calls N] [--no-throughput] [file.gif ...]
//
// 1. Latency: one call, decodeBuffer then decodeFrames with the same
//    parallelism, each awaited before the next starts; every side in turn
//    each round. Files: sample_big.gif, gifplayer-muybridge.gif and a file of
//    one image (image-gif's benches/samples/test.gif, 1.4 Mpx) by default.
//    Reported: wall time per call, median and range over the rounds, and the
//    median's ratio to parallelism 1's.
// 2. Throughput: N callers in flight (the CPUs, 15 at most, unless --calls),
//    each going over the corpus files of at least 100,000 pixels from its own
//    place in the list, decodeBuffer + decodeFrames of each, at parallelism
//    1, the default and the pool's size in turn. Reported: megapixels a
//    second over all callers, median and range, and the ratio to
//    parallelism 1's.
// The Gifs and Buffers are dropped after each call and freed whenever the
// collector runs, as in a server. The child's peak RSS closes the report.

const { spawnSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');

const root = path.resolve(__dirname, '..', '..');
const { corpusDir, corpusFiles } = require('../../tools/corpus.js');
const LARGE = 100_000;

const argv = process.argv.slice(2);
function option(name, fallback) {
  const at = argv.indexOf(name);
  return at === -1 ? fallback : argv[at + 1];
}

const median = (list) => {
  const s = [...list].sort((a, b) => a - b);
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};

async function child({ rounds, counts, files, calls, throughput, large }) {
  const promises = require(path.join(root, 'lib', 'promises.js'));
  const decodeAll = async (bytes, parallelism) => {
    const gif = await promises.decodeBuffer(bytes, { parallelism, maxPixels: Infinity });
    return promises.decodeFrames(gif, { parallelism });
  };
  const latency = [];
  for (const file of files) {
    const bytes = fs.readFileSync(file);
    const times = counts.map(() => []);
    for (const n of counts) await decodeAll(bytes, n); // once untimed
    for (let r = 0; r < rounds; r += 1) {
      for (let k = 0; k < counts.length; k += 1) {
        const started = process.hrtime.bigint();
        const frames = await decodeAll(bytes, counts[k]);
        times[k].push(Number(process.hrtime.bigint() - started) / 1e6);
        if (frames.length === 0) throw new Error(`${file}: no frames`);
      }
    }
    latency.push({ file: path.relative(corpusDir, file), sides: counts.map((n, k) => ({ label: `parallelism ${n}`, ms: times[k] })) });
  }

  let load = null;
  if (throughput) {
    const inputs = large.map((file) => fs.readFileSync(file));
    const { Decoder } = require(root);
    const pixels = inputs.reduce((n, bytes) => n + Decoder.decodeBuffer(bytes, { maxPixels: Infinity }).frames.reduce((m, f) => m + f.indexStream.length, 0), 0);
    // Seconds for `calls` callers to go over every file once each.
    const pass = async (parallelism) => {
      const started = process.hrtime.bigint();
      await Promise.all(
        Array.from({ length: calls }, async (_, caller) => {
          const first = Math.floor((caller * inputs.length) / calls);
          for (let k = 0; k < inputs.length; k += 1) await decodeAll(inputs[(first + k) % inputs.length], parallelism);
        }),
      );
      return Number(process.hrtime.bigint() - started) / 1e9;
    };
    // 1, the default of lib/promises.js (4) and the whole pool.
    const sides = [...new Set([1, 4, Number(process.env.UV_THREADPOOL_SIZE)])];
    const mps = sides.map(() => []);
    for (const n of sides) await pass(n); // warm every pool thread
    for (let r = 0; r < Math.max(3, Math.ceil(rounds / 3)); r += 1) {
      for (let k = 0; k < sides.length; k += 1) mps[k].push((calls * pixels) / (await pass(sides[k])) / 1e6);
    }
    load = { files: inputs.length, megapixels: pixels / 1e6, calls, sides: sides.map((n, k) => ({ label: `parallelism ${n}`, mps: mps[k] })) };
  }
  return { latency, load, maxRssMiB: process.resourceUsage().maxRSS / 1024 };
}

function largeFiles() {
  const { Decoder } = require(root);
  return corpusFiles(corpusDir).filter((file) => {
    try {
      return Decoder.decodePath(file).frames.reduce((n, f) => n + f.indexStream.length, 0) >= LARGE;
    } catch {
      return false; // refused files are not timed
    }
  });
}

if (argv[0] === '--child') {
  child(JSON.parse(argv[1])).then((r) => process.stdout.write(JSON.stringify(r)));
} else {
  const cpus = os.availableParallelism();
  const rounds = Number(option('--rounds', 21));
  const counts = option('--parallelism', [...new Set([1, 2, 4, 8, cpus])].join(',')).split(',').map(Number);
  const calls = Number(option('--calls', Math.min(cpus, 15)));
  const files = argv.filter((a, k) => !a.startsWith('--') && !argv[k - 1]?.startsWith('--'));
  if (files.length === 0) {
    for (const name of ['tests/samples/sample_big.gif', 'tests/samples/gifplayer-muybridge.gif', 'benches/samples/test.gif']) {
      files.push(path.join(corpusDir, 'image-gif', name));
    }
  }
  const throughput = !argv.includes('--no-throughput');
  const job = { rounds, counts, files, calls, throughput, large: throughput ? largeFiles() : [] };
  const run = spawnSync(process.execPath, [__filename, '--child', JSON.stringify(job)], {
    env: { ...process.env, UV_THREADPOOL_SIZE: String(cpus) },
    encoding: 'utf8',
    maxBuffer: 64 << 20,
  });
  if (run.status !== 0) {
    process.stderr.write(run.stderr);
    process.exit(1);
  }
  const { latency, load, maxRssMiB } = JSON.parse(run.stdout);
  const row = (label, m, list, base, digits) =>
    `  ${label.padEnd(16)} ${m.toFixed(digits).padStart(9)} ${`${Math.min(...list).toFixed(digits)} .. ${Math.max(...list).toFixed(digits)}`.padStart(22)} ${(m / base).toFixed(3).padStart(8)}`;
  console.log(`UV_THREADPOOL_SIZE=${cpus} (${os.cpus()[0]?.model ?? 'unknown CPU'}), Node ${process.version}, ${rounds} rounds`);
  console.log('\n1. One call, decodeBuffer + decodeFrames: ms per call, median, range, ratio to parallelism 1');
  for (const { file, sides } of latency) {
    console.log(`\n${file}`);
    const base = median(sides[0].ms);
    for (const { label, ms } of sides) console.log(row(label, median(ms), ms, base, 2));
  }
  if (load) {
    console.log(`\n2. ${load.calls} callers in flight over ${load.files} files (${load.megapixels.toFixed(1)} Mpx each pass): Mpx/s over all, median, range, ratio to parallelism 1`);
    const base = median(load.sides[0].mps);
    for (const { label, mps } of load.sides) console.log(row(label, median(mps), mps, base, 0));
  }
  console.log(`\npeak RSS of the child: ${maxRssMiB.toFixed(1)} MiB`);
}
