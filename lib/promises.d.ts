/// <reference types="node" />

// Types of quickgif/promises: the Decoder's calls on the libuv thread pool.

import type { DecodeOptions, Frame, Gif } from './index';
import type { ComposedFrame, ComposeOptions, ComposeEachOptions } from './compose';

/** The errors of this subpath carry `kind`, as every error of the package (index.d.ts). */
export type { QuickgifError, QuickgifErrorKind, QuickgifFileError, QuickgifKindError, QuickgifLimitError, QuickgifPartialError } from './index';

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
  /** As `ParallelOptions.parallelism`: the file's images are spread. */
  parallelism?: number;
}

export interface AbortOptions {
  /** As `AsyncDecodeOptions.signal`. */
  signal?: AbortSignal;
}

export interface ParallelOptions extends AbortOptions {
  /**
   * How many threads of the libuv pool the call may hold at once: a
   * positive integer (a `TypeError` for what is not a number, a
   * `RangeError` for any other number), default 4. The work is spread over
   * that many threads at most, never more than the pool has; 1 runs it on
   * one thread. A file of one image, or of images too small to pay for the
   * hop to another thread, is decoded on one thread whatever the option
   * says. The results are byte for byte those of `parallelism: 1`, and so
   * are the errors of a damaged file.
   */
  parallelism?: number;
}

/**
 * What the calls of this subpath and quickgif/stream take when an option is
 * not given: `maxPixels` 268402689 (0x3FFF × 0x3FFF), `maxFrames`
 * `Infinity`, `partial` `false`, `parallelism` 4. Frozen; the command line reads its default
 * from here too.
 */
export const defaults: Readonly<{ maxPixels: number; maxFrames: number; partial: boolean; parallelism: number }>;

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
export function decodeFrames(gif: Gif, options?: ParallelOptions): Promise<Buffer[]>;

/** As `frame.decode()`, from the frame as it is when the call is made. */
export function decodeFrame(frame: Frame, options?: AbortOptions): Promise<Buffer>;

/**
 * As `frame.decodeInto(target, offset)`, from the frame as it is when the
 * call is made, written off the main thread; resolves with the number of
 * bytes written, the bytes of `frame.decode()`, at byte `offset` of `target`.
 *
 * Refuses what `frame.decodeInto` refuses, with its errors (their text
 * starting `decodeFrameInto:`), as rejections and with nothing written, but
 * takes shared memory: a `SharedArrayBuffer` (growable too) or a view of one
 * is written in place by the pool thread, as it cannot be detached. Any other
 * target is written by the pool thread into memory of the call's, reused from
 * call to call, and copied into `target` on the main thread when the work is
 * done: a target detached (transferred, `structuredClone(x, { transfer })`,
 * `postMessage` with a transfer list) or shrunk meanwhile rejects with an
 * `ERR_INVALID_STATE` `Error` and nothing is written. A target whose bytes
 * overlap those of another call in flight (`decodeFrameInto`, a step of
 * `composeEach` with `into`) is refused with `ERR_INVALID_STATE` until that
 * call settles. Nothing is written after the promise settles: an abort
 * rejects at once and writes nothing, except while shared memory is being
 * written in place, when the promise rejects as soon as that write ends.
 */
export function decodeFrameInto(
  frame: Frame,
  target: NodeJS.ArrayBufferView | ArrayBuffer | SharedArrayBuffer,
  offset?: number,
  options?: AbortOptions,
): Promise<number>;

export interface FramesIntoOptions extends ParallelOptions {
  /**
   * The byte of `target` where the first frame goes, a non-negative integer
   * (default 0), as `decodeFrameInto`'s `offset`.
   */
  offset?: number;
}

/**
 * Every frame's RGBA, the bytes of `gif.decodeFrames()` frame after frame,
 * written back to back into `target` from `options.offset` on, off the main
 * thread; resolves with `gif.frames.length + 1` offsets: frame k is bytes
 * `offsets[k]` to `offsets[k + 1]` of `target`. `framesByteLength(gif)`
 * gives the bytes needed. The frames are those of `gif` when the call is
 * made.
 *
 * A `SharedArrayBuffer` (or a view of one) is written in place, across up
 * to `parallelism` pool threads: the server path, nothing copied and
 * nothing to transfer (posting it shares it). Any other target is the
 * slower form: written into memory of the call's and copied in on the main
 * thread, as `decodeFrameInto` does. The refusals are `decodeFrameInto`'s,
 * their text starting `decodeFramesInto:` (`options.offset` for the
 * offset): not a view, detached, a bad offset, a target whose bytes overlap
 * those of another call in flight or that is detached or shrunk during the
 * call (`ERR_INVALID_STATE`, nothing written); a target too small rejects
 * with a `RangeError` naming the bytes needed.
 */
export function decodeFramesInto(
  gif: Gif,
  target: NodeJS.ArrayBufferView | ArrayBuffer | SharedArrayBuffer,
  options?: FramesIntoOptions,
): Promise<Float64Array>;

/**
 * The bytes that every frame's RGBA takes, back to back: the sum of the
 * lengths of `gif.decodeFrames()`, what `decodeFramesInto` writes, from the
 * frames' sizes alone (nothing is expanded or copied). Synchronous.
 */
export function framesByteLength(gif: Gif): number;

export interface AsyncComposeOptions extends ComposeOptions {
  /** As `AsyncDecodeOptions.signal`: rejects the step or the call in flight. */
  signal?: AbortSignal;
}

export interface AsyncComposeEachOptions extends ComposeEachOptions {
  /**
   * As quickgif/compose's `into` (a result's `rgba` is `into` itself,
   * overwritten by the next step; what the caller writes there between steps
   * is drawn over), and also a Uint8Array over a `SharedArrayBuffer`, which
   * the pool thread draws on in place. Any other block gets a copy of each
   * screen when its step is done, the screen being kept and drawn in memory
   * of the composition's meanwhile; detached or transferred while a step is
   * in flight, the step rejects with an `ERR_INVALID_STATE` `Error`, nothing
   * written. The block is in use (refused by other calls) only while a step
   * is in flight; do not write it then.
   */
  into?: Buffer | Uint8Array;
  /** As `AsyncDecodeOptions.signal`: rejects the step in flight, and the iteration ends. */
  signal?: AbortSignal;
}

/**
 * As quickgif/compose's `composeEach`, as an async iterator: each screen is
 * drawn on the thread pool when it is asked for (steps asked for at once are
 * drawn one after the other, in order), byte for byte the screens of the
 * synchronous one. `gif` and `options` are checked at the call, which throws
 * the synchronous one's errors; a frame that cannot be expanded rejects the
 * first step. Ending the loop early (`break`, `return()`) lets the
 * composition's memory go.
 */
export function composeEach(gif: Gif, options?: AsyncComposeEachOptions): AsyncGenerator<ComposedFrame, void, undefined>;

/**
 * As quickgif/compose's `compose`: every screen, each a Buffer of its own,
 * drawn on the thread pool; rejects with its errors.
 */
export function compose(gif: Gif, options?: AsyncComposeOptions): Promise<ComposedFrame[]>;
