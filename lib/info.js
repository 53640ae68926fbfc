'use strict';

// quickgif/info: readInfo over the addon's native scan. The addon hands back
// [version, comments, fields] and writes the numbers into a Uint32Array laid
// out as src/binding/layout.h says, whose positions the addon hands over by
// name (internal.layout): the header's fields, then FRAME_FIELDS numbers per
// frame. They go into the
// array passed in when it is large enough (`fields` is then undefined), else
// into the new array `fields`. The objects are made here because object
// literals cost far less than properties defined one by one through Node-API.
//
// A file of more than KEPT_FRAMES frames comes in batches instead: the addon
// counts its frames, asks begin(count, fields) whether to go on, then scans
// again and calls take(n) for each batch of n frames put into `fields`, so
// that the numbers of all frames are never held beside their objects.

const v8 = require('node:v8');
const { types } = require('node:util');
const { catalogued } = require('./failures.js');
const { heapRoomOf } = require('./heap.js');
const { internal } = require('./native.js');

const { infoHeader: H, infoFrame: F, numbers } = internal.layout;
const HEADER_FIELDS = Object.keys(H).length;
const FRAME_FIELDS = Object.keys(F).length;

// One object a frame, with the field names of frame.im and frame.gcd: one
// object rather than three halves the cost of a call on a file of many
// frames.
function frameAt(f, p) {
  return {
    left: f[p + F.left],
    top: f[p + F.top],
    width: f[p + F.width],
    height: f[p + F.height],
    interlaceFlag: f[p + F.interlaceFlag] !== 0,
    sortFlag: f[p + F.sortFlag] !== 0,
    disposalMethod: f[p + F.disposalMethod],
    userInputFlag: f[p + F.userInputFlag] !== 0,
    transparentColorFlag: f[p + F.transparentColorFlag] !== 0,
    delayTime: f[p + F.delayTime],
    transparentColorIndex: f[p + F.transparentColorIndex],
    hasImage: f[p + F.hasImage] !== 0,
    localColorTable: f[p + F.localColorTable] !== 0,
    colorTableSize: f[p + F.colorTableSize],
  };
}

// Fields of files of up to this many frames stay in one array from call to
// call; a larger file gets an array of its own that is let go with it. Also
// the addon's batch, so that the array of a batch is kept too.
const KEPT_FRAMES = numbers.infoBatchFrames;

// What one frame takes in the JavaScript heap: its object (14 fields and a
// header of three words, 136 bytes on 64-bit V8 without pointer
// compression) and its slot in `frames`; used_heap_size grows by 144-145
// bytes a frame over 4M frames.
const FRAME_HEAP_BYTES = 144;
const heapRoom = heapRoomOf(v8.getHeapStatistics);

const mib = (bytes) => Math.ceil(bytes / 2 ** 20);

// The error for `count` frames when the heap cannot hold their objects, as
// it stands now (garbage not yet collected counts as used).
function heapRefusal(count) {
  const room = heapRoom();
  const need = count * FRAME_HEAP_BYTES;
  if (need <= room) return undefined;
  return catalogued(
    'kFramesHeapRefusalPrefix',
    `${count} frames need about ${mib(need)} MiB, more than the ${mib(Math.max(room, 0))} MiB it can spare`,
  );
}

// What readInfo was given instead of bytes or a path, for its message, as
// the engine types it: a Proxy is an Object whatever it wraps, and none of
// the caller's code runs.
const { isView } = ArrayBuffer;
function kindOf(value) {
  const type = typeof value;
  if (value === null) return 'Null';
  if (type === 'bigint') return 'BigInt';
  if (type !== 'object') return type[0].toUpperCase() + type.slice(1);
  if (types.isProxy(value)) return 'Object';
  if (Array.isArray(value)) return 'Array';
  return types.isArrayBuffer(value) ? 'ArrayBuffer' : 'Object';
}
// Out of line, so that the throw costs readInfo's calls nothing.
function refuse(input) {
  throw catalogued('kReadInfoInputPrefix', kindOf(input), { code: 'InvalidArg' });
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
    if (typeof input !== 'string' && !isView(input)) refuse(input);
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
      const count = f[H.frameCount];
      frames = new Array(count);
      for (let k = 0, p = HEADER_FIELDS; k < count; k += 1, p += FRAME_FIELDS) frames[k] = frameAt(f, p);
    }
    return {
      version,
      lsd: {
        width: f[H.width],
        height: f[H.height],
        globalColorFlag: f[H.globalColorFlag] !== 0,
        colorResolution: f[H.colorResolution],
        sortedFlag: f[H.sortedFlag] !== 0,
        globalColorSize: f[H.globalColorSize],
        backgroundColorIndex: f[H.backgroundColorIndex],
        pixelAspectRatio: f[H.pixelAspectRatio],
      },
      globalTableSize: f[H.globalTableSize],
      loopCount: f[H.hasLoopCount] !== 0 ? f[H.loopCount] : undefined,
      comments,
      frames,
    };
  };
}

module.exports = { readInfo: makeReadInfo(internal) };
