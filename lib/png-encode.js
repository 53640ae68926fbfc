'use strict';

// RGBA to PNG with Node's own zlib: 8-bit RGBA, no filter, and a fast deflate
// level. Animation frames are large and many, and per-row adaptive filtering
// at a default level (pngjs's) makes writing them far slower than decoding
// and composing them. Unfiltered rows of palette images also compress best:
// the repeats of a few colours that deflate finds are the ones a filter
// would break up (doc/performance.md, the command line).

const zlib = require('node:zlib');

const SIGNATURE = Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]);
const FILTER_NONE = 0;

// CRC-32 as PNG chunks use it (the same polynomial as zlib's).
const CRC_TABLE = (() => {
  const table = new Int32Array(256);
  for (let n = 0; n < 256; n += 1) {
    let c = n;
    for (let k = 0; k < 8; k += 1) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
    table[n] = c;
  }
  return table;
})();

function crc32(bytes, crc = 0) {
  let c = ~crc;
  for (let i = 0; i < bytes.length; i += 1) c = CRC_TABLE[(c ^ bytes[i]) & 0xff] ^ (c >>> 8);
  return ~c >>> 0;
}

function chunk(type, data) {
  const head = Buffer.alloc(8);
  head.writeUInt32BE(data.length, 0);
  head.write(type, 4, 'latin1');
  const tail = Buffer.alloc(4);
  tail.writeUInt32BE(crc32(data, crc32(head.subarray(4))), 0);
  return [head, data, tail];
}

// The rows, each after its filter byte.
function scanlines(width, height, rgba) {
  const stride = 4 * width;
  const out = Buffer.allocUnsafe((stride + 1) * height);
  for (let y = 0; y < height; y += 1) {
    const at = y * (stride + 1);
    out[at] = FILTER_NONE;
    out.set(rgba.subarray(y * stride, y * stride + stride), at + 1);
  }
  return out;
}

/** The PNG file of a width × height RGBA image (4 × width × height bytes). */
function encodePng(width, height, rgba, { level = 1 } = {}) {
  if (rgba.length !== 4 * width * height) throw new RangeError('encodePng: rgba must hold 4 bytes per pixel');
  const header = Buffer.alloc(13);
  header.writeUInt32BE(width, 0);
  header.writeUInt32BE(height, 4);
  header[8] = 8; // bits per channel
  header[9] = 6; // RGBA
  const data = zlib.deflateSync(scanlines(width, height, rgba), { level });
  return Buffer.concat([SIGNATURE, ...chunk('IHDR', header), ...chunk('IDAT', data), ...chunk('IEND', Buffer.alloc(0))]);
}

module.exports = { encodePng, crc32 };
