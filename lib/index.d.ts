/// <reference types="node" />

// Types of the quickgif addon: three classes, four plain-object shapes and
// the error that every failure throws.

/** The logical screen descriptor of a file, as a plain object. Numbers are unsigned 32-bit. */
export interface LogicalScreenDescriptor {
  width: number;
  height: number;
  globalColorFlag: boolean;
  colorResolution: number;
  sortedFlag: boolean;
  /** The size field n itself (0 to 7 in a file): the table has 2^(n+1) entries. */
  globalColorSize: number;
  backgroundColorIndex: number;
  pixelAspectRatio: number;
}

/** The descriptor of one image, as a plain object. Numbers are unsigned 32-bit. */
export interface ImageDescriptor {
  left: number;
  top: number;
  width: number;
  height: number;
  interlaceFlag: boolean;
  sortFlag: boolean;
}

/** The graphic control extension of one frame, as a plain object. Numbers are unsigned 32-bit. */
export interface GraphicsControlExtension {
  disposalMethod: number;
  userInputFlag: boolean;
  transparentColorFlag: boolean;
  /** Hundredths of a second, as stored. */
  delayTime: number;
  transparentColorIndex: number;
}

/** One color table entry. Each channel is an unsigned 32-bit number (0 to 255 in a file). */
export interface Color {
  red: number;
  green: number;
  blue: number;
}

/**
 * One decoded GIF file. Made only by `Decoder`; `new Gif()` throws. Every read gives
 * new values; an assignment replaces the whole field, or throws and changes nothing.
 * What a getter gives is typed read-only, because changing it would change nothing
 * of the record: assign a new value instead (`gif.lsd = { ...gif.lsd, width: 1 }`).
 */
export class Gif {
  private constructor();
  /** The three version bytes, for example "89a". */
  get version(): string;
  set version(value: string);
  get lsd(): Readonly<LogicalScreenDescriptor>;
  set lsd(value: Readonly<LogicalScreenDescriptor>);
  /** Empty when the file has no global color table. */
  get globalTable(): ReadonlyArray<Readonly<Color>>;
  set globalTable(value: ReadonlyArray<Readonly<Color>>);
  /** New `Frame` instances on every read, each owning a copy of its frame. */
  get frames(): readonly Frame[];
  /**
   * Stores a copy of each given `Frame`'s frame, in the Array's order. Any element
   * that is not a `Frame` fails the assignment (code `InvalidArg`) and changes nothing.
   */
  set frames(value: readonly Frame[]);
  /**
   * The RGBA bytes of every frame, in frame order: one Buffer per frame, four bytes
   * per entry of its `indexStream`. Throws (code `GenericFailure`) when a color
   * component above 255 is used by a pixel.
   */
  decodeFrames(): Buffer[];
  /**
   * The bytes of `decodeFrames()`, frame after frame, written back to back
   * into `target` from byte `offset` (default 0), shared memory too;
   * returns `frames.length + 1` offsets (frame k is bytes `offsets[k]` to
   * `offsets[k + 1]`). Refuses what `decodeFramesInto` of
   * quickgif/promises refuses, before anything is written; the bytes needed
   * are `framesByteLength(gif)` of quickgif/promises.
   */
  decodeFramesInto(target: NodeJS.ArrayBufferView | ArrayBuffer | SharedArrayBuffer, offset?: number): Float64Array;
  /**
   * Only on a Gif decoded with `partial: true`: `null` when the file decoded
   * whole; otherwise the error that the same call without `partial` throws
   * (same `message`, `code` and `kind` `'corrupt'`), whose `frame` is the
   * index of the frame the damage is in, which is `frames.length`: the
   * frames before it are complete, each as the whole file's decode has it.
   */
  readonly error?: QuickgifPartialError | null;
}

/** Where a decode with `partial: true` met the damage of its file. */
export interface QuickgifPartialError extends QuickgifError {
  code: 'GenericFailure';
  kind: 'corrupt';
  /** The index of the frame the damage is in: the frames kept before it. */
  frame: number;
}

/**
 * One frame of a decoded file. Obtained from `gif.frames`; `new Frame()` throws.
 * Getters give read-only values, as for `Gif`.
 */
export class Frame {
  private constructor();
  /**
   * The frame's RGBA bytes, four per entry of `indexStream`, through `colorTable` and
   * the transparency of `gcd`; an index past the table gives 0, 0, 0, 0. Throws (code
   * `GenericFailure`) when a color component above 255 is used by a pixel.
   */
  decode(): Buffer;
  /**
   * Writes the bytes of `decode()` into `target` from byte `offset` (default 0)
   * instead of a new Buffer, and returns how many it wrote: 4 per entry of
   * `indexStream`. `target` is a Buffer, any TypedArray, a DataView or an
   * ArrayBuffer; its own memory is used, whatever its properties say, and is
   * written before the call returns and never after. Every check comes before
   * the first byte is written: another kind of value throws a `TypeError`
   * (code `ERR_INVALID_ARG_TYPE`); a detached buffer, and a SharedArrayBuffer
   * or a view of one, which another thread could write at the same time, a
   * `TypeError` (code `ERR_INVALID_ARG_VALUE`); an offset that is not a
   * Number a `TypeError`, one that is negative or not an integer, or a target
   * too small for the frame from there, a `RangeError` (code
   * `ERR_OUT_OF_RANGE`); a component above 255 used by a pixel the error of
   * `decode()`. Every message names what was given.
   */
  decodeInto(target: NodeJS.ArrayBufferView | ArrayBuffer, offset?: number): number;
  get gcd(): Readonly<GraphicsControlExtension>;
  set gcd(value: Readonly<GraphicsControlExtension>);
  get im(): Readonly<ImageDescriptor>;
  set im(value: Readonly<ImageDescriptor>);
  get colorTable(): ReadonlyArray<Readonly<Color>>;
  set colorTable(value: ReadonlyArray<Readonly<Color>>);
  /** One color index (0 to 255) a pixel, row by row; a plain Array, not a typed array. */
  get indexStream(): readonly number[];
  set indexStream(value: readonly number[]);
}

/** Bounds for files from others; the options object of both Decoder methods. */
export interface DecodeOptions {
  /**
   * The most pixels (width × height) that all images of the file may hold
   * together. The image that takes the sum past it fails before its pixels
   * are allocated, with "Image too large: …" (a `QuickgifLimitError`, whose
   * `limit` is this bound and `asked` the pixels counted). A non-negative
   * integer, or `Infinity` (the default of the synchronous methods) for no
   * bound.
   */
  maxPixels?: number;
  /**
   * The frames to decode: the result holds the file's first `maxFrames`
   * frames, exactly as a full decode has them, and nothing after them is
   * read (a file cut after them decodes). A non-negative integer, or
   * `Infinity` (the default) for all.
   */
  maxFrames?: number;
  /**
   * Keep the frames of a damaged or cut file that were complete before the
   * damage: the call gives the Gif with those frames and the error beside
   * them, as `gif.error`, instead of throwing it. `false` (the default)
   * throws as always. Only damage is kept so (`kind` `'corrupt'`, after the
   * header and the logical screen were read); a limit, a lack of memory and
   * a file whose screen cannot be read throw all the same.
   */
  partial?: boolean;
}

/** The only way in: both methods decode a whole file and throw on failure. */
export class Decoder {
  private constructor();
  /**
   * Decodes the bytes of a GIF file. A small buffer is copied first, a large one
   * is read where it is; either way the buffer is not kept once the call returns.
   */
  static decodeBuffer(buffer: Buffer | Uint8Array | DataView, options?: DecodeOptions): Gif;
  /**
   * Reads and decodes the file at `path` (UTF-8, resolved against the current
   * directory). A file that cannot be opened or read throws a
   * `QuickgifFileError`.
   */
  static decodePath(path: string, options?: DecodeOptions): Gif;
}

/** The `code` of a thrown error: the name of the Node-API status behind it. */
export type StatusCode =
  | 'Ok'
  | 'InvalidArg'
  | 'ObjectExpected'
  | 'StringExpected'
  | 'NameExpected'
  | 'FunctionExpected'
  | 'NumberExpected'
  | 'BooleanExpected'
  | 'ArrayExpected'
  | 'GenericFailure'
  | 'PendingException'
  | 'Cancelled'
  | 'EscapeCalledTwice'
  | 'HandleScopeMismatch'
  | 'CallbackScopeMismatch'
  | 'QueueFull'
  | 'Closing'
  | 'BigintExpected'
  | 'DateExpected'
  | 'ArrayBufferExpected'
  | 'DetachableArraybufferExpected'
  | 'WouldDeadlock'
  | 'NoExternalBuffersAllowed'
  | 'Unknown';

/**
 * What kind of failure an error is, on every error that the package throws or
 * rejects with (doc/errors.md):
 * - `'corrupt'`: the bytes are not a valid GIF (damaged, cut short, another format);
 * - `'limit'`: over `maxPixels`, `maxFrames` or what the host can hold;
 * - `'memory'`: memory could not be had;
 * - `'argument'`: a bad argument, option or stored value;
 * - `'io'`: a file could not be opened or read;
 * - `'aborted'`: the call's `AbortSignal` aborted.
 */
export type QuickgifErrorKind = 'corrupt' | 'limit' | 'memory' | 'argument' | 'io' | 'aborted';

/**
 * What every failure throws: an `Error` whose `code` names the status and
 * whose `kind` says what kind of failure it is. The one exception to the
 * `code` is the refusal of `new`, which has none; an exception thrown by
 * JavaScript code that the module calls (a getter, `toJSON`) propagates as it
 * is, without a `kind`.
 */
export interface QuickgifError extends Error {
  code: StatusCode;
  kind: QuickgifErrorKind;
  /** On the refusals of `maxPixels` (`QuickgifLimitError`): the bound. */
  limit?: number;
  /** On the refusals of `maxPixels`: the pixels that the images hold at least. */
  asked?: number;
}

/**
 * The refusal of `maxPixels`, by a decode, a stream or a composition:
 * "Image too large: the images of this file hold at least `asked` pixels,
 * more than maxPixels (`limit`)", with both numbers as fields, so that a
 * caller reads them instead of the message.
 */
export interface QuickgifLimitError extends QuickgifError {
  code: 'GenericFailure';
  kind: 'limit';
  limit: number;
  asked: number;
}

/**
 * What the package's JavaScript throws for a bad argument or option of the
 * subpaths (a `TypeError` or `RangeError`, some with a `code` such as
 * `'InvalidArg'` or `'ERR_OUT_OF_RANGE'`), and what `quickgif/promises` and
 * `quickgif/stream` reject with when their signal aborts (`name`
 * `'AbortError'`, `code` `'ABORT_ERR'`, `kind` `'aborted'`): errors whose
 * `code` is not always a status, but which carry `kind` all the same.
 */
export interface QuickgifKindError extends Error {
  code?: string;
  kind: QuickgifErrorKind;
  limit?: number;
  asked?: number;
}

/**
 * Whether `value` is an error that the package threw or rejected with: an
 * `Error` (of any realm) that carries one of the kinds. False for a plain
 * `Error`, for an exception of the caller's own code that passed through (a
 * getter's), and for an object that only looks like one. For `catch (e)`:
 * `if (isQuickgifError(e) && e.kind === 'limit') …`.
 */
export function isQuickgifError(value: unknown): value is QuickgifError | QuickgifKindError;

/** The system call that failed on a file, as Node's fs errors name it. */
export type FileSyscall = 'open' | 'fstat' | 'read';

/**
 * What `Decoder.decodePath`, `decodePath` of quickgif/promises and `readInfo`
 * of a path throw when the file cannot be opened or read: the message is the
 * system's text, for example "No such file or directory (os error 2)", and
 * `code` stays "GenericFailure"; the fields beside them are those of Node's
 * own fs errors, and `cause` is one (`cause.code` "ENOENT", "EACCES", ...).
 */
export interface QuickgifFileError extends QuickgifError {
  code: 'GenericFailure';
  kind: 'io';
  /** Negative, as Node gives it: -2 for ENOENT. */
  errno: number;
  syscall: FileSyscall;
  /** The path as given. */
  path: string;
  cause: Error & { code: string; errno: number; syscall: FileSyscall; path: string };
}
