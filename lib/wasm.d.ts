// Types of quickgif/wasm: the package's API on the WebAssembly build, for
// browsers and bundlers (doc/wasm.md). Inputs are Uint8Arrays (a Buffer is
// one), and so are the pixels it gives. Decoder.decodePath, promises'
// decodePath and readInfo of a path throw there: a page has no files.

export { Gif, Frame, Decoder } from './index';
export { compose, composeEach } from './compose';
export * as promises from './promises';
export { readInfo } from './info';
export { decodeStream } from './stream';
