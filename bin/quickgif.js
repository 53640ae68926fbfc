#!/usr/bin/env node
'use strict';

// quickgif FILE...: prints what each GIF file holds — version, logical
// screen, global color table, loop count, and one line per frame — read by
// quickgif/info without decoding any pixels. With --png DIR it decodes the
// file and writes every composed frame (the picture a viewer shows) as a PNG
// file, and with --raw every frame's own rectangle as well; the frame lines
// then come from the decoded file whose frames are written.

const path = require('node:path');
const { Decoder } = require(path.join(__dirname, '..'));
const { readInfo } = require(path.join(__dirname, '..', 'info.js'));
const { writePngs } = require(path.join(__dirname, '..', 'lib', 'png-output.js'));

const USAGE = 'usage: quickgif FILE.gif [FILE.gif ...] [--png DIR [--raw]]';

const DISPOSAL = ['unspecified', 'keep', 'restore background', 'restore previous'];

function disposal(method) {
  return `disposal ${method} (${DISPOSAL[method] ?? 'reserved'})`;
}

// `info` as readInfo gives it; `frames` may come from a decoded Gif instead.
function summary(file, info, frames = info.frames) {
  const { lsd } = info;
  const lines = [
    `${file}: GIF${info.version}`,
    `logical screen: ${lsd.width}x${lsd.height}, color resolution ${lsd.colorResolution}, ` +
      `background index ${lsd.backgroundColorIndex}, aspect byte ${lsd.pixelAspectRatio}`,
    `global color table: ${info.globalTableSize} entries${lsd.sortedFlag ? ', sorted' : ''}`,
  ];
  if (info.loopCount !== undefined) {
    lines.push(`loop count: ${info.loopCount === 0 ? '0 (forever)' : info.loopCount}`);
  }
  lines.push(`frames: ${frames.length}`);
  frames.forEach((frame, k) => {
    const transparency = frame.transparentColorFlag ? `transparent index ${frame.transparentColorIndex}` : 'opaque';
    lines.push(
      `  frame ${k}: at ${frame.left},${frame.top}, size ${frame.width}x${frame.height}, ` +
        `${frame.interlaceFlag ? 'interlaced' : 'not interlaced'}, delay ${frame.delayTime * 10} ms, ` +
        `${disposal(frame.disposalMethod)}, ${transparency}, color table ${frame.colorTableSize} entries`,
    );
  });
  return lines.join('\n');
}

// The frames of a decoded Gif in readInfo's shape.
function framesOf(gif) {
  return gif.frames.map((frame) => ({ ...frame.im, ...frame.gcd, colorTableSize: frame.colorTable.length }));
}

// Splits the options from the files; null when the options are malformed.
function parseArgs(args) {
  const options = { files: [], png: null, raw: false };
  for (let k = 0; k < args.length; k += 1) {
    if (args[k] === '--png') {
      options.png = args[k + 1];
      if (options.png === undefined) return null;
      k += 1;
    } else if (args[k] === '--raw') {
      options.raw = true;
    } else {
      options.files.push(args[k]);
    }
  }
  return options.raw && options.png === null ? null : options;
}

function main(args) {
  if (args.includes('-h') || args.includes('--help')) {
    console.log(USAGE);
    return 0;
  }
  const options = parseArgs(args);
  if (options === null || options.files.length === 0) {
    console.error(USAGE);
    return 2;
  }
  let status = 0;
  for (const file of options.files) {
    try {
      if (options.png === null) {
        console.log(summary(file, readInfo(file)));
      } else {
        const gif = Decoder.decodePath(file);
        console.log(summary(file, readInfo(file), framesOf(gif)));
        const prefix = path.basename(file, path.extname(file));
        const { written } = writePngs(gif, options.png, { raw: options.raw, prefix });
        console.log(`PNG files: ${written.length} written to ${options.png}`);
      }
    } catch (error) {
      const code = error && error.code ? ` (${error.code})` : '';
      console.error(`quickgif: ${file}: ${error && error.message}${code}`);
      status = 1;
    }
  }
  return status;
}

process.exitCode = main(process.argv.slice(2));
