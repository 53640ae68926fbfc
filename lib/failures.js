'use strict';

// The errors that the package's JavaScript throws, each with its `kind`
// beside `message` and `code`, as the addon's errors carry it: 'corrupt',
// 'limit', 'memory', 'argument', 'io' or 'aborted' (doc/errors.md). The texts
// are kept per layer: the JavaScript side's own below (TEXTS), the core's and
// the binding's in the addon's catalogues, which it hands over as `texts`
// (each entry's name to [kind, text]); a text that the addon gives too is
// read from there, so that each is spelled in one place.

const { types } = require('node:util');

// The JavaScript side's own texts: name to [kind, text], as the addon's.
// What an argument or option must be is said by invalidArgument, in one form.
const TEXTS = Object.freeze({
  kCount: ['argument', 'a non-negative integer or Infinity'],
  kPositiveInteger: ['argument', 'a positive integer'],
  kBoolean: ['argument', 'a boolean'],
  kObject: ['argument', 'an object'],
  kSignal: ['argument', 'an AbortSignal or undefined'],
  kBackgroundName: ['argument', "'transparent' or 'lsd'"],
  kByte: ['argument', 'an integer from 0 to 255'],
  kByteChunks: ['argument', 'an async iterable of byte chunks'],
  // Followed by what the source's iterator gave (stream.js).
  kNotAStep: ['argument', "the source iterator's next() must give an object, got "],
  kNotAGif: ['argument', 'expected a Gif from Decoder.decodeBuffer() or Decoder.decodePath()'],
  // After the screen's size: more than the host's Buffers can hold.
  kScreenTooLarge: ['limit', ' screen does not fit in one Buffer'],
  // Followed by the count and the room (info.js).
  kFramesHeapRefusalPrefix: ['limit', 'Too many frames for the JavaScript heap: '],
});

// The addon's catalogue is read at the first such error, not when a module
// that may throw one is loaded.
let catalogue;
function entry(name) {
  if (Object.hasOwn(TEXTS, name)) return TEXTS[name];
  catalogue ??= require('./native.js').internal.texts;
  return catalogue[name];
}

// `kind` is set after `code`, in the order that the addon's errors have them.
function withKind(error, kind, code) {
  if (code !== undefined) error.code = code;
  error.kind = kind;
  return error;
}

// An error of the entry `name`: its text, followed by `detail` for a text
// that carries a value, and its kind.
// `errorName`, when given, is set before the code, as Node sets an
// AbortError's.
function catalogued(name, detail = '', { Type = Error, code = 'GenericFailure', cause, errorName } = {}) {
  const [kind, text] = entry(name);
  const message = text + detail;
  const error = cause === undefined ? new Type(message) : new Type(message, { cause });
  if (errorName !== undefined) error.name = errorName;
  return withKind(error, kind, code);
}

// The text of the entry `name`, for a message that puts it between others.
function textOf(name) {
  return entry(name)[1];
}

// A bad argument or option, which the JavaScript side alone refuses.
function argumentError(Type, message, code) {
  return withKind(new Type(message), 'argument', code);
}

// The one form of every such refusal: "<where><name> must be <expected>,
// got <got>", `expected` an entry of TEXTS, `got` the value as the caller's
// message names it (described.js), left out when undefined. `where` names
// the subpath ("compose: "); Type and code are those that callers match on.
function invalidArgument(name, expected, got, { where = '', Type = TypeError, code } = {}) {
  const tail = got === undefined ? '' : `, got ${got}`;
  return argumentError(Type, `${where}${name} must be ${textOf(expected)}${tail}`, code);
}

// A limit's refusal carries the bound and what was asked, after `kind`, as
// the addon's do: callers read the numbers, not the text.
function withBound(error, limit, asked) {
  error.limit = Number(limit);
  error.asked = Number(asked);
  return error;
}

const KINDS = new Set(['corrupt', 'limit', 'memory', 'argument', 'io', 'aborted']);

// Whether `value` is an error that the package threw or rejected with: an
// Error (of any realm) that carries one of the kinds. An exception of the
// caller's own code that passed through (a getter's) has none.
function isQuickgifError(value) {
  return types.isNativeError(value) && typeof value.kind === 'string' && KINDS.has(value.kind);
}

module.exports = { catalogued, argumentError, invalidArgument, withKind, withBound, textOf, isQuickgifError, texts: TEXTS };
