'use strict';

// The browser's side of the WebAssembly build (quickgif/wasm): what the
// package's JavaScript takes from Node stood in for, the module
// instantiated without files, and what a browser cannot do refused with
// what to do instead. scripts/build-wasm.js puts it, with the rest of lib/,
// into quickgif.mjs.

const { instantiate } = require('./instantiate.js');

// The largest typed array that the browser's engine makes (V8's, on 64-bit).
const MAX_LENGTH = 2 ** 32;

const tagOf = Object.getOwnPropertyDescriptor(Object.getPrototypeOf(Uint8Array.prototype), Symbol.toStringTag).get;
const toString = Object.prototype.toString;
const types = {
  isUint8Array: (value) => ArrayBuffer.isView(value) && tagOf.call(value) === 'Uint8Array',
  isSharedArrayBuffer: (value) => toString.call(value) === '[object SharedArrayBuffer]',
  // A page cannot tell a Proxy from its target; the signal's own checks stay.
  isProxy: () => false,
};

// What the heap has, where the browser tells it (Chromium's
// performance.memory); elsewhere no limit is known and none is checked.
function getHeapStatistics() {
  const memory = typeof performance === 'object' && performance ? performance.memory : undefined;
  return memory
    ? { heap_size_limit: memory.jsHeapSizeLimit, used_heap_size: memory.usedJSHeapSize }
    : { heap_size_limit: Number.MAX_SAFE_INTEGER, used_heap_size: 0 };
}

// What the glue makes as a Buffer is a Uint8Array here.
class Bytes extends Uint8Array {
  static alloc(size) {
    return new Bytes(size);
  }

  static from(buffer, offset, length) {
    return new Bytes(buffer, offset, length);
  }

  static isBuffer(value) {
    return value instanceof Bytes;
  }
}

const NO_FILES = 'a browser has no files to read: fetch the file and pass its bytes, a Uint8Array, to ';

function start(bytes, { core, runtime, define }) {
  const context = runtime.getDefaultContext();
  if (typeof context.feature.Buffer !== 'function') context.feature.Buffer = Bytes;
  define('node:util', { types });
  define('node:buffer', { constants: { MAX_LENGTH } });
  define('node:v8', { getHeapStatistics });
  const { argumentError } = require('../failures.js');
  const refuse = (what, instead) => {
    throw argumentError(TypeError, `${what}: ${NO_FILES}${instead}`, 'InvalidArg');
  };
  const native = instantiate(bytes, {
    core,
    runtime,
    print: (fd, text) => (fd === 2 ? console.error : console.log)(text.replace(/\n$/, '')),
    withoutFiles: {
      decodePathAsync: () => refuse('decodePath', 'decodeBuffer'),
      readInfo: (input) => typeof input === 'string' && refuse('readInfo of a path', 'readInfo'),
    },
  });
  const key = Object.getOwnPropertySymbols(native).find((s) => s.description === 'quickgif.internal');
  const internal = native[key];
  internal.useHost(require('../heap.js').heapRoomOf(getHeapStatistics), MAX_LENGTH);
  // Decoder's own decodePath cannot be replaced (the addon defines it
  // fixed): the class given out is one that refuses it.
  class Decoder extends native.Decoder {
    static decodePath() {
      refuse('Decoder.decodePath', 'Decoder.decodeBuffer');
    }
  }
  const exports = { Gif: native.Gif, Frame: native.Frame, Decoder, [key]: internal };
  define('./native.js', { native: exports, internal });
}

module.exports = { start, Bytes };
