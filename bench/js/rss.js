'use strict';

// One decoder's loop over one file, alone in a fresh process, for its peak
// resident memory: bench/run.js starts one of these per decoder and file
// and replays the calls that bench.js timed (one warm-up, one calibration,
// then the batches), so the figure belongs to the loop that was measured.
//
//   node bench/js/rss.js --decoder NAME --file PATH --batch N --rounds N [--yield]
//
// Without --yield the loop is synchronous from start to end; with it, an
// await of setImmediate follows each batch. Prints one JSON line: the peak
// RSS (kB) after loading everything and preparing the input, the peak at the
// end, and the calls made.

const fs = require('node:fs');
const { decoders, dropSink, tick, now, option, flag, print } = require('./decoders.js');

async function main() {
  const decoder = decoders[option('decoder')];
  if (!decoder) throw new Error(`rss: unknown decoder ${option('decoder')}`);
  const batch = Number(option('batch', 1));
  const rounds = Number(option('rounds', 7));
  const yielding = flag('yield');
  const input = decoder.prepare(fs.readFileSync(option('file')));
  const setupKB = process.resourceUsage().maxRSS;

  const start = now();
  let calls = 0;
  decoder.run(input);
  decoder.run(input);
  calls += 2;
  for (let round = 0; round < rounds; round += 1) {
    for (let k = 0; k < batch; k += 1) decoder.run(input);
    calls += batch;
    if (yielding) await tick();
  }
  const peakKB = process.resourceUsage().maxRSS;
  dropSink();
  print(JSON.stringify({ setupKB, peakKB, calls, ms: now() - start }));
}

main().catch((error) => {
  process.stderr.write(`${error.stack}\n`);
  process.exit(1);
});
