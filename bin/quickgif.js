#!/usr/bin/env node
'use strict';

// quickgif FILE...: prints what each GIF file holds — version, logical
// screen, global color table, loop count, and one line per frame — read by
// quickgif/info without decoding any pixels. With --png DIR it decodes the
// file and writes every composed frame (the picture a viewer shows) as a PNG
// file, and with --raw every frame's own rectangle as well; the frame lines
// then come from the decoded file whose frames are written. `-` is standard
// input, decoded by quickgif/stream as it arrives: each frame's line and PNG
// files are written as soon as the frame is in, and what is held is one
// image's data and the screen, however long the input.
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
const { writePngs, pngWriter } = require(path.join(__dirname, '..', 'lib', 'png-output.js'));

// 0x3FFF x 0x3FFF, the default of quickgif/promises: a 30-byte file can
// announce a screen and an image of 16383 x 16383, 2 GiB of RGBA together.
const DEFAULT_MAX_PIXELS = 0x3fff * 0x3fff;

// Deflate level 1: on the corpus's long animations (sample_big, muybridge)
// it wrote the PNG files 2.2 to 3.7 times faster than level 6 (zlib's
// default) and 8.5 to 19 times faster than level 9, in files 7 to 47%
// larger; level 0 writes 2.3 to 30 times more bytes, which took longer than
// compressing them on muybridge.
const DEFAULT_LEVEL = 1;

const USAGE =
  'usage: quickgif FILE.gif [FILE.gif ...] [--png DIR [--raw] [--frame N | --frames A-B] [--background transparent|lsd] [--level 0-9] [--max-pixels N]]';
const HELP = `${USAGE}

Prints what each GIF file holds: version, logical screen, global color table
and one line per frame. FILE may be - for standard input, which is decoded as
it arrives: each frame is printed and written as soon as it is in, and the
frame count comes last.

  --png DIR         also write every composed frame as DIR/NAME-000.png, ...
                    (NAME is the file's name without its extension, stdin for -;
                    a NAME that an earlier file has taken gets ~2, ~3, ...)
  --raw             with --png, also every frame's own rectangle as NAME-000-raw.png
  --frame N         with --png, only frame N (counted from 0); nothing after it is decoded
  --frames A-B      with --png, only frames A to B (A-, to the last; N, frame N alone)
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
Exit status: 0 when every file decoded, 1 when one did not, 2 for malformed options.`;
const STDIN = '-';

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

// `info` as readInfo gives it; `frames` may come from a decoded Gif instead.
// One string of lines, each printable.
function summary(file, info, frames = info.frames) {
  const lines = headerLines(file, info);
  if (info.loopCount !== undefined) lines.push(loopLine(info.loopCount));
  lines.push(`frames: ${frames.length}`);
  frames.forEach((frame, k) => lines.push(frameLine(k, frame)));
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
const FLAG_OPTIONS = ['--raw', '--help', '--version'];
// Those that only --png uses.
const PNG_OPTIONS = ['--raw', '--max-pixels', '--frame', '--frames', '--background', '--level'];

// Splits the options from the files: { options } or { problem }, the text
// that says what is malformed. Each option may be given once; `--` ends them.
function parseArgs(args) {
  const options = {
    files: [],
    png: null,
    raw: false,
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
  return { options };
}

function version() {
  return require(path.join(__dirname, '..', 'package.json')).version;
}

// What decodePath reads of a file at most (kMaxBufferLength,
// src/binding/host_limits.h), and what standard input may bring between two
// items of the stream (one image's data is held until its end comes).
const MAX_INPUT_BYTES = Math.min(
  ['arm', 'ia32', 'mips', 'mipsel', 'ppc', 's390'].includes(process.arch) ? 2 ** 30 : 2 ** 32,
  bufferConstants.MAX_LENGTH,
);

// The error of decodePath for a file larger than that.
function fileTooLarge() {
  return Object.assign(new Error(`File too large (os error ${os.constants.errno.EFBIG})`), { code: 'GenericFailure' });
}

function tooManyPixels(pixels, limit, atLeast) {
  return new Error(
    `Image too large: the images and the screen of this file hold ${atLeast ? 'at least ' : ''}${pixels} pixels, ` +
      `more than --max-pixels (${limit})`,
  );
}

// The stream's refusal of the images alone, as the images and the screen.
const STREAM_REFUSAL = /^Image too large: the images of this file hold at least ([0-9]+) pixels/;

// Standard input decoded as it arrives (see doc/cli.md): the lines of the
// header, of each loop count and of each frame printed as they come, with
// --png each selected frame's PNG files written as soon as it is in, and
// the frame count last. With a selection, nothing past its last frame is
// read. Throws what the stream throws, after the frames before the fault.
async function streamStandardInput(label, options, png, prefix) {
  // Node gives a directory as an empty stream; decodePath refuses it.
  if (fs.fstatSync(0).isDirectory()) {
    throw Object.assign(new Error(`Is a directory (os error ${os.constants.errno.EISDIR})`), { code: 'GenericFailure' });
  }
  const input = process.stdin[Symbol.asyncIterator]();
  // Bytes that came since the last item: one image's data is held until its
  // end, so a pipe that never ends an image is refused where a file would be.
  let arrived = 0;
  const take = (chunk) => {
    arrived += chunk.length;
    if (arrived > MAX_INPUT_BYTES) throw fileTooLarge();
    return chunk;
  };
  try {
    // With --png, the logical screen's size, from the first ten bytes, sets
    // the pixel bound of the images and the one block every screen is
    // drawn into.
    const head = [];
    let screen = 0;
    if (png !== null) {
      let size = 0;
      while (size < 10) {
        const step = await input.next();
        if (step.done) break;
        head.push(take(step.value));
        size += step.value.length;
      }
      if (size >= 10) {
        const bytes = head.length === 1 ? head[0] : Buffer.concat(head);
        screen = bytes.readUInt16LE(6) * bytes.readUInt16LE(8);
      }
    }
    // Ends when the reader of standard output has gone (see readerGone).
    const source = (async function* chunks() {
      yield* head;
      while (!readerGone.signal.aborted) {
        const step = await input.next();
        if (step.done) return;
        yield take(step.value);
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
          if (png !== null) writer = pngWriter(png.dir, { prefix, keep: png.inputs, level: options.level });
        } else if (item.type === 'loopCount') {
          print(loopLine(item.loopCount));
        } else if (item.type === 'frame') {
          const k = item.index;
          const { im } = item.frame;
          count = k + 1;
          images += im.width * im.height;
          if (images + screen > limit) throw tooManyPixels(images + screen, limit, true);
          // A frame's line comes once its files are written.
          if (png !== null && k >= range.first) {
            const drawn = item.screen;
            if (drawn !== undefined && drawn.width > 0 && drawn.height > 0) {
              writer.screen(k, drawn.width, drawn.height, drawn.rgba);
              written += 1;
            }
            if (options.raw && im.width > 0 && im.height > 0) {
              writer.raw(k, im.width, im.height, item.rgba);
              written += 1;
            }
          }
          print(printable(frameLine(k, frameInfo(item.frame))));
          if (png !== null && k >= range.last) {
            stopped = true;
            break;
          }
        }
      }
    } catch (error) {
      const refused = error instanceof Error && STREAM_REFUSAL.exec(error.message);
      if (refused && png !== null) throw tooManyPixels(Number(refused[1]) + screen, limit, true);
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
    return new Error(`no ${asked}: the file has ${count} frame${count === 1 ? '' : 's'}`);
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

const print = (text) => {
  if (!readerGone.signal.aborted) console.log(text);
};
const complain = (text) => console.error(printable(text));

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
  const png = options.png === null ? null : {
    dir: options.png,
    prefixes: outputPrefixes(options.files),
    inputs: inputIdentities(options.files),
    maxPixels: options.maxPixels ?? DEFAULT_MAX_PIXELS,
  };
  let status = 0;
  process.stdout.on('error', (error) => {
    if (error.code !== 'EPIPE') throw error;
    readerGone.abort();
  });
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
        print(summary(label, readInfo(file)));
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
      if (images + screen > png.maxPixels) {
        throw new Error(
          `Image too large: the images and the screen of this file hold ${images + screen} pixels, ` +
            `more than --max-pixels (${png.maxPixels})`,
        );
      }
      // The screen's share of the limit is taken before the images'.
      const gif = await decode({ maxPixels: png.maxPixels - screen, maxFrames: selected.decoded });
      // A selection decodes the frames up to its last: the rest are described by readInfo.
      print(options.frames === null ? summary(label, info, framesOf(gif)) : summary(label, info));
      // The screen was counted above, with the images, against the whole limit.
      const { written } = writePngs(gif, png.dir, {
        raw: options.raw,
        prefix: png.prefixes[k],
        keep: png.inputs,
        maxPixels: png.maxPixels,
        first: selected.first,
        last: selected.last,
        frameCount: info.frames.length,
        background: options.background,
        level: options.level,
      });
      print(printable(`PNG files: ${written.length} written to ${png.dir}`));
    } catch (error) {
      if (readerGone.signal.aborted) break;
      const code = error && error.code ? ` (${error.code})` : '';
      complain(`quickgif: ${label}: ${error && error.message}${code}`);
      status = 1;
    }
  }
  return status;
}

main(process.argv.slice(2)).then((status) => {
  process.exitCode = status;
});
