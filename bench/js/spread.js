'use strict';

// One file's images over the libuv pool, through the addon's internal
// decodeBufferSpread, beside quickgif/promises' decodeBuffer (one pool
// thread), in a child whose UV_THREADPOOL_SIZE is the machine's CPUs.
//
//   node bench/js/spread.js [--rounds R] [--parallelism 1,2,4,8,15] [file.gif ...]
//
// Files: sample_big.gif and gifplayer-muybridge.gif of the corpus by
// default. Each round calls every side once, in turn, each call awaited
// before the next starts; the Gif is dropped afterwards and freed whenever
// the collector runs, as in a server. Reported: wall time per call, median
// and range over the rounds, the median's ratio to decodeBuffer's, and the
// child's peak RSS.

const { spawnSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');

const root = path.resolve(__dirname, '..', '..');
const { corpusDir } = require('../../test/support/corpus.js');

function option(name, fallback) {
  const at = process.argv.indexOf(name);
  return at === -1 ? fallback : process.argv[at + 1];
}

const median = (list) => {
  const s = [...list].sort((a, b) => a - b);
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};

async function child(rounds, counts, files) {
  const { internal } = require(path.join(root, 'lib', 'native.js'));
  const promises = require(path.join(root, 'promises.js'));
  const spread = (bytes, parallelism) =>
    new Promise((resolve, reject) => {
      internal.decodeBufferSpread(bytes, undefined, parallelism, (error, gif) => (error ? reject(error) : resolve(gif)));
    });
  const results = [];
  for (const file of files) {
    const bytes = fs.readFileSync(file);
    const sides = [['decodeBuffer', () => promises.decodeBuffer(bytes)]];
    for (const n of counts) sides.push([`spread/${n}`, () => spread(bytes, n)]);
    const times = sides.map(() => []);
    for (const [, call] of sides) await call();  // once untimed
    for (let r = 0; r < rounds; r += 1) {
      for (let k = 0; k < sides.length; k += 1) {
        const started = process.hrtime.bigint();
        const gif = await sides[k][1]();
        times[k].push(Number(process.hrtime.bigint() - started) / 1e6);
        if (gif.frames.length === 0) throw new Error(`${file}: no frames`);
      }
    }
    results.push({ file: path.basename(file), sides: sides.map(([label], k) => ({ label, ms: times[k] })) });
  }
  return { results, maxRssMiB: process.resourceUsage().maxRSS / 1024 };
}

if (process.argv[2] === '--child') {
  const [rounds, counts, ...files] = process.argv.slice(3);
  child(Number(rounds), counts.split(',').map(Number), files).then((r) => process.stdout.write(JSON.stringify(r)));
} else {
  const rounds = Number(option('--rounds', 21));
  const counts = option('--parallelism', '1,2,4,8,15');
  const files = process.argv.slice(2).filter((a, k, all) => !a.startsWith('--') && !all[k - 1]?.startsWith('--'));
  if (files.length === 0) {
    files.push(path.join(corpusDir, 'image-gif/tests/samples/sample_big.gif'));
    files.push(path.join(corpusDir, 'image-gif/tests/samples/gifplayer-muybridge.gif'));
  }
  const cpus = os.availableParallelism();
  const run = spawnSync(process.execPath, [__filename, '--child', String(rounds), counts, ...files], {
    env: { ...process.env, UV_THREADPOOL_SIZE: String(cpus) },
    encoding: 'utf8',
    maxBuffer: 64 << 20,
  });
  if (run.status !== 0) {
    process.stderr.write(run.stderr);
    process.exit(1);
  }
  const { results, maxRssMiB } = JSON.parse(run.stdout);
  console.log(`UV_THREADPOOL_SIZE=${cpus}, Node ${process.version}, ${rounds} rounds; wall time per call in ms`);
  for (const { file, sides } of results) {
    console.log(`\n${file}`);
    const base = median(sides[0].ms);
    for (const { label, ms } of sides) {
      const m = median(ms);
      const range = `${Math.min(...ms).toFixed(2)} .. ${Math.max(...ms).toFixed(2)}`;
      console.log(`  ${label.padEnd(14)} ${m.toFixed(2).padStart(9)} ${range.padStart(20)} ${(m / base).toFixed(3).padStart(8)}`);
    }
  }
  console.log(`\npeak RSS of the child: ${maxRssMiB.toFixed(1)} MiB`);
}
