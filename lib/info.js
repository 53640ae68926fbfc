'use strict';

// readInfo over the addon's native scan. The addon hands back
// [version, comments, fields] and writes the numbers into a Uint32Array laid
// out by src/binding/info_functions.cc: the logical screen's eight fields,
// the global table's size, whether there is a loop count, the count, the
// number of frames, then FRAME_FIELDS numbers per frame. They go into the
// array passed in when it is large enough (`fields` is then undefined), else
// into the new array `fields`. The objects are made here because object
// literals cost far less than properties defined one by one through Node-API.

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
// call; a larger file gets an array of its own that is let go with it.
const KEPT_FRAMES = 4096;

// `native` is the addon's internal object (lib/native.js); the tests pass
// that of the build they run against.
function makeReadInfo(native) {
  let scratch = new Uint32Array(HEADER_FIELDS + FRAME_FIELDS * 64);
  return function readInfo(input) {
    const [version, comments, fresh] = native.readInfo(input, scratch);
    const f = fresh === undefined ? scratch : fresh;
    if (fresh !== undefined && f.length <= HEADER_FIELDS + FRAME_FIELDS * KEPT_FRAMES) scratch = fresh;
    const count = f[11];
    const frames = new Array(count);
    for (let k = 0, p = HEADER_FIELDS; k < count; k += 1, p += FRAME_FIELDS) frames[k] = frameAt(f, p);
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

module.exports = { makeReadInfo };
