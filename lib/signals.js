'use strict';

// The AbortSignal of an options object, read as quickgif/promises and
// quickgif/stream both read it, and the abort they both reject with.

const { types } = require('node:util');
const { catalogued, invalidArgument } = require('./failures.js');

// The signal is read through AbortSignal's and EventTarget's own methods,
// taken here, not through what the instance offers: a caller's signal may
// have a throwing `addEventListener` or `reason` patched on, and the calls
// that share it must still be rejected and cancelled when it aborts. These
// methods also refuse what only looks like a signal (an object made from the
// prototype); a proxy is refused before, as its traps would run inside them.
const getter = (name) => Object.getOwnPropertyDescriptor(AbortSignal.prototype, name)?.get;
const abortedGetter = getter('aborted');
const reasonGetter = getter('reason');
const { addEventListener, removeEventListener } = EventTarget.prototype;
const { apply } = Reflect;
const isAborted = (signal) => apply(abortedGetter, signal, []);
const reasonOf = (signal) => (reasonGetter === undefined ? undefined : apply(reasonGetter, signal, []));

function abortError(signal) {
  return catalogued('kAborted', '', { code: 'ABORT_ERR', cause: reasonOf(signal), errorName: 'AbortError' });
}

function notASignal() {
  return invalidArgument('options.signal', 'kSignal', undefined, { code: 'InvalidArg' });
}

function isSignal(value) {
  try {
    return !types.isProxy(value) && value instanceof AbortSignal && typeof isAborted(value) === 'boolean';
  } catch {
    return false;
  }
}

function signalOf(options) {
  if (options === null || typeof options !== 'object') return undefined;
  const { signal } = options;
  if (signal !== undefined && !isSignal(signal)) throw notASignal();
  return signal;
}

// One listener per signal, however many calls share it: each call adds its
// own abort step to the signal's set and takes it out when it settles. The
// set is kept only once the listener is on. An 'abort' event dispatched by
// hand on a signal that has not aborted is not an abort.
const abortSteps = new WeakMap();
function onAbort(signal, step) {
  let steps = abortSteps.get(signal);
  if (steps === undefined) {
    const fresh = new Set();
    const listener = () => {
      if (!isAborted(signal)) return;
      apply(removeEventListener, signal, ['abort', listener]);
      abortSteps.delete(signal);
      for (const each of fresh) each();
      fresh.clear();
    };
    apply(addEventListener, signal, ['abort', listener]);
    abortSteps.set(signal, fresh);
    steps = fresh;
  }
  steps.add(step);
  return () => steps.delete(step);
}

module.exports = { signalOf, isAborted, abortError, onAbort };
