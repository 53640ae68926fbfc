'use strict';

// What quickgif/compose, the composition of quickgif/promises and that of
// quickgif/stream check before a screen is drawn, in the order and with the
// texts that callers rely on.

const { constants: bufferConstants } = require('node:buffer');
const { internal } = require('./native.js');
const { argumentError, catalogued, invalidArgument, withKind, withBound, textOf } = require('./failures.js');

const BACKGROUNDS = ['transparent', 'lsd'];
const where = 'compose: ';

const { described } = require('./described.js');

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
    throw invalidArgument('options.background', 'kBackgroundName', String(background), { where });
  }
}

// Each option is read once, so a getter cannot change what was checked.
function readOptions(options, limit, takesInto) {
  if (options === undefined) return { background: 'transparent', maxPixels: limit, into: undefined };
  if (options === null || typeof options !== 'object') throw invalidArgument('options', 'kObject', `${options}`, { where });
  const { background = 'transparent', maxPixels = limit } = options;
  // compose keeps every screen, so it has no use for one block.
  const into = takesInto ? options.into : undefined;
  checkBackgroundName(background);
  if (maxPixels !== Infinity && !(Number.isInteger(maxPixels) && maxPixels >= 0)) {
    throw invalidArgument('options.maxPixels', 'kCount', described(maxPixels), { where });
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
  throw withBound(catalogued('kImageTooLargePrefix', `${pixels} pixels, more than maxPixels (${maxPixels})`), maxPixels, pixels);
}

// One screen is the least that any composition makes.
function checkScreen(screenWidth, screenHeight, maxPixels) {
  checkPixels(1, screenWidth * screenHeight, maxPixels);
  if (4 * screenWidth * screenHeight > bufferConstants.MAX_LENGTH) {
    // More than the host's Buffers can hold: a limit, as maxPixels is.
    throw withKind(new RangeError(`${where}a ${screenWidth} x ${screenHeight}${textOf('kScreenTooLarge')}`), 'limit');
  }
}

// The starting color, when it is the global table's entry: its components
// must be bytes, as a file gives them.
function checkBackground(color) {
  if (color === null) return;
  ['red', 'green', 'blue'].forEach((channel, k) => {
    const value = color[k];
    if (value > 255) throw invalidArgument(`${textOf('kBackgroundComponentPrefix')}${channel}`, 'kByte', value, { where });
  });
}

// What every entry point checks before anything is drawn or decoded, the
// composition opened and its `into` checked by `natives` (the synchronous
// ones or those of quickgif/promises). `readMore` reads the options that
// only some entry points have, right after the others and before the Gif is
// looked at. The composition holds a copy of the frame records and nothing
// else yet, so a refusal leaves nothing behind. Null when there are no frames.
function prepare(gif, options, takesInto, natives, readMore = () => undefined) {
  const limit = decodedUnder(gif);
  if (limit === undefined) throw argumentError(TypeError, `${where}${textOf('kNotAGif')}`);
  const { background, maxPixels, into } = readOptions(options, limit, takesInto);
  const more = readMore(options);
  const [handle, screenWidth, screenHeight, frameCount, surelyScreens, screens, color] = natives.open(
    gif,
    background === 'lsd',
  );
  // Without frames there is nothing to show, however large the screen.
  if (frameCount === 0) return { handle: null, more };
  // One screen is the least that either entry point makes.
  checkScreen(screenWidth, screenHeight, maxPixels);
  checkBackground(color);
  if (into !== undefined) natives.checkInto(handle, into);
  return { handle, screenWidth, screenHeight, surelyScreens, screens, maxPixels, into, more };
}

// A step of the composition as the result callers get. A step is [index,
// delayTime, disposalMethod, rgba?], or, into the caller's block, those
// three packed in one Number when they fit: ((index x DELAYS) + delayTime) x
// DISPOSALS + disposalMethod (src/binding/layout.h). With `into` every
// result's rgba is that block, overwritten by the next step; without, each
// is a Buffer of its own.
const { composeDelays: DELAYS, composeDisposals: DISPOSALS } = internal.layout.numbers;

function screenOf(step, { screenWidth: width, screenHeight: height, into }) {
  if (typeof step === 'number') {
    const disposalMethod = step % DISPOSALS;
    const rest = (step - disposalMethod) / DISPOSALS;
    const delayTime = rest % DELAYS;
    return { index: (rest - delayTime) / DELAYS, width, height, rgba: into, delayTime, disposalMethod };
  }
  return { index: step[0], width, height, rgba: into === undefined ? step[3] : into, delayTime: step[1], disposalMethod: step[2] };
}

module.exports = { prepare, checkPixels, checkBackgroundName, checkScreen, screenOf };
