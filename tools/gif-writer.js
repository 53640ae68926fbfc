'use strict';

// A tiny GIF writer for fixtures made in code. It writes what it is told,
// valid or not, so tests can describe a file as a list of blocks:
//
//   writeGif({ width: 2, height: 1, globalTable: [[0, 0, 0], [255, 255, 255]],
//              blocks: [{ gce: { delay: 5 } }, { image: { width: 2, height: 1, indices: [0, 1] } }] })
//
// Tests, benchmarks and tools (scripts/make-sample.js, fuzz/regressions/make.js,
// test/arm64/compare.js) share it; the package does not ship it. Image data is
// literal codes unless an image asks for `strings` (see lzw.js).

const { lzw } = require('./lzw.js');

function u16(n) {
  return [n & 0xff, (n >> 8) & 0xff];
}

// Size field n of a table with `count` entries: the table holds 2^(n+1).
function sizeField(count) {
  let n = 0;
  while (2 ** (n + 1) < count) n += 1;
  return n;
}

function tableBytes(colors) {
  const padded = 2 ** (sizeField(colors.length) + 1);
  const out = [];
  for (let k = 0; k < padded; k += 1) out.push(...(colors[k] ?? [0, 0, 0]));
  return out;
}

// Appends without spreading: image data can be far longer than the number of
// arguments that a call may take.
function append(out, items) {
  for (const item of items) out.push(item);
  return out;
}

function subBlocks(data) {
  const out = [];
  for (let at = 0; at < data.length; at += 255) {
    const chunk = data.slice(at, at + 255);
    out.push(chunk.length);
    append(out, chunk);
  }
  out.push(0);
  return out;
}

function gceBytes({ disposal = 0, userInput = false, transparent = false, delay = 0, transparentIndex = 0 } = {}) {
  const packed = ((disposal & 7) << 2) | (userInput ? 2 : 0) | (transparent ? 1 : 0);
  return [0x21, 0xf9, 4, packed, ...u16(delay), transparentIndex, 0];
}

function imageBytes({
  left = 0,
  top = 0,
  width,
  height,
  interlace = false,
  sort = false,
  localTable,
  indices = new Array(width * height).fill(0),
  minCodeSize = 2,
  strings = false,
}) {
  const packed = (localTable ? 0x80 | sizeField(localTable.length) : 0) | (interlace ? 0x40 : 0) | (sort ? 0x20 : 0);
  const out = [0x2c, ...u16(left), ...u16(top), ...u16(width), ...u16(height), packed];
  if (localTable) append(out, tableBytes(localTable));
  out.push(minCodeSize);
  return append(out, subBlocks(lzw(indices, minCodeSize, { strings })));
}

function writeGif({ version = '89a', width = 1, height = 1, globalTable, background = 0, aspect = 0, blocks = [], trailer = true }) {
  const packed = globalTable ? 0x80 | (7 << 4) | sizeField(globalTable.length) : 0;
  const bytes = [
    ...Buffer.from(`GIF${version}`, 'latin1'),
    ...u16(width),
    ...u16(height),
    packed,
    background,
    aspect,
    ...(globalTable ? tableBytes(globalTable) : []),
  ];
  for (const block of blocks) {
    if (block.gce) append(bytes, gceBytes(block.gce));
    if (block.image) append(bytes, imageBytes(block.image));
    if (block.raw) append(bytes, block.raw);
  }
  if (trailer) bytes.push(0x3b);
  return Buffer.from(bytes);
}

// One frame of `width` x `height` pixels cycling through a 256-color table.
function solidAnimation({ width, height, frames = 1 }) {
  const globalTable = Array.from({ length: 256 }, (_, k) => [k, 255 - k, (k * 7) & 0xff]);
  const blocks = [];
  for (let f = 0; f < frames; f += 1) {
    const indices = Array.from({ length: width * height }, (_, k) => (k + f) & 0xff);
    blocks.push({ gce: { delay: 10 } }, { image: { width, height, indices, minCodeSize: 8 } });
  }
  return writeGif({ width, height, globalTable, blocks });
}

module.exports = { writeGif, solidAnimation, lzw, subBlocks, u16 };
