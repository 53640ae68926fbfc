// What an ES module sees of every entry point, named and default imports, as
// tsc checks them; `@ts-expect-error` marks a line that must not compile.
import quickgif, { Decoder, Frame, Gif, isQuickgifError } from 'quickgif';
import type { DecodeOptions, QuickgifError, QuickgifErrorKind, QuickgifFileError, QuickgifLimitError, StatusCode } from 'quickgif';
import composeModule, { compose, composeEach } from 'quickgif/compose';
import type { ComposedFrame, ComposeOptions } from 'quickgif/compose';
import promisesModule, { compose as composeAsync, composeEach as composeEachAsync, decodeBuffer, decodeFrame, decodeFrameInto, decodeFrames, decodeFramesInto, decodePath, framesByteLength } from 'quickgif/promises';
import type { AsyncDecodeOptions, FramesIntoOptions, QuickgifKindError } from 'quickgif/promises';
import infoModule, { readInfo } from 'quickgif/info';
import type { FrameInfo, GifInfo } from 'quickgif/info';
import streamModule, { decodeStream } from 'quickgif/stream';
import type { StreamItem, StreamOptions } from 'quickgif/stream';
import * as wasmBuild from 'quickgif/wasm';

const gif: Gif = Decoder.decodeBuffer(Buffer.alloc(0), { maxPixels: 100, maxFrames: 1 });
const same: Gif = quickgif.Decoder.decodePath('a.gif');
const first: Frame | undefined = gif.frames[0];
// A damaged file's complete frames, with the failure beside them.
const partial = Decoder.decodeBuffer(Buffer.alloc(0), { partial: true });
const damagedAt: number | undefined = partial.error?.frame;
const damage: 'corrupt' | undefined = partial.error?.kind;
// @ts-expect-error partial is a boolean
Decoder.decodeBuffer(Buffer.alloc(0), { partial: 1 });

// Reads give read-only shapes; assignments take plain ones and read-only ones.
const width: number = gif.lsd.width;
gif.lsd = { ...gif.lsd, width: width + 1 };
gif.globalTable = [...gif.globalTable, { red: 1, green: 2, blue: 3 }];
gif.globalTable = gif.globalTable;
gif.frames = gif.frames.slice(1);
gif.frames = gif.frames;
if (first) {
  first.gcd = { ...first.gcd, delayTime: 10 };
  first.indexStream = first.indexStream.map((i) => 255 - i);
  first.im = first.im;
  const rgba: Buffer = first.decode();
  void rgba;
}
// @ts-expect-error a write into what a getter gave changes nothing: refused
gif.lsd.width = 1;
// @ts-expect-error the same for an element of a table
gif.globalTable[0].red = 1;
// @ts-expect-error and for the frames list
gif.frames.push(first!);
// @ts-expect-error and for an index stream
first!.indexStream[0] = 3;
// @ts-expect-error and for a frame's extension
first!.gcd.delayTime = 5;
// @ts-expect-error the classes cannot be constructed
new Gif();

const options: DecodeOptions = { maxPixels: Infinity };
const code: StatusCode = (null as unknown as QuickgifError).code;
const screens: ComposedFrame[] = compose(same, { background: 'lsd' } satisfies ComposeOptions);
// @ts-expect-error an unknown background
compose(same, { background: 'white' });
for (const screen of composeEach(gif)) void screen.rgba;
void composeModule.compose;

const asyncOptions: AsyncDecodeOptions = { maxPixels: 1e6, signal: AbortSignal.timeout(1000) };
const later: Promise<Gif> = decodeBuffer(new Uint8Array(4), asyncOptions);
const fromPath: Promise<Gif> = decodePath('a.gif', { signal: new AbortController().signal });
const all: Promise<Buffer[]> = decodeFrames(gif);
const one: Promise<Buffer> = decodeFrame(first!, {});
void promisesModule.decodeBuffer;
const written: Promise<number> = decodeFrameInto(first!, new SharedArrayBuffer(64), 0, { signal: AbortSignal.timeout(10) });
// @ts-expect-error decodeFrameInto takes memory, not a length
decodeFrameInto(first!, 64);
const framesOptions: FramesIntoOptions = { offset: 8, parallelism: 4, signal: AbortSignal.timeout(10) };
const offsets: Promise<Float64Array> = decodeFramesInto(gif, new SharedArrayBuffer(framesByteLength(gif) + 8), framesOptions);
const syncOffsets: Float64Array = gif.decodeFramesInto(new Uint8Array(framesByteLength(gif)), 0);
// @ts-expect-error decodeFramesInto takes its offset in the options
decodeFramesInto(gif, new Uint8Array(8), 0);
// @ts-expect-error framesByteLength takes a Gif, not a Frame
framesByteLength(first!);
const played: AsyncGenerator<ComposedFrame, void, undefined> = composeEachAsync(gif, { into: new Uint8Array(new SharedArrayBuffer(64)) });
const kept: Promise<ComposedFrame[]> = composeAsync(gif, { background: 'lsd', signal: new AbortController().signal });
// @ts-expect-error compose keeps every screen and takes no block
composeAsync(gif, { into: Buffer.alloc(4) });
void [written, played, kept, offsets, syncOffsets];

const info: GifInfo = readInfo('a.gif');
const loops: number | undefined = info.loopCount;
const frameInfo: FrameInfo | undefined = readInfo(Buffer.alloc(0)).frames[0];
// @ts-expect-error readInfo takes bytes or a path
readInfo(42);
void [infoModule.readInfo, loops, frameInfo];
void [options, code, screens, later, fromPath, all, one];

// A file error: the fields of Node's fs errors beside the status code.
function missing(error: QuickgifFileError): string {
  const syscall: 'open' | 'fstat' | 'read' = error.syscall;
  const status: QuickgifError['code'] = error.code;
  return `${error.cause.code} ${error.errno} ${syscall} ${error.path} ${status}`;
}
void missing;

// The kind of any error of the package, as a server answers it.
function answer(error: QuickgifError | QuickgifKindError): 400 | 413 | 500 | 499 {
  const kind: QuickgifErrorKind = error.kind;
  switch (kind) {
    case 'corrupt':
    case 'argument':
      return 400;
    case 'limit':
      return 413;
    case 'aborted':
      return 499;
    case 'memory':
    case 'io':
      return 500;
  }
}
const fileKind: 'io' = (null as unknown as QuickgifFileError).kind;
// @ts-expect-error a kind that does not exist
const unknownKind: QuickgifErrorKind = 'damaged';
void [answer, fileKind, unknownKind];

// The guard narrows what a catch gives to an error of the package, with its
// kind and, on a limit's refusal, its numbers.
function refused(e: unknown): string {
  // @ts-expect-error unknown has no kind before the guard
  void e.kind;
  if (!isQuickgifError(e)) return 'not ours';
  const kind: QuickgifErrorKind = e.kind;
  const code: string | undefined = e.code;
  const over: number | undefined = e.limit === undefined ? undefined : (e.asked ?? 0) - e.limit;
  // @ts-expect-error the guard takes one value
  isQuickgifError(e, e);
  return `${kind} ${code} ${over}`;
}
const limitError = null as unknown as QuickgifLimitError;
const bounds: [number, number, 'limit'] = [limitError.limit, limitError.asked, limitError.kind];
const serverDefault: number = promisesModule.defaults.maxPixels;
// @ts-expect-error the defaults are read-only
promisesModule.defaults.maxPixels = 1;
void [refused, bounds, serverDefault];

async function streamed(): Promise<number> {
  const streamOptions: StreamOptions = { rgba: true, compose: true, into: new Uint8Array(4), signal: AbortSignal.timeout(10) };
  let count = 0;
  for await (const item of decodeStream([Buffer.alloc(0)], streamOptions) satisfies AsyncIterable<StreamItem>) {
    if (item.type === 'frame') count += item.frame.indexStream.length + (item.screen?.width ?? 0);
    else if (item.type === 'header') count += item.lsd.width;
  }
  // @ts-expect-error a string is no chunk
  decodeStream(['GIF89a']);
  return count;
}
void [streamModule.decodeStream, streamed];

// The WebAssembly build: the same classes and functions.
const fromWasm: Gif = wasmBuild.Decoder.decodeBuffer(new Uint8Array(0));
void fromWasm;
void wasmBuild.promises.decodeBuffer;
