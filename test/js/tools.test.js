'use strict';

// The fixture encoder (tools/lzw.js) that the tests, the benchmarks and the
// tools share: a fault in it would make every fixture test something else
// than it says. Each mode must decode back to its indices across the table's
// growth, its clears and a full table; strings must also compress.

const { test } = require('node:test');
const assert = require('node:assert/strict');
const { quickgif } = require('./helpers/addon.js');
const { writeGif } = require('../../tools/gif-writer.js');
const { lzw, packCodes } = require('../../tools/lzw.js');

const { Decoder } = quickgif;

let seed = 99;
const noise = (n, below) =>
  Array.from({ length: n }, () => {
    seed = (seed * 1103515245 + 12345) >>> 0;
    return (seed >>> 16) % below;
  });

test('literal codes and real LZW decode to the indices they were given', () => {
  // [width, height, indices, minCodeSize]: one pixel, two, the width's
  // growth at each code size, noise past a full table (several clears), and
  // long runs.
  const cases = [
    [1, 1, [3], 2],
    [2, 1, [0, 1], 2],
    [30, 20, noise(600, 4), 2],
    [350, 200, noise(70000, 16), 4],
    [200, 100, noise(20000, 256), 8],
    [300, 300, Array.from({ length: 90000 }, (_, k) => Math.floor(k / 300) % 256), 8],
    [90, 100, noise(9000, 8), 3],
  ];
  for (const [width, height, indices, minCodeSize] of cases) {
    const globalTable = Array.from({ length: 2 ** minCodeSize }, (_, k) => [k, k, k]);
    for (const strings of [false, true]) {
      const image = { width, height, indices, minCodeSize, strings };
      const [frame] = Decoder.decodeBuffer(writeGif({ width, height, globalTable, blocks: [{ image }] })).frames;
      assert.deepEqual(Array.from(frame.indexStream), indices, `${indices.length} indices at ${minCodeSize} bits, strings ${strings}`);
    }
  }
  const runs = Array.from({ length: 90000 }, (_, k) => Math.floor(k / 300) % 256);
  assert.ok(lzw(runs, 8, { strings: true }).length * 8 < lzw(runs, 8).length, 'strings compress long runs');
});

test('packCodes widens codes as the table grows and stops at 12 bits', () => {
  // At 2 bits: clear (4) and the first code at 3 bits; from then on each code
  // is read with the table one entry larger, at the bits its size needs, and
  // past 4096 entries (no clear comes) codes stay 12 bits wide.
  const codes = [4, ...Array.from({ length: 4200 }, (_, k) => k % 4), 5];
  let bits = 3 + 3;
  for (let k = 2, size = 6; k < codes.length; k += 1, size = Math.min(size + 1, 4096)) {
    bits += Math.min(12, Math.ceil(Math.log2(size + 1)));
  }
  assert.equal(packCodes(codes, 2).length, Math.ceil(bits / 8));
});
