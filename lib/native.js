'use strict';

// The loaded addon (see load.js), once per process, and the functions it
// keeps for the package's own subpaths under a symbol that the root never
// exports.

const native = require('./load.js')();

const key = Object.getOwnPropertySymbols(native).find((s) => s.description === 'quickgif.internal');

const internal = key === undefined ? {} : native[key];
// What the running Node can make: asked before the addon makes many objects
// at once or a large Buffer, so that it refuses what the engine cannot hold
// instead of letting the engine end the process. Both differ between lines.
if (typeof internal.useHost === 'function') {
  const { heapRoomOf } = require('./heap.js');
  internal.useHost(heapRoomOf(require('node:v8').getHeapStatistics), require('node:buffer').constants.MAX_LENGTH);
}

// The reader of the decode options (options.js), which the synchronous
// Decoder.decodeBuffer and decodePath hand their options object to.
if (typeof internal.useOptions === 'function') internal.useOptions(require('./options.js').decodeOptions);

module.exports = { native, internal };
