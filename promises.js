'use strict';

// quickgif/promises: Decoder's calls on the libuv thread pool, resolving to
// the same Gif and Buffers. See lib/promises.js.

const { decodeBuffer, decodePath, decodeFrames, decodeFrame, decodeFrameInto, composeEach, compose } = require('./lib/promises.js');

module.exports = { decodeBuffer, decodePath, decodeFrames, decodeFrame, decodeFrameInto, composeEach, compose };
