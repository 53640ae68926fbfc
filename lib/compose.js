'use strict';

// Plays a decoded Gif: each frame that holds an image drawn onto the logical
// screen at its position, and its disposal method applied before the next
// one, giving the picture a viewer shows at every frame. The drawing is the
// core's (src/core/compose.cc); this file checks the call, in the order and
// with the texts that callers rely on, before anything is allocated. The
// rules and the cost are in doc/compose.md.

const { constants: bufferConstants } = require('node:buffer');
const { internal } = require('./native.js');

const BACKGROUNDS = ['transparent', 'lsd'];

function fail(message) {
  throw new TypeError(`compose: ${message}`);
}

// A value as messages name it, without running any of the caller's code.
function described(value) {
  if (value === null) return 'Null';
  const type = typeof value;
  if (type === 'number') return `Number ${value}`;
  if (type === 'bigint') return `BigInt ${value}`;
  return type[0].toUpperCase() + type.slice(1);
}

// The maxPixels that a Gif of the module was decoded under: what its screens
// count against unless the call says otherwise. Anything else is no Gif.
function decodedUnder(gif) {
  if (gif === null || typeof gif !== 'object' || typeof gif.decodeFrames !== 'function') return undefined;
  try {
    return internal.maxPixelsOf(gif);
  } catch {
    return undefined;
  }
}

function checkBackgroundName(background) {
  if (!BACKGROUNDS.includes(background)) {
    fail(`options.background must be 'transparent' or 'lsd', got ${String(background)}`);
  }
}

// Each option is read once, so a getter cannot change what was checked.
function readOptions(options, limit, takesInto) {
  if (options === undefined) return { background: 'transparent', maxPixels: limit, into: undefined };
  if (options === null || typeof options !== 'object') fail(`options must be an object, got ${options}`);
  const { background = 'transparent', maxPixels = limit } = options;
  // compose keeps every screen, so it has no use for one block.
  const into = takesInto ? options.into : undefined;
  checkBackgroundName(background);
  if (maxPixels !== Infinity && !(Number.isInteger(maxPixels) && maxPixels >= 0)) {
    fail(`options.maxPixels must be a non-negative integer or Infinity, got ${described(maxPixels)}`);
  }
  return { background, maxPixels, into };
}

// The screens a call makes count against maxPixels as the images of a file do
// in the decoder, with the same error, so that one limit bounds both.
function checkPixels(screenCount, screenPixels, maxPixels) {
  if (maxPixels === Infinity) return;
  // Exact as BigInt: a million screens of 65535 x 65535 pass 2^53.
  const pixels = BigInt(screenCount) * BigInt(screenPixels);
  if (pixels <= BigInt(maxPixels)) return;
  const error = new Error(`Image too large: the images of this file hold at least ${pixels} pixels, more than maxPixels (${maxPixels})`);
  error.code = 'GenericFailure';
  throw error;
}

// One screen is the least that any composition makes.
function checkScreen(screenWidth, screenHeight, maxPixels) {
  checkPixels(1, screenWidth * screenHeight, maxPixels);
  if (4 * screenWidth * screenHeight > bufferConstants.MAX_LENGTH) {
    throw new RangeError(`compose: a ${screenWidth} x ${screenHeight} screen does not fit in one Buffer`);
  }
}

// The starting color, when it is the global table's entry: its components
// must be bytes, as a file gives them.
function checkBackground(color) {
  if (color === null) return;
  ['red', 'green', 'blue'].forEach((channel, k) => {
    const value = color[k];
    if (value > 255) fail(`the background color's ${channel} must be an integer from 0 to 255, got ${value}`);
  });
}

// What both entry points check before anything is drawn or decoded. The
// composition holds a copy of the frame records and nothing else yet, so a
// refusal leaves nothing behind.
function prepare(gif, options, takesInto) {
  const limit = decodedUnder(gif);
  if (limit === undefined) fail('expected a Gif from Decoder.decodeBuffer() or Decoder.decodePath()');
  const { background, maxPixels, into } = readOptions(options, limit, takesInto);
  const [handle, screenWidth, screenHeight, frameCount, surelyScreens, screens, color] = internal.composeOpen(
    gif,
    background === 'lsd',
  );
  // Without frames there is nothing to show, however large the screen.
  if (frameCount === 0) return null;
  checkScreen(screenWidth, screenHeight, maxPixels);
  checkBackground(color);
  if (into !== undefined) internal.composeCheckInto(handle, into);
  return { handle, screenWidth, screenHeight, surelyScreens, screens, maxPixels, into };
}

// One result per frame that holds an image. With `into` every result's rgba
// is that block, overwritten by the next step; without, each is a Buffer of
// its own.
// A step is [index, delayTime, disposalMethod, rgba?], or, into the
// caller's block, those three packed in one Number when they fit
// (src/binding/compose_functions.cc).
function* play({ handle, screenWidth, screenHeight, into }) {
  try {
    for (;;) {
      const step = internal.composeStep(handle, into);
      if (step === undefined) return;
      if (typeof step === 'number') {
        const disposalMethod = step % 8;
        const rest = (step - disposalMethod) / 8;
        const delayTime = rest % 65536;
        yield { index: (rest - delayTime) / 65536, width: screenWidth, height: screenHeight, rgba: into, delayTime, disposalMethod };
        continue;
      }
      yield {
        index: step[0],
        width: screenWidth,
        height: screenHeight,
        rgba: into === undefined ? step[3] : into,
        delayTime: step[1],
        disposalMethod: step[2],
      };
    }
  } finally {
    internal.composeClose(handle);
  }
}

// Checked and refused at the call; the frames are drawn as the screens are
// asked for, and only one screen is held besides the one handed out (none
// with `into`), so the limit counts one screen.
function composeEach(gif, options) {
  const setup = prepare(gif, options, true);
  return (function* screens() {
    if (setup === null) return;
    internal.composeStart(setup.handle);
    yield* play(setup);
  })();
}

// Every screen is kept, so the limit counts them all: first those that the
// frames surely make, then, once the frames are known to expand, exactly.
function compose(gif, options) {
  const setup = prepare(gif, options, false);
  if (setup === null) return [];
  const { screenWidth, screenHeight, maxPixels } = setup;
  checkPixels(setup.surelyScreens, screenWidth * screenHeight, maxPixels);
  internal.composeStart(setup.handle);
  checkPixels(setup.screens, screenWidth * screenHeight, maxPixels);
  return Array.from(play(setup));
}

// The checks that quickgif/stream makes of its composition too.
module.exports = { compose, composeEach, checkBackgroundName, checkScreen };
