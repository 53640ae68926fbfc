'use strict';

// A real LZW encoder (strings, not only literal codes), so that fixtures made
// here reach the decoder's long-string copies and a table that fills and
// clears, which the literal writer of test/js/helpers never produces.

function lzwEncode(indices, minCodeSize) {
  const clear = 1 << minCodeSize;
  const end = clear + 1;
  const bytes = [];
  let acc = 0;
  let bits = 0;
  let width = minCodeSize + 1;
  let next = end + 1;
  const table = new Map();
  const emit = (code) => {
    acc |= code << bits;
    bits += width;
    while (bits >= 8) {
      bytes.push(acc & 0xff);
      acc >>>= 8;
      bits -= 8;
    }
  };
  emit(clear);
  if (indices.length === 0) {
    emit(end);
    if (bits > 0) bytes.push(acc & 0xff);
    return bytes;
  }
  let prefix = indices[0];
  for (let i = 1; i < indices.length; i += 1) {
    const symbol = indices[i];
    const key = prefix * 4096 + symbol;
    const known = table.get(key);
    if (known !== undefined) {
      prefix = known;
      continue;
    }
    emit(prefix);
    if (next < 4096) {
      table.set(key, next);
      next += 1;
      // The decoder adds its entry one code later than this side does, so
      // its width grows once this side is one entry past the boundary.
      if (next > 1 << width && width < 12) width += 1;
    } else {
      emit(clear);
      table.clear();
      width = minCodeSize + 1;
      next = end + 1;
    }
    prefix = symbol;
  }
  emit(prefix);
  // The decoder has now added the entry for the last code too.
  if (next >= 1 << width && width < 12) width += 1;
  emit(end);
  if (bits > 0) bytes.push(acc & 0xff);
  return bytes;
}

module.exports = { lzwEncode };
