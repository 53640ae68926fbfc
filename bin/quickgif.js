#!/usr/bin/env node
'use strict';

// quickgif FILE...: decodes each GIF file and prints what it holds — version,
// logical screen, global color table, and one line per frame. With --png DIR
// it also writes every composed frame (the picture a viewer shows) as a PNG
// file, and with --raw every frame's own rectangle as well. `-` is standard
// input.

const fs = require('node:fs');
const path = require('node:path');
const { Decoder } = require(path.join(__dirname, '..'));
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

function summary(file, gif) {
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

function decodeInput(file) {
  return file === STDIN ? Decoder.decodeBuffer(fs.readFileSync(0)) : Decoder.decodePath(file);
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
      const gif = decodeInput(file);
      console.log(summary(label, gif));
      if (options.png !== null) {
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
