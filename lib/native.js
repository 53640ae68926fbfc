'use strict';

// The loaded addon (see load.js), once per process, and the functions it
// keeps for the package's own subpaths under a symbol that the root never
// exports.

const native = require('./load.js')();

const key = Object.getOwnPropertySymbols(native).find((s) => s.description === 'quickgif.internal');

const internal = key === undefined ? {} : native[key];
// Asked before the addon makes many objects at once, so that it refuses what
// the engine's heap cannot hold instead of letting the engine end the process.
if (typeof internal.useHeapStatistics === 'function') internal.useHeapStatistics(require('node:v8').getHeapStatistics);

module.exports = { native, internal };
