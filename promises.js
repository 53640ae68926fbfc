'use strict';

// quickgif/promises: Decoder's calls on the libuv thread pool, resolving to
// the same Gif and Buffers. See lib/promises.js.

module.exports = require('./lib/promises.js');
