/// <reference types="node" />

// Types of quickgif/info: what a GIF file holds, without its pixels.

import type { GraphicsControlExtension, ImageDescriptor, LogicalScreenDescriptor } from './index';

/** The errors of this subpath carry `kind`, as every error of the package (index.d.ts). */
export type { QuickgifError, QuickgifErrorKind, QuickgifFileError, QuickgifKindError, QuickgifLimitError, QuickgifPartialError } from './index';

/**
 * One frame, made by the same rule as `gif.frames`: a graphic control
 * extension opens a frame, the first image after it fills that frame, and
 * any other image opens a frame of its own. The fields of `frame.im` and
 * `frame.gcd` (see `ImageDescriptor` and `GraphicsControlExtension`) in one
 * object, and three more.
 */
export interface FrameInfo extends ImageDescriptor, GraphicsControlExtension {
  // The fields of `frame.im`, all zero for a frame without an image, and of
  // `frame.gcd`, all zero (and false) for an image that no extension opened.
  /** False for an extension that no image followed (a frame with nothing to draw). */
  hasImage: boolean;
  /** The image carries a color table of its own. */
  localColorTable: boolean;
  /**
   * Entries of the table that the image's indices refer to: its own table,
   * else the global one; `frame.colorTable.length`.
   */
  colorTableSize: number;
}

export interface GifInfo {
  /** As `gif.version`, for example `'89a'`. */
  version: string;
  /** As `gif.lsd`. */
  lsd: LogicalScreenDescriptor;
  /** Entries of the global color table, 0 without one; `gif.globalTable.length`. */
  globalTableSize: number;
  /**
   * How many times the animation repeats, from the NETSCAPE2.0 (or
   * ANIMEXTS1.0) application extension: 0 for forever, `undefined` when the
   * file has none. A later extension replaces an earlier one.
   */
  loopCount: number | undefined;
  /**
   * The text of each comment extension, in file order, its sub-blocks
   * joined and decoded as UTF-8; ill-formed bytes become U+FFFD, as
   * `new TextDecoder().decode()` gives them.
   */
  comments: string[];
  frames: FrameInfo[];
}

/**
 * Reads the version, screen, tables' sizes, loop count, comments and frames
 * of a GIF file without decompressing any image. A file whose block
 * structure is damaged throws the same error as `Decoder.decodeBuffer`; a path
 * that cannot be opened or read throws a `QuickgifFileError` (index.d.ts).
 *
 * Each frame costs about 144 bytes of the JavaScript heap (an 8-byte
 * extension in the file makes a frame). A file of more frames than the heap
 * can spare, counted against its limit and what it holds at the call with an
 * eighth of the old generation left free, throws "Too many frames for the
 * JavaScript heap: 32000000 frames need about 4395 MiB, more than the 3581
 * MiB it can spare" (`code` 'GenericFailure') before any frame's object is
 * made, where going on would end the process.
 *
 * @param input the file's bytes (any Buffer, TypedArray or DataView; read
 *   while the call runs), or its path, which is read whole.
 */
export function readInfo(input: Buffer | NodeJS.TypedArray | DataView | string): GifInfo;
