#!/usr/bin/env node
'use strict';

// quickgif FILE...: prints what each GIF file holds — version, logical
// screen, global color table, loop count, and one line per frame (or per
// frame that --frame or --frames selects) — read by quickgif/info without
// decoding any pixels; --json prints the same as one JSON document. With
// --png DIR it decodes the file and writes every selected composed frame
// (the picture a viewer shows) as a PNG file, and with --raw every frame's
// own rectangle as well; the frame lines then come from the decoded file
// whose frames are written. --png - writes one frame's PNG to standard
// output instead, and nothing else goes there. `-` is standard input,
// decoded by quickgif/stream as it arrives: each frame's line and PNG files
// are written as soon as the frame is in, and what is held is bounded by one
// image and the screen, however long the input.
//
// Its inputs may come from anyone: the pixels it will make are bounded
// before any are made (on standard input, before each image's are), no
// image on standard input may hold more bytes than decodePath reads of a
// file, no input's PNG files are written over another's or over an input,
// and nothing it prints can end a line or move the cursor.

const { constants: bufferConstants } = require('node:buffer');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
// The decode spreads each file's images over the thread pool: a pool of a
// thread per CPU, unless the caller has chosen its size, is set before
// anything uses it.
process.env.UV_THREADPOOL_SIZE ??= String(os.availableParallelism());
const PARALLELISM = Number(process.env.UV_THREADPOOL_SIZE) || os.availableParallelism();
const promises = require(path.join(__dirname, '..', 'lib', 'promises.js'));
const { readInfo } = require(path.join(__dirname, '..', 'lib', 'info.js'));
const { decodeStream } = require(path.join(__dirname, '..', 'lib', 'stream.js'));
// The WebAssembly build has one thread to spread a file over.
const { internal } = require(path.join(__dirname, '..', 'lib', 'native.js'));
const SPREAD = Math.min(PARALLELISM, internal.mostParallelism ?? PARALLELISM);
const { writePngs, pngWriter, screenPng } = require(path.join(__dirname, '..', 'lib', 'png-output.js'));
const { encodePng } = require(path.join(__dirname, '..', 'lib', 'png-encode.js'));
const { withKind } = require(path.join(__dirname, '..', 'lib', 'failures.js'));

// The default of quickgif/promises (0x3FFF x 0x3FFF): a 30-byte file can
// announce a screen and an image of 16383 x 16383, 2 GiB of RGBA together.
const DEFAULT_MAX_PIXELS = promises.defaults.maxPixels;

// Deflate level 1: on the corpus's long animations (sample_big, muybridge)
// it wrote the PNG files 2.2 to 3.7 times faster than level 6 (zlib's
// default) and 8.5 to 19 times faster than level 9, in files 7 to 47%
// larger; level 0 writes 2.3 to 30 times more bytes, which took longer than
// compressing them on muybridge.
const DEFAULT_LEVEL = 1;

const USAGE =
  'usage: quickgif FILE.gif [FILE.gif ...] [--json] [--frame N | --frames A-B] [--png DIR|- [--raw] [--background transparent|lsd] [--level 0-9] [--max-pixels N]]';
const HELP = `${USAGE}

Prints what each GIF file holds: version, logical screen, global color table
and one line per frame. FILE may be - for standard input, which is decoded as
it arrives: each frame is printed and written as soon as it is in, and the
frame count comes last.

  --json            print one JSON document instead: an array with, for each
                    FILE, what readInfo of quickgif/info gives (doc/cli.md)
  --frame N         only frame N (counted from 0): its line, its PNG files;
                    nothing after it is decoded
  --frames A-B      only frames A to B (A-, to the last; N, frame N alone)
  --png DIR         also write every composed frame as DIR/NAME-000.png, ...
                    (NAME is the file's name without its extension, stdin for -;
                    a NAME that an earlier file has taken gets ~2, ~3, ...)
  --png -           write the one frame that --frame N selects as a PNG file to
                    standard output, and print nothing else there
  --raw             with --png DIR, also every frame's own rectangle as NAME-000-raw.png
  --background B    with --png, the screen's start and what disposal 2 restores:
                    transparent (the default, as browsers show it) or lsd (the
                    logical screen's background color)
  --level L         with --png, the deflate level of the PNG files, 0 (stored) to 9
                    (smallest); default ${DEFAULT_LEVEL}, the fastest that compresses
  --max-pixels N    with --png, the most pixels a file may make, its images and
                    its screen together (default ${DEFAULT_MAX_PIXELS}; Infinity for no limit)
  -h, --help        print this help
  -V, --version     print the version

Names and values are printed with control characters escaped (\\n, \\x1b, ...).
Failures go to standard error as "quickgif: FILE: message (code, kind)".
Exit status: 0 when every file decoded, 1 when one did not, 2 for malformed options.`;
const STDIN = '-';
// The --png "folder" that is standard output.
const STDOUT = '-';

const DISPOSAL = ['unspecified', 'keep', 'restore background', 'restore previous'];

function disposal(method) {
  return `disposal ${method} (${DISPOSAL[method] ?? 'reserved'})`;
}

// The lines before the frames': `info` as readInfo gives it, or a
// stream's header with `globalTableSize` added.
function headerLines(file, info) {
  const { lsd } = info;
  return [
    `${file}: GIF${info.version}`,
    `logical screen: ${lsd.width}x${lsd.height}, color resolution ${lsd.colorResolution}, ` +
      `background index ${lsd.backgroundColorIndex}, aspect byte ${lsd.pixelAspectRatio}`,
    `global color table: ${info.globalTableSize} entries${lsd.sortedFlag ? ', sorted' : ''}`,
  ];
}

const loopLine = (loopCount) => `loop count: ${loopCount === 0 ? '0 (forever)' : loopCount}`;

// Frame k in readInfo's shape (see framesOf).
function frameLine(k, frame) {
  const transparency = frame.transparentColorFlag ? `transparent index ${frame.transparentColorIndex}` : 'opaque';
  return (
    `  frame ${k}: at ${frame.left},${frame.top}, size ${frame.width}x${frame.height}, ` +
    `${frame.interlaceFlag ? 'interlaced' : 'not interlaced'}, delay ${frame.delayTime * 10} ms, ` +
    `${disposal(frame.disposalMethod)}, ${transparency}, color table ${frame.colorTableSize} entries`
  );
}

// `info` as readInfo gives it: the count of all its frames, and the lines
// of `frames`, the selected ones from frame `first` on (every frame by
// default; they may come from a decoded Gif instead). One string of lines,
// each printable.
function summary(file, info, frames = info.frames, first = 0) {
  const lines = headerLines(file, info);
  if (info.loopCount !== undefined) lines.push(loopLine(info.loopCount));
  lines.push(`frames: ${info.frames.length}`);
  frames.forEach((frame, k) => lines.push(frameLine(first + k, frame)));
  return lines.map(printable).join('\n');
}

// Control characters, and the backslash that starts an escape, as escapes:
// C0 and DEL as \xHH (\t, \n and \r by name), C1 and the Unicode line,
// paragraph and bidirectional controls as \uHHHH. Nothing that a file name or
// a file holds can then end a line, move the cursor or reorder what a
// terminal shows; every other character, UTF-8 names included, stays.
const CONTROL = /[\\\x00-\x1f\x7f-\x9f\u2028\u2029\u202a-\u202e\u2066-\u2069]/g;
const NAMED = { '\\': '\\\\', '\t': '\\t', '\n': '\\n', '\r': '\\r' };

function printable(text) {
  return String(text).replace(CONTROL, (c) => {
    if (NAMED[c] !== undefined) return NAMED[c];
    const code = c.charCodeAt(0);
    return code < 0x80 ? `\\x${code.toString(16).padStart(2, '0')}` : `\\u${code.toString(16).padStart(4, '0')}`;
  });
}

// A decoded Frame in readInfo's shape.
const frameInfo = (frame) => ({ ...frame.im, ...frame.gcd, colorTableSize: frame.colorTable.length });

// The frames of a decoded Gif in readInfo's shape.
function framesOf(gif) {
  return gif.frames.map(frameInfo);
}

// The value of --max-pixels: a count of pixels, or Infinity; null when it
// is neither.
function pixelLimit(value) {
  if (value === 'Infinity') return Infinity;
  return value !== undefined && /^[0-9]+$/.test(value) ? Number(value) : null;
}

// The frames that --frame N or --frames A-B, A- or N select: { first, last }
// (last Infinity for A-), or null when the text is none of these.
function frameRange(text, single) {
  const match = /^([0-9]+)(?:(-)([0-9]*))?$/.exec(text ?? '');
  if (match === null || (single && match[2] !== undefined)) return null;
  const first = Number(match[1]);
  const last = match[2] === undefined ? first : match[3] === '' ? Infinity : Number(match[3]);
  return Number.isSafeInteger(first) && last >= first ? { first, last } : null;
}

// Takes the value of one option into `options`; gives the problem with it, if any.
const VALUE_OPTIONS = {
  '--png': (value, options) => {
    if (value === undefined || value === '') return '--png needs a directory';
    options.png = value;
    return null;
  },
  '--max-pixels': (value, options) => {
    options.maxPixels = pixelLimit(value);
    return options.maxPixels === null ? `--max-pixels needs a number of pixels or Infinity${value ? `, got ${value}` : ''}` : null;
  },
  '--frame': (value, options) => {
    options.frames = frameRange(value, true);
    return options.frames === null ? `--frame needs a frame number (0, 1, ...)${value ? `, got ${value}` : ''}` : null;
  },
  '--frames': (value, options) => {
    options.frames = frameRange(value, false);
    return options.frames === null ? `--frames needs A-B, A- or N, frame numbers with A <= B${value ? `, got ${value}` : ''}` : null;
  },
  '--background': (value, options) => {
    if (value !== 'transparent' && value !== 'lsd') return `--background needs transparent or lsd${value ? `, got ${value}` : ''}`;
    options.background = value;
    return null;
  },
  '--level': (value, options) => {
    if (!/^[0-9]$/.test(value ?? '')) return `--level needs a deflate level from 0 to 9${value ? `, got ${value}` : ''}`;
    options.level = Number(value);
    return null;
  },
};
const FLAG_OPTIONS = ['--raw', '--json', '--help', '--version'];
// Those that only --png uses.
const PNG_OPTIONS = ['--raw', '--max-pixels', '--background', '--level'];

// Splits the options from the files: { options } or { problem }, the text
// that says what is malformed. Each option may be given once; `--` ends them.
function parseArgs(args) {
  const options = {
    files: [],
    png: null,
    raw: false,
    json: false,
    maxPixels: null,
    frames: null,
    background: 'transparent',
    level: DEFAULT_LEVEL,
    help: false,
    version: false,
  };
  const seen = new Set();
  let ended = false;
  for (let k = 0; k < args.length; k += 1) {
    const arg = args[k];
    if (ended || arg === STDIN || !arg.startsWith('-')) {
      if (arg === STDIN && options.files.includes(STDIN)) return { problem: 'standard input (-) given twice' };
      options.files.push(arg);
      continue;
    }
    if (arg === '--') {
      ended = true;
      continue;
    }
    const [name, inline] = arg.startsWith('--') && arg.includes('=') ? [arg.slice(0, arg.indexOf('=')), arg.slice(arg.indexOf('=') + 1)] : [arg, undefined];
    const canonical = { '-h': '--help', '-V': '--version' }[name] ?? name;
    const takeValue = VALUE_OPTIONS[canonical];
    if (takeValue === undefined && !FLAG_OPTIONS.includes(canonical)) return { problem: `unknown option ${name}` };
    if (seen.has(canonical)) return { problem: `${canonical} given twice` };
    if ((canonical === '--frame' && seen.has('--frames')) || (canonical === '--frames' && seen.has('--frame'))) {
      return { problem: '--frame and --frames cannot both be given' };
    }
    seen.add(canonical);
    if (takeValue !== undefined) {
      const value = inline ?? args[k + 1];
      if (inline === undefined && value !== undefined) k += 1;
      const problem = takeValue(value, options);
      if (problem !== null) return { problem };
    } else if (inline !== undefined) {
      return { problem: `${canonical} takes no value` };
    } else {
      options[canonical.slice(2)] = true;
    }
  }
  const needsPng = PNG_OPTIONS.find((option) => seen.has(option));
  if (needsPng !== undefined && options.png === null) return { problem: `${needsPng} needs --png` };
  if (options.json && options.png !== null) return { problem: '--json and --png cannot both be given' };
  if (options.png === STDOUT) {
    // Standard output holds one PNG file, and nothing else.
    if (options.raw) return { problem: '--raw cannot be given with --png -, which writes one PNG file' };
    if (options.frames === null || options.frames.first !== options.frames.last) {
      return { problem: '--png - writes one frame to standard output: select it with --frame N' };
    }
    if (options.files.length > 1) return { problem: '--png - writes one frame to standard output: give one file' };
  }
  return { options };
}

function version() {
  return require(path.join(__dirname, '..', 'package.json')).version;
}

// What decodePath reads of a file at most, as the addon in use has it (a
// 32-bit build, WebAssembly's among them, reads less), and what standard
// input may bring between two items of the stream.
const MAX_INPUT_BYTES = Math.min(...internal.hostLimits());

// Standard input that brings more than that many bytes after its last item
// (`after`: the header, frame 3, ...), which the stream has not completed.
// Bytes that are no block are passed over as a file's are, so the input is
// not a GIF or is damaged there, unless one image's data is longer than a
// file may be.
function noBlockEnds(after) {
  return withKind(
    new Error(
      `no GIF block ends in the ${MAX_INPUT_BYTES} bytes after ${after}: the input is damaged or no GIF there, ` +
        'or one image\'s data is longer than a file may be',
    ),
    'limit',
  );
}

function tooManyPixels(pixels, limit, atLeast) {
  const error = new Error(
    `Image too large: the images and the screen of this file hold ${atLeast ? 'at least ' : ''}${pixels} pixels, ` +
      `more than --max-pixels (${limit})`,
  );
  return withKind(error, 'limit');
}

// The stream's refusal of the images alone, as the images and the screen:
// the pixels it was asked for, read from the refusal's fields.
const streamRefusal = (error) => (error instanceof Error && error.kind === 'limit' && typeof error.asked === 'number' ? error.asked : null);

// Node gives a directory on standard input as an empty stream; decodePath
// refuses one named.
function refuseDirectoryInput() {
  if (fs.fstatSync(0).isDirectory()) {
    const error = new Error(`Is a directory (os error ${os.constants.errno.EISDIR})`);
    throw withKind(error, 'io', 'GenericFailure');
  }
}

// The header item of the stream of `input`'s first chunks, which are kept in
// `head` to be given again to the stream of the whole input: the logical
// screen's size sets that stream's pixel bounds. Null when the input ends or
// fails before it; the stream of the whole input then says why.
async function streamHeader(input, head) {
  const firstChunks = {
    [Symbol.asyncIterator]() {
      return this;
    },
    async next() {
      const step = await input.next();
      if (!step.done) head.push(step.value);
      return step;
    },
    // Standard input stays open for the stream of the whole input.
    async return() {
      return { done: true, value: undefined };
    },
  };
  try {
    for await (const item of decodeStream(firstChunks, { maxPixels: Infinity })) return item.type === 'header' ? item : null;
  } catch {
    // Told by the stream of the whole input.
  }
  return null;
}

// Standard input decoded as it arrives (see doc/cli.md): the lines of the
// header, of each loop count and of each selected frame printed as they
// come, with --png each selected frame's PNG files written as soon as it is
// in (with --png -, that frame's PNG alone, on standard output), and the
// frame count last. With a selection, nothing past its last frame is read.
// Throws what the stream throws, after the frames before the fault.
async function streamStandardInput(label, options, png, prefix) {
  refuseDirectoryInput();
  const input = process.stdin[Symbol.asyncIterator]();
  // Bytes that came since the last item: one image's data is held until its
  // end, so a pipe that never ends an image is refused where a file would be.
  let arrived = 0;
  let after = 'the header';
  const counted = {
    async next() {
      const step = await input.next();
      if (!step.done) arrived += step.value.length;
      if (arrived > MAX_INPUT_BYTES) throw noBlockEnds(after);
      return step;
    },
  };
  try {
    // With --png, the logical screen's size sets the pixel bound of the
    // images and the one block every screen is drawn into.
    const head = [];
    let screen = 0;
    if (png !== null) {
      const header = await streamHeader(counted, head);
      if (header !== null) screen = header.lsd.width * header.lsd.height;
    }
    // Ends when the reader of standard output has gone (see readerGone).
    const source = (async function* chunks() {
      yield* head;
      while (!readerGone.signal.aborted) {
        const step = await counted.next();
        if (step.done) return;
        yield step.value;
      }
    })();
    let streamOptions = { maxPixels: Infinity };
    const limit = png === null ? Infinity : png.maxPixels;
    if (png !== null) {
      // The images and the screen together are bounded, as for a file. The
      // stream bounds the images at each image descriptor, before their data
      // is decompressed, and when composing bounds the screen by the same
      // number: the images get what the screen leaves when that holds the
      // screen too. Otherwise (a screen of more than half the limit) they get
      // the screen's size, and the frame that takes the sum past the limit
      // is refused once it is in (below). A screen past the limit makes no
      // pixels without frames, and is refused at the first.
      const compose = screen <= limit;
      const maxPixels = !compose ? 0 : limit - screen >= screen ? limit - screen : screen;
      let into;
      if (compose && screen > 0 && 4 * screen <= bufferConstants.MAX_LENGTH) {
        try {
          into = Buffer.allocUnsafeSlow(4 * screen);
        } catch {
          // The stream makes its own screens, or says why it cannot.
        }
      }
      streamOptions = { maxPixels, compose, background: options.background, into, rgba: options.raw };
    }
    const range = options.frames ?? { first: 0, last: Infinity };
    let writer = null;
    let count = 0;
    let images = 0;
    let written = 0;
    let stopped = false;
    try {
      for await (const item of decodeStream(source, streamOptions)) {
        if (readerGone.signal.aborted) return;
        arrived = 0;
        if (item.type === 'header') {
          const info = { version: item.version, lsd: item.lsd, globalTableSize: item.globalTable.length };
          headerLines(label, info).forEach((line) => print(printable(line)));
          if (png !== null && png.dir !== STDOUT) writer = pngWriter(png.dir, { prefix, keep: png.inputs, level: options.level });
        } else if (item.type === 'loopCount') {
          after = 'a loop count';
          print(loopLine(item.loopCount));
        } else if (item.type === 'comment') {
          after = 'a comment';
        } else if (item.type === 'frame') {
          const k = item.index;
          const { im } = item.frame;
          after = `frame ${k}`;
          count = k + 1;
          images += im.width * im.height;
          if (images + screen > limit) throw tooManyPixels(images + screen, limit, true);
          if (k < range.first) continue;
          // A frame's line comes once its files are written.
          if (png !== null) {
            const drawn = item.screen;
            const pixels = drawn !== undefined && drawn.width > 0 && drawn.height > 0;
            if (png.dir === STDOUT) {
              if (!pixels) throw noPixels(k);
              await writeOut(encodePng(drawn.width, drawn.height, drawn.rgba, { level: options.level }));
            } else if (pixels) {
              writer.screen(k, drawn.width, drawn.height, drawn.rgba);
              written += 1;
            }
            if (options.raw && im.width > 0 && im.height > 0) {
              writer.raw(k, im.width, im.height, item.rgba);
              written += 1;
            }
          }
          print(printable(frameLine(k, frameInfo(item.frame))));
          if (k >= range.last) {
            stopped = true;
            break;
          }
        }
      }
    } catch (error) {
      const refused = streamRefusal(error);
      if (refused !== null && png !== null) throw tooManyPixels(refused + screen, limit, true);
      throw error;
    }
    if (options.frames !== null) {
      const selected = selectFrames(options.frames, count);
      if (selected instanceof Error) throw selected;
    }
    print(stopped ? `frames: ${count} (not read past frame ${count - 1})` : `frames: ${count}`);
    if (png !== null) print(printable(`PNG files: ${written} written to ${png.dir}`));
  } finally {
    // Stops the pipe when the stream stopped before its end.
    await input.return();
  }
}

// The selected frame k of --png -, whose screen has no pixels.
function noPixels(k) {
  return withKind(new Error(`frame ${k} has no pixels to write: its screen is empty, and PNG has no empty image`), 'argument');
}

// Writes `bytes` to standard output, once they are taken.
function writeOut(bytes) {
  return new Promise((resolve, reject) => {
    process.stdout.write(bytes, (error) => (error ? reject(error) : resolve()));
  });
}

// The pixels that --png makes of a file's first `count` frames: every
// image's, and one screen's (composing draws them all onto one), which is
// made once there is a frame.
function pixelsMade(info, count = info.frames.length) {
  const { lsd } = info;
  const frames = info.frames.slice(0, count);
  const images = frames.reduce((sum, frame) => sum + frame.width * frame.height, 0);
  return { images, screen: frames.length > 0 ? lsd.width * lsd.height : 0 };
}

// The frames of a file that --frame or --frames select, clipped to its
// `count`: { first, last, decoded } with `decoded` the frames to decode (a
// screen needs those before it), or an Error when none is there.
function selectFrames(range, count) {
  if (range === null) return { first: 0, last: count - 1, decoded: Infinity };
  if (range.first >= count) {
    const asked = range.first === range.last ? `frame ${range.first}` : `frames from ${range.first}`;
    return withKind(new Error(`no ${asked}: the file has ${count} frame${count === 1 ? '' : 's'}`), 'argument');
  }
  const last = Math.min(range.last, count - 1);
  return { first: range.first, last, decoded: last + 1 };
}

// The PNG name prefix of every input, so that no two inputs' files can share
// a name: the file's name without its extension (`stdin` for standard input),
// and for a prefix that an earlier input holds the first of `~2`, `~3`, ...
// that no input holds. Prefixes are told apart as a case-insensitive file
// system tells names apart.
function outputPrefixes(files) {
  const key = (prefix) => prefix.normalize('NFC').toLowerCase();
  const bases = files.map((file) => (file === STDIN ? 'stdin' : path.basename(file, path.extname(file))));
  const held = new Set(bases.map(key));
  const given = new Set();
  return bases.map((base) => {
    let prefix = base;
    if (given.has(key(prefix))) {
      let n = 2;
      while (held.has(key(`${base}~${n}`))) n += 1;
      prefix = `${base}~${n}`;
      held.add(key(prefix));
    }
    given.add(key(prefix));
    return prefix;
  });
}

// Device and inode of every input that exists, standard input's too: the
// files no PNG file may be written over, whatever name reaches them.
function inputIdentities(files) {
  const identities = [];
  for (const file of files) {
    try {
      const stat = file === STDIN ? fs.fstatSync(0, { bigint: true }) : fs.statSync(file, { bigint: true });
      identities.push({ dev: stat.dev, ino: stat.ino });
    } catch {
      // A file that cannot be read fails on its own; there is nothing to keep.
    }
  }
  return identities;
}

// A reader that stops reading (`quickgif - | head`) ends the run quietly,
// as it ends cat, rather than with an unhandled EPIPE: standard input's
// stream stops at its next item (or chunk), no more is printed, and the
// status is what it was. (Not decodeStream's `signal`: each wait of the
// stream races it, and a race with a promise that never settles holds every
// chunk that the wait gave.)
const readerGone = new AbortController();

// With --png -, standard output holds the PNG file alone: the lines that
// describe the file are not printed (failures still go to stderr).
let silent = false;

const print = (text) => {
  if (!silent && !readerGone.signal.aborted) console.log(text);
};
const complain = (text) => console.error(printable(text));

// A failure's line: its message, its code and kind when it has them.
function failureLine(label, error) {
  const tags = [error && error.code, error && error.kind].filter((tag) => typeof tag === 'string' && tag !== '');
  return `quickgif: ${label}: ${error && error.message}${tags.length > 0 ? ` (${tags.join(', ')})` : ''}`;
}

// Standard input whole, for readInfo, as readInfo reads a named file: at
// most the largest file that decodePath reads.
async function readStandardInput() {
  refuseDirectoryInput();
  const chunks = [];
  let size = 0;
  for await (const chunk of process.stdin) {
    size += chunk.length;
    if (size > MAX_INPUT_BYTES) {
      throw withKind(new Error(`standard input is longer than ${MAX_INPUT_BYTES} bytes, the most that is read of a file`), 'limit');
    }
    chunks.push(chunk);
  }
  return Buffer.concat(chunks, size);
}

// What --json prints of one input: readInfo's object with the selected
// frames alone (`firstFrame` the index of the first, `frameCount` all of
// them); throws for a selection past the last frame. A loop count that the
// file lacks is null, where JSON would leave it out.
function jsonEntry(file, info, range) {
  const selected = selectFrames(range, info.frames.length);
  if (selected instanceof Error) throw selected;
  const frames = info.frames.slice(selected.first, selected.last + 1);
  return {
    file,
    frameCount: info.frames.length,
    firstFrame: selected.first,
    info: { ...info, loopCount: info.loopCount ?? null, frames },
  };
}

// --json: one document on standard output, an array of one entry per
// input; failures are in it, and on stderr as in the other modes.
async function printJson(options) {
  const entries = [];
  let status = 0;
  for (const file of options.files) {
    try {
      const info = file === STDIN ? readInfo(await readStandardInput()) : readInfo(file);
      entries.push(jsonEntry(file, info, options.frames));
    } catch (error) {
      complain(failureLine(file === STDIN ? '(standard input)' : file, error));
      const { message, code, kind } = error instanceof Error ? error : new Error(String(error));
      entries.push({ file, error: { message, code: code ?? null, kind: kind ?? null } });
      status = 1;
    }
  }
  print(JSON.stringify(entries, null, 2));
  return status;
}

async function main(args) {
  const { options, problem } = parseArgs(args);
  if (options && options.help) {
    print(HELP);
    return 0;
  }
  if (options && options.version) {
    print(`quickgif ${version()}`);
    return 0;
  }
  if (problem || options.files.length === 0) {
    console.error(problem ? `${printable(`quickgif: ${problem}`)}\n${USAGE}` : USAGE);
    return 2;
  }
  if (options.png === STDOUT && process.stdout.isTTY) {
    console.error(`quickgif: --png - writes a PNG file to standard output, which is a terminal: redirect it to a file\n${USAGE}`);
    return 2;
  }
  process.stdout.on('error', (error) => {
    if (error.code !== 'EPIPE') throw error;
    readerGone.abort();
  });
  if (options.json) return printJson(options);
  silent = options.png === STDOUT;
  const png = options.png === null ? null : {
    dir: options.png,
    prefixes: outputPrefixes(options.files),
    inputs: inputIdentities(options.files),
    maxPixels: options.maxPixels ?? DEFAULT_MAX_PIXELS,
  };
  let status = 0;
  for (const [k, file] of options.files.entries()) {
    if (readerGone.signal.aborted) break;
    const label = file === STDIN ? '(standard input)' : file;
    try {
      if (file === STDIN) {
        await streamStandardInput(label, options, png, png === null ? null : png.prefixes[k]);
        continue;
      }
      const decode = (limits) => promises.decodePath(file, { ...limits, parallelism: SPREAD });
      if (png === null) {
        const info = readInfo(file);
        const selected = selectFrames(options.frames, info.frames.length);
        if (selected instanceof Error) throw selected;
        print(summary(label, info, info.frames.slice(selected.first, selected.last + 1), selected.first));
        continue;
      }
      let info;
      try {
        info = readInfo(file);
      } catch (error) {
        // The decoder's text, as --png gave it when it decoded first: on a
        // few damaged files the two scans stop at different faults.
        await decode({ maxPixels: png.maxPixels });
        throw error;
      }
      const selected = selectFrames(options.frames, info.frames.length);
      if (selected instanceof Error) throw selected;
      const { images, screen } = pixelsMade(info, selected.decoded);
      if (images + screen > png.maxPixels) throw tooManyPixels(images + screen, png.maxPixels, false);
      // The screen's share of the limit is taken before the images'.
      const gif = await decode({ maxPixels: png.maxPixels - screen, maxFrames: selected.decoded });
      const pngOptions = { maxPixels: png.maxPixels, background: options.background, level: options.level };
      if (png.dir === STDOUT) {
        const bytes = screenPng(gif, selected.first, pngOptions);
        if (bytes === null) throw noPixels(selected.first);
        await writeOut(bytes);
        continue;
      }
      // A selection decodes the frames up to its last: the rest are described by readInfo.
      if (options.frames === null) print(summary(label, { ...info, frames: framesOf(gif) }));
      else print(summary(label, info, info.frames.slice(selected.first, selected.last + 1), selected.first));
      // The screen was counted above, with the images, against the whole limit.
      const { written } = writePngs(gif, png.dir, {
        raw: options.raw,
        prefix: png.prefixes[k],
        keep: png.inputs,
        first: selected.first,
        last: selected.last,
        frameCount: info.frames.length,
        ...pngOptions,
      });
      print(printable(`PNG files: ${written.length} written to ${png.dir}`));
    } catch (error) {
      if (readerGone.signal.aborted) break;
      complain(failureLine(label, error));
      status = 1;
    }
  }
  return status;
}

main(process.argv.slice(2)).then((status) => {
  process.exitCode = status;
});
