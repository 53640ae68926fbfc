'use strict';

// Finds the addon binary: a prebuilt one shipped in the package for this
// platform and architecture, prebuilds/<platform>-<arch>/quickgif.node (for
// example prebuilds/android-arm64/), before the package's own CMake build,
// build-node/quickgif.node. A candidate that exists but cannot be loaded (built
// for another machine, say) is passed over for the next one; the error when
// none loads names every place looked at and why each failed.

const fs = require('node:fs');
const path = require('node:path');

const BINARY = 'quickgif.node';

// The places looked at, in order. `root` is the package's folder.
function candidates({ root = path.resolve(__dirname, '..'), platform = process.platform, arch = process.arch } = {}) {
  return [
    path.join(root, 'prebuilds', `${platform}-${arch}`, BINARY),
    path.join(root, 'build-node', BINARY),
  ];
}

// The project's own test runs name the build under test in
// QUICKGIF_BUILD_DIR: it is then the only place looked in, so that the
// subpaths and the command line run against that build too (the sanitizer
// build, say), never silently against another.
function testBuild() {
  const dir = process.env.QUICKGIF_BUILD_DIR;
  return dir ? [path.resolve(dir, BINARY)] : null;
}

// Loads the first candidate that loads; `requireBinary` is the host's require
// unless a test injects its own.
function load(options = {}) {
  const places = options.paths || (options.root === undefined && testBuild()) || candidates(options);
  const requireBinary = options.require || require;
  const tried = [];
  for (const place of places) {
    if (!fs.existsSync(place)) {
      tried.push(`${place} (not found)`);
      continue;
    }
    try {
      return requireBinary(place);
    } catch (error) {
      tried.push(`${place} (${error && error.message ? error.message.split('\n')[0] : String(error)})`);
    }
  }
  const platform = options.platform || process.platform;
  const arch = options.arch || process.arch;
  const error = new Error(
    `quickgif: no usable ${BINARY} for ${platform}-${arch}; looked in:\n${tried.map((t) => `  ${t}`).join('\n')}\n` +
      'Build it with `npm run install` (needs CMake and a C++20 compiler) or ship a prebuilt one in prebuilds/.',
  );
  error.places = places.slice();
  throw error;
}

module.exports = load;
module.exports.load = load;
module.exports.candidates = candidates;
