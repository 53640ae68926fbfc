'use strict';

// The command line against ImageMagick on one everyday job: the first frame
// of a long animation as a PNG file.
//
//   node bench/studies/cli.js [--rounds N] [--file GIF] [--all]
//
// Each round runs, one after the other: ImageMagick's `convert FILE[0]
// out.png`, `node -e 0` (what starting Node costs before any of quickgif
// runs) and `quickgif FILE --png DIR --frame 0`; with --all also the whole
// animation (`--png DIR`, at the default level). Prints the median and the
// range of each in milliseconds, the peak RSS of each (from /usr/bin/time,
// when there), and the ratio of quickgif's median to ImageMagick's, all of
// the same run. The file is sample_big.gif of the corpus by default.
//
// NODE_EXTRA_CA_CERTS is taken out of the children's environment: Node reads
// and parses that bundle before it runs anything (50 ms on the development
// machine, whose environment sets it), which is neither quickgif's cost nor
// one that a user's shell usually has.

const { spawnSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { corpusDir } = require('../../tools/corpus.js');

const argv = process.argv.slice(2);
const option = (name, fallback) => (argv.includes(name) ? argv[argv.indexOf(name) + 1] : fallback);
const rounds = Number(option('--rounds', 21));
const file = path.resolve(option('--file', path.join(corpusDir, 'image-gif', 'tests', 'samples', 'sample_big.gif')));
const cli = path.join(__dirname, '..', '..', 'bin', 'quickgif.js');

// The real ImageMagick: its version line names it (a stand-in does not).
function findConvert() {
  for (const candidate of ['/usr/bin/convert', 'convert', 'magick']) {
    const r = spawnSync(candidate, ['-version'], { encoding: 'utf8' });
    if (r.status === 0 && /ImageMagick/.test(r.stdout)) return candidate;
  }
  return null;
}

const convert = findConvert();
if (convert === null) {
  console.error('bench/studies/cli.js: no ImageMagick here (apt-get install imagemagick)');
  process.exit(1);
}
const timeTool = fs.existsSync('/usr/bin/time') ? '/usr/bin/time' : null;
const work = fs.mkdtempSync(path.join(os.tmpdir(), 'quickgif-cli-bench-'));
const env = { ...process.env };
delete env.NODE_EXTRA_CA_CERTS;
delete env.LD_PRELOAD;

const jobs = {
  'convert FILE[0] out.png': [convert, [`${file}[0]`, path.join(work, 'magick.png')]],
  'node -e 0': [process.execPath, ['-e', '0']],
  'quickgif FILE --png DIR --frame 0': [process.execPath, [cli, file, '--png', path.join(work, 'first'), '--frame', '0']],
};
if (argv.includes('--all')) jobs['quickgif FILE --png DIR'] = [process.execPath, [cli, file, '--png', path.join(work, 'all')]];

// Wall time of one run in ms, and its peak RSS in MB when /usr/bin/time is there.
function once([command, args]) {
  const wrapped = timeTool ? [timeTool, ['-f', '%M', command, ...args]] : [command, args];
  const started = process.hrtime.bigint();
  const r = spawnSync(wrapped[0], wrapped[1], { env, encoding: 'utf8', stdio: ['ignore', 'ignore', 'pipe'] });
  const ms = Number(process.hrtime.bigint() - started) / 1e6;
  if (r.status !== 0) throw new Error(`${command} ${args.join(' ')} failed: ${r.stderr}`);
  const kb = timeTool ? Number(r.stderr.trim().split('\n').pop()) : NaN;
  return { ms, mb: kb / 1024 };
}

const results = Object.fromEntries(Object.keys(jobs).map((name) => [name, { ms: [], mb: [] }]));
try {
  for (let round = 0; round < rounds; round += 1) {
    for (const [name, job] of Object.entries(jobs)) {
      const { ms, mb } = once(job);
      results[name].ms.push(ms);
      results[name].mb.push(mb);
    }
  }
} finally {
  fs.rmSync(work, { recursive: true, force: true });
}

const median = (values) => [...values].sort((a, b) => a - b)[values.length >> 1];
const range = (values) => `${Math.min(...values).toFixed(1)}-${Math.max(...values).toFixed(1)}`;
console.log(`${path.basename(file)}, ${rounds} rounds; ImageMagick: ${convert}`);
const base = median(results['convert FILE[0] out.png'].ms);
for (const [name, { ms, mb }] of Object.entries(results)) {
  const rss = Number.isNaN(mb[0]) ? '' : `, peak RSS ${median(mb).toFixed(0)} MB`;
  console.log(`  ${name.padEnd(36)} ${median(ms).toFixed(1).padStart(7)} ms (${range(ms)})${rss}, ${(median(ms) / base).toFixed(2)}x ImageMagick`);
}
