/// <reference types="node" />

// Types of quickgif/compose: the frames of a decoded Gif drawn onto its
// logical screen, as a viewer shows them.

import type { Gif } from './index';

/** The errors of this subpath carry `kind`, as every error of the package (index.d.ts). */
export type { QuickgifError, QuickgifErrorKind, QuickgifFileError, QuickgifKindError, QuickgifLimitError, QuickgifPartialError } from './index';

/** The logical screen as it looks while one frame is shown. */
export interface ComposedFrame {
  /** Position of the frame in `gif.frames` and `gif.decodeFrames()`. */
  index: number;
  /** `gif.lsd.width`. */
  width: number;
  /** `gif.lsd.height`. */
  height: number;
  /**
   * RGBA, four bytes a pixel, row by row: 4 × width × height bytes. Pixels
   * that no frame has covered are the starting color (0, 0, 0, 0 unless
   * `options.background` says otherwise). A Buffer owned by this result;
   * with `composeEach(gif, { into })`, `into` itself, which the next step
   * overwrites.
   */
  rgba: Buffer | Uint8Array;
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

export interface ComposeEachOptions extends ComposeOptions {
  /**
   * One block for every screen: a Buffer or Uint8Array of exactly
   * 4 × width × height bytes. Each step writes its screen there and yields a
   * result whose `rgba` is `into` itself, so a result is valid only until
   * the next step, as with the buffer of `fs.read`: copy what must be kept.
   * The block also holds the screen between steps, which the next frame is
   * drawn over: what the caller writes into it in between shows where no
   * frame covers it. Checked at the call and again, on its memory as it is
   * then, before each step writes: another kind of value, a detached buffer
   * or a view of a SharedArrayBuffer throws a `TypeError`, another size a
   * `RangeError`, before anything is written.
   */
  into?: Buffer | Uint8Array;
}

/**
 * Every frame that holds an image composed onto the screen, one result per
 * such frame in the order of `gif.frames`; a frame without an image (an
 * extension with nothing after it to govern) yields none. The frames are
 * drawn from the Gif's own records, as they are at the call. Holds all
 * results at once: 4 × width × height bytes each, so `options.maxPixels`
 * counts width × height once per result. (`options.into` is not read.)
 *
 * @throws TypeError when `gif` is not a Gif of this module, its background
 *   color does not fit bytes, or `options` is malformed; Error (`code` `'GenericFailure'`)
 *   when the screens exceed `options.maxPixels`; RangeError when the screen
 *   does not fit in a Buffer. A file without frames makes nothing and
 *   meets neither of the last two.
 */
export function compose(gif: Gif, options?: ComposeOptions): ComposedFrame[];

/**
 * The same results one at a time, each frame drawn as its screen is asked
 * for: besides the Gif it holds one screen (none with `options.into`) and the
 * rectangle that disposal 3 restores, so `options.maxPixels` counts one
 * screen. `gif` and `options` are checked, and refused with the errors of
 * `compose`, at the call, before any result is asked for; a frame that cannot
 * be expanded fails on the first. With `options.into` every result's `rgba`
 * is that block, overwritten by the next step.
 */
export function composeEach(gif: Gif, options?: ComposeEachOptions): Generator<ComposedFrame, void, undefined>;
