'use strict';

// The options of a decode, read in one place for every way in: the caller's
// object is read here, each option once and in a fixed order, checked, and
// handed to the addon as one plain record, { maxPixels, maxFrames }, which
// src/binding/decode_options.cc reads into the core's DecodeLimits. A getter
// on the caller's object runs once, before anything else of the call, and
// cannot change what the call has looked at. A new option is a line here, a
// field of DecodeLimits, a line of that reader, the .d.ts and the docs.

const { invalidArgument } = require('./failures.js');
const { described } = require('./described.js');

// What quickgif/promises and quickgif/stream decode under unless told
// otherwise: 0x3FFF x 0x3FFF pixels, as sharp's limitInputPixels, for
// servers, where a 40-byte upload can announce a 65535 x 65535 image
// (maxPixels: Infinity lifts it); every frame; and the pool threads one call
// may hold (see promises.js). The synchronous calls bound nothing by default.
const defaults = Object.freeze({ maxPixels: 0x3fff * 0x3fff, maxFrames: Infinity, parallelism: 4 });

// The record of no bounds, and that of the defaults, shared by every call
// that gives no options object.
const UNBOUNDED = Object.freeze({ maxPixels: Infinity, maxFrames: Infinity });
const DEFAULTED = Object.freeze({ maxPixels: defaults.maxPixels, maxFrames: defaults.maxFrames });

// A non-negative integer, or Infinity for no bound.
function count(value, name) {
  if (value === Infinity || (Number.isInteger(value) && value >= 0)) return value;
  throw invalidArgument(`options.${name}`, 'kCount', described(value), { Type: Error, code: 'InvalidArg' });
}

// The record of `options` over `base`: what is not an object is no options
// (an extra argument, ignored: `buffers.map(Decoder.decodeBuffer)` passes
// the index there), an option left undefined keeps the base's value.
function readLimits(options, base) {
  if (options === null || typeof options !== 'object') return base;
  const maxPixels = options.maxPixels;
  const record = { maxPixels: maxPixels === undefined ? base.maxPixels : count(maxPixels, 'maxPixels'), maxFrames: base.maxFrames };
  const maxFrames = options.maxFrames;
  if (maxFrames !== undefined) record.maxFrames = count(maxFrames, 'maxFrames');
  return record;
}

// The synchronous calls' reader, which the addon calls with the caller's
// object (handed over in native.js).
const decodeOptions = (options) => readLimits(options, UNBOUNDED);

// quickgif/promises' and quickgif/stream's.
const defaultedOptions = (options) => readLimits(options, DEFAULTED);

module.exports = { defaults, decodeOptions, defaultedOptions, count };
