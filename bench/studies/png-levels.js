'use strict';

// The PNG files of the command line at each deflate level: the time to
// encode every composed screen of a file, and the bytes written, from which
// the default of `--level` was chosen.
//
//   node bench/studies/png-levels.js [--rounds N] [FILE...]
//
// Files are corpus paths (sample_big and muybridge of image-gif by default).
// The screens are composed once, before any timing; each level then encodes
// all of them, N rounds (3 by default), and its median and range are
// printed with the total size and the ratios against level 1.

const path = require('node:path');
const { Decoder } = require('../..');
const { composeEach } = require('../../lib/compose.js');
const { encodePng } = require('../../lib/png-encode.js');
const { corpusDir } = require('../../tools/corpus.js');

const argv = process.argv.slice(2);
const roundsAt = argv.indexOf('--rounds');
const rounds = roundsAt === -1 ? 3 : Number(argv.splice(roundsAt, 2)[1]);
const files = argv.length ? argv : ['image-gif/tests/samples/sample_big.gif', 'image-gif/tests/samples/gifplayer-muybridge.gif'];
const LEVELS = [0, 1, 2, 3, 4, 6, 9];

for (const file of files) {
  const gif = Decoder.decodePath(path.resolve(corpusDir, file));
  const screens = [...composeEach(gif)].filter((s) => s.width > 0 && s.height > 0);
  const figures = LEVELS.map((level) => {
    const times = [];
    let bytes = 0;
    for (let round = 0; round < rounds; round += 1) {
      bytes = 0;
      const started = process.hrtime.bigint();
      for (const s of screens) bytes += encodePng(s.width, s.height, s.rgba, { level }).length;
      times.push(Number(process.hrtime.bigint() - started) / 1e6);
    }
    times.sort((a, b) => a - b);
    return { level, median: times[times.length >> 1], min: times[0], max: times[times.length - 1], bytes };
  });
  const one = figures.find((f) => f.level === 1);
  console.log(`${file}: ${screens.length} screens, ${rounds} rounds`);
  for (const f of figures) {
    console.log(
      `  level ${f.level}: ${f.median.toFixed(0)} ms (${f.min.toFixed(0)}-${f.max.toFixed(0)}), ${(f.bytes / 1e6).toFixed(2)} MB;` +
        ` ${(f.median / one.median).toFixed(2)}x the time and ${(f.bytes / one.bytes).toFixed(2)}x the bytes of level 1`,
    );
  }
}
