'use strict';

// Two figures per Node.js line, each measured in a fresh child process of
// that line, since both depend on how the line runs Node-API finalizers:
//
//   memory     peak RSS of 200 synchronous Decoder.decodeBuffer(horses)
//              .decodeFrames() calls, each result dropped at once, with the
//              RSS after 20, 100 and 200 calls, to tell a flat loop from a
//              growing one
//   throwing   whether a synchronous loop survives 200,000 throwing calls
//              while the results of good decodes are being collected: each
//              iteration decodes a small good file, keeps the last 2,000
//              results (older ones become garbage), and catches one throwing
//              call, for each kind of call that throws
//
//   node bench/js/loops-per-line.js [--lines 20,22,24,26] [--node PATH]
//                               [--iterations N] [--calls N] [--repeat N] [--json]
//
// (--iterations of the throwing loop, 200,000; --calls of the memory loop,
// 200; each loop is run --repeat times, 3.)
//
// The lines are the tested ones of scripts/tested-lines.js (fetched when not
// kept); --node measures one binary instead. The addon is loaded as the
// package loads it: QUICKGIF_BUILD_DIR names a build, else prebuilds/ or
// build-node/. The corpus is ../shared/corpus or $QUICKGIF_CORPUS. Each child
// runs under ulimit -v 16 GiB, so that a line whose loop grows without bound
// fails there instead of taking the machine down.

const { spawnSync } = require('node:child_process');
const path = require('node:path');

const root = path.resolve(__dirname, '..', '..');
const { corpusDir } = require('../../tools/corpus.js');

const horses = path.join(corpusDir, 'gifuct-js', 'horses.gif');
const small = path.join(corpusDir, 'giflib', 'gifgrid.gif');

// The child's side: one measurement, one JSON line on stdout at the end;
// progress of the throwing loop on stderr, so that an abort shows how far it
// got.
const childMemory = `
  const fs = require('node:fs');
  const { Decoder } = require(process.env.QUICKGIF_ROOT);
  const bytes = fs.readFileSync(process.env.QUICKGIF_HORSES);
  const calls = Number(process.env.QUICKGIF_CALLS);
  const rssAt = {};
  // Each call's frames are dropped as soon as they are counted.
  let frames = 0;
  for (let i = 1; i <= calls; i++) {
    frames += Decoder.decodeBuffer(bytes).decodeFrames().length;
    if (i === 20 || i === 100 || i === calls) rssAt[i] = Math.round(process.memoryUsage.rss() / 1048576);
  }
  if (frames === 0) throw new Error('no frames');
  console.log(JSON.stringify({ peakMB: Math.round(process.resourceUsage().maxRSS / 1024), rssAt }));
`;

const childThrowing = `
  const fs = require('node:fs');
  const { Decoder } = require(process.env.QUICKGIF_ROOT);
  const { readInfo } = require(process.env.QUICKGIF_ROOT + '/lib/info.js');
  const good = fs.readFileSync(process.env.QUICKGIF_SMALL);
  const bad = Buffer.from('not a GIF, nor anything else');
  const iterations = Number(process.env.QUICKGIF_ITERATIONS);
  const target = Decoder.decodeBuffer(good);
  const throwing = {
    decodeBuffer: () => Decoder.decodeBuffer(bad),
    decodePath: () => Decoder.decodePath('/nonexistent/quickgif/missing.gif'),
    readInfo: () => readInfo(bad),
    setter: () => { target.version = 42; },
    maxPixels: () => Decoder.decodeBuffer(good, { get maxPixels() { throw new Error('no'); } }),
  }[process.env.QUICKGIF_KIND];
  const ring = new Array(2000);
  let thrown = 0;
  for (let i = 1; i <= iterations; i++) {
    ring[i % ring.length] = Decoder.decodeBuffer(good);
    try { throwing(); } catch { thrown++; }
    if (i % 10000 === 0) process.stderr.write('at ' + i + '\\n');
  }
  if (thrown !== iterations) throw new Error('only ' + thrown + ' of ' + iterations + ' calls threw');
  console.log(JSON.stringify({ survived: true, iterations, peakMB: Math.round(process.resourceUsage().maxRSS / 1024) }));
`;

const KINDS = ['decodeBuffer', 'decodePath', 'readInfo', 'setter', 'maxPixels'];

function option(name, fallback) {
  const at = process.argv.indexOf(`--${name}`);
  return at > 0 && at + 1 < process.argv.length ? process.argv[at + 1] : fallback;
}

function runChild(node, script, env) {
  const capKiB = 16 * 1024 * 1024;
  const result = spawnSync('/bin/sh', ['-c', `ulimit -v ${capKiB} && exec "$0" "$@"`, node, '-e', script], {
    env: { ...process.env, QUICKGIF_ROOT: root, ...env },
    encoding: 'utf8',
    timeout: 600_000,
    maxBuffer: 64 << 20,
  });
  const lastLine = (text) => `${text || ''}`.trim().split('\n').pop();
  let json = null;
  if (result.status === 0) {
    try {
      json = JSON.parse(lastLine(result.stdout));
    } catch {
      // Reported below as a failure without figures.
    }
  }
  // How it ended when it did not end well: the signal or status, how far the
  // loop got, and V8's or Node's own words.
  const stderr = `${result.stderr || ''}`;
  const reached = [...stderr.matchAll(/^at (\d+)$/gm)].pop();
  const said = stderr.split('\n').map((l) => l.replace(/^#\s*/, '').trim());
  const words = [/Check failed|Invoke in/, /out of memory|FATAL ERROR/, /Error/].reduce(
    (found, pattern) => found || said.find((l) => pattern.test(l)),
    undefined,
  );
  return {
    json,
    status: result.status,
    signal: result.signal,
    reached: reached ? Number(reached[1]) : 0,
    words: words ? words.slice(0, 160) : undefined,
  };
}

function measure(node, { iterations, calls, repeat }) {
  const version = spawnSync(node, ['-p', 'process.versions.node'], { encoding: 'utf8' }).stdout.trim();
  const out = { version, node };
  // The peak depends on when collections fall, which varies from run to run
  // (the collector's helper threads compete with whatever else runs): the
  // loop is run `repeat` times and every peak is kept.
  out.memory = [];
  for (let k = 0; k < repeat; k++) {
    const mem = runChild(node, childMemory, { QUICKGIF_HORSES: horses, QUICKGIF_CALLS: String(calls) });
    out.memory.push(mem.json || { failed: mem.signal || `exit ${mem.status}`, words: mem.words });
  }
  // Where the collector falls decides whether an error is pending then, so
  // each kind is run `repeat` times too.
  out.throwing = {};
  for (const kind of KINDS) {
    out.throwing[kind] = [];
    for (let k = 0; k < repeat; k++) {
      const r = runChild(node, childThrowing, { QUICKGIF_SMALL: small, QUICKGIF_KIND: kind, QUICKGIF_ITERATIONS: String(iterations) });
      out.throwing[kind].push(
        r.json
          ? { survived: true, peakMB: r.json.peakMB }
          : { survived: false, ended: r.signal || `exit ${r.status}`, after: r.reached, words: r.words },
      );
    }
  }
  return out;
}

function describe(r) {
  const lines = [`Node.js ${r.version}`];
  for (const m of r.memory) {
    lines.push(
      m.peakMB !== undefined
        ? `  memory: ${m.peakMB} MB peak; RSS after ${Object.entries(m.rssAt).map(([i, mb]) => `${i}: ${mb} MB`).join(', ')}`
        : `  memory: failed (${m.failed}) ${m.words || ''}`,
    );
  }
  for (const [kind, runs] of Object.entries(r.throwing)) {
    const survived = runs.filter((t) => t.survived);
    const ended = runs.filter((t) => !t.survived);
    let line = `  throwing ${kind}: survived ${survived.length} of ${runs.length} runs`;
    if (survived.length) line += ` (${survived.map((t) => t.peakMB).join(', ')} MB peak)`;
    if (ended.length) {
      const at = ended.map((t) => `${t.after}-${t.after + 10_000}`).join(', ');
      line += `; ${ended.length} ended with ${[...new Set(ended.map((t) => t.ended))].join(', ')} within iterations ${at}`;
      const words = [...new Set(ended.map((t) => t.words).filter(Boolean))];
      if (words.length) line += `: ${words.join(' / ')}`;
    }
    lines.push(line);
  }
  return lines.join('\n');
}

function main() {
  const iterations = Number(option('iterations', 200_000));
  const calls = Number(option('calls', 200));
  const repeat = Number(option('repeat', 3));
  let binaries;
  if (option('node')) {
    binaries = [path.resolve(option('node'))];
  } else {
    const nodeLines = require('../../scripts/tested-lines.js');
    const wanted = option('lines') ? option('lines').split(',').map(Number) : nodeLines.lines.map((l) => l.line);
    binaries = wanted.map((line) => nodeLines.nodeBinary(line));
  }
  const results = [];
  for (const node of binaries) {
    const r = measure(node, { iterations, calls, repeat });
    results.push(r);
    if (!process.argv.includes('--json')) console.log(describe(r));
  }
  if (process.argv.includes('--json')) console.log(JSON.stringify(results, null, 2));
}

main();
