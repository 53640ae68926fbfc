'use strict';

// quickgif/info: readInfo over the addon's native scan. The addon hands back
// [version, comments, fields] and writes the numbers into a Uint32Array laid
// out by src/binding/info_functions.cc: the logical screen's eight fields,
// the global table's size, whether there is a loop count, the count, the
// number of frames, then FRAME_FIELDS numbers per frame. They go into the
// array passed in when it is large enough (`fields` is then undefined), else
// into the new array `fields`. The objects are made here because object
// literals cost far less than properties defined one by one through Node-API.
//
// A file of more than KEPT_FRAMES frames comes in batches instead: the addon
// counts its frames, asks begin(count, fields) whether to go on, then scans
// again and calls take(n) for each batch of n frames put into `fields`, so
// that the numbers of all frames are never held beside their objects.

const v8 = require('node:v8');
const { catalogued } = require('./failures.js');
const { internal } = require('./native.js');

const HEADER_FIELDS = 12;
const FRAME_FIELDS = 14;

// One object a frame, with the field names of frame.im and frame.gcd: one
// object rather than three halves the cost of a call on a file of many
// frames.
function frameAt(f, p) {
  return {
    left: f[p + 5],
    top: f[p + 6],
    width: f[p + 7],
    height: f[p + 8],
    interlaceFlag: f[p + 9] !== 0,
    sortFlag: f[p + 10] !== 0,
    disposalMethod: f[p],
    userInputFlag: f[p + 1] !== 0,
    transparentColorFlag: f[p + 2] !== 0,
    delayTime: f[p + 3],
    transparentColorIndex: f[p + 4],
    hasImage: f[p + 11] !== 0,
    localColorTable: f[p + 12] !== 0,
    colorTableSize: f[p + 13],
  };
}

// Fields of files of up to this many frames stay in one array from call to
// call; a larger file gets an array of its own that is let go with it. Also
// the addon's batch (kBatchFrames in src/binding/info_functions.cc), so that
// the array of a batch is kept too.
const KEPT_FRAMES = 4096;

// What one frame takes in the JavaScript heap: its object (14 fields and a
// header of three words, 136 bytes on 64-bit V8 without pointer
// compression) and its slot in `frames`; used_heap_size grows by 144-145
// bytes a frame over 4M frames.
const FRAME_HEAP_BYTES = 144;
// heap_size_limit counts the young generation, which the frames outgrow:
// 48 MiB on Node 20 and 22, 96 MiB on 26, 192 MiB on 24 by default, and the
// heap does not report it, so the largest is held back. The old one must
// hold the frames, with an eighth of it left for the collector: under
// --max-old-space-size=64 Node 20 ends at about 470k frames, 7/8 of it is
// 380k. (src/binding/host_limits.cc holds back the same for Frame instances.)
const YOUNG_BYTES = 192 * 2 ** 20;
const OLD_RESERVE = 1 / 8;

const mib = (bytes) => Math.ceil(bytes / 2 ** 20);

// The error for `count` frames when the heap cannot hold their objects, as
// it stands now (garbage not yet collected counts as used).
function heapRefusal(count) {
  const { heap_size_limit: limit, used_heap_size: used } = v8.getHeapStatistics();
  const old = Math.max(limit - YOUNG_BYTES, 0);
  const room = old - old * OLD_RESERVE - used;
  const need = count * FRAME_HEAP_BYTES;
  if (need <= room) return undefined;
  return catalogued(
    'kFramesHeapRefusalPrefix',
    `${count} frames need about ${mib(need)} MiB, more than the ${mib(Math.max(room, 0))} MiB it can spare`,
  );
}

// `native` is the addon's internal object (lib/native.js); each readInfo
// keeps its own scratch array.
function makeReadInfo(native) {
  let scratch = new Uint32Array(HEADER_FIELDS + FRAME_FIELDS * 64);
  // A call over a file of many frames, between the addon's calls of begin
  // and take: its frames so far, and the array of each batch.
  let many;
  let filled = 0;
  let batch;
  let refusal;
  const begin = (count, fields) => {
    refusal = heapRefusal(count);
    if (refusal !== undefined) return false;
    many = new Array(count);
    batch = fields;
    return true;
  };
  const take = (n) => {
    for (let k = 0, p = HEADER_FIELDS; k < n; k += 1, p += FRAME_FIELDS) many[filled++] = frameAt(batch, p);
  };
  return function readInfo(input) {
    let parts;
    let frames;
    try {
      parts = native.readInfo(input, scratch, begin, take);
      if (parts === undefined) throw refusal;
      frames = many;
      if (frames !== undefined && filled !== frames.length) {
        // The bytes changed between the two scans (a SharedArrayBuffer
        // written meanwhile): the frames are those of the second.
        frames.length = filled;
      }
    } finally {
      // Nothing of a call outlives it, failed or not.
      many = undefined;
      batch = undefined;
      refusal = undefined;
      filled = 0;
    }
    const [version, comments, fresh] = parts;
    const f = fresh === undefined ? scratch : fresh;
    if (fresh !== undefined && f.length <= HEADER_FIELDS + FRAME_FIELDS * KEPT_FRAMES) scratch = fresh;
    if (frames === undefined) {
      const count = f[11];
      frames = new Array(count);
      for (let k = 0, p = HEADER_FIELDS; k < count; k += 1, p += FRAME_FIELDS) frames[k] = frameAt(f, p);
    }
    return {
      version,
      lsd: {
        width: f[0],
        height: f[1],
        globalColorFlag: f[2] !== 0,
        colorResolution: f[3],
        sortedFlag: f[4] !== 0,
        globalColorSize: f[5],
        backgroundColorIndex: f[6],
        pixelAspectRatio: f[7],
      },
      globalTableSize: f[8],
      loopCount: f[9] !== 0 ? f[10] : undefined,
      comments,
      frames,
    };
  };
}

module.exports = { readInfo: makeReadInfo(internal) };
