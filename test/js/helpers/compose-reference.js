'use strict';

// The composition as quickgif/compose made it in JavaScript over
// gif.decodeFrames(), kept as the reference that the native one
// (src/core/compose.cc) must match byte for byte: it draws each frame that
// holds an image onto the logical screen at its position and applies its
// disposal method before the next one. The rules are in doc/compose.md.

const path = require('node:path');
const { constants: bufferConstants } = require('node:buffer');
const { internal } = require(path.join(__dirname, '..', '..', '..', 'lib', 'native.js'));

const LITTLE_ENDIAN = new Uint8Array(new Uint32Array([1]).buffer)[0] === 1;
// The alpha byte of an RGBA pixel read as one 32-bit word in machine order.
const ALPHA_MASK = LITTLE_ENDIAN ? 0xff000000 : 0x000000ff;

const DISPOSE_BACKGROUND = 2;
const DISPOSE_PREVIOUS = 3;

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

// Each option is read once, so a getter cannot change what was checked.
// The maxPixels that a Gif of the module was decoded under: what its screens
// count against unless the call says otherwise. Infinity for any other object.
function decodedUnder(gif) {
  try {
    return internal.maxPixelsOf(gif);
  } catch {
    return Infinity;
  }
}

function readOptions(options, gif) {
  if (options === undefined) return { background: 'transparent', maxPixels: decodedUnder(gif) };
  if (options === null || typeof options !== 'object') fail(`options must be an object, got ${options}`);
  const { background = 'transparent', maxPixels = decodedUnder(gif) } = options;
  if (!BACKGROUNDS.includes(background)) {
    fail(`options.background must be 'transparent' or 'lsd', got ${String(background)}`);
  }
  if (maxPixels !== Infinity && !(Number.isInteger(maxPixels) && maxPixels >= 0)) {
    fail(`options.maxPixels must be a non-negative integer or Infinity, got ${described(maxPixels)}`);
  }
  return { background, maxPixels };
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

// The starting color as one 32-bit word in machine order (0: transparent).
function backgroundWord(gif, lsd, background) {
  if (background === 'transparent') return 0;
  const color = gif.globalTable[lsd.backgroundColorIndex];
  if (color === undefined) return 0;
  const rgba = new Uint8Array(4);
  ['red', 'green', 'blue'].forEach((channel, k) => {
    const value = color[channel];
    if (!Number.isInteger(value) || value < 0 || value > 255) {
      fail(`the background color's ${channel} must be an integer from 0 to 255, got ${value}`);
    }
    rgba[k] = value;
  });
  rgba[3] = 255;
  return new Uint32Array(rgba.buffer)[0];
}

// A frame that holds no image: an extension with nothing after it to govern.
function holdsNoImage(frame, im, rgba) {
  if (rgba.length !== 0) return false;
  if (im.left !== 0 || im.top !== 0 || im.width !== 0 || im.height !== 0 || im.interlaceFlag || im.sortFlag) {
    return false;
  }
  return frame.colorTable.length === 0;
}

function dimension(value, what) {
  if (!Number.isInteger(value) || value < 0) fail(`${what} must be a non-negative integer, got ${value}`);
  return value;
}

// A 32-bit view over the same bytes when they are aligned for one; otherwise
// an aligned copy (a Buffer from Node's pool may start at any byte offset).
function words(bytes) {
  const whole = bytes.length - (bytes.length % 4);
  if (bytes.byteOffset % 4 === 0) return new Uint32Array(bytes.buffer, bytes.byteOffset, whole / 4);
  return new Uint32Array(new Uint8Array(bytes.subarray(0, whole)).buffer);
}

// Where frame k lands on the screen: its rectangle clipped to the screen, and
// how many of its pixels the index stream really holds (after JavaScript has
// replaced fields, it may hold fewer or more than width × height).
function placement(im, pixels, screenWidth, screenHeight) {
  const left = dimension(im.left, 'im.left');
  const top = dimension(im.top, 'im.top');
  const width = dimension(im.width, 'im.width');
  const height = dimension(im.height, 'im.height');
  const x0 = Math.min(left, screenWidth);
  const y0 = Math.min(top, screenHeight);
  const x1 = Math.min(left + width, screenWidth);
  const y1 = Math.min(top + height, screenHeight);
  return { left, top, width, x0, y0, x1, y1, available: Math.min(pixels, width * height) };
}

// The clipped rectangle x0..x1 × y0..y1 of the screen, row by row, into a
// packed buffer of its own, and back.
function saveRect(screen, screenWidth, rect, { x0, y0, x1, y1 }) {
  const rowBytes = 4 * (x1 - x0);
  for (let y = y0; y < y1; y += 1) {
    const at = 4 * (y * screenWidth + x0);
    rect.set(screen.subarray(at, at + rowBytes), (y - y0) * rowBytes);
  }
}

function restoreRect(screen, screenWidth, rect, { x0, y0, x1, y1 }) {
  const rowBytes = 4 * (x1 - x0);
  for (let y = y0; y < y1; y += 1) {
    const at = (y - y0) * rowBytes;
    screen.set(rect.subarray(at, at + rowBytes), 4 * (y * screenWidth + x0));
  }
}

function draw(screen, screen32, screenWidth, rgba, place) {
  const { left, top, width, x0, y0, x1, y1, available } = place;
  if (x1 <= x0 || y1 <= y0 || available === 0) return;
  const src32 = words(rgba);
  for (let y = y0; y < y1; y += 1) {
    // Source pixels of this screen row, limited to those the stream holds.
    const first = (y - top) * width + (x0 - left);
    const last = Math.min(first + (x1 - x0), available);
    if (last <= first) break;
    const dst = y * screenWidth + x0;
    let opaque = true;
    for (let i = first; i < last; i += 1) {
      if ((src32[i] & ALPHA_MASK) === 0) {
        opaque = false;
        break;
      }
    }
    if (opaque) {
      screen.set(rgba.subarray(4 * first, 4 * last), 4 * dst);
    } else {
      for (let i = first, j = dst; i < last; i += 1, j += 1) {
        const pixel = src32[i];
        if ((pixel & ALPHA_MASK) !== 0) screen32[j] = pixel;
      }
    }
  }
}

// What both entry points check before anything is drawn or decoded. Nothing
// here allocates a screen, so a refusal leaves nothing behind.
function prepare(gif, options) {
  if (gif === null || typeof gif !== 'object' || typeof gif.decodeFrames !== 'function') {
    fail('expected a Gif from Decoder.decodeBuffer() or Decoder.decodePath()');
  }
  const { background, maxPixels } = readOptions(options, gif);
  const { lsd } = gif;
  const screenWidth = dimension(lsd.width, 'lsd.width');
  const screenHeight = dimension(lsd.height, 'lsd.height');
  const frames = gif.frames;
  // Without frames there is nothing to show, however large the screen.
  if (frames.length === 0) return null;
  // One screen is the least that either entry point makes.
  checkPixels(1, screenWidth * screenHeight, maxPixels);
  const size = 4 * screenWidth * screenHeight;
  if (size > bufferConstants.MAX_LENGTH) {
    throw new RangeError(`compose: a ${screenWidth} x ${screenHeight} screen does not fit in one Buffer`);
  }
  const backdrop = backgroundWord(gif, lsd, background);
  return { gif, frames, screenWidth, screenHeight, size, backdrop, maxPixels };
}

function decodeAll({ gif, frames }) {
  const pixels = gif.decodeFrames();
  if (pixels.length !== frames.length) fail('decodeFrames() and frames disagree on the number of frames');
  return pixels;
}

// Yields one composed screen per frame that holds an image, each in a Buffer
// of its own. `pixels` is emptied as it goes.
function* play({ frames, screenWidth, screenHeight, size, backdrop }, pixels) {
  const screen = new Uint8Array(size);
  const screen32 = new Uint32Array(screen.buffer);
  if (backdrop !== 0) screen32.fill(backdrop);
  let saved = new Uint8Array(0);

  for (let k = 0; k < frames.length; k += 1) {
    const { gcd, im } = frames[k];
    const rgba = pixels[k];
    // Release each frame's pixels as soon as they are drawn.
    pixels[k] = null;
    if (holdsNoImage(frames[k], im, rgba)) continue;
    const place = placement(im, Math.floor(rgba.length / 4), screenWidth, screenHeight);
    const { x0, y0, x1, y1 } = place;
    const rectBytes = 4 * (x1 - x0) * (y1 - y0);
    const disposal = gcd.disposalMethod;

    if (disposal === DISPOSE_PREVIOUS && rectBytes > 0) {
      if (saved.length < rectBytes) saved = new Uint8Array(rectBytes);
      saveRect(screen, screenWidth, saved, place);
    }
    draw(screen, screen32, screenWidth, rgba, place);

    const out = Buffer.allocUnsafeSlow(size);
    out.set(screen);
    yield {
      index: k,
      width: screenWidth,
      height: screenHeight,
      rgba: out,
      delayTime: gcd.delayTime,
      disposalMethod: disposal,
    };

    if (rectBytes === 0) continue;
    if (disposal === DISPOSE_BACKGROUND) {
      for (let y = y0; y < y1; y += 1) screen32.fill(backdrop, y * screenWidth + x0, y * screenWidth + x1);
    } else if (disposal === DISPOSE_PREVIOUS) {
      restoreRect(screen, screenWidth, saved, place);
    }
  }
}

// A frame whose descriptor or color table is not all empty holds an image
// whatever its pixels: the screens compose will make at the least.
function surelyHoldsImage(frame) {
  const { im } = frame;
  if (im.left !== 0 || im.top !== 0 || im.width !== 0 || im.height !== 0 || im.interlaceFlag || im.sortFlag) return true;
  return frame.colorTable.length !== 0;
}

// Checked and refused at the call; the frames are decoded and drawn as the
// screens are asked for, and only one screen is held besides the one handed
// out, so the limit counts one screen.
function composeEach(gif, options) {
  const setup = prepare(gif, options);
  return (function* screens() {
    if (setup !== null) yield* play(setup, decodeAll(setup));
  })();
}

// Every screen is kept, so the limit counts them all: first those that the
// frames surely make, before any pixels are decoded, then exactly, before
// any screen is made.
function compose(gif, options) {
  const setup = prepare(gif, options);
  if (setup === null) return [];
  const { frames, screenWidth, screenHeight, maxPixels } = setup;
  const screenPixels = screenWidth * screenHeight;
  if (maxPixels !== Infinity) checkPixels(frames.filter(surelyHoldsImage).length, screenPixels, maxPixels);
  const pixels = decodeAll(setup);
  if (maxPixels !== Infinity) {
    let count = 0;
    for (let k = 0; k < frames.length; k += 1) if (!holdsNoImage(frames[k], frames[k].im, pixels[k])) count += 1;
    checkPixels(count, screenPixels, maxPixels);
  }
  return Array.from(play(setup, pixels));
}

module.exports = { compose, composeEach };
