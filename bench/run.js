'use strict';

// `npm run bench`: every speed figure of quickgif in one run, side by side
// with its peers, file by file over the corpus.
//
//   node bench/run.js [--quick] [--corpus DIR] [--filter REGEXP]
//                     [--ms N] [--rounds N] [--small N]
//                     [--no-core] [--core-reps N] [--core-min-time S] [--core-clock cpu|real]
//                     [--no-rss] [--rss-all] [--no-compose] [--no-promises] [--no-stream] [--no-spread] [--jobs N] [--brief] [--json FILE]
//
// Three steps, one after the other so that none disturbs another's timing:
//   1. bench/quickgif_bench.cc (built here in build-bench/ when needed):
//      the C++ core and giflib, Google Benchmark's JSON read back.
//   2. bench/js/bench.js in a child node: quickgif from JavaScript in a
//      synchronous loop and in a yielding one, omggif and gifuct-js in the
//      synchronous loop, interleaved in random order per round.
//   3. bench/js/rss.js, one child node per decoder and file (by default the
//      files of >= 100,000 pixels): each replays the calls that its loop made
//      in step 2 and reports its peak RSS.
//   4. bench/js/compose.js (unless --no-compose): composeEach with and
//      without a reused block, compose, frame.decodeInto and the JavaScript
//      composition they replaced, against the core, with its own table.
//   5. bench/js/promises.js (unless --no-promises): quickgif/promises for
//      servers: the event loop's delay while a large file decodes, and the
//      total throughput of as many callers in flight as the machine has
//      cores (decodeFrames, decodeFrameInto into shared and plain memory,
//      and sharp when it is installed: npm install --prefix bench/peers).
//   6. bench/js/stream.js (unless --no-stream): quickgif/stream in 64 KiB
//      and 1-byte chunks against decodeBuffer + decodeFrames, the first
//      frame's latency, the event loop's worst gap beside quickgif/promises,
//      and the peak RSS of a generated 1 GiB animation composed into one
//      block (a quarter of it with --quick).
//   7. bench/js/spread.js (unless --no-spread): quickgif/promises'
//      parallelism, one call of decodeBuffer + decodeFrames at each, and
//      as many callers in flight as the machine has cores (15 at most).
// Progress goes to stderr, the report to stdout. Every ratio is between
// figures of this run; the machine is shared, so figures of different runs
// do not compare well.
//
// --quick is --ms 5 --rounds 3 --core-reps 3 --core-min-time 0.01 (any of
// them given explicitly still wins). --filter narrows all three steps to
// the files whose path under the corpus matches (for the C++ side it goes
// to --benchmark_filter, which sees "<path>/quickgif" and "<path>/giflib").
// --brief lists only the files of >= 100,000 pixels in the speed table (the
// medians still cover every file), short enough for the README.

const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { spawn } = require('node:child_process');

const ROOT = path.resolve(__dirname, '..');
const LARGE = 100_000;
const started = Date.now();

const argv = process.argv.slice(2);
const has = (name) => argv.includes(`--${name}`);
function option(name, fallback) {
  const at = argv.indexOf(`--${name}`);
  return at >= 0 && at + 1 < argv.length ? argv[at + 1] : fallback;
}
const quick = has('quick');
const opts = {
  corpus: path.resolve(option('corpus', require('../tools/corpus.js').corpusDir)),
  filter: option('filter', null),
  ms: Number(option('ms', quick ? 5 : 15)),
  rounds: Number(option('rounds', quick ? 3 : 7)),
  small: Number(option('small', 10)),
  core: !has('no-core'),
  coreReps: Number(option('core-reps', quick ? 3 : 9)),
  coreMinTime: Number(option('core-min-time', quick ? 0.01 : 0.03)),
  // Wall time by default, as the JavaScript loops are timed.
  coreClock: option('core-clock', 'real'),
  rss: !has('no-rss'),
  rssAll: has('rss-all'),
  jobs: Number(option('jobs', 4)),
  json: option('json', null),
  brief: has('brief'),
  buildDir: path.join(ROOT, 'build-bench'),
};
if (!['cpu', 'real'].includes(opts.coreClock)) fail(`--core-clock is cpu or real, not ${opts.coreClock}`);

const print = (line = '') => process.stdout.write(`${line}\n`);
const progress = (line) => process.stderr.write(`${line}\n`);
const seconds = () => ((Date.now() - started) / 1e3).toFixed(0);
function fail(message) {
  process.stderr.write(`bench: ${message}\n`);
  process.exit(2);
}

// Runs a command to its end; resolves with its exit code and what it wrote
// to the streams that were piped. `onLine` sees stderr line by line.
function run(command, args, { cwd = ROOT, inherit = false, onLine = null, timeoutMs = 0 } = {}) {
  return new Promise((resolve, reject) => {
    const child = spawn(command, args, { cwd, stdio: ['ignore', 'pipe', inherit ? 'inherit' : 'pipe'] });
    let stdout = '';
    let stderr = '';
    let pending = '';
    child.stdout.on('data', (chunk) => {
      stdout += chunk;
    });
    if (child.stderr) {
      child.stderr.on('data', (chunk) => {
        stderr += chunk;
        if (!onLine) return;
        pending += chunk;
        const lines = pending.split('\n');
        pending = lines.pop();
        lines.forEach(onLine);
      });
    }
    let timer = null;
    if (timeoutMs > 0) timer = setTimeout(() => child.kill('SIGKILL'), timeoutMs);
    child.on('error', reject);
    child.on('close', (code, signal) => {
      if (timer) clearTimeout(timer);
      resolve({ code: code === null ? `signal ${signal}` : code, stdout, stderr });
    });
  });
}

const median = (values) => {
  const v = values.filter((x) => x != null && Number.isFinite(x)).sort((a, b) => a - b);
  if (v.length === 0) return null;
  const mid = v.length >> 1;
  return v.length % 2 ? v[mid] : (v[mid - 1] + v[mid]) / 2;
};
const max = (values) => {
  const v = values.filter((x) => x != null && Number.isFinite(x));
  return v.length ? Math.max(...v) : null;
};

// ---- step 1: the C++ benchmark ----

const coreBinary = () => path.join(opts.buildDir, 'bench', 'quickgif_bench');

async function buildCore() {
  const binary = coreBinary();
  const cache = path.join(opts.buildDir, 'CMakeCache.txt');
  const configured = fs.existsSync(cache) && /^QUICKGIF_BENCH:BOOL=ON$/m.test(fs.readFileSync(cache, 'utf8'));
  const notes = [];
  if (!configured) {
    progress(`core: configuring ${path.relative(ROOT, opts.buildDir)}/`);
    const args = ['-S', ROOT, '-B', opts.buildDir, '-DQUICKGIF_BENCH=ON', '-DQUICKGIF_TESTS=OFF', '-DQUICKGIF_WERROR=ON', '-DCMAKE_BUILD_TYPE=Release'];
    try {
      args.push(`-DNODE_API_INCLUDE_DIR=${require('node-api-headers').include_dir}`);
    } catch {
      // Without the headers the core hook is not built; its column stays empty.
    }
    const r = await run('cmake', args).catch((e) => ({ code: e.message, stdout: '', stderr: '' }));
    if (r.code !== 0) {
      progress(`${r.stdout}${r.stderr}`.trim().split('\n').slice(-15).join('\n'));
      return { binary: null, notes: [`cmake configure failed (${r.code}): no core figures`] };
    }
  }
  progress('core: building quickgif_bench');
  // Only the benchmark's target: the addon in the same tree is not needed here.
  const r = await run('cmake', ['--build', opts.buildDir, '--target', 'quickgif_bench', '--target', 'quickgif_core_hook', '-j', String(os.cpus().length)]).catch((e) => ({
    code: e.message,
    stdout: '',
    stderr: '',
  }));
  if (r.code !== 0) {
    progress(`${r.stdout}${r.stderr}`.trim().split('\n').slice(-15).join('\n'));
    if (!fs.existsSync(binary)) return { binary: null, notes: [`build failed (${r.code}): no core figures`] };
    notes.push(`build failed (${r.code}); the core figures come from the previous build, which may be stale`);
  }
  return { binary, notes };
}

const TIME_UNIT = { ns: 1e-9, us: 1e-6, ms: 1e-3, s: 1 };

// keepFrames: quickgif_bench --keep-frames, which keeps every image's RGBA
// until the file is done, as gif.decodeFrames() must; `only` narrows it to
// those files.
async function runCore({ keepFrames = false, only = null } = {}) {
  // The second pass runs what the first one built.
  const { binary, notes } = keepFrames ? { binary: coreBinary(), notes: [] } : await buildCore();
  if (!binary || !fs.existsSync(binary)) return { byFile: new Map(), notes };
  const out = path.join(os.tmpdir(), `quickgif-bench-${process.pid}.json`);
  const args = [
    opts.corpus,
    `--benchmark_repetitions=${opts.coreReps}`,
    `--benchmark_min_time=${opts.coreMinTime}`,
    '--benchmark_enable_random_interleaving=true',
    `--benchmark_out=${out}`,
    '--benchmark_out_format=json',
  ];
  if (keepFrames) args.push('--keep-frames');
  if (only) {
    const escape = (name) => name.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');
    args.push(`--benchmark_filter=^(${only.map(escape).join('|')})/(quickgif|giflib)$`);
  } else if (opts.filter) {
    args.push(`--benchmark_filter=${opts.filter}`);
  }
  progress(`core: ${path.relative(ROOT, binary)} ${args.slice(1, 3).join(' ')}${keepFrames ? ' --keep-frames' : ''}`);
  // The repetitions of all benchmarks are interleaved, so they all finish
  // near the end: a heartbeat is the only progress there is.
  const heartbeat = setInterval(() => progress(`  core: running (${seconds()} s)`), 30_000);
  const r = await run(binary, args).finally(() => clearInterval(heartbeat));
  if (r.code !== 0 || !fs.existsSync(out)) {
    progress(r.stderr.trim().split('\n').slice(-10).join('\n'));
    notes.push(`quickgif_bench exited with ${r.code}: no core figures`);
    return { byFile: new Map(), notes };
  }
  const report = JSON.parse(fs.readFileSync(out, 'utf8'));
  fs.rmSync(out, { force: true });

  // Median over the repetitions of the time of one iteration, per benchmark.
  const times = new Map();
  const counts = new Map();
  for (const b of report.benchmarks) {
    if (b.run_type !== 'iteration' || b.error_occurred) continue;
    const key = b.run_name;
    const t = (opts.coreClock === 'cpu' ? b.cpu_time : b.real_time) * TIME_UNIT[b.time_unit];
    if (!times.has(key)) times.set(key, []);
    times.get(key).push(t);
    counts.set(key, { pixels: b.pixels });
  }
  const byFile = new Map();
  for (const [key, list] of times) {
    const m = /^(.*)\/(quickgif|giflib)$/.exec(key);
    if (!m) continue;
    const entry = byFile.get(m[1]) || {};
    entry[m[2]] = median(list);
    Object.assign(entry, counts.get(key));
    byFile.set(m[1], entry);
  }
  return { byFile, notes, context: report.context };
}

// ---- step 2: the JavaScript loops ----

// The addon in build-node/ may be relinked while the child has it loaded,
// which can crash it; the child then resumes after the last file it wrote.
async function runJs() {
  if (!process.env.QUICKGIF_CORE_HOOK) process.env.QUICKGIF_CORE_HOOK = path.join(opts.buildDir, 'quickgif_core_hook.node');
  const out = path.join(os.tmpdir(), `quickgif-bench-js-${process.pid}.jsonl`);
  const args = ['--expose-gc', path.join(__dirname, 'js', 'bench.js'), '--quiet', '--json', out, '--corpus', opts.corpus];
  args.push('--ms', String(opts.ms), '--rounds', String(opts.rounds), '--small', String(opts.small));
  if (opts.filter) args.push('--filter', opts.filter);
  progress(`js: bench/js/bench.js --ms ${opts.ms} --rounds ${opts.rounds}`);
  const notes = [];
  for (let attempt = 0; ; attempt += 1) {
    const r = await run(process.execPath, attempt ? [...args, '--resume'] : args, { inherit: true });
    if (r.code === 0) break;
    if (attempt >= 3) fail(`bench/js/bench.js exited with ${r.code}, ${attempt + 1} times`);
    notes.push(`the JS child exited with ${r.code} and was resumed after its last finished file`);
    progress(`js: ${notes[notes.length - 1]}`);
  }
  const entries = fs
    .readFileSync(out, 'utf8')
    .split('\n')
    .filter(Boolean)
    .map((line) => JSON.parse(line));
  fs.rmSync(out, { force: true });
  const results = entries.filter((e) => e.type === 'result').sort((a, b) => (a.file < b.file ? -1 : 1));
  const skipped = entries.filter((e) => e.type === 'skipped');
  return { results, skipped, notes };
}

// ---- step 3: peak RSS, one child per decoder and file ----

const RSS_SERIES = [
  { key: 'quickgif', decoder: 'quickgif', yielding: false },
  { key: 'quickgif-yield', decoder: 'quickgif', yielding: true },
  { key: 'omggif', decoder: 'omggif', yielding: false },
  { key: 'gifuct-js', decoder: 'gifuct-js', yielding: false },
];

async function runRss(results) {
  const tasks = [];
  for (const r of results) {
    if (!opts.rssAll && r.pixels < LARGE) continue;
    r.rss = {};
    for (const s of RSS_SERIES) {
      if (!r.perCall[s.key]) continue;
      const args = [path.join(__dirname, 'js', 'rss.js'), '--decoder', s.decoder, '--file', path.join(opts.corpus, r.file)];
      args.push('--batch', String(r.batches[s.key]), '--rounds', String(opts.rounds));
      if (s.yielding) args.push('--yield');
      tasks.push({ r, key: s.key, args });
    }
  }
  progress(`rss: ${tasks.length} children, ${opts.jobs} at a time`);
  let next = 0;
  let done = 0;
  const idleKB = [];
  const worker = async () => {
    while (next < tasks.length) {
      const task = tasks[next++];
      // A second try for a child that the addon's relinking crashed.
      for (let attempt = 0; attempt < 2; attempt += 1) {
        const res = await run(process.execPath, task.args, { timeoutMs: 300_000 });
        try {
          const line = JSON.parse(res.stdout.trim().split('\n').pop());
          task.r.rss[task.key] = line.peakKB / 1024;
          idleKB.push(line.setupKB);
          break;
        } catch {
          task.r.rss[task.key] = null;
          progress(`  rss: ${task.r.file} ${task.key} failed (${res.code}): ${res.stderr.trim().split('\n')[0] || ''}`);
        }
      }
      if (++done % 20 === 0) progress(`  rss: ${done} of ${tasks.length} (${seconds()} s)`);
    }
  };
  await Promise.all(Array.from({ length: Math.max(1, opts.jobs) }, worker));
  return { idleMB: median(idleKB) / 1024, children: tasks.length };
}

// ---- the report ----

const pad = (text, width) => String(text).padStart(width);
const num = (value, digits = 1) => (value == null || !Number.isFinite(value) ? '-' : value.toFixed(digits));
// Microseconds: two decimals for the small ones, fewer as they grow, so
// that the columns keep their width.
const usNum = (value) => (value == null ? '-' : num(value, value < 100 ? 2 : value < 10_000 ? 1 : 0));
const fileCol = (name, width) => (name.length > width ? `…${name.slice(-(width - 1))}` : name.padEnd(width));

function addressAddon() {
  try {
    const { candidates } = require('../lib/load.js');
    const found = candidates().find((p) => fs.existsSync(p));
    if (!found) return 'no addon binary found';
    const st = fs.statSync(found);
    return `${path.relative(ROOT, found)} (${st.mtime.toISOString().replace(/\.\d+Z$/, 'Z')})`;
  } catch {
    return 'addon location unknown';
  }
}

function report({ core, kept, js, rss, addonBefore, addonAfter }) {
  const W = 42;
  const rows = js.results.map((r) => {
    const c = core.byFile.get(r.file) || {};
    const k = kept.byFile.get(r.file) || {};
    const keptMs = k.quickgif != null ? k.quickgif * 1e3 : null;
    const mps = (ms) => (ms ? r.pixels / ms / 1e3 : null);
    const coreMs = c.quickgif != null ? c.quickgif * 1e3 : null;
    const giflibMs = c.giflib != null ? c.giflib * 1e3 : null;
    const p = r.perCall;
    const ratio = (a, b) => (a && b ? b / a : null); // time ratio: how many times faster `a` is
    return {
      ...r,
      coreMs,
      mp: {
        core: mps(coreMs),
        giflib: mps(giflibMs),
        sync: mps(p.quickgif),
        yield: mps(p['quickgif-yield']),
        omggif: mps(p.omggif),
        gifuct: mps(p['gifuct-js']),
        coreHere: mps(p.core),
        alone: mps(p['quickgif-alone']),
        kept: mps(keptMs),
      },
      ratio: {
        coreGiflib: ratio(coreMs, giflibMs),
        syncCoreHere: ratio(p['quickgif-alone'], p.core),
        syncCore: ratio(p.quickgif, coreMs),
        syncKept: ratio(p.quickgif, keptMs),
        syncOmg: ratio(p.quickgif, p.omggif),
        yieldOmg: ratio(p['quickgif-yield'], p.omggif),
      },
    };
  });
  const large = rows.filter((r) => r.pixels >= LARGE);
  const clock = opts.coreClock === 'cpu' ? 'CPU time' : 'wall time';
  const coreNote = opts.core ? `${clock}, median of ${opts.coreReps} repetitions (min ${opts.coreMinTime} s each)` : 'not run (--no-core)';

  print(`quickgif benchmark, ${new Date().toISOString().slice(0, 10)}, node ${process.version}, ${os.cpus().length} cpus (${os.cpus()[0].model.trim()})`);
  print(`corpus ${opts.corpus}: ${rows.length} files that quickgif decodes${js.skipped.length ? `, ${js.skipped.length} it rejects left out` : ''}${opts.filter ? `, filter /${opts.filter}/` : ''}`);
  print(`addon ${addonBefore}${addonAfter !== addonBefore ? `; CHANGED during the run to ${addonAfter}` : ''}`);
  print(`core, giflib: bench/quickgif_bench.cc, ${coreNote}`);
  print(`JS: wall time, median of ${opts.rounds} batches of ~${opts.ms} ms per loop; sync = no await/setImmediate anywhere in a file's loop,`);
  print(`    yield = await setImmediate after each batch; omggif and gifuct-js in the sync loop; decoders in random order per round`);
  print(`MP/s: pixels of the frames quickgif gives / time of one call, the same count for every column; x = time ratio`);
  for (const note of [...core.notes, ...js.notes]) print(`NOTE: ${note}`);
  print();

  const head = `${'MP/s'.padEnd(W)} ${pad('pixels', 9)} ${pad('core', 7)} ${pad('giflib', 7)} ${pad('c/g', 6)} |${pad('core=', 7)} ${pad('alone', 7)} ${pad('sync', 7)} ${pad('yield', 7)} ${pad('omggif', 7)} ${pad('gifuct', 7)} |${pad('s/core=', 8)} ${pad('s/core', 7)} ${pad('s/omg', 6)} ${pad('y/omg', 6)}`;
  const line = (label, pixels, m, x) =>
    `${fileCol(label, W)} ${pad(pixels, 9)} ${pad(num(m.core), 7)} ${pad(num(m.giflib), 7)} ${pad(num(x.coreGiflib, 2), 6)} |` +
    `${pad(num(m.coreHere), 7)} ${pad(num(m.alone), 7)} ${pad(num(m.sync), 7)} ${pad(num(m.yield), 7)} ${pad(num(m.omggif), 7)} ${pad(num(m.gifuct), 7)} |` +
    `${pad(num(x.syncCoreHere, 2), 8)} ${pad(num(x.syncCore, 2), 7)} ${pad(num(x.syncOmg, 1), 6)} ${pad(num(x.yieldOmg, 1), 6)}`;
  print(head);
  for (const r of opts.brief ? large : rows) print(line(r.file, r.pixels, r.mp, r.ratio));
  const medianRow = (label, set) => {
    const pick = (group, key) => median(set.map((r) => r[group][key]));
    const m = Object.fromEntries(Object.keys(set[0] ? set[0].mp : {}).map((k) => [k, pick('mp', k)]));
    const x = Object.fromEntries(Object.keys(set[0] ? set[0].ratio : {}).map((k) => [k, pick('ratio', k)]));
    print(line(label, '', m, x));
  };
  print('-'.repeat(head.length));
  if (large.length) medianRow(`median, ${large.length} files >= 100,000 px`, large);
  if (rows.length) medianRow(`median, all ${rows.length} files`, rows);
  print(`core = quickgif_bench (step 1); core= = the same core work through bench/core_hook.cc, and alone = quickgif's sync loop,`);
  print(`  timed batch for batch in one loop of the two alone; sync = quickgif's sync loop among omggif and gifuct-js`);
  print(`c/g = core / giflib, s/core= = alone / core=, s/core = sync / core, s/omg = sync / omggif, y/omg = yield / omggif`);

  const rssRows = rows.filter((r) => r.rss);
  if (rss && rssRows.length) {
    print();
    const keys = RSS_SERIES.map((s) => s.key);
    const rhead = `${'peak RSS, MB'.padEnd(W)} ${pad('pixels', 9)} ${pad('MB/call', 7)} ${pad('calls', 6)} |${pad('sync', 7)} ${pad('yield', 7)} ${pad('omggif', 7)} ${pad('gifuct', 7)}`;
    const rline = (label, pixels, perCall, calls, values) =>
      `${fileCol(label, W)} ${pad(pixels, 9)} ${pad(perCall, 7)} ${pad(calls, 6)} |${values.map((v) => pad(num(v, 0), 7)).join(' ')}`;
    print(rhead);
    for (const r of rssRows) {
      const calls = 2 + opts.rounds * r.batches.quickgif;
      print(rline(r.file, r.pixels, num((r.pixels * 4) / 1e6, 1), calls, keys.map((k) => r.rss[k])));
    }
    print('-'.repeat(rhead.length));
    print(rline(`median, ${rssRows.length} files`, '', '', '', keys.map((k) => median(rssRows.map((r) => r.rss[k])))));
    print(rline(`max, ${rssRows.length} files`, '', '', '', keys.map((k) => max(rssRows.map((r) => r.rss[k])))));
    print(`one child node per decoder and file replays the calls of its timed loop (calls = quickgif's: warm-up, calibration,`);
    print(`${opts.rounds} batches); MB/call = RGBA bytes of one call's frames; a child with everything loaded, before decoding: ${num(rss.idleMB, 0)} MB`);
  }

  // The smallest files that every decoder decodes: the time of one call.
  const small = rows
    .filter((r) => r.perCall.quickgif && r.perCall['quickgif-yield'] && r.perCall.omggif && r.perCall['gifuct-js'])
    .sort((a, b) => a.size - b.size)
    .slice(0, opts.small);
  const us = (ms) => (ms == null ? null : ms * 1e3);
  print();
  const shead = `${`one call, us (${small.length} smallest files)`.padEnd(W)} ${pad('bytes', 9)} ${pad('pixels', 8)} ${pad('core', 7)} |${pad('sync', 7)} ${pad('yield', 7)} ${pad('omggif', 7)} ${pad('gifuct', 7)}`;
  const sline = (label, bytes, pixels, v) =>
    `${fileCol(label, W)} ${pad(bytes, 9)} ${pad(pixels, 8)} ${pad(usNum(v[0]), 7)} |${v.slice(1).map((x) => pad(usNum(x), 7)).join(' ')}`;
  const smallValues = (r) => [r.coreMs, r.perCall.quickgif, r.perCall['quickgif-yield'], r.perCall.omggif, r.perCall['gifuct-js']].map(us);
  print(shead);
  for (const r of small) print(sline(r.file, r.size, r.pixels, smallValues(r)));
  print('-'.repeat(shead.length));
  const smallMedian = [0, 1, 2, 3, 4].map((k) => median(small.map((r) => smallValues(r)[k])));
  print(sline('median', '', '', smallMedian));

  // Headline.
  const hm = (key) => median(large.map((r) => r.ratio[key]));
  const hn = (key) => large.filter((r) => r.ratio[key] != null).length;
  const lm = (key) => median(large.map((r) => r.mp[key]));
  print();
  print(`headline: medians over the files of >= 100,000 decoded pixels, ratios of figures from this run`);
  print(`  (a) JS sync / core        ${pad(num(hm('syncCoreHere'), 2), 6)}x  over ${hn('syncCoreHere')} files  (MP/s: JS sync alone ${num(lm('alone'), 0)}, core ${num(lm('coreHere'), 0)}; batch for batch in one loop)`);
  print(`      JS sync / quickgif_bench ${pad(num(hm('syncCore'), 2), 3)}x  over ${hn('syncCore')} files  (MP/s: quickgif_bench ${num(lm('core'), 0)}, timed in step 1)`);
  if (hn('syncKept')) {
    print(`      JS sync / quickgif_bench --keep-frames ${pad(num(hm('syncKept'), 2), 3)}x  over ${hn('syncKept')} files  (MP/s: ${num(lm('kept'), 0)}; the core keeping every frame's RGBA, as decodeFrames() must)`);
  }
  print(`  (b) JS sync / omggif      ${pad(num(hm('syncOmg'), 2), 6)}x  over ${hn('syncOmg')} files  (MP/s: omggif ${num(lm('omggif'), 0)}, gifuct-js ${num(lm('gifuct'), 0)})`);
  print(`  (c) JS yielding / omggif  ${pad(num(hm('yieldOmg'), 2), 6)}x  over ${hn('yieldOmg')} files  (MP/s: JS yielding ${num(lm('yield'), 0)})`);
  print(`  (d) core / giflib         ${pad(num(hm('coreGiflib'), 2), 6)}x  over ${hn('coreGiflib')} files  (MP/s: giflib ${num(lm('giflib'), 0)})`);
  const coreSmall = small.filter((r) => r.coreMs != null).length;
  print(
    `  (e) one call, sync, ${small.length} smallest files: quickgif ${num(smallMedian[1], 2)} us, omggif ${num(smallMedian[3], 2)} us, gifuct-js ${num(smallMedian[4], 2)} us` +
      (coreSmall ? ` (core ${num(smallMedian[0], 2)} us${coreSmall < small.length ? ` over the ${coreSmall} that giflib decodes too` : ''})` : ''),
  );
  if (rss && rssRows.length) {
    const rs = (key) => `${num(median(rssRows.map((r) => r.rss[key])), 0)} / ${num(max(rssRows.map((r) => r.rss[key])), 0)}`;
    print(`  (f) peak RSS MB, median / max over ${rssRows.length} files: JS sync ${rs('quickgif')}, JS yielding ${rs('quickgif-yield')}, omggif ${rs('omggif')}, gifuct-js ${rs('gifuct-js')}`);
  }
  const elapsed = (Date.now() - started) / 1e3;
  print(`runtime ${Math.floor(elapsed / 60)} min ${Math.round(elapsed % 60)} s`);
  return rows;
}

async function main() {
  if (!fs.existsSync(opts.corpus)) fail(`no corpus at ${opts.corpus}`);
  const addonBefore = addressAddon();
  const core = opts.core ? await runCore() : { byFile: new Map(), notes: [] };
  const largeFiles = [...core.byFile].filter(([, c]) => c.pixels >= LARGE).map(([file]) => file);
  const kept = largeFiles.length ? await runCore({ keepFrames: true, only: largeFiles }) : { byFile: new Map(), notes: [] };
  const js = await runJs();
  const rss = opts.rss ? await runRss(js.results) : null;
  const addonAfter = addressAddon();
  const rows = report({ core, kept, js, rss, addonBefore, addonAfter });
  if (!has('no-compose')) {
    const args = [path.join(__dirname, 'js', 'compose.js'), '--corpus', opts.corpus, '--ms', String(opts.ms), '--rounds', String(opts.rounds)];
    if (opts.filter) args.push('--filter', opts.filter);
    progress(`compose: bench/js/compose.js --ms ${opts.ms} --rounds ${opts.rounds}`);
    const r = await run(process.execPath, args, { onLine: progress });
    print();
    if (r.code === 0) process.stdout.write(r.stdout);
    else print(`NOTE: bench/js/compose.js exited with ${r.code}: no composition figures`);
  }
  if (!has('no-promises')) {
    const args = [path.join(__dirname, 'js', 'promises.js'), '--rounds', String(Math.max(3, Math.min(opts.rounds, 5)))];
    progress(`promises: bench/js/promises.js ${args.slice(1).join(' ')}`);
    const r = await run(process.execPath, args, { onLine: progress });
    print();
    if (r.code === 0) process.stdout.write(r.stdout);
    else print(`NOTE: bench/js/promises.js exited with ${r.code}: no figures of the promises`);
  }
  if (!has('no-stream')) {
    const args = [path.join(__dirname, 'js', 'stream.js'), '--corpus', opts.corpus, '--rounds', String(opts.rounds)];
    if (opts.filter) args.push('--filter', opts.filter);
    if (quick) args.push('--gib', '0.25');
    progress(`stream: bench/js/stream.js --rounds ${opts.rounds}`);
    const r = await run(process.execPath, args, { onLine: progress });
    print();
    if (r.code === 0) process.stdout.write(r.stdout);
    else print(`NOTE: bench/js/stream.js exited with ${r.code}: no streaming figures`);
  }
  if (!has('no-spread')) {
    const args = [path.join(__dirname, 'js', 'spread.js'), '--rounds', String(Math.max(5, opts.rounds))];
    progress(`spread: bench/js/spread.js ${args.slice(1).join(' ')}`);
    const r = await run(process.execPath, args, { onLine: progress });
    print();
    if (r.code === 0) process.stdout.write(r.stdout);
    else print(`NOTE: bench/js/spread.js exited with ${r.code}: no figures of parallelism`);
  }
  if (opts.json) {
    const context = core.context ? { host: core.context.host_name, cpus: core.context.num_cpus, load: core.context.load_avg } : null;
    fs.writeFileSync(opts.json, `${JSON.stringify({ opts, context, rows, skipped: js.skipped }, null, 1)}\n`);
  }
}

main().catch((error) => {
  process.stderr.write(`${error.stack}\n`);
  process.exit(1);
});
