'use strict';

// The addon's three classes, exactly as it defines them: a prebuilt binary for
// this platform and architecture from prebuilds/, or else the package's own
// build in build-node/ (see lib/load.js).
const { native } = require('./lib/native.js');

module.exports = { Gif: native.Gif, Frame: native.Frame, Decoder: native.Decoder };
