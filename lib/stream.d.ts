/// <reference types="node" />

// Types of quickgif/stream: a GIF file decoded as its bytes arrive.

import type { Color, Frame, LogicalScreenDescriptor } from './index';
import type { ComposedFrame } from './compose';

/** The errors of this subpath carry `kind`, as every error of the package (index.d.ts). */
export type { QuickgifError, QuickgifErrorKind, QuickgifFileError, QuickgifKindError, QuickgifLimitError, QuickgifPartialError } from './index';

/** A chunk of the file: a string chunk (a stream with an encoding set) is refused. */
export type StreamChunk = Buffer | NodeJS.TypedArray | DataView | ArrayBuffer;

/** The first item, once the logical screen and the global table have arrived. */
export interface StreamHeader {
  type: 'header';
  /** As `gif.version`, for example `'89a'`. */
  version: string;
  /** As `gif.lsd`. */
  lsd: LogicalScreenDescriptor;
  /** As `gif.globalTable`: empty without a global table. */
  globalTable: Color[];
}

/** A comment extension's text, as `readInfo(...).comments` gives it. */
export interface StreamComment {
  type: 'comment';
  comment: string;
}

/**
 * A looping application extension (NETSCAPE2.0 or ANIMEXTS1.0) with a loop
 * count: 0 for forever. As `readInfo(...).loopCount`, a later one replaces
 * an earlier one.
 */
export interface StreamLoopCount {
  type: 'loopCount';
  loopCount: number;
}

/** A frame, as soon as its image data (or the block after it) has arrived. */
export interface StreamFrame {
  type: 'frame';
  /** Its position in `Decoder.decodeBuffer(wholeFile).frames`. */
  index: number;
  /** Equal field for field to `Decoder.decodeBuffer(wholeFile).frames[index]`. */
  frame: Frame;
  /** With `{ rgba: true }`: `frame.decode()`. */
  rgba?: Buffer;
  /**
   * With `{ compose: true }`, for a frame that holds an image: the screen as
   * `composeEach` yields it. With `options.into`, `rgba` is `into` itself,
   * which the next frame overwrites.
   */
  screen?: ComposedFrame;
}

export type StreamItem = StreamHeader | StreamComment | StreamLoopCount | StreamFrame;

export interface StreamOptions {
  /** Adds each frame's RGBA as `rgba`. */
  rgba?: boolean;
  /** Adds each composed screen as `screen`. */
  compose?: boolean;
  /** With `compose`: as `ComposeOptions.background`. */
  background?: 'transparent' | 'lsd';
  /**
   * With `compose`: one block of exactly 4 × width × height bytes for every
   * screen, as `ComposeEachOptions.into`; checked before each frame is drawn.
   */
  into?: Buffer | Uint8Array;
  /**
   * The most pixels that all images may hold together, checked at each image
   * descriptor before any of its data is decompressed, with the decoder's
   * error; with `compose`, one screen counts against it too, as in
   * `composeEach`. Defaults to 268402689 (0x3FFF × 0x3FFF), as in
   * quickgif/promises; `Infinity` lifts it.
   */
  maxPixels?: number;
  /**
   * The frames to give at most, as in `DecodeOptions.maxFrames`: the stream
   * ends, as at the trailer, before the block that would open one more, and
   * reads nothing after it.
   */
  maxFrames?: number;
  /**
   * Aborting it rejects the pending `next()` with the `AbortError` of
   * quickgif/promises, and stops the source.
   */
  signal?: AbortSignal;
}

/**
 * Decodes the chunks of `source` (a Node `Readable`, `fs.createReadStream`,
 * an HTTP request, `Readable.fromWeb(response.body)`, an array of Buffers:
 * any async or sync iterable of byte chunks) as they arrive, giving the
 * header, then comments, loop counts and frames in file order. A chunk is
 * asked for only when the items asked for need it, and its bytes are taken
 * as it comes: the source may reuse its Buffer for the next one. Breaking
 * out of the loop (or `return()`, or an exception) stops the source through
 * its iterator's `return()` and lets go of everything held.
 *
 * A source that ends early yields every complete frame and then throws the
 * error that `Decoder.decodeBuffer` throws for the bytes that came; a source
 * that throws passes its error through unchanged; a chunk that is no bytes
 * (`null` too) and a `next()` that gives no object reject with a
 * `TypeError` of `kind: 'argument'`.
 *
 * @throws TypeError at the call when `source` is not iterable or an option
 *   is malformed.
 */
export function decodeStream(
  source: AsyncIterable<StreamChunk> | Iterable<StreamChunk>,
  options?: StreamOptions,
): AsyncGenerator<StreamItem, void, undefined>;
