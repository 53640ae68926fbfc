'use strict';

// Writes the hand-made inputs of this folder, each standing for a kind of
// input that once made a decoder (this one or a peer) misbehave:
//   node fuzz/regressions/make.js
// The fuzzer's own finds are added beside them as they come, unchanged.
// What each gives is in expected.tsv (see README.md).

const fs = require('node:fs');
const path = require('node:path');
const { writeGif, lzw, subBlocks, u16 } = require('../../tools/gif-writer.js');
const { packCodes } = require('../../tools/lzw.js');

const table = [[0, 0, 0], [255, 255, 255], [255, 0, 0], [0, 0, 255]];

const inputs = {
  // A few bytes announcing 65535 x 65535: must cost nothing resident.
  'huge-announced-image.gif': writeGif({ width: 1, height: 1, blocks: [{ image: { width: 65535, height: 65535, indices: [1, 1] } }] }),
  // The image data stops inside a sub-block.
  'image-data-cut-short.gif': writeGif({ width: 4, height: 4, globalTable: table, blocks: [{ image: { width: 4, height: 4 } }], trailer: false }).subarray(0, 40),
  // Codes keep coming after the table is full, with no clear code.
  'codes-past-4095.gif': (() => {
    // Codes packed as a decoder reads them (packCodes): the width grows with
    // the table until it is full, and stays at 12 from there.
    const codes = [4];
    for (let k = 0; k < 5000; k += 1) codes.push(k === 0 ? 1 : 6 + Math.min(k - 1, 4088));
    const out = packCodes(codes, 2);
    return Buffer.from([...writeGif({ width: 64, height: 64, globalTable: table, trailer: false }), 0x2c, 0, 0, 0, 0, ...u16(64), ...u16(64), 0, 2, ...subBlocks(out), 0x3b]);
  })(),
  // The end code comes early; the sub-block left over holds a graphic
  // control extension, which the decoder reads as a block (a second frame).
  'blocks-after-the-end-code.gif': Buffer.from([
    ...writeGif({ width: 2, height: 2, globalTable: table, trailer: false }),
    0x2c, 0, 0, 0, 0, 2, 0, 2, 0, 0, 2, 2, 0x4c, 0x01,
    8, 0x21, 0xf9, 4, 0, 5, 0, 0, 0,
    0, 0x3b,
  ]),
  // An interlaced image whose data ends after its first pass.
  'interlaced-first-pass-only.gif': writeGif({
    width: 8,
    height: 9,
    globalTable: table,
    blocks: [{ image: { width: 8, height: 2, interlace: true, indices: new Array(16).fill(2) } }],
    trailer: false,
  }),
  // Every extension label, unknown ones included, with no image at all.
  'extensions-only.gif': Buffer.from([
    ...writeGif({ width: 1, height: 1, trailer: false }),
    0x21, 0xf9, 4, 0x0d, 10, 0, 3, 0,
    0x21, 0xff, 11, ...Buffer.from('NETSCAPE2.0'), 3, 1, 0, 0, 0,
    0x21, 0xfe, 3, 0xff, 0xfe, 0x41, 0,
    0x21, 0x01, 12, ...new Array(12).fill(0), 1, 0x41, 0,
    0x21, 0x99, 1, 0, 0,
    0x3b,
  ]),
  // Sixty images of 0 x 0 and a local table each.
  'many-empty-images.gif': writeGif({
    width: 1,
    height: 1,
    blocks: Array.from({ length: 60 }, () => ({ image: { width: 0, height: 0, localTable: table, indices: [] } })),
  }),
  // A minimum code size of 11: codes of 12 bits from the first.
  'widest-codes.gif': Buffer.from([
    ...writeGif({ width: 1, height: 1, globalTable: table, trailer: false }),
    0x2c, 0, 0, 0, 0, 1, 0, 1, 0, 0, 11, 4, ...Buffer.from(lzw([1], 11)).subarray(0, 4), 0, 0x3b,
  ]),
};

for (const [name, bytes] of Object.entries(inputs)) fs.writeFileSync(path.join(__dirname, name), bytes);
console.log(`${Object.keys(inputs).length} inputs written to ${__dirname}`);
