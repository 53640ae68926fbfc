'use strict';

// The one list of the JavaScript suite's tests that depend on the native
// build, each with why; scripts/test-wasm.sh runs the suite against the
// WebAssembly build with this file preloaded (--require), which skips them
// by name, saying why, and leaves out the files that are native-only whole.
// Everything else runs against quickgif.wasm as it runs against the addon.

const path = require('node:path');

const WHY = {
  probe: 'needs the test build of the native addon (quickgif_probe.node)',
  binary: 'loads quickgif.node itself, in the test or in a child or worker',
  spread: 'spreads calls over several threads, which the WebAssembly build refuses',
  capped: 'runs a child under an address-space or heap cap; a WebAssembly memory reserves its whole range up front',
  errno: "the system error's number is WASI's (ENOENT is 44), not Linux's",
  hooks: "counts the libuv thread pool's works through async_hooks; emnapi's works on the JavaScript thread are none",
  queue: 'needs works still queued behind a full thread pool; emnapi runs each as soon as the JavaScript thread is free',
  prebuilt: 'installs and loads a native prebuilt binary',
  // Not native-only: differences of the WebAssembly build.
  resizable: 'hands over a resizable ArrayBuffer, which the WebAssembly build refuses: emnapi copies a buffer into the module at its first length and a grown one past that copy',
  stacks: "the first frame of an error that the glue makes is emnapi's own JavaScript, which makes it",
  globals: "replaces globalThis.Uint8Array during the calls; emnapi's runtime makes its views of the module's memory with the global one, so the call fails ('offset is out of bounds') where the native addon never looks",
};

// Whole files.
const files = {
  'classes.test.js': WHY.probe,
  'conversions.test.js': WHY.probe,
  'errors.test.js': WHY.probe,
  'hostile.test.js': WHY.binary,
  'throwing-loops.test.js': WHY.binary,
  'workers.test.js': WHY.binary,
  'spread.test.js': WHY.spread,
};

// Single tests, by their full name.
const tests = {
  "promises.decodeBuffer, parallelism 4: keeps the complete frames and gives the default's error beside them": WHY.spread,
  'into is checked on its memory as it is at each step: lengths that lie and buffers detached or shrunk since are refused': WHY.resizable,
  'refusals of resizable ArrayBuffers, of both forms: shrunk before the call, or while it is in flight': WHY.resizable,
  'a hostile caller: no valueOf or getter of its runs, and a length that lies changes nothing': WHY.resizable,
  'resolves with the count and writes the bytes of frame.decode(), into every kind of target at its offset': WHY.resizable,
  'a target detached or shrunk while the call is in flight: the call rejects, and the memory it moved to is not written': WHY.resizable,
  "an uncaught error's stack points at the package's own files": WHY.stacks,
  'by default a file announcing more than 16383 x 16383 is refused before its pixels are made, and the next file is written': WHY.capped,
  'input of any length passes in the memory of a frame and the screen, past the largest file': WHY.capped,
  'an endless pipe that starts like a GIF is refused past 4 GiB, holding little of it, saying what is wrong': WHY.capped,
  'holds no more than a few MiB of it': WHY.capped,
  'a synchronous source that never completes an item gives the event loop its turns, so that an abort lands': WHY.capped,
  'input that is no GIF fails at its first bytes, as the same bytes in a file do': WHY.errno,
  'a file larger than a file may be is refused by name, and on standard input decoded as far as asked': WHY.capped,
  'standard input redirected from the file that its first PNG name reaches is left as it is': WHY.errno,
  'names and values are printed with their control characters escaped, UTF-8 as it is': WHY.errno,
  'a 112-byte file announcing a 16383 x 16383 screen is refused by both, in a child under a memory cap': WHY.capped,
  'composing sample_big.gif into one reused block: peak RSS at most 16 MB above decodeBuffer alone, in a child': WHY.capped,
  'a path that cannot be read gives the system error and its number': WHY.errno,
  'a path that cannot be read also carries what Node fs says of it, from every call that reads a path': WHY.errno,
  'the path is taken as UTF-8 and a relative one against the current directory': WHY.errno,
  'reads its path and its options, nothing more': WHY.errno,
  'more frames than the JavaScript heap can hold are refused before their objects are made': WHY.capped,
  'a million pixel-less frames cost little more than their objects': WHY.capped,
  'quickgif: decodePath of a missing file': WHY.errno,
  'quickgif/info: readInfo of a missing file': WHY.errno,
  'quickgif/promises: decodePath of a missing file': WHY.errno,
  'a real prebuilt binary is loaded before the own build and works': WHY.prebuilt,
  'sh blocks': WHY.prebuilt,
  'a hostile caller: getters of the target are not read, and what an options getter does is seen': WHY.globals,
  'the addon makes Buffers as large as the running Node does, and reads files to its own bound': WHY.capped,
  'decodeBuffer and decodeFrames: 200 iterations stay within 768 MiB': WHY.capped,
  'decodeFrames, then every frame read and decoded: 200 iterations stay within 768 MiB': WHY.capped,
  'decodeBuffer alone, yielding between calls: 200 iterations stay within 1024 MiB': WHY.capped,
  'a frame larger than the largest Buffer': WHY.capped,
  'frames that fit one by one, but not together in the machine': WHY.capped,
  'work that has not started is skipped': WHY.queue,
  'an abort before the work starts skips it: nothing is written, and the target is free at once': WHY.queue,
  'a generated file many times its frame, composed into a reused block, stays within a bound of frames (no signal)': WHY.capped,
  'a generated file many times its frame, composed into a reused block, stays within a bound of frames (signal)': WHY.capped,
  '15 calls in flight each get their own file': WHY.spread,
  'must be a positive integer, for every call that takes it': WHY.spread,
  'an abort mid-call rejects at once, and the pool stays usable': WHY.spread,
  'every queued piece of a cancelled call is skipped': WHY.spread,
  'a worker terminated with spread calls in flight ends cleanly': WHY.spread,
};
const patterns = [
  [/^install step: /, WHY.prebuilt],
  [/^the Buffers of \d+ frames of .* are made in many pieces, the event loop free between them$/, WHY.hooks],
];

function whyNot(name) {
  if (typeof name !== 'string') return undefined;
  if (Object.hasOwn(tests, name)) return tests[name];
  const found = patterns.find(([pattern]) => pattern.test(name));
  return found && found[1];
}

// Preloaded: every test(), it(), describe() and suite() of a listed name is
// given { skip: why } instead of running.
function skipListed() {
  const nodeTest = require('node:test');
  for (const name of ['test', 'it', 'describe', 'suite']) {
    const original = nodeTest[name];
    if (typeof original !== 'function') continue;
    const wrapped = function (title, ...rest) {
      const why = whyNot(title);
      if (why === undefined) return Reflect.apply(original, this, [title, ...rest]);
      const fn = rest.find((r) => typeof r === 'function');
      const options = rest.find((r) => r !== null && typeof r === 'object');
      return Reflect.apply(original, this, [title, { ...options, skip: `native only: ${why}` }, fn || (() => {})]);
    };
    Object.assign(wrapped, original);
    nodeTest[name] = wrapped;
  }
}

if (require.main !== module && process.env.QUICKGIF_WASM === '1') skipListed();

// `node test/wasm/native-only.js` prints the files that run.
if (require.main === module) {
  const dir = path.join(__dirname, '..', 'js');
  for (const name of require('node:fs').readdirSync(dir).sort()) {
    if (name.endsWith('.test.js') && !Object.hasOwn(files, name)) console.log(path.join(dir, name));
  }
}

module.exports = { files, tests, patterns, whyNot };
