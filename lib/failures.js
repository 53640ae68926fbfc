'use strict';

// The errors that the package's JavaScript throws, each with its `kind`
// beside `message` and `code`, as the addon's errors carry it: 'corrupt',
// 'limit', 'memory', 'argument', 'io' or 'aborted' (doc/errors.md). A text
// that the addon gives too is read from its catalogue (`texts`, each entry's
// name to [kind, text]), so that it is spelled in one place.

// The catalogue is read at the first such error, not when a module that may
// throw one is loaded.
let catalogue;
function entry(name) {
  catalogue ??= require('./native.js').internal.texts;
  return catalogue[name];
}

// `kind` is set after `code`, in the order that the addon's errors have them.
function withKind(error, kind, code) {
  if (code !== undefined) error.code = code;
  error.kind = kind;
  return error;
}

// An error of the catalogue's entry `name`: its text, followed by `detail`
// for a text that carries a value, and its kind.
// `errorName`, when given, is set before the code, as Node sets an
// AbortError's.
function catalogued(name, detail = '', { Type = Error, code = 'GenericFailure', cause, errorName } = {}) {
  const [kind, text] = entry(name);
  const message = text + detail;
  const error = cause === undefined ? new Type(message) : new Type(message, { cause });
  if (errorName !== undefined) error.name = errorName;
  return withKind(error, kind, code);
}

// The text of the catalogue's entry `name`, for a message that puts it
// between others.
function textOf(name) {
  return entry(name)[1];
}

// A bad argument or option, which the JavaScript side alone refuses.
function argumentError(Type, message, code) {
  return withKind(new Type(message), 'argument', code);
}

module.exports = { catalogued, argumentError, withKind, textOf };
