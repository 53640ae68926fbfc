'use strict';

// quickgif/info: what a GIF file holds, without its pixels. One pass over the
// block structure that skips each image's data by its sub-block sizes and
// decompresses nothing; its frames are the frames that Decoder makes. See
// lib/info.js and info.d.ts.

const { internal } = require('./lib/native.js');
const { makeReadInfo } = require('./lib/info.js');

module.exports = { readInfo: makeReadInfo(internal) };
