'use strict';

// The loaded addon (see load.js), once per process, and the functions it
// keeps for the package's own subpaths under a symbol that the root never
// exports.

const native = require('./load.js')();

const key = Object.getOwnPropertySymbols(native).find((s) => s.description === 'quickgif.internal');

module.exports = { native, internal: key === undefined ? {} : native[key] };
