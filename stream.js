'use strict';

// quickgif/stream: a GIF file decoded as its bytes arrive, from any async
// iterable of chunks, one item at a time. See lib/stream.js and stream.d.ts.

const { decodeStream } = require('./lib/stream.js');

module.exports = { decodeStream };
