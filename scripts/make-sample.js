'use strict';

// Writes a small animated GIF made by the project's own fixture writer: a
// 16x16 square that moves over four frames, with a local color table, an
// interlaced frame, transparency and every common disposal. The README's
// first command decodes it with the command-line program.
//
//   node scripts/make-sample.js [OUT]   (default build-node/sample.gif)

const fs = require('node:fs');
const path = require('node:path');
const { writeGif } = require('../tools/gif-writer.js');

const SIZE = 16;
const SQUARE = 6;

// Background, then the square's color, in each table.
const globalTable = [[255, 255, 255], [200, 30, 30], [30, 30, 200], [0, 0, 0]];
const localTable = [[240, 240, 200], [30, 160, 60]];

function square(offset, background = 0, fill = 1) {
  const indices = [];
  for (let y = 0; y < SIZE; y += 1) {
    for (let x = 0; x < SIZE; x += 1) {
      const inside = x >= offset && x < offset + SQUARE && y >= offset && y < offset + SQUARE;
      indices.push(inside ? fill : background);
    }
  }
  return indices;
}

// An interlaced image stores its rows in four passes: every 8th row from 0,
// every 8th from 4, every 4th from 2, every 2nd from 1.
function interlaced(indices, width) {
  const rows = indices.length / width;
  const order = [];
  for (const [start, step] of [[0, 8], [4, 8], [2, 4], [1, 2]]) {
    for (let y = start; y < rows; y += step) order.push(y);
  }
  return order.flatMap((y) => indices.slice(y * width, (y + 1) * width));
}

function sampleGif() {
  return writeGif({
    width: SIZE,
    height: SIZE,
    globalTable,
    blocks: [
      { gce: { delay: 20, disposal: 1 } },
      { image: { width: SIZE, height: SIZE, indices: square(0) } },
      { gce: { delay: 20, disposal: 2, transparent: true, transparentIndex: 0 } },
      { image: { width: SIZE, height: SIZE, indices: square(3, 0, 2) } },
      { gce: { delay: 20, disposal: 3 } },
      { image: { width: SIZE, height: SIZE, interlace: true, localTable, indices: interlaced(square(6), SIZE) } },
      { gce: { delay: 50, disposal: 0, transparent: true, transparentIndex: 3 } },
      { image: { left: 8, top: 8, width: 8, height: 8, indices: new Array(64).fill(3).fill(1, 18, 22) } },
    ],
  });
}

module.exports = { sampleGif };

if (require.main === module) {
  const out = path.resolve(process.argv[2] ?? path.join(__dirname, '..', 'build-node', 'sample.gif'));
  fs.mkdirSync(path.dirname(out), { recursive: true });
  fs.writeFileSync(out, sampleGif());
  console.log(`wrote ${path.relative(process.cwd(), out) || out}`);
}
