'use strict';

// The addon's three classes, exactly as it defines them: a prebuilt binary
// for this platform and architecture from prebuilds/, or else the package's
// own build in build-node/ (see load.js); and isQuickgifError, which tells
// the package's errors (failures.js). Written as a literal of names, so
// that Node's CommonJS export detection gives ES modules the named imports.
const { native } = require('./native.js');

const { isQuickgifError } = require('./failures.js');

const { Gif, Frame, Decoder } = native;

module.exports = { Gif, Frame, Decoder, isQuickgifError };
