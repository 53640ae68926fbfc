'use strict';

// quickgif.wasm made into the addon's exports, as the native binary's: its
// Node-API calls are emnapi's (@emnapi/core for the module, @emnapi/runtime
// for the JavaScript values), its WASI calls wasi.js's. Synchronous, as
// require() of the native binary is: a module of this size compiles at once.
// Shared by the Node.js loader (load.js) and the browser entry, which passes
// `core` and `runtime` (the two packages, imported there) and no `fs`.

const { makeWasi } = require('./wasi.js');
const { withShell } = require('../shell.js');

// The WebAssembly build's one thread: its asynchronous works take turns on
// the JavaScript thread, so a call cannot be spread over several.
const MOST_PARALLELISM = 1;

// `withoutFiles`, for a host without files, maps internal functions to a
// check that refuses their calls of a path.
function instantiate(bytes, { core, runtime, fs = null, cwd = null, print, withoutFiles = {} }) {
  const wasi = makeWasi({ fs, print });
  const context = runtime.getDefaultContext();
  const shared = sharedBytes(context);
  // The glue runs lib/shell.js's JavaScript, handed to it as to the native binary.
  const { instance, napiModule } = withShell(() =>
    core.instantiateNapiModuleSync(bytes, {
      context,
      wasi,
      // Every async work of the basic library runs on this thread.
      asyncWorkPoolSize: 0,
      overwriteImports: shared.imports,
      beforeInit: ({ instance: made }) => shared.attach(made.exports),
    }),
  );
  shared.detachContext();
  if (cwd !== null) chdir(instance.exports, cwd);
  return oneThread(napiModule.exports, withoutFiles);
}

// The promises' calls spread over no more than the one thread there is; a
// caller who asks for more is told where to get them. The addon's exports
// are read-only, so they are remade, as read-only, with those calls and
// `mostParallelism` in the internal functions.
function oneThread(exports, checks) {
  const key = Object.getOwnPropertySymbols(exports).find((s) => s.description === 'quickgif.internal');
  const original = exports[key];
  const fields = Object.getOwnPropertyDescriptors(original);
  fields.mostParallelism = { value: MOST_PARALLELISM, enumerable: true };
  const refuse = (parallelism) => {
    if (parallelism <= MOST_PARALLELISM) return;
    const { argumentError } = require('../failures.js');
    throw argumentError(
      RangeError,
      `options.parallelism must be ${MOST_PARALLELISM} in the WebAssembly build, which has no threads, got ${parallelism}: ` +
        'the native build (`npm rebuild quickgif`) spreads a call over several',
      'InvalidArg',
    );
  };
  for (const [name, at] of [['decodeBufferAsync', 2], ['decodePathAsync', 2], ['decodeFramesAsync', 1]]) {
    const call = original[name];
    fields[name] = {
      ...fields[name],
      value: function (...args) {
        refuse(args[at]);
        return Reflect.apply(call, this, args);
      },
    };
  }
  for (const [name, check] of Object.entries(checks)) {
    const call = fields[name].value;
    fields[name] = {
      ...fields[name],
      value: function (...args) {
        check(...args);
        return Reflect.apply(call, this, args);
      },
    };
  }
  const internal = Object.create(Object.getPrototypeOf(original), fields);
  if (Object.isFrozen(original)) Object.freeze(internal);
  const top = Object.getOwnPropertyDescriptors(exports);
  top[key] = { ...top[key], value: internal };
  const remade = Object.create(Object.getPrototypeOf(exports), top);
  return Object.isFrozen(exports) ? Object.freeze(remade) : remade;
}

// The bytes of JavaScript's ArrayBuffers as the glue sees them. The module
// can only address its own memory, so emnapi hands it a copy of a buffer
// (made anew from JavaScript's bytes each time the glue asks where a
// buffer is), and a Buffer that the glue makes lives in the module's memory,
// which detaches it when that memory grows. Here the glue's Buffers are
// made as JavaScript's own, each with a block of the module's memory to
// stand for it, and every buffer whose place the glue was given has its
// copy written back before the glue calls JavaScript, when the call into
// the module returns, and after each asynchronous work's completion as
// long as works are in flight (they write in between), so that JavaScript
// sees what the native build would have written by then. The blocks of the
// glue's own buffers are then freed.
// Read through the engine's own constructors and getters, taken now, never
// a caller's replacements.
const Bytes = Uint8Array;
const View = DataView;
const getter = (proto, name) => Object.getOwnPropertyDescriptor(proto, name).get;
const TypedArray = Object.getPrototypeOf(Uint8Array.prototype);
const VIEW = {
  tag: getter(TypedArray, Symbol.toStringTag),
  typedBuffer: getter(TypedArray, 'buffer'),
  typedOffset: getter(TypedArray, 'byteOffset'),
  dataBuffer: getter(DataView.prototype, 'buffer'),
  dataOffset: getter(DataView.prototype, 'byteOffset'),
  length: getter(ArrayBuffer.prototype, 'byteLength'),
  sharedLength: typeof SharedArrayBuffer === 'function' ? getter(SharedArrayBuffer.prototype, 'byteLength') : null,
};
// A buffer whose length can change under the module: emnapi keeps one copy
// of a buffer in the module's memory, made at its first length, and copies a
// grown one into it whole, past its end. So the WebAssembly build refuses
// them (doc/wasm.md); the native build reads them as they are.
const resizableGetter = Object.getOwnPropertyDescriptor(ArrayBuffer.prototype, 'resizable')?.get;
const growableGetter =
  typeof SharedArrayBuffer === 'function' ? Object.getOwnPropertyDescriptor(SharedArrayBuffer.prototype, 'growable')?.get : undefined;
const canChangeLength = (buffer) => {
  for (const get of [resizableGetter, growableGetter]) {
    if (get === undefined) continue;
    try {
      return get.call(buffer) === true;
    } catch {
      // Not of this kind: the other getter, or neither.
    }
  }
  return false;
};
const isTyped = (view) => VIEW.tag.call(view) !== undefined;
const isView = (value) => ArrayBuffer.isView(value);
const bufferOf = (view) => (isTyped(view) ? VIEW.typedBuffer : VIEW.dataBuffer).call(view);
const offsetOf = (view) => (isTyped(view) ? VIEW.typedOffset : VIEW.dataOffset).call(view);
const lengthOf = (buffer) => {
  try {
    return VIEW.length.call(buffer);
  } catch {
    return VIEW.sharedLength.call(buffer);
  }
};

function sharedBytes(context) {
  let memory = null;
  let malloc = null;
  let free = null;
  const given = new Map(); // ArrayBuffer -> the address of its copy
  // Of those, the ones made here for a buffer that the glue made: freed
  // once written back, rather than when the collector finds the buffer.
  const made = new Set();
  const works = new Set();
  let depth = 0;
  let quiet = 0;
  const valueOf = (handle) => context.handleStore.get(handle).value;
  const u32 = (at) => new View(memory.buffer).getUint32(at, true);
  const note = (buffer, address) => {
    if (address !== 0 && buffer !== memory.buffer) given.set(buffer, address);
  };
  const noteView = (view, dataAt) => {
    if (dataAt === 0) return;
    const address = u32(dataAt);
    if (address !== 0) note(bufferOf(view), address - offsetOf(view));
  };
  const writeBack = () => {
    for (const [buffer, address] of given) {
      const length = lengthOf(buffer);
      if (length === 0) continue; // detached
      new Bytes(buffer, 0, length).set(new Bytes(memory.buffer, address, length));
    }
  };
  const settle = () => {
    writeBack();
    if (works.size > 0) return;
    for (const buffer of made) free(given.get(buffer));
    made.clear();
    given.clear();
  };
  // A buffer that the glue makes, with `length` bytes of the module's
  // memory that stand for it until the next write-back.
  const makeStaged = (env, length, dataAt, result, create) => {
    const status = create();
    if (status !== 0) return status;
    const address = malloc(length);
    if (address === 0) return 9; // napi_generic_failure: the module's memory is full
    new Bytes(memory.buffer, address, length).fill(0);
    const value = valueOf(u32(result));
    const buffer = isView(value) ? bufferOf(value) : value;
    given.set(buffer, address - (isView(value) ? offsetOf(value) : 0));
    made.add(buffer);
    new View(memory.buffer).setUint32(dataAt, address, true);
    return 0;
  };
  const imports = (importObject) => {
    const napi = importObject.napi;
    const after = (name, then) => {
      const call = napi[name];
      napi[name] = (...args) => {
        const status = call(...args);
        if (status === 0) then(...args);
        return status;
      };
    };
    // A buffer that the glue made and asks for again goes over to emnapi's
    // copy, which is made from JavaScript's bytes: those get the glue's first.
    const unstage = (buffer) => {
      if (!made.has(buffer)) return;
      const address = given.get(buffer);
      const length = lengthOf(buffer);
      new Bytes(buffer, 0, length).set(new Bytes(memory.buffer, address, length));
      free(address);
      made.delete(buffer);
      given.delete(buffer);
    };
    for (const name of ['napi_get_buffer_info', 'napi_get_typedarray_info', 'napi_get_dataview_info', 'napi_get_arraybuffer_info']) {
      const call = napi[name];
      napi[name] = (env, value, ...rest) => {
        const object = valueOf(value);
        if (object !== null && typeof object === 'object') {
          try {
            const buffer = isView(object) ? bufferOf(object) : object;
            if (canChangeLength(buffer)) return 1; // napi_invalid_arg: the glue's own refusal of what is no buffer
            if (made.size > 0) unstage(buffer);
          } catch {
            // Not a buffer: the call itself says so.
          }
        }
        return call(env, value, ...rest);
      };
    }
    after('napi_get_buffer_info', (env, value, dataAt) => noteView(valueOf(value), dataAt));
    after('napi_get_typedarray_info', (env, value, type, length, dataAt) => noteView(valueOf(value), dataAt));
    after('napi_get_dataview_info', (env, value, length, dataAt) => noteView(valueOf(value), dataAt));
    after('napi_get_arraybuffer_info', (env, value, dataAt) => dataAt !== 0 && note(valueOf(value), u32(dataAt)));
    const createArrayBuffer = napi.napi_create_arraybuffer;
    napi.napi_create_arraybuffer = (env, length, dataAt, result) =>
      dataAt === 0 || length === 0
        ? createArrayBuffer(env, length, dataAt, result)
        : makeStaged(env, length, dataAt, result, () => createArrayBuffer(env, length, 0, result));
    after('napi_queue_async_work', (env, work) => works.add(work));
    after('napi_delete_async_work', (env, work) => works.delete(work));
    // JavaScript that the glue calls (its builders, the caller's
    // callbacks) sees what the glue wrote before the call.
    for (const name of ['napi_call_function', 'napi_new_instance', 'napi_make_callback']) {
      const call = napi[name];
      if (typeof call !== 'function') continue;
      napi[name] = (...args) => {
        if (given.size > 0) writeBack();
        return call(...args);
      };
    }
    const createBuffer = napi.napi_create_buffer;
    napi.napi_create_buffer = (env, size, dataAt, result) =>
      dataAt === 0 || size === 0
        ? createBuffer(env, size, dataAt, result)
        : makeStaged(env, size, dataAt, result, () => createBuffer(env, size, 0, result));
    return importObject;
  };
  // Every call into the module goes through its environment's
  // callIntoModule: the outermost one's return is where the glue is done.
  const createEnv = context.createEnv;
  // Only this module's environment, made while it registers.
  context.createEnv = function (...args) {
    const env = Reflect.apply(createEnv, this, args);
    const callIntoModule = env.callIntoModule;
    env.callIntoModule = function (...callArgs) {
      depth += 1;
      try {
        return Reflect.apply(callIntoModule, this, callArgs);
      } finally {
        depth -= 1;
        if (depth === 0 && quiet === 0 && given.size > 0) settle();
      }
    };
    // A finalizer only frees: nothing to write back after it, which spares
    // a collection of many Buffers a write-back for each.
    const callFinalizer = env.callFinalizer;
    env.callFinalizer = function (...callArgs) {
      quiet += 1;
      try {
        return Reflect.apply(callFinalizer, this, callArgs);
      } finally {
        quiet -= 1;
      }
    };
    return env;
  };
  return {
    imports,
    attach(exports) {
      memory = exports.memory;
      malloc = exports.malloc;
      free = exports.free;
    },
    detachContext() {
      context.createEnv = createEnv;
    },
  };
}

// Points wasi-libc's working folder at the host's, so that a relative path
// means there what it means to the native build.
function chdir(exports, cwd) {
  const text = new TextEncoder().encode(cwd);
  const at = exports.malloc(text.length + 1);
  if (at === 0) return;
  const memory = new Bytes(exports.memory.buffer, at, text.length + 1);
  memory.set(text);
  memory[text.length] = 0;
  exports.chdir(at);
  exports.free(at);
}

module.exports = { instantiate, MOST_PARALLELISM };
