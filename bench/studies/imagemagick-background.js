'use strict';

// Which background ImageMagick's -coalesce agrees with: for every corpus file
// of at most 300 KB and a screen of at most a megapixel (any size with --all)
// that decodes and has screens, every screen of compose(gif) and of
// compose(gif, { background: 'lsd' }) against
// `convert FILE -coalesce -alpha on rgba:-` (two fully transparent pixels
// agree whatever color they hold). -alpha on keeps the screens' alpha: without
// it a file whose frames have no transparent index comes out opaque however
// its screens were cleared. Prints the counts.
//
//   node bench/studies/imagemagick-background.js [--all]

const { spawnSync } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');
const { Decoder } = require('../..');
const { compose } = require('../../lib/compose.js');
const { corpusDir, corpusFiles } = require('../../tools/corpus.js');

function same(a, b) {
  if (a.length !== b.length) return false;
  for (let i = 0; i < a.length; i += 4) {
    if (a[i + 3] === 0 && b[i + 3] === 0) continue;
    if (a[i] !== b[i] || a[i + 1] !== b[i + 1] || a[i + 2] !== b[i + 2] || a[i + 3] !== b[i + 3]) return false;
  }
  return true;
}

// ImageMagick itself, found by its version line, before whatever else
// answers to `convert` on PATH.
const convert = ['/usr/bin/convert', 'convert', 'magick'].find((c) => /ImageMagick/.test(spawnSync(c, ['-version'], { encoding: 'utf8' }).stdout || ''));
if (convert === undefined) throw new Error('no ImageMagick here (apt-get install imagemagick)');

const all = process.argv.includes('--all');
const neither = [];
const counts = { files: 0, backgroundsDiffer: 0, default: 0, lsd: 0, neither: 0 };
for (const file of corpusFiles()) {
  if (!all && fs.statSync(file).size > 300_000) continue;
  let gif;
  try {
    gif = Decoder.decodePath(file);
  } catch {
    continue;
  }
  const { width, height } = gif.lsd;
  if (width * height === 0 || (!all && width * height > 1_000_000)) continue;
  const plain = compose(gif);
  const lsd = compose(gif, { background: 'lsd' });
  if (plain.length === 0) continue;
  const magick = spawnSync(convert, [file, '-coalesce', '-alpha', 'on', '-depth', '8', 'rgba:-'], { maxBuffer: 2 ** 30 });
  const size = 4 * width * height;
  if (magick.status !== 0 || magick.stdout.length !== size * plain.length) continue;
  const screen = (k) => magick.stdout.subarray(k * size, (k + 1) * size);
  counts.files += 1;
  if (plain.every((s, k) => same(s.rgba, lsd[k].rgba))) continue;
  counts.backgroundsDiffer += 1;
  const matches = [plain.every((s, k) => same(s.rgba, screen(k))), lsd.every((s, k) => same(s.rgba, screen(k)))];
  if (matches[0]) counts.default += 1;
  if (matches[1]) counts.lsd += 1;
  if (!matches[0] && !matches[1]) {
    counts.neither += 1;
    neither.push(path.relative(corpusDir, file));
  }
}
console.log(`${counts.files} files compared; on the ${counts.backgroundsDiffer} whose two backgrounds give different screens, ` +
  `ImageMagick's -coalesce matched the default on ${counts.default}, 'lsd' on ${counts.lsd}, neither on ${counts.neither}`);
if (neither.length > 0) console.log(`neither: ${neither.join(', ')}`);
