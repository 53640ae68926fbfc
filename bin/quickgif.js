#!/usr/bin/env node
'use strict';

// quickgif FILE...: decodes each GIF file and prints what it holds — version,
// logical screen, global color table, and one line per frame. With --png DIR
// it also writes every composed frame (the picture a viewer shows) as a PNG
// file, and with --raw every frame's own rectangle as well.

const path = require('node:path');
const { Decoder } = require(path.join(__dirname, '..'));
const { writePngs } = require(path.join(__dirname, '..', 'lib', 'png-output.js'));

const USAGE = 'usage: quickgif FILE.gif [FILE.gif ...] [--png DIR [--raw]]';

const DISPOSAL = ['unspecified', 'keep', 'restore background', 'restore previous'];

function disposal(method) {
  return `disposal ${method} (${DISPOSAL[method] ?? 'reserved'})`;
}

function summary(file) {
  const gif = Decoder.decodePath(file);
  const { lsd } = gif;
  const globalTable = gif.globalTable;
  const frames = gif.frames;
  const lines = [
    `${file}: GIF${gif.version}`,
    `logical screen: ${lsd.width}x${lsd.height}, color resolution ${lsd.colorResolution}, ` +
      `background index ${lsd.backgroundColorIndex}, aspect byte ${lsd.pixelAspectRatio}`,
    `global color table: ${globalTable.length} entries${lsd.sortedFlag ? ', sorted' : ''}`,
    `frames: ${frames.length}`,
  ];
  frames.forEach((frame, k) => {
    const { im, gcd } = frame;
    const transparency = gcd.transparentColorFlag ? `transparent index ${gcd.transparentColorIndex}` : 'opaque';
    lines.push(
      `  frame ${k}: at ${im.left},${im.top}, size ${im.width}x${im.height}, ` +
        `${im.interlaceFlag ? 'interlaced' : 'not interlaced'}, delay ${gcd.delayTime * 10} ms, ` +
        `${disposal(gcd.disposalMethod)}, ${transparency}, color table ${frame.colorTable.length} entries`,
    );
  });
  return lines.join('\n');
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
      console.log(summary(file));
      if (options.png !== null) {
        const prefix = path.basename(file, path.extname(file));
        const { written } = writePngs(Decoder.decodePath(file), options.png, { raw: options.raw, prefix });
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
