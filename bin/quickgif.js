#!/usr/bin/env node
'use strict';

// quickgif FILE...: prints what each GIF file holds — version, logical
// screen, global color table, loop count, and one line per frame — read by
// quickgif/info without decoding any pixels. With --png DIR it decodes the
// file and writes every composed frame (the picture a viewer shows) as a PNG
// file, and with --raw every frame's own rectangle as well; the frame lines
// then come from the decoded file whose frames are written. `-` is standard
// input.

const fs = require('node:fs');
const path = require('node:path');
const { Decoder } = require(path.join(__dirname, '..'));
const { readInfo } = require(path.join(__dirname, '..', 'info.js'));
const { writePngs } = require(path.join(__dirname, '..', 'lib', 'png-output.js'));

const USAGE = 'usage: quickgif FILE.gif [FILE.gif ...] [--png DIR [--raw]]';
const HELP = `${USAGE}

Prints what each GIF file holds: version, logical screen, global color table
and one line per frame. FILE may be - for standard input.

  --png DIR      also write every composed frame as DIR/NAME-000.png, ...
  --raw          with --png, also every frame's own rectangle as NAME-000-raw.png
  -h, --help     print this help
  -V, --version  print the version

Exit status: 0 when every file decoded, 1 when one did not, 2 for malformed options.`;
const STDIN = '-';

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

// Splits the options from the files: { options } or { problem }, the text
// that says what is malformed. Each option may be given once; `--` ends them.
function parseArgs(args) {
  const options = { files: [], png: null, raw: false, help: false, version: false };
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
    if (!['--png', '--raw', '--help', '--version'].includes(canonical)) return { problem: `unknown option ${name}` };
    if (seen.has(canonical)) return { problem: `${canonical} given twice` };
    seen.add(canonical);
    if (canonical === '--png') {
      const dir = inline ?? args[k + 1];
      if (dir === undefined || dir === '') return { problem: '--png needs a directory' };
      if (inline === undefined) k += 1;
      options.png = dir;
    } else if (inline !== undefined) {
      return { problem: `${canonical} takes no value` };
    } else {
      options[canonical.slice(2)] = true;
    }
  }
  if (options.raw && options.png === null) return { problem: '--raw needs --png' };
  return { options };
}

function version() {
  return require(path.join(__dirname, '..', 'package.json')).version;
}

function main(args) {
  const { options, problem } = parseArgs(args);
  if (options && options.help) {
    console.log(HELP);
    return 0;
  }
  if (options && options.version) {
    console.log(`quickgif ${version()}`);
    return 0;
  }
  if (problem || options.files.length === 0) {
    console.error(problem ? `quickgif: ${problem}\n${USAGE}` : USAGE);
    return 2;
  }
  let status = 0;
  for (const file of options.files) {
    const label = file === STDIN ? '(standard input)' : file;
    try {
      const input = file === STDIN ? fs.readFileSync(0) : file;
      if (options.png === null) {
        console.log(summary(label, readInfo(input)));
      } else {
        const gif = file === STDIN ? Decoder.decodeBuffer(input) : Decoder.decodePath(file);
        console.log(summary(label, readInfo(input), framesOf(gif)));
        const prefix = file === STDIN ? 'stdin' : path.basename(file, path.extname(file));
        const { written } = writePngs(gif, options.png, { raw: options.raw, prefix });
        console.log(`PNG files: ${written.length} written to ${options.png}`);
      }
    } catch (error) {
      const code = error && error.code ? ` (${error.code})` : '';
      console.error(`quickgif: ${label}: ${error && error.message}${code}`);
      status = 1;
    }
  }
  return status;
}

process.exitCode = main(process.argv.slice(2));
