'use strict';

// The addon's exports, { Gif, Frame, Decoder }, exactly as it defines them:
// a prebuilt binary for this platform and architecture from prebuilds/, or
// else the package's own build in build-node/ (see lib/load.js).
module.exports = require('./lib/load.js')();
