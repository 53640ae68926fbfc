'use strict';

// quickgif/wasm in Node.js: the package's API on the WebAssembly build,
// whatever native binary there is (doc/wasm.md); browsers and bundlers get
// prebuilds/wasm32-wasi/quickgif.mjs instead (the `browser` condition).
// The package's modules are loaded a second time, here, each bound to the
// WebAssembly instance instead of the addon, so that the two builds can be
// used side by side.

const fs = require('node:fs');
const path = require('node:path');
const vm = require('node:vm');
const { loadWasm } = require('./load.js');

const root = path.resolve(__dirname, '..');
const wasm = loadWasm([
  path.join(root, 'prebuilds', 'wasm32-wasi', 'quickgif.wasm'),
  path.join(root, 'build-wasm', 'quickgif.wasm'),
]);
const key = Object.getOwnPropertySymbols(wasm).find((s) => s.description === 'quickgif.internal');
const internal = wasm[key];
if (typeof internal.useHost === 'function') {
  const { heapRoomOf } = require('./heap.js');
  internal.useHost(heapRoomOf(require('node:v8').getHeapStatistics), require('node:buffer').constants.MAX_LENGTH);
}

const loaded = new Map([[path.join(__dirname, 'native.js'), { native: wasm, internal }]]);
function load(file) {
  if (loaded.has(file)) return loaded.get(file);
  const module = { exports: {} };
  loaded.set(file, module.exports);
  const wrapper = vm.compileFunction(fs.readFileSync(file, 'utf8'), ['module', 'exports', 'require', '__filename', '__dirname'], {
    filename: file,
  });
  const local = (request) =>
    request.startsWith('./') || request.startsWith('../') ? load(path.resolve(path.dirname(file), request)) : require(request);
  wrapper(module, module.exports, local, file, path.dirname(file));
  loaded.set(file, module.exports);
  return module.exports;
}
const lib = (name) => load(path.join(__dirname, name));

const { Gif, Frame, Decoder } = lib('index.js');
const { compose, composeEach } = lib('compose.js');
const promises = lib('promises.js');
const { readInfo } = lib('info.js');
const { decodeStream } = lib('stream.js');

module.exports = { Gif, Frame, Decoder, compose, composeEach, promises, readInfo, decodeStream };
