'use strict';

// What reading the options costs the synchronous loop: Decoder.decodeBuffer
// on the corpus's tiniest files, without options, with { maxPixels } and
// with { maxPixels, maxFrames }, in two checkouts side by side (each built in
// its build-node/), so that a change to how the options are read is timed
// against the code before it in one run.
//
//   node bench/studies/options-loop.js [--rounds N] BEFORE_ROOT [AFTER_ROOT]
//
// AFTER_ROOT is this checkout by default. Each round runs one child per
// checkout, in alternating order; a child warms up and then times 100,000
// calls of each form. Prints the median and range of ns per call.

const path = require('node:path');
const { execFileSync } = require('node:child_process');

const FORMS = ['none', 'maxPixels', 'both'];

function child(root) {
  const fs = require('node:fs');
  process.env.QUICKGIF_BUILD_DIR = path.join(root, 'build-node');
  const { Decoder } = require(path.join(root, 'lib', 'index.js'));
  const { corpusDir } = require('../../tools/corpus.js');
  const dir = path.join(corpusDir, 'image-gif', 'tests', 'samples');
  const files = ['2x2.gif', 'sample_1.gif', 'beacon.gif', 'anim-gr.gif'].map((f) => fs.readFileSync(path.join(dir, f)));
  const forms = {
    none: (b) => Decoder.decodeBuffer(b),
    maxPixels: (b) => Decoder.decodeBuffer(b, { maxPixels: 100_000_000 }),
    both: (b) => Decoder.decodeBuffer(b, { maxPixels: 100_000_000, maxFrames: 10 }),
  };
  const out = {};
  for (const name of FORMS) {
    const run = forms[name];
    for (let i = 0; i < 20_000; i += 1) run(files[i & 3]);
    const calls = 100_000;
    const start = process.hrtime.bigint();
    for (let i = 0; i < calls; i += 1) run(files[i & 3]);
    out[name] = Number(process.hrtime.bigint() - start) / calls;
  }
  console.log(JSON.stringify(out));
}

function main() {
  const argv = process.argv.slice(2);
  const at = argv.indexOf('--rounds');
  const rounds = at >= 0 ? Number(argv.splice(at, 2)[1]) : 9;
  const [before, after = path.resolve(__dirname, '..', '..')] = argv;
  if (!before) throw new Error('usage: options-loop.js [--rounds N] BEFORE_ROOT [AFTER_ROOT]');
  const trees = { before: path.resolve(before), after: path.resolve(after) };
  const got = { before: [], after: [] };
  for (let r = 0; r < rounds; r += 1) {
    for (const name of r % 2 ? ['after', 'before'] : ['before', 'after']) {
      const text = execFileSync(process.execPath, [__filename, '--child', trees[name]], { encoding: 'utf8' });
      got[name].push(JSON.parse(text));
    }
  }
  const median = (values) => [...values].sort((a, b) => a - b)[values.length >> 1];
  for (const form of FORMS) {
    for (const name of ['before', 'after']) {
      const v = got[name].map((o) => o[form]);
      const range = `${Math.min(...v).toFixed(0)}-${Math.max(...v).toFixed(0)}`;
      console.log(`${form.padEnd(10)} ${name.padEnd(7)} ${median(v).toFixed(0)} ns a call (range ${range})`);
    }
  }
}

if (process.argv[2] === '--child') child(process.argv[3]);
else main();
