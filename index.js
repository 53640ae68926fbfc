'use strict';

// The addon's exports, { Gif, Frame, Decoder }, exactly as it defines them.
module.exports = require('./build-node/quickgif.node');
