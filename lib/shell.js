'use strict';

// What the addon runs in JavaScript, handed to it when it loads (load.js):
// the definer of the module (its classes, the subpaths' functions, the texts
// and layouts it hands over), the wrappers that throw its callbacks' failures
// and the functions that make many values in the engine's own loop, where
// Node-API would make them one call at a time. Each environment (the main
// thread, every worker) calls makeShell() once and keeps what it gives.
//
// No callback of the addon throws through Node-API. Node keeps such an error
// pending in the environment until the callback has returned and throws it
// again, and a garbage collection in that window (throwing allocates) runs
// the finalizers of instances it finds unreachable: Node then sees the
// pending error and reports it as uncaught from inside the collector, which
// aborts the process. So a failing callback leaves its error in the box and
// returns the box, and the wrapper around every callback throws it from
// here. The classes' constructors are JavaScript too: refusing `new`
// natively would be such a throw.
//
// Nothing here reaches more than its own bindings and what it is given, and
// everything is taken from the built-ins when the shell is made, so that
// what a program later puts on Object.prototype or Reflect changes nothing;
// descriptors have no prototype for the same reason.

function makeShell() {
  const { apply, ownKeys } = Reflect;
  // fn(receiver, ...args) calls fn with that receiver, as cheaply as a method call.
  const uncurry = (fn) => apply(Function.prototype.bind, Function.prototype.call, [fn]);
  const { defineProperty, getOwnPropertyDescriptor, freeze, hasOwn } = Object;
  const split = uncurry(String.prototype.split);
  const NativeError = Error;
  const { captureStackTrace } = Error;
  const box = [undefined];
  const key = freeze({ __proto__: null });
  const REFUSED = 'Class contains no `constructor`, can not new it!';
  function rethrow() {
    const error = box[0];
    box[0] = undefined;
    throw error;
  }
  function checked(native, name) {
    return {
      [name](...args) {
        const result = apply(native, this, args);
        if (result === box) rethrow();
        return result;
      },
    }[name];
  }
  function accessor(nativeGet, nativeSet, name) {
    const get = uncurry(nativeGet);
    const set = uncurry(nativeSet);
    return getOwnPropertyDescriptor(
      {
        __proto__: null,
        get [name]() {
          const result = get(this);
          if (result === box) rethrow();
          return result;
        },
        set [name](value) {
          // The count is passed on: a setter called with no argument is refused.
          const result = arguments.length === 0 ? set(this) : set(this, value);
          if (result === box) rethrow();
        },
      },
      name,
    );
  }
  // Defines each own property of `natives` on `target` behind its wrapper,
  // with the attributes it has there: napi_define_properties made them from
  // the addon's tables (src/binding/module.cc).
  function defineFunctions(target, natives) {
    const names = ownKeys(natives);
    for (let i = 0; i < names.length; i += 1) {
      const name = names[i];
      const native = getOwnPropertyDescriptor(natives, name);
      const descriptor = hasOwn(native, 'value')
        ? { __proto__: null, value: checked(native.value, name), writable: native.writable }
        : accessor(native.get, native.set, name);
      descriptor.enumerable = native.enumerable;
      descriptor.configurable = native.configurable;
      defineProperty(target, name, descriptor);
    }
    return target;
  }
  function defineClass(name, members, statics) {
    const Class = {
      [name]: function () {
        if (arguments[0] !== key) {
          // Not a value the module takes: an argument error, as every other refusal.
          const refusal = new Error(REFUSED);
          refusal.kind = 'argument';
          throw refusal;
        }
      },
    }[name];
    const prototype = defineFunctions({}, members);
    defineFunctions(Class, statics);
    defineProperty(prototype, 'constructor', { __proto__: null, value: Class, writable: true, configurable: true });
    defineProperty(Class, 'prototype', { __proto__: null, value: prototype });
    return Class;
  }
  // The lines of a text that the addon hands over, each split by tabs.
  function records(text) {
    const lines = split(text, '\n');
    for (let i = 0; i < lines.length; i += 1) lines[i] = split(lines[i], '\t');
    return lines;
  }
  // The catalogues' texts, each entry's name to [kind, text], and the layouts
  // (src/binding/layout.h), each table's names to positions or numbers.
  function readTables(catalogue, tables) {
    const texts = {};
    for (const [name, kind, text] of records(catalogue)) texts[name] = freeze([kind, text]);
    const layout = {};
    for (const [table, ...entries] of records(tables)) {
      const values = (layout[table] = {});
      for (let i = 0; i < entries.length; i += 1) {
        const [name, value] = split(entries[i], '=');
        values[name] = value === undefined ? i : Number(value);
      }
      freeze(values);
    }
    return { texts: freeze(texts), layout: freeze(layout) };
  }
  // The module: each class, from its name and the natives of its prototype
  // and of itself, set on `exports`; and the subpaths' functions, with the
  // texts and the layouts, on one object that `exports` holds under a
  // non-enumerable symbol. Gives the classes, in order.
  function defineModule(exports, catalogue, tables, functions, ...classes) {
    const made = [];
    for (let i = 0; i < classes.length; i += 3) {
      const Class = defineClass(classes[i], classes[i + 1], classes[i + 2]);
      exports[classes[i]] = Class;
      made[made.length] = Class;
    }
    const internal = defineFunctions(readTables(catalogue, tables), functions);
    defineProperty(exports, Symbol('quickgif.internal'), { __proto__: null, value: internal });
    return made;
  }

  // The builders. Setting an Array's length first lets the engine size its
  // elements once; `out[i] = ...` is the assignment napi_set_element makes.
  // Object literals make their fields own data properties, defined rather
  // than assigned, so an accessor put on Object.prototype under a field's
  // name never runs; each record's fields are in the order of its shape
  // (src/binding/convert.cc).
  function instances(Class, classKey, length) {
    const out = [];
    out.length = length;
    for (let i = 0; i < length; i += 1) out[i] = new Class(classKey);
    return out;
  }
  function indexArray(bytes, length) {
    const out = [];
    out.length = length;
    for (let i = 0; i < length; i += 1) out[i] = bytes[i];
    return out;
  }
  // Three components a Color, in one Uint32Array.
  function colorTable(v, length) {
    const out = [];
    out.length = length;
    for (let i = 0; i < length; i += 1) out[i] = { red: v[3 * i], green: v[3 * i + 1], blue: v[3 * i + 2] };
    return out;
  }
  const screenDescriptor = (width, height, globalColorFlag, colorResolution, sortedFlag, globalColorSize,
    backgroundColorIndex, pixelAspectRatio) => ({
    width, height, globalColorFlag, colorResolution, sortedFlag, globalColorSize, backgroundColorIndex, pixelAspectRatio,
  });
  const imageDescriptor = (left, top, width, height, interlaceFlag, sortFlag) => ({
    left, top, width, height, interlaceFlag, sortFlag,
  });
  const graphicsControl = (disposalMethod, userInputFlag, transparentColorFlag, delayTime, transparentColorIndex) => ({
    disposalMethod, userInputFlag, transparentColorFlag, delayTime, transparentColorIndex,
  });
  const color = (red, green, blue) => ({ red, green, blue });

  // Node-API 8 cannot tell a SharedArrayBuffer from any other object; its own
  // byteLength getter can, by refusing every other receiver.
  const sharedByteLength = typeof SharedArrayBuffer === 'function'
    ? getOwnPropertyDescriptor(SharedArrayBuffer.prototype, 'byteLength').get
    : undefined;
  function isSharedArrayBuffer(value) {
    if (sharedByteLength === undefined) return false;
    try {
      apply(sharedByteLength, value, []);
      return true;
    } catch {
      return false;
    }
  }
  // A Uint8Array over a SharedArrayBuffer, whose memory Node-API reads only
  // through a view; undefined for anything else.
  const Bytes = Uint8Array;
  const sharedView = (value) => (isSharedArrayBuffer(value) ? new Bytes(value) : undefined);

  // The addon's thrown errors (src/binding/status_error.cc): a new Error with
  // `code`, unless `target` is one that the addon made (a TypeError, a
  // RangeError); then `kind`, a limit's `limit` and `asked`, and a failed
  // system call's `errno`, `syscall` and `path`, also on a `cause` shaped as
  // Node's fs errors are. Each is assigned, as Node-API sets properties, and
  // one that cannot be set (a program's setter throws) is left out.
  function put(object, name, value) {
    if (value === undefined) return;
    try {
      object[name] = value;
    } catch {
      // Left out: the error still goes out.
    }
  }
  function system(object, errno, syscall, path) {
    put(object, 'errno', errno);
    put(object, 'syscall', syscall);
    put(object, 'path', path);
  }
  function fresh(message, code) {
    const made = new NativeError(message);
    // The stack starts at the caller, as a native error's does.
    if (captureStackTrace !== undefined) captureStackTrace(made, error);
    put(made, 'code', code);
    return made;
  }
  function error(target, code, message, kind, limit, asked, errno, syscall, path, errnoName, description) {
    const made = target === undefined ? fresh(message, code) : target;
    put(made, 'kind', kind);
    put(made, 'limit', limit);
    put(made, 'asked', asked);
    if (errno === undefined) return made;
    const name = errnoName === undefined ? `Unknown system error ${errno}` : errnoName;
    let cause;
    try {
      cause = fresh(`${name}: ${description}, ${syscall} '${path}'`, name);
    } catch {
      return made;  // a path too long to name twice
    }
    system(cause, errno, syscall, path);
    system(made, errno, syscall, path);
    put(made, 'cause', cause);
    return made;
  }

  // A value that is not the string a conversion wanted, as the addon's
  // message names it (src/binding/convert.cc): a number or a boolean with its
  // value, a function by its name, an object as the global JSON.stringify
  // gives it (an exception it throws is what the caller sees), other types
  // by their name ("Unknown" for a BigInt). A description stops after
  // DESCRIPTION_LIMIT bytes of UTF-8 (never half a character) with an
  // ellipsis, so that a message stays readable and a value near the engine's
  // largest string still leaves room to make it. Long arrays and binary data
  // are named by their kind and length instead: JSON.stringify of a 200 MB
  // Buffer alone takes seconds before it fails. A Proxy is no Array here.
  const DESCRIPTION_LIMIT = 1000;
  const global = globalThis;
  const { isArray } = Array;
  const { isView } = ArrayBuffer;
  // A page's stand-in for node:util has neither (lib/wasm/browser.js).
  const { isProxy, isExternal = () => false } = require('node:util').types;
  const getter = (prototype, name) => uncurry(getOwnPropertyDescriptor(prototype, name).get);
  const TypedArray = Object.getPrototypeOf(Uint8Array.prototype);
  const typedArrayTag = getter(TypedArray, Symbol.toStringTag);
  const typedArrayLength = getter(TypedArray, 'length');
  const byteLengths = {
    __proto__: null,
    DataView: getter(DataView.prototype, 'byteLength'),
    ArrayBuffer: getter(ArrayBuffer.prototype, 'byteLength'),
  };
  const TYPED_ARRAYS = new Set(['Int8Array', 'Uint8Array', 'Uint8ClampedArray', 'Int16Array', 'Uint16Array',
    'Int32Array', 'Uint32Array', 'Float32Array', 'Float64Array', 'BigInt64Array', 'BigUint64Array', 'Float16Array']);
  const isTypedArrayName = uncurry(Set.prototype.has);
  const encodeInto = uncurry(TextEncoder.prototype.encodeInto);
  const encoder = new TextEncoder();
  const room = new Uint8Array(DESCRIPTION_LIMIT);
  const slice = uncurry(String.prototype.slice);
  const TYPE_NAMES = { __proto__: null, undefined: 'Undefined', boolean: 'Boolean', number: 'Number',
    string: 'String', symbol: 'Symbol', object: 'Object', function: 'Function', bigint: 'Unknown' };
  const typeName = (value) => (value === null ? 'Null' : TYPE_NAMES[typeof value]);
  function cut(text) {
    const { read } = encodeInto(encoder, text, room);
    return read < text.length ? `${slice(text, 0, read)}\u2026` : text;
  }
  function summary(value) {
    const tag = typedArrayTag(value);
    if (tag !== undefined) {
      const length = typedArrayLength(value);
      const known = isTypedArrayName(TYPED_ARRAYS, tag) ? tag : 'TypedArray';
      return length > DESCRIPTION_LIMIT ? `${known} of ${length} elements` : undefined;
    }
    const kind = isView(value) ? 'DataView' : 'ArrayBuffer';
    let length;
    try {
      length = byteLengths[kind](value);
    } catch {
      // Neither (a SharedArrayBuffer is not an ArrayBuffer here), or detached.
    }
    if (length !== undefined) return length > DESCRIPTION_LIMIT ? `${kind} of ${length} bytes` : undefined;
    const long = isArray(value) && !isProxy(value) && value.length > DESCRIPTION_LIMIT;
    return long ? `Array of ${value.length} elements` : undefined;
  }
  function describe(value) {
    switch (typeof value) {
      case 'boolean':
      case 'number':
        return `${typeName(value)} ${value}`;
      case 'function': {
        const { name } = value;
        return typeof name === 'string' ? cut(name) : '';
      }
      case 'object': {
        if (value === null || isExternal(value)) return value === null ? 'Null' : 'External';
        const long = summary(value);
        if (long !== undefined) return long;
        const json = apply(global.JSON.stringify, undefined, [value]);
        return typeof json === 'string' ? cut(json) : typeName(json);
      }
      default:
        return typeName(value);
    }
  }

  return {
    __proto__: null,
    box,
    key,
    defineModule,
    defineFunctions,
    instances,
    indexArray,
    colorTable,
    screenDescriptor,
    imageDescriptor,
    graphicsControl,
    color,
    isSharedArrayBuffer,
    sharedView,
    error,
    describe,
  };
}

// The addon finds makeShell when it loads (src/binding/module.cc): under
// this name on the global object, for as long as `load` runs (the require of
// the native binary, or the instantiation of the WebAssembly one), and never
// enumerable. A name, not a symbol: Node-API 8 has no Symbol.for, and the
// addon reads it in one step.
const HAND_OVER = 'quickgif.shell';

function withShell(load) {
  Object.defineProperty(globalThis, HAND_OVER, { value: makeShell, configurable: true });
  try {
    return load();
  } finally {
    delete globalThis[HAND_OVER];
  }
}

module.exports = { makeShell, withShell };
