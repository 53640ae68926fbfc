'use strict';

// Finds the addon binary: a prebuilt one shipped in the package for this
// machine, prebuilds/<folder>/quickgif.node (see folder() for the names),
// before the package's own CMake build, build-node/quickgif.node; but the
// own build first when the install step built it (it leaves
// SOURCE_BUILD_MARK beside it), whether asked to or for want of a prebuilt
// that loads. A candidate
// that exists but cannot be loaded (built for another machine, say) is passed
// over for the next one; the error when none loads names every place looked
// at and why each failed. When none loads, loadWithFallback turns to the
// WebAssembly build (doc/wasm.md).

const fs = require('node:fs');
const path = require('node:path');
const { withShell } = require('./shell.js');

const BINARY = 'quickgif.node';
// Written by the install step (scripts/build.js) into build-node/ when it
// built from source: the reason, one line.
const SOURCE_BUILD_MARK = 'built-from-source';

// What a source build needs, for the messages that send users to one.
const TOOLCHAIN = 'CMake >= 3.20, a C++20 compiler and make';

// 'glibc' or 'musl' from a diagnostic report: only glibc fills in
// glibcVersionRuntime, and a Linux without glibc is taken to be musl.
function libcFromReport(report) {
  return report && report.header && report.header.glibcVersionRuntime ? 'glibc' : 'musl';
}

// 'glibc' or 'musl' from the text of /usr/bin/ldd (a script that names its C
// library on both), or null when it tells neither.
function libcFromLdd(text) {
  if (/musl/.test(text)) return 'musl';
  if (/GNU C Library|GLIBC|glibc/.test(text)) return 'glibc';
  return null;
}

let hostLibc;
// The C library of the running Linux (null elsewhere), looked up once: from
// ldd when it tells, which costs a file read, or else from a diagnostic
// report, which costs several milliseconds on every start.
function detectLibc() {
  if (process.platform !== 'linux') return null;
  if (hostLibc !== undefined) return hostLibc;
  try {
    hostLibc = libcFromLdd(fs.readFileSync('/usr/bin/ldd', 'latin1'));
  } catch {
    hostLibc = null;
  }
  if (hostLibc === null) {
    const { report } = process;
    // The network part of a report can wait on name lookups; it is not needed.
    const excludeNetwork = report && report.excludeNetwork;
    try {
      report.excludeNetwork = true;
      hostLibc = libcFromReport(report.getReport());
    } catch {
      // No report: glibc, the usual case. A wrong guess only means that the
      // prebuilt fails to load and the own build is tried.
      hostLibc = 'glibc';
    } finally {
      if (report) report.excludeNetwork = excludeNetwork;
    }
  }
  return hostLibc;
}

// The prebuilds/ folder for a platform, architecture and C library, named as
// other native packages name theirs: linux-x64 and linux-arm64 are glibc,
// linuxmusl-x64 is musl (Alpine), android-arm64 is Android (its own libc,
// told apart by process.platform), darwin-arm64, win32-x64 and so on
// elsewhere, where there is one C library.
function folder({ platform = process.platform, arch = process.arch, libc } = {}) {
  if (libc === undefined) libc = platform === 'linux' ? detectLibc() : null;
  return `${platform}${platform === 'linux' && libc === 'musl' ? 'musl' : ''}-${arch}`;
}

// The places looked at, in order. `root` is the package's folder.
function candidates({ root = path.resolve(__dirname, '..'), ...machine } = {}) {
  // Absolute, so that a relative root is never taken for a module name.
  const dir = path.resolve(root);
  const places = [path.join(dir, 'prebuilds', folder(machine), BINARY), path.join(dir, 'build-node', BINARY)];
  return fs.existsSync(path.join(dir, 'build-node', SOURCE_BUILD_MARK)) ? places.reverse() : places;
}

// The project's own test runs name the build under test in
// QUICKGIF_BUILD_DIR: it is then the only place looked in, so that the
// subpaths and the command line run against that build too (the sanitizer
// build, say), never silently against another.
function testBuild() {
  const dir = process.env.QUICKGIF_BUILD_DIR;
  return dir ? [path.resolve(dir, BINARY)] : null;
}

// The addon runs lib/shell.js's JavaScript, which it is handed when it loads.
function requireAddon(place, requireBinary = require) {
  return withShell(() => requireBinary(place));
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
      return requireAddon(place, requireBinary);
    } catch (error) {
      tried.push(`${place} (${error && error.message ? error.message.split('\n')[0] : String(error)})`);
    }
  }
  // Said for the user's app: `npm run install` exists only in this package's
  // own folder, while `npm rebuild` runs its install step where it is used.
  const error = new Error(
    `quickgif: no usable ${BINARY} for ${folder(options)}; looked in:\n${tried.map((t) => `  ${t}`).join('\n')}\n` +
      `Run \`npm rebuild quickgif\` in your app to build it from source (needs ${TOOLCHAIN}).`,
  );
  error.places = places.slice();
  throw error;
}

// ---- the WebAssembly build ----

const WASM = 'quickgif.wasm';
// Where it is shipped, and where scripts/build-wasm.js builds it.
const WASM_FOLDER = 'wasm32-wasi';

// The WebAssembly build of the same core and glue (doc/wasm.md): forced by
// QUICKGIF_WASM=1, and otherwise what is loaded, with one warning saying
// so, when no native binary loads; both for the package's own load only,
// not a loader test's (`root`, `paths`). A test run that names its build
// (QUICKGIF_BUILD_DIR) gets that folder's quickgif.wasm, or only the
// native binary without QUICKGIF_WASM, never a fallback.
function loadWithFallback(options = {}) {
  const testDir = options.root === undefined && !options.paths ? process.env.QUICKGIF_BUILD_DIR : undefined;
  const root = path.resolve(options.root === undefined ? path.resolve(__dirname, '..') : options.root);
  const wasmPlaces = testDir
    ? [path.resolve(testDir, WASM)]
    : [path.join(root, 'prebuilds', WASM_FOLDER, WASM), path.join(root, 'build-wasm', WASM)];
  const own = options.root === undefined && !options.paths;
  if (process.env.QUICKGIF_WASM === '1' && own) return loadWasm(wasmPlaces);
  try {
    return load(options);
  } catch (error) {
    const place = testDir || !own ? undefined : wasmPlaces.find((p) => fs.existsSync(p));
    if (place === undefined) throw error;
    const exports = loadWasm([place]);
    process.emitWarning(`no native build loads here (${error.message.split('\n')[0]}); using the WebAssembly build ${place}`, {
      code: 'QUICKGIF_WASM',
    });
    return exports;
  }
}

function loadWasm(places) {
  const place = places.find((p) => fs.existsSync(p));
  if (place === undefined) {
    throw new Error(`quickgif: no ${WASM} in any of: ${places.join(', ')}; build it with \`node scripts/build-wasm.js\``);
  }
  const { instantiate } = require('./wasm/instantiate.js');
  return instantiate(fs.readFileSync(place), {
    core: require('@emnapi/core'),
    runtime: require('@emnapi/runtime'),
    fs,
    cwd: process.cwd(),
    print: (fd, text) => (fd === 1 ? process.stdout : process.stderr).write(text),
  });
}

module.exports = loadWithFallback;
module.exports.load = load;
module.exports.loadWasm = loadWasm;
module.exports.requireAddon = requireAddon;
module.exports.candidates = candidates;
module.exports.folder = folder;
module.exports.libcFromReport = libcFromReport;
module.exports.libcFromLdd = libcFromLdd;
module.exports.TOOLCHAIN = TOOLCHAIN;
module.exports.SOURCE_BUILD_MARK = SOURCE_BUILD_MARK;
