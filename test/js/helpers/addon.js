'use strict';

// Where the tests find the addon: the build that `npm test` made, or the one
// named by QUICKGIF_BUILD_DIR (the sanitizer run builds its own).

const path = require('node:path');

const root = path.resolve(__dirname, '..', '..', '..');
// Made absolute, so that children started in other folders load the same build.
if (process.env.QUICKGIF_BUILD_DIR) process.env.QUICKGIF_BUILD_DIR = path.resolve(process.env.QUICKGIF_BUILD_DIR);
const buildDir = process.env.QUICKGIF_BUILD_DIR
  ? path.resolve(process.env.QUICKGIF_BUILD_DIR)
  : path.join(root, 'build-node');
const addonPath = path.join(buildDir, 'quickgif.node');
const probePath = path.join(buildDir, 'quickgif_probe.node');

module.exports = {
  root,
  addonPath,
  probePath,
  // Loaded the way the package loads it, so that the subpaths share it.
  quickgif: require('../../../lib/native.js').native,
  // The test build of the addon, loaded as lib/load.js loads the addon (it
  // hands it its JavaScript, lib/shell.js); its classes exist only after
  // probe.init().
  loadProbe: () => require('../../../lib/load.js')({ paths: [probePath] }),
};
