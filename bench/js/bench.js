'use strict';

// quickgif against the JavaScript GIF decoders omggif and gifuct-js: every
// file of the corpus decoded to RGBA frames by each, in one run, with the
// decoders interleaved in random order so that machine load falls on all
// of them alike. `npm run bench` (bench/run.js) runs this beside the C++
// benchmark and the peak-memory children; alone it prints its own table.
//
//   node bench/js/bench.js [--corpus DIR] [--ms N] [--rounds N] [--small N]
//                          [--filter REGEXP] [--json FILE [--resume]] [--quiet]
//
// Two loops per file, in random order:
//   synchronous  every round, the three decoders one batch each in random
//                order, calls back to back and batches back to back: no
//                await, no setImmediate, as a plain synchronous program
//                decodes. This is the headline figure.
//   yielding     quickgif alone, the same batches with an await of
//                setImmediate after each one, so that Node runs what it
//                defers to the event loop (freeing collected external
//                memory among it) between batches.
// Between the loops and between files the heap is settled (a turn of the
// event loop, and a full collection when run with --expose-gc), so that one
// loop's garbage is not charged to the next; inside the synchronous loop,
// each decoder's batch starts after a synchronous full collection (no turn
// of the event loop), so that it is not charged for the decoder before it.
//
// Per file it prints megapixels per second for each and quickgif's ratio to
// each peer; then the median ratio over the files of at least 100,000
// decoded pixels, and the time of one call on the smallest files, where the
// cost of crossing into native code matters most. Megapixels count the
// pixels of the frames quickgif gives (width x height of each image), the
// same number for all decoders. --json FILE writes every figure as it
// comes, one JSON line per file, with the batch sizes that rss.js replays;
// with --resume, files already in FILE are not measured again (the runner
// restarts this script when the addon is rebuilt under it and it crashes).

const fs = require('node:fs');
const path = require('node:path');
const vm = require('node:vm');
const { decoders, dropSink, framePixels, corpusFiles, defaultCorpus, tick, now, option, flag, print, progress } = require('./decoders.js');

const corpusDir = path.resolve(option('corpus', defaultCorpus));
const sliceMs = Number(option('ms', 15)); // one batch of calls
const rounds = Number(option('rounds', 7)); // batches per decoder, loop and file
const smallCount = Number(option('small', 10));
const filter = option('filter') ? new RegExp(option('filter')) : null;
const jsonOut = option('json');
const quiet = flag('quiet');
const resume = flag('resume');
const firstCallMs = 5_000;
const LARGE = 100_000;

// The decoders of the shared synchronous loop; the core is timed in a loop
// of its own with quickgif (pairedLoop).
const syncNames = Object.keys(decoders).filter((name) => name !== 'core');
const YIELD = 'quickgif-yield';
const ALONE = 'quickgif-alone';
const names = ['quickgif', YIELD, 'omggif', 'gifuct-js', ...(decoders.core ? [ALONE, 'core'] : [])];

function shuffle(items) {
  for (let k = items.length - 1; k > 0; k -= 1) {
    const j = Math.floor(Math.random() * (k + 1));
    [items[k], items[j]] = [items[j], items[k]];
  }
  return items;
}

async function settle() {
  dropSink();
  await tick();
  if (typeof global.gc === 'function') global.gc();
  await tick();
}

// Calls that fit in one slice, from a first timed call; at least three, so
// that a batch also pays for collecting the garbage of its own first calls.
function batchSize(decoder, input) {
  const start = now();
  decoder.run(input);
  const once = Math.max(now() - start, 1e-4);
  return Math.max(3, Math.round(sliceMs / once));
}

// A full collection, synchronous, outside the timed stretch: a decoder's
// batch pays for its own garbage, not for what the decoder before it left
// (gifuct-js leaves a gigabyte on the largest file). Each batch then starts
// with one untimed call, so that it is timed as the middle of a long loop.
function dropOthersGarbage() {
  dropSink();
  if (typeof global.gc === 'function') global.gc();
}

// Deliberately no await anywhere in here.
function synchronousLoop(inputs, batches, samples) {
  for (let round = 0; round < rounds; round += 1) {
    for (const name of shuffle([...syncNames])) {
      if (samples[name] === null) continue;
      dropOthersGarbage();
      const { run } = decoders[name];
      const input = inputs[name];
      const count = batches[name];
      // One untimed call first: the collection may have handed memory back to
      // the system, and a loop that runs on is past paying for that again.
      run(input);
      const start = now();
      for (let k = 0; k < count; k += 1) run(input);
      samples[name].push((now() - start) / count);
    }
  }
}

async function yieldingLoop(inputs, batches, samples) {
  if (samples[YIELD] === null) return;
  const { run } = decoders.quickgif;
  const input = inputs.quickgif;
  const count = batches.quickgif;
  for (let round = 0; round < rounds; round += 1) {
    const start = now();
    for (let k = 0; k < count; k += 1) run(input);
    samples[YIELD].push((now() - start) / count);
    await tick();
  }
}

// quickgif and the core alone, batch for batch in random order, nothing
// awaited and no forced collection: the two figures of the JavaScript-to-core
// ratio come from the same moments of one plain synchronous loop, with no
// other decoder's garbage around.
function pairedLoop(inputs, batches, samples) {
  if (samples[ALONE] === null || samples.core === null || !samples.core) return;
  const series = { [ALONE]: decoders.quickgif, core: decoders.core };
  for (let round = 0; round < rounds; round += 1) {
    for (const name of shuffle(Object.keys(series))) {
      const { run } = series[name];
      const input = inputs.quickgif;
      const count = batches.quickgif;
      run(input);
      const start = now();
      for (let k = 0; k < count; k += 1) run(input);
      samples[name].push((now() - start) / count);
    }
  }
}

// The median time of one call, in milliseconds, for each series; null for
// a decoder that throws.
async function measure(bytes) {
  const inputs = {};
  const batches = {};
  const samples = {};
  const errors = {};
  for (const name of syncNames) {
    try {
      inputs[name] = decoders[name].prepare(bytes);
      // Warm-up, and proof that it decodes: omggif never returns on some
      // broken files, so the first call has a deadline.
      vm.runInNewContext('run(input)', { run: decoders[name].run, input: inputs[name] }, { timeout: firstCallMs });
      batches[name] = batchSize(decoders[name], inputs[name]);
      samples[name] = [];
    } catch (error) {
      samples[name] = null;
      errors[name] = String((error && error.message) || error).split('\n')[0];
    }
  }
  samples[YIELD] = samples.quickgif && [];
  batches[YIELD] = batches.quickgif;
  if (decoders.core) {
    samples[ALONE] = samples.quickgif && [];
    try {
      decoders.core.run(bytes);
      samples.core = samples.quickgif && [];
    } catch (error) {
      samples.core = null;
      errors.core = String((error && error.message) || error).split('\n')[0];
    }
  }

  const loops = shuffle([
    () => synchronousLoop(inputs, batches, samples),
    () => yieldingLoop(inputs, batches, samples),
    () => pairedLoop(inputs, batches, samples),
  ]);
  for (const loop of loops) {
    await settle();
    await loop();
  }
  await settle();

  const perCall = {};
  for (const name of names) perCall[name] = samples[name] && median(samples[name]);
  return { perCall, batches, errors };
}

function median(values) {
  if (values.length === 0) return null;
  const sorted = [...values].sort((a, b) => a - b);
  const mid = sorted.length >> 1;
  return sorted.length % 2 ? sorted[mid] : (sorted[mid - 1] + sorted[mid]) / 2;
}

const pad = (text, width) => String(text).padStart(width);
const fixed = (value, digits = 1) => (value == null ? '-' : value.toFixed(digits));

function report(results) {
  print(`${results.length} files from ${corpusDir}; ${rounds} rounds of ${sliceMs} ms per decoder, loop and file`);
  print(`${'file'.padEnd(44)} ${pad('pixels', 10)} ${names.map((n) => pad(`${n} MP/s`, 20)).join('')} ${pad('x omggif', 9)} ${pad('x gifuct', 9)}`);
  for (const r of results) {
    const mps = names.map((n) => pad(fixed(r.perCall[n] && r.pixels / r.perCall[n] / 1e3), 20)).join('');
    const ratio = (peer) => (r.perCall[peer] && r.perCall.quickgif ? r.perCall[peer] / r.perCall.quickgif : null);
    print(`${r.file.slice(-44).padEnd(44)} ${pad(r.pixels, 10)} ${mps} ${pad(fixed(ratio('omggif')), 9)} ${pad(fixed(ratio('gifuct-js')), 9)}`);
  }

  const large = results.filter((r) => r.pixels >= LARGE);
  print();
  for (const peer of ['omggif', 'gifuct-js']) {
    for (const mine of ['quickgif', YIELD]) {
      const ratios = large.filter((r) => r.perCall[peer] && r.perCall[mine]).map((r) => r.perCall[peer] / r.perCall[mine]);
      print(`median ratio ${mine} / ${peer} over ${ratios.length} files of >= ${LARGE} pixels: ${fixed(median(ratios), 2)}x`);
    }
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
  print(`${'file'.padEnd(44)} ${pad('bytes', 7)} ${pad('pixels', 8)} ${names.map((n) => pad(n, 15)).join('')}`);
  for (const r of small) {
    print(`${r.file.slice(-44).padEnd(44)} ${pad(r.size, 7)} ${pad(r.pixels, 8)} ${names.map((n) => pad(fixed(r.perCall[n] * 1e3, 2), 15)).join('')}`);
  }
  print(`median: ${names.map((n) => `${n} ${fixed(median(small.map((r) => r.perCall[n] * 1e3)), 2)} us`).join(', ')}`);
}

async function main() {
  if (!fs.existsSync(corpusDir)) {
    process.stderr.write(`bench: no corpus at ${corpusDir}\n`);
    process.exit(2);
  }
  const files = corpusFiles(corpusDir).filter((f) => !filter || filter.test(path.relative(corpusDir, f)));
  const done = new Set();
  if (jsonOut && resume && fs.existsSync(jsonOut)) {
    for (const line of fs.readFileSync(jsonOut, 'utf8').split('\n')) {
      try {
        done.add(JSON.parse(line).file);
      } catch {
        // a line cut short by the crash
      }
    }
  } else if (jsonOut) {
    fs.writeFileSync(jsonOut, '');
  }
  const write = (entry) => jsonOut && fs.appendFileSync(jsonOut, `${JSON.stringify(entry)}\n`);
  const results = [];
  const started = now();
  for (const [index, file] of files.entries()) {
    if (quiet && index % 15 === 14) progress(`  js: ${index + 1} of ${files.length} files (${((now() - started) / 1e3).toFixed(0)} s)`);
    const name = path.relative(corpusDir, file);
    if (done.has(name)) continue;
    const bytes = fs.readFileSync(file);
    let pixels;
    try {
      pixels = framePixels(bytes);
    } catch (error) {
      // Broken on purpose: nothing to compare.
      write({ type: 'skipped', file: name, error: String(error.message).split('\n')[0] });
      continue;
    }
    const { perCall, batches, errors } = await measure(bytes);
    const result = { type: 'result', file: name, size: bytes.length, pixels, perCall, batches, errors };
    results.push(result);
    write(result);
  }
  if (!quiet) report(results);
}

main().catch((error) => {
  process.stderr.write(`${error.stack}\n`);
  process.exit(1);
});
