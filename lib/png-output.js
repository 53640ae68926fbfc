'use strict';

// Writes what a GIF holds as PNG files, so a person can look at it: every
// composed screen, and on request every frame's own rectangle as stored.

const fs = require('node:fs');
const path = require('node:path');
const { composeEach } = require('./compose.js');
const { encodePng } = require('./png-encode.js');
const { withKind } = require('./failures.js');

// `dir` and any missing parents, one level at a time. fs.mkdirSync's
// recursive mode loops forever where the system refuses with ENOENT under a
// parent that exists (/proc/x); here any refusal is an error that names it.
function makeDirectory(dir) {
  const full = path.resolve(dir);
  let stat = null;
  try {
    stat = fs.statSync(full);
  } catch (error) {
    if (error.code !== 'ENOENT') throw cannotMake(full, error);
  }
  if (stat !== null) {
    if (!stat.isDirectory()) throw cannotMake(full, new Error('it exists and is not a directory'));
    return;
  }
  const parent = path.dirname(full);
  if (parent !== full) makeDirectory(parent);
  try {
    fs.mkdirSync(full);
  } catch (error) {
    if (error.code !== 'EEXIST') throw cannotMake(full, error);
    // Made by another process meanwhile, or a symbolic link whose target
    // is missing: the folder is not made through the link, as mkdir -p
    // makes none, since the link may lead anywhere.
    const made = fs.statSync(full, { throwIfNoEntry: false });
    if (made === undefined) throw cannotMake(full, new Error(danglingLink(full)));
    if (!made.isDirectory()) throw cannotMake(full, new Error('it exists and is not a directory'));
  }
}

// What is wrong with `full`, which exists and leads nowhere.
function danglingLink(full) {
  try {
    return `it is a symbolic link to ${fs.readlinkSync(full)}, which does not exist`;
  } catch {
    return 'it exists and leads to no file';
  }
}

function cannotMake(dir, cause) {
  return withKind(new Error(`cannot make the folder ${dir}: ${cause.message}`, { cause }), 'io');
}

// A frame's own rectangle, width × height pixels; a stream that JavaScript
// left shorter is padded with transparent pixels, a longer one cut.
function rawRect(rgba, width, height) {
  const size = 4 * width * height;
  if (rgba.length === size) return rgba;
  const out = Buffer.alloc(size);
  out.set(rgba.subarray(0, Math.min(size, rgba.length)));
  return out;
}

// Throws before anything is written when one of the files that `names`
// gives would be one of `keep` (device and inode, as fs.statSync gives them
// with `bigint`): the same file under any name, link or letter case.
function refuseOverwriting(names, keep) {
  if (keep.length === 0) return;
  for (const file of names) {
    let stat;
    try {
      stat = fs.statSync(file, { bigint: true, throwIfNoEntry: false });
    } catch {
      continue;
    }
    if (stat !== undefined && keep.some(({ dev, ino }) => dev === stat.dev && ino === stat.ino)) {
      throw withKind(new Error(`${file} is one of the inputs, and is not written over`), 'argument');
    }
  }
}

// Frame numbers are zero-padded to the width of the last one, three digits at
// least.
const MIN_DIGITS = 3;
const digitsFor = (frameCount) => Math.max(MIN_DIGITS, String(Math.max(frameCount - 1, 0)).length);
const pngName = (dir, prefix, digits, k, suffix) => path.join(dir, `${prefix}-${String(k).padStart(digits, '0')}${suffix}.png`);

// The composed screens `first` to `last` of `gif`. Every screen is drawn
// from those before it: the ones before `first` are composed and not
// given, and nothing after `last` is composed.
function* screensOf(gif, first, last, { maxPixels, background }) {
  const composeOptions = {};
  if (maxPixels !== undefined) composeOptions.maxPixels = maxPixels;
  if (background !== undefined) composeOptions.background = background;
  for (const screen of composeEach(gif, composeOptions)) {
    if (screen.index > last) break;
    if (screen.index >= first) yield screen;
  }
}

/**
 * Writes `<prefix>-<k>.png` for each composed screen k into `dir` (made if
 * missing), and with `raw: true` also `<prefix>-<k>-raw.png` with frame k's
 * own rectangle; only for frames `first` to `last` when given. k is
 * zero-padded to the same width for every file of the file's `frameCount`
 * frames (by default those of `gif`, which may hold only the first ones).
 * Nothing is written when one of these names reaches a file of `keep` (see
 * refuseOverwriting). `maxPixels` bounds the composed screen as compose
 * does (by default the limit the Gif was decoded under); `background` is
 * compose's; `level` the deflate level. Returns the paths written and the
 * frames left out for having no pixels.
 */
function writePngs(gif, dir, options = {}) {
  const { raw = false, prefix = 'frame', keep = [], maxPixels, background, level } = options;
  makeDirectory(dir);
  const count = gif.frames.length;
  const first = options.first ?? 0;
  const last = Math.min(options.last ?? Infinity, count - 1);
  const frameCount = options.frameCount ?? count;
  const digits = digitsFor(frameCount);
  const name = (k, suffix) => pngName(dir, prefix, digits, k, suffix);
  refuseOverwriting(
    (function* names() {
      for (let k = first; k <= last; k += 1) {
        yield name(k, '');
        if (raw) yield name(k, '-raw');
      }
    })(),
    keep,
  );
  const written = [];
  const skipped = [];
  for (const screen of screensOf(gif, first, last, { maxPixels, background })) {
    if (screen.width === 0 || screen.height === 0) {
      skipped.push({ index: screen.index, what: 'screen' });
      continue;
    }
    const file = name(screen.index, '');
    fs.writeFileSync(file, encodePng(screen.width, screen.height, screen.rgba, { level }));
    written.push(file);
  }

  if (raw) {
    // One frame's pixels at a time, rather than all of them again. PNG has
    // no empty image: a frame without pixels gets no file.
    gif.frames.forEach((frame, k) => {
      if (k < first || k > last) return;
      const { im } = frame;
      if (im.width === 0 || im.height === 0) {
        skipped.push({ index: k, what: 'raw' });
        return;
      }
      const file = name(k, '-raw');
      fs.writeFileSync(file, encodePng(im.width, im.height, rawRect(frame.decode(), im.width, im.height), { level }));
      written.push(file);
    });
  }
  return { written, skipped };
}

/**
 * The PNG files of a file whose frames come one at a time, so that its
 * frame count is not known: `screen(k, width, height, rgba)` writes
 * `<prefix>-<k>.png` into `dir` (made now) and `raw(k, ...)` frame k's own
 * rectangle as `<prefix>-<k>-raw.png`, each giving the path written. k is
 * padded to three digits at least, as writePngs names the files of a file
 * of up to 1000 frames. Each name is checked against `keep` (see
 * refuseOverwriting) just before its file is written.
 */
function pngWriter(dir, options = {}) {
  const { prefix = 'frame', keep = [], level } = options;
  makeDirectory(dir);
  const write = (k, suffix, width, height, rgba) => {
    const file = pngName(dir, prefix, MIN_DIGITS, k, suffix);
    refuseOverwriting([file], keep);
    fs.writeFileSync(file, encodePng(width, height, rgba, { level }));
    return file;
  };
  return {
    screen: (k, width, height, rgba) => write(k, '', width, height, rgba),
    raw: (k, width, height, rgba) => write(k, '-raw', width, height, rawRect(rgba, width, height)),
  };
}

/**
 * The PNG file of composed screen `index` of `gif`, as writePngs writes it
 * (`maxPixels`, `background` and `level` as there), to be written elsewhere
 * than a folder; null when that screen has no pixels, as PNG has no empty
 * image.
 */
function screenPng(gif, index, options = {}) {
  const { maxPixels, background, level } = options;
  for (const screen of screensOf(gif, index, index, { maxPixels, background })) {
    if (screen.width === 0 || screen.height === 0) return null;
    return encodePng(screen.width, screen.height, screen.rgba, { level });
  }
  return null;
}

module.exports = { writePngs, pngWriter, screenPng };
