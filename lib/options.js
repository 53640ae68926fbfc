'use strict';

// The options of a decode, read in one place for every way in: the caller's
// object is read here, each option once and in a fixed order, checked, and
// handed to the addon as one plain record, { maxPixels, maxFrames, partial },
// which src/binding/decode_options.cc reads into the core's DecodeLimits. A getter
// on the caller's object runs once, before anything else of the call, and
// cannot change what the call has looked at. A new option is a line of
// OPTIONS, a field of DecodeLimits, a line of that reader, the .d.ts and
// the docs.

const { invalidArgument } = require('./failures.js');
const { described } = require('./described.js');

// A non-negative integer, or Infinity for no bound.
function count(value, name) {
  if (value === Infinity || (Number.isInteger(value) && value >= 0)) return value;
  throw invalidArgument(`options.${name}`, 'kCount', described(value), { Type: Error, code: 'InvalidArg' });
}

// A boolean, for an option that turns a behaviour on (the reader's field is
// a bool of DecodeLimits).
function flag(value, name) {
  if (typeof value === 'boolean') return value;
  throw invalidArgument(`options.${name}`, 'kBoolean', described(value), { code: 'InvalidArg' });
}

// Each option of a decode, in the order read: its name, the check that gives
// the record's value, its default in quickgif/promises and quickgif/stream,
// and in the synchronous calls. maxPixels is bounded by default as sharp's
// limitInputPixels is, 0x3FFF x 0x3FFF, for servers, where a 40-byte upload
// can announce a 65535 x 65535 image (Infinity lifts it); the synchronous
// calls bound nothing unless asked.
const OPTIONS = [
  ['maxPixels', count, 0x3fff * 0x3fff, Infinity],
  ['maxFrames', count, Infinity, Infinity],
  ['partial', flag, false, false],
];

// What quickgif/promises and quickgif/stream take when an option is left
// out, with the pool threads one call may hold (promises.js); the command
// line reads its default from here too.
const defaults = Object.freeze({ ...Object.fromEntries(OPTIONS.map(([name, , value]) => [name, value])), parallelism: 4 });

// The records of no options object, shared by the calls that give none.
const recordOf = (column) => Object.freeze(Object.fromEntries(OPTIONS.map((option) => [option[0], option[column]])));
const DEFAULTED = recordOf(2);
const UNBOUNDED = recordOf(3);

// The record of `options` over `base`: what is not an object is no options
// (an extra argument, ignored: `buffers.map(Decoder.decodeBuffer)` passes
// the index there); an option left undefined keeps the base's value.
function readOptions(options, base) {
  if (options === null || typeof options !== 'object') return base;
  const record = { ...base };
  for (const [name, check] of OPTIONS) {
    const value = options[name];
    if (value !== undefined) record[name] = check(value, name);
  }
  return record;
}

// The synchronous calls' reader, which the addon calls with the caller's
// object (handed over in native.js).
const decodeOptions = (options) => readOptions(options, UNBOUNDED);

// quickgif/promises' and quickgif/stream's.
const defaultedOptions = (options) => readOptions(options, DEFAULTED);

module.exports = { defaults, decodeOptions, defaultedOptions };
