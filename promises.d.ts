/// <reference types="node" />

// Types of quickgif/promises: the Decoder's calls on the libuv thread pool.

import type { DecodeOptions, Frame, Gif } from './index';

export interface AsyncDecodeOptions extends DecodeOptions {
  /**
   * The most pixels that all images may hold together. Defaults here to
   * 268402689 (0x3FFF × 0x3FFF, as sharp's `limitInputPixels`); `Infinity`
   * lifts it.
   */
  maxPixels?: number;
  /**
   * Aborting it at any moment until the call settles, while the options are
   * read included, rejects the call with an `AbortError`; work that has not
   * started is skipped. An `AbortSignal` itself: a proxy or a look-alike is
   * refused.
   */
  signal?: AbortSignal;
}

export interface AbortOptions {
  /** As `AsyncDecodeOptions.signal`. */
  signal?: AbortSignal;
}

/** As `Decoder.decodeBuffer`; the bytes are copied before the call returns. */
export function decodeBuffer(buffer: Buffer | Uint8Array | DataView, options?: AsyncDecodeOptions): Promise<Gif>;

/**
 * As `Decoder.decodePath`; the file is read on the thread pool. A file that
 * cannot be opened or read rejects with a `QuickgifFileError`.
 */
export function decodePath(path: string, options?: AsyncDecodeOptions): Promise<Gif>;

/**
 * As `gif.decodeFrames()`: the frames as they are when the call is made
 * (a later change to `gif` is not seen), one new Buffer per frame.
 */
export function decodeFrames(gif: Gif, options?: AbortOptions): Promise<Buffer[]>;

/** As `frame.decode()`, from the frame as it is when the call is made. */
export function decodeFrame(frame: Frame, options?: AbortOptions): Promise<Buffer>;
