#!/usr/bin/env node
'use strict';

// quickgif FILE...: decodes each GIF file and prints what it holds — version,
// logical screen, global color table, and one line per frame.

const path = require('node:path');
const { Decoder } = require(path.join(__dirname, '..'));

const USAGE = 'usage: quickgif FILE.gif [FILE.gif ...]';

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

function main(args) {
  if (args.length === 0 || args.includes('-h') || args.includes('--help')) {
    (args.length === 0 ? console.error : console.log)(USAGE);
    return args.length === 0 ? 2 : 0;
  }
  let status = 0;
  for (const file of args) {
    try {
      console.log(summary(file));
    } catch (error) {
      const code = error && error.code ? ` (${error.code})` : '';
      console.error(`quickgif: ${file}: ${error && error.message}${code}`);
      status = 1;
    }
  }
  return status;
}

process.exitCode = main(process.argv.slice(2));
