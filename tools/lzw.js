'use strict';

// The project's one LZW encoder, for fixtures made in code (tests, the sample
// file, the fuzzer's hand-made seeds, the arm64 comparison). It works in two
// steps: a list of codes, then packCodes, which packs any list of codes at
// the widths a decoder reads them at. That split lets a fixture hand it a
// list no encoder would make (codes past a full table, say).

// Codes packed least significant bit first, each at the width the decoder's
// table has reached: it grows by one entry a code after the first since a
// clear code, up to 4096 entries, and the width grows when the table's size
// reaches the next power of two, up to 12 bits.
function packCodes(codes, minCodeSize) {
  const clear = 1 << minCodeSize;
  const end = clear + 1;
  const bytes = [];
  let acc = 0;
  let bits = 0;
  let width = minCodeSize + 1;
  let next = end + 1;
  let fresh = true;
  for (const code of codes) {
    acc |= code << bits;
    bits += width;
    while (bits >= 8) {
      bytes.push(acc & 0xff);
      acc >>>= 8;
      bits -= 8;
    }
    if (code === clear) {
      width = minCodeSize + 1;
      next = end + 1;
      fresh = true;
    } else if (code !== end) {
      if (!fresh && next < 4096) next += 1;
      fresh = false;
      if (next >= 1 << width && width < 12) width += 1;
    }
  }
  if (bits > 0) bytes.push(acc & 0xff);
  return bytes;
}

// Every index its own code, with a clear code a little before the table
// fills: valid for every decoder and simple enough to trust.
function literalCodes(indices, minCodeSize) {
  const clear = 1 << minCodeSize;
  const end = clear + 1;
  // After m codes since a clear the table holds end + m entries.
  const run = 4093 - end;
  const codes = [clear];
  for (let k = 0; k < indices.length; k += 1) {
    codes.push(indices[k]);
    if ((k + 1) % run === 0) codes.push(clear);
  }
  codes.push(end);
  return codes;
}

// Real LZW: the longest known string a code, so that fixtures reach a
// decoder's long-string copies and a table that fills (a clear code follows
// only once it is full).
function stringCodes(indices, minCodeSize) {
  const clear = 1 << minCodeSize;
  const end = clear + 1;
  const codes = [clear];
  if (indices.length === 0) {
    codes.push(end);
    return codes;
  }
  // The entry this side adds with each code it emits; the decoder adds it one
  // code later, which packCodes follows.
  let next = end + 1;
  const table = new Map();
  let prefix = indices[0];
  for (let i = 1; i < indices.length; i += 1) {
    const symbol = indices[i];
    const key = prefix * 4096 + symbol;
    const known = table.get(key);
    if (known !== undefined) {
      prefix = known;
      continue;
    }
    codes.push(prefix);
    if (next < 4096) {
      table.set(key, next);
      next += 1;
    } else {
      codes.push(clear);
      table.clear();
      next = end + 1;
    }
    prefix = symbol;
  }
  codes.push(prefix, end);
  return codes;
}

// The image data of `indices` (each below 2^minCodeSize), without its
// sub-block framing: literal codes, or real LZW with `strings`.
function lzw(indices, minCodeSize, { strings = false } = {}) {
  return packCodes((strings ? stringCodes : literalCodes)(indices, minCodeSize), minCodeSize);
}

module.exports = { lzw, packCodes };
