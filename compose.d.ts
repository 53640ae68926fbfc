/// <reference types="node" />

// Types of quickgif/compose: the frames of a decoded Gif drawn onto its
// logical screen, as a viewer shows them.

import type { Gif } from './index';

/** The logical screen as it looks while one frame is shown. */
export interface ComposedFrame {
  /** Position of the frame in `gif.frames` and `gif.decodeFrames()`. */
  index: number;
  /** `gif.lsd.width`. */
  width: number;
  /** `gif.lsd.height`. */
  height: number;
  /**
   * RGBA, four bytes a pixel, row by row: 4 × width × height bytes, owned by
   * this result. Pixels that no frame has covered are the starting color
   * (0, 0, 0, 0 unless `options.background` says otherwise).
   */
  rgba: Buffer;
  /** The frame's delay in hundredths of a second, as stored (0 included). */
  delayTime: number;
  /**
   * The frame's disposal method as stored, applied before the next frame:
   * 2 clears its rectangle, 3 restores it; 0, 1 and 4 to 7 leave it.
   */
  disposalMethod: number;
}

export interface ComposeOptions {
  /**
   * The color the screen starts with, and that disposal 2 restores:
   * `'transparent'` (the default, as browsers show GIFs) or `'lsd'`, the
   * global table's entry at `lsd.backgroundColorIndex`, opaque (transparent
   * when the index is past the table).
   */
  background?: 'transparent' | 'lsd';
  /**
   * The most pixels of screens (width × height each) that the call may make,
   * checked before any screen is allocated: `compose` counts every screen it
   * returns, `composeEach` one, as it holds one at a time. Past it the call
   * throws the decoder's error, "Image too large: the images of this file
   * hold at least … pixels, more than maxPixels (…)" (`code`
   * `'GenericFailure'`). A non-negative integer, or `Infinity` for no bound.
   * The default is the `maxPixels` that the Gif was decoded under (`Infinity`
   * when it was decoded without one).
   */
  maxPixels?: number;
}

/**
 * Every frame that holds an image composed onto the screen, one result per
 * such frame in the order of `gif.frames`; a frame without an image (an
 * extension with nothing after it to govern) yields none. Calls
 * `gif.decodeFrames()` once. Holds all results at once: 4 × width × height
 * bytes each, so `options.maxPixels` counts width × height once per result.
 *
 * @throws TypeError when `gif` is not a Gif, its fields are not non-negative
 *   integers, or `options` is malformed; Error (`code` `'GenericFailure'`)
 *   when the screens exceed `options.maxPixels`; RangeError when the screen
 *   does not fit in a Buffer. A file without frames makes nothing and
 *   meets neither of the last two.
 */
export function compose(gif: Gif, options?: ComposeOptions): ComposedFrame[];

/**
 * The same results one at a time, computed as they are asked for; a caller
 * that drops each one keeps about one screen in memory besides the frames'
 * own pixels, so `options.maxPixels` counts one screen. `gif` and `options`
 * are checked, and refused with the errors of `compose`, at the call, before
 * any result is asked for; the frames are decoded on the first.
 */
export function composeEach(gif: Gif, options?: ComposeOptions): Generator<ComposedFrame, void, undefined>;
