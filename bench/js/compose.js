'use strict';

// Composed screens and frames written into memory the caller owns, from
// JavaScript, against the C++ core doing the work of quickgif_bench.cc
// (decode, then expand every frame, each freed at once so that the next
// reuses its memory), over the corpus files of at least 100,000 pixels.
//
//   node bench/js/compose.js [--corpus DIR] [--ms N] [--rounds N] [--filter REGEXP] [--small N]
//
// Three children, one after the other, so that no series is charged for the
// garbage of a series of another group; inside each, every round runs one
// batch of each series in random order, calls back to back, nothing awaited
// and no gc(): a series pays for its own garbage, as a user's loop does.
//   reuse      core       bench/core_hook.cc: decode_internal and every frame's RGBA
//              into       decodeBuffer(bytes), then composeEach(gif, { into }) with one
//                         block for the whole run
//              decodeInto decodeBuffer(bytes), then frame.decodeInto(target) for every
//                         frame of gif.frames, into one block for the whole run
//   new        composeEach, compose: a new Buffer per screen (compose keeps them all
//                         until the call ends)
//   reference  the JavaScript composition these replaced
//              (test/js/helpers/compose-reference.js), composeEach and compose
// Each call decodes the file too, as the core's figure does. MP/s are the
// pixels of every frame's index stream (the core's count) over the time of
// one call, the same count for every series, so ratios are time ratios.
// Then one call on the smallest files: decodeBuffer + decodeFrames, the
// same with decodeInto into one block, and omggif, in the "reuse" child.

const { spawnSync } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');
const vm = require('node:vm');

const root = path.resolve(__dirname, '..', '..');
const { corpusFiles, corpusDir: defaultCorpus } = require('../../tools/corpus.js');

const option = (name, fallback) => {
  const at = process.argv.indexOf(`--${name}`);
  return at >= 0 ? process.argv[at + 1] : fallback;
};
const corpusDir = path.resolve(option('corpus', defaultCorpus));
const sliceMs = Number(option('ms', 15));
const rounds = Number(option('rounds', 7));
const smallCount = Number(option('small', 10));
const filter = option('filter') ? new RegExp(option('filter')) : null;
const group = option('group', null);
const LARGE = 100_000;

const now = () => Number(process.hrtime.bigint()) / 1e6; // milliseconds
const median = (values) => {
  const v = values.filter((x) => x != null && Number.isFinite(x)).sort((a, b) => a - b);
  if (v.length === 0) return null;
  const mid = v.length >> 1;
  return v.length % 2 ? v[mid] : (v[mid - 1] + v[mid]) / 2;
};
function shuffle(items) {
  for (let k = items.length - 1; k > 0; k -= 1) {
    const j = Math.floor(Math.random() * (k + 1));
    [items[k], items[j]] = [items[j], items[k]];
  }
  return items;
}

// ---- in a child: one group's series ----

function seriesOf(name) {
  const { Decoder } = require(root);
  const { compose, composeEach } = require(path.join(root, 'lib', 'compose.js'));
  let sink = null;
  if (name === 'reuse') {
    const hook = require(process.env.QUICKGIF_CORE_HOOK || path.join(root, 'build-bench', 'quickgif_core_hook.node'));
    const { GifReader } = require('omggif');
    let into = new Uint8Array(0);
    let target = new Uint8Array(0);
    const block = (current, size) => (current.length === size ? current : new Uint8Array(size));
    return {
      prepare(bytes) {
        // The same file decoded once, for the series that play it again.
        const gif = Decoder.decodeBuffer(bytes);
        const frames = gif.frames;
        const largest = Math.max(0, ...frames.map((f) => 4 * f.indexStream.length));
        return { bytes, gif, frames, handle: hook.open(bytes), into: new Uint8Array(4 * gif.lsd.width * gif.lsd.height), target: new Uint8Array(largest) };
      },
      core: ({ bytes }) => {
        if (hook.decode(bytes) < 0) throw new Error('the core does not decode this file');
      },
      into: ({ bytes }) => {
        const gif = Decoder.decodeBuffer(bytes);
        into = block(into, 4 * gif.lsd.width * gif.lsd.height);
        for (const screen of composeEach(gif, { into })) sink = screen;
      },
      decodeInto: ({ bytes }) => {
        const gif = Decoder.decodeBuffer(bytes);
        for (const frame of gif.frames) {
          // One block for the run, grown only for a larger frame.
          const size = 4 * frame.im.width * frame.im.height;
          if (target.length < size) target = new Uint8Array(size);
          sink = frame.decodeInto(target);
        }
      },
      coreExpand: ({ handle }) => {
        sink = hook.expand(handle);
      },
      coreCompose: ({ handle }) => {
        sink = hook.compose(handle);
      },
      intoDecoded: (file) => {
        for (const screen of composeEach(file.gif, { into: file.into })) sink = screen;
      },
      decodeIntoDecoded: ({ frames, target: reusedTarget }) => {
        for (const frame of frames) sink = frame.decodeInto(reusedTarget);
      },
      decodeFrames: ({ bytes }) => {
        sink = Decoder.decodeBuffer(bytes).decodeFrames();
      },
      omggif: ({ bytes }) => {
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
    };
  }
  const api = name === 'reference' ? require(path.join(root, 'test', 'js', 'helpers', 'compose-reference.js')) : { compose, composeEach };
  return {
    prepare: (bytes) => ({ bytes, gif: Decoder.decodeBuffer(bytes) }),
    composeEach: ({ bytes }) => {
      for (const screen of api.composeEach(Decoder.decodeBuffer(bytes))) sink = screen;
    },
    compose: ({ bytes }) => {
      sink = api.compose(Decoder.decodeBuffer(bytes));
    },
    eachDecoded: ({ gif }) => {
      for (const screen of api.composeEach(gif)) sink = screen;
    },
    composeDecoded: ({ gif }) => {
      sink = api.compose(gif);
    },
  };
}

// The median time of one call (ms) of each series on one file.
function measure(series, names, bytes) {
  const batches = {};
  const samples = {};
  const input = series.prepare(bytes);
  for (const name of names) {
    try {
      // Warm-up, and proof that it runs: omggif never returns on some broken
      // files, so the first call has a deadline.
      vm.runInNewContext('run(input)', { run: series[name], input }, { timeout: 5_000 });
      const start = now();
      series[name](input);
      batches[name] = Math.max(3, Math.round(sliceMs / Math.max(now() - start, 1e-4)));
      samples[name] = [];
    } catch {
      samples[name] = null;
    }
  }
  for (let round = 0; round < rounds; round += 1) {
    for (const name of shuffle([...names])) {
      if (samples[name] === null) continue;
      const run = series[name];
      run(input);
      const start = now();
      for (let k = 0; k < batches[name]; k += 1) run(input);
      samples[name].push((now() - start) / batches[name]);
    }
  }
  return Object.fromEntries(names.map((name) => [name, samples[name] && median(samples[name])]));
}

function child(groupName, files, small) {
  const series = seriesOf(groupName);
  const large =
    groupName === 'reuse'
      ? ['core', 'into', 'decodeInto', 'coreExpand', 'coreCompose', 'intoDecoded', 'decodeIntoDecoded']
      : ['composeEach', 'compose', 'eachDecoded', 'composeDecoded'];
  const out = {};
  for (const file of files) out[file] = measure(series, large, fs.readFileSync(path.join(corpusDir, file)));
  const tiny = {};
  if (groupName === 'reuse') {
    for (const file of small) tiny[file] = measure(series, ['decodeFrames', 'decodeInto', 'omggif'], fs.readFileSync(path.join(corpusDir, file)));
  }
  process.stdout.write(JSON.stringify({ large: out, small: tiny }));
}

// ---- the parent: which files, the three children, the report ----

function main() {
  const { Decoder } = require(root);
  const files = [];
  for (const full of corpusFiles(corpusDir)) {
    const file = path.relative(corpusDir, full);
    if (filter && !filter.test(file)) continue;
    const bytes = fs.readFileSync(full);
    try {
      const gif = Decoder.decodeBuffer(bytes);
      // As the core's figure, the frames' own pixels.
      const pixels = gif.frames.reduce((n, f) => n + f.im.width * f.im.height, 0);
      const screen = 4 * gif.lsd.width * gif.lsd.height;
      files.push({ file, size: bytes.length, pixels, frames: gif.frames.length, screen });
    } catch {
      // Broken on purpose.
    }
  }
  const large = files.filter((f) => f.pixels >= LARGE);
  const small = files.filter((f) => f.frames > 0 && f.pixels > 0).sort((a, b) => a.size - b.size).slice(0, smallCount);
  const results = {};
  for (const groupName of ['reuse', 'new', 'reference']) {
    process.stderr.write(`compose: ${groupName} (${large.length} files)\n`);
    const r = spawnSync(process.execPath, [__filename, '--group', groupName, '--corpus', corpusDir, '--ms', String(sliceMs), '--rounds', String(rounds)], {
      input: JSON.stringify({ large: large.map((f) => f.file), small: small.map((f) => f.file) }),
      encoding: 'utf8',
      maxBuffer: 1 << 26,
    });
    if (r.status !== 0) throw new Error(`the ${groupName} child failed: ${r.stderr}`);
    results[groupName] = JSON.parse(r.stdout);
  }

  const print = (line = '') => process.stdout.write(`${line}\n`);
  const pad = (text, width) => String(text).padStart(width);
  const fixed = (value, digits = 1) => (value == null ? '-' : value.toFixed(digits));
  const columns = [
    ['core', 'reuse', 'core'],
    ['into', 'reuse', 'into'],
    ['decodeInto', 'reuse', 'decodeInto'],
    ['composeEach', 'new', 'composeEach'],
    ['compose', 'new', 'compose'],
    ['ref each', 'reference', 'composeEach'],
    ['ref compose', 'reference', 'compose'],
  ];
  const time = (f, [, g, s]) => results[g].large[f.file]?.[s] ?? null;
  const mps = (f, column) => {
    const t = time(f, column);
    return t ? f.pixels / t / 1e3 : null;
  };
  print(`composition and decodeInto, ${large.length} files of >= ${LARGE} pixels; MP/s, ${rounds} batches of ~${sliceMs} ms each, no gc()`);
  print(`${'file'.padEnd(40)} ${pad('pixels', 9)}${columns.map(([label]) => pad(label, 12)).join('')} ${pad('into/c', 7)} ${pad('dI/c', 6)} ${pad('each/r', 7)} ${pad('comp/r', 7)}`);
  const ratios = { into: [], decodeInto: [], each: [], compose: [] };
  for (const f of large) {
    const [core, into, decodeInto, each, comp, refEach, refComp] = columns.map((c) => time(f, c));
    const ratio = (a, b) => (a && b ? a / b : null);
    const row = { into: ratio(core, into), decodeInto: ratio(core, decodeInto), each: ratio(refEach, each), compose: ratio(refComp, comp) };
    for (const key of Object.keys(ratios)) ratios[key].push(row[key]);
    print(`${f.file.slice(-40).padEnd(40)} ${pad(f.pixels, 9)}${columns.map((c) => pad(fixed(mps(f, c)), 12)).join('')} ${pad(fixed(row.into, 2), 7)} ${pad(fixed(row.decodeInto, 2), 6)} ${pad(fixed(row.each, 2), 7)} ${pad(fixed(row.compose, 2), 7)}`);
  }
  const range = (values) => {
    const v = values.filter((x) => x != null);
    return v.length ? `${fixed(median(v), 2)}x (${fixed(Math.min(...v), 2)} to ${fixed(Math.max(...v), 2)})` : '-';
  };
  print(`median over the files, (min to max):`);
  print(`  composeEach(gif, { into }) / core        ${range(ratios.into)}`);
  print(`  frame.decodeInto, one target / core      ${range(ratios.decodeInto)}`);
  print(`  composeEach without into / JS reference  ${range(ratios.each)}`);
  print(`  compose / JS reference                   ${range(ratios.compose)}`);
  print(`(core = bench/core_hook.cc, the work of quickgif_bench.cc, timed in the same rounds as into and decodeInto)`);

  // The same work on a file decoded once, against the core's own loops on
  // the same records: what the composition and decodeInto add, without the
  // cost of decodeBuffer from JavaScript.
  const decodedColumns = [
    ['core expand', 'reuse', 'coreExpand'],
    ['core compose', 'reuse', 'coreCompose'],
    ['into', 'reuse', 'intoDecoded'],
    ['decodeInto', 'reuse', 'decodeIntoDecoded'],
  ];
  print();
  print(`on a file decoded once, MP/s: the core expanding every frame into one block, the core composing every screen into one,`);
  print(`composeEach(gif, { into }), and frame.decodeInto of every frame of gif.frames (read once) into one target`);
  print(`${'file'.padEnd(40)} ${pad('pixels', 9)}${decodedColumns.map(([label]) => pad(label, 14)).join('')} ${pad('into/exp', 9)} ${pad('into/cmp', 9)} ${pad('dI/exp', 7)}`);
  const decoded = { intoExpand: [], intoCompose: [], decodeInto: [] };
  for (const f of large) {
    const [expand, coreCompose, into, decodeInto] = decodedColumns.map((c) => time(f, c));
    const ratio = (a, b) => (a && b ? a / b : null);
    const row = { intoExpand: ratio(expand, into), intoCompose: ratio(coreCompose, into), decodeInto: ratio(expand, decodeInto) };
    for (const key of Object.keys(decoded)) decoded[key].push(row[key]);
    print(`${f.file.slice(-40).padEnd(40)} ${pad(f.pixels, 9)}${decodedColumns.map((c) => pad(fixed(mps(f, c)), 14)).join('')} ${pad(fixed(row.intoExpand, 2), 9)} ${pad(fixed(row.intoCompose, 2), 9)} ${pad(fixed(row.decodeInto, 2), 7)}`);
  }
  for (const [label, mine, theirs] of [
    ['composeEach(gif) without into / JS reference, on the decoded Gif', ['new', 'eachDecoded'], ['reference', 'eachDecoded']],
    ['compose(gif) / JS reference, on the decoded Gif', ['new', 'composeDecoded'], ['reference', 'composeDecoded']],
  ]) {
    decoded[label] = large.map((f) => {
      const a = results[theirs[0]].large[f.file]?.[theirs[1]];
      const b = results[mine[0]].large[f.file]?.[mine[1]];
      return a && b ? a / b : null;
    });
  }
  print(`median over the files, (min to max):`);
  print(`  composeEach without into / JS reference, on the decoded Gif  ${range(decoded['composeEach(gif) without into / JS reference, on the decoded Gif'])}`);
  print(`  compose / JS reference, on the decoded Gif                   ${range(decoded['compose(gif) / JS reference, on the decoded Gif'])}`);
  print(`  composeEach(gif, { into }) / core expanding every frame   ${range(decoded.intoExpand)}`);
  print(`  composeEach(gif, { into }) / core composing every screen  ${range(decoded.intoCompose)}`);
  print(`  frame.decodeInto / core expanding every frame             ${range(decoded.decodeInto)}`);

  print();
  print(`one call on the ${small.length} smallest files (microseconds): decodeBuffer + decodeFrames, decodeBuffer + decodeInto of every frame, omggif`);
  const tiny = results.reuse.small;
  for (const f of small) {
    const t = tiny[f.file];
    print(`${f.file.slice(-40).padEnd(40)} ${pad(f.size, 6)} B ${['decodeFrames', 'decodeInto', 'omggif'].map((s) => pad(fixed(t[s] && t[s] * 1e3, 2), 10)).join('')}`);
  }
  const tinyMedian = (s) => fixed(median(small.map((f) => tiny[f.file][s] && tiny[f.file][s] * 1e3)), 2);
  print(`median: decodeFrames ${tinyMedian('decodeFrames')} us, decodeInto ${tinyMedian('decodeInto')} us, omggif ${tinyMedian('omggif')} us`);
}

if (group) {
  // omggif reports some files on the console; the results go to stdout alone.
  console.log = console.warn = () => {};
  const { large, small } = JSON.parse(fs.readFileSync(0, 'utf8'));
  child(group, large, small);
} else {
  main();
}
