'use strict';

// The command-line program: a summary of each file on stdout, failures on
// stderr with the error's message and code, and an exit status that says
// which happened.

const { test, describe, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { spawnSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { root } = require('./helpers/addon.js');
const { writeGif } = require('./helpers/gif-writer.js');
const { sampleGif } = require('../../scripts/make-sample.js');

// The program loads the package as users do; lib/load.js takes the build
// under test from QUICKGIF_BUILD_DIR, which the children inherit.
const bin = path.join(root, 'bin', 'quickgif.js');
const run = (...args) => spawnSync(process.execPath, [bin, ...args], { encoding: 'utf8' });

describe('bin/quickgif.js', () => {
  let dir;
  before(() => {
    dir = fs.mkdtempSync(path.join(os.tmpdir(), 'quickgif-cli-'));
  });
  after(() => fs.rmSync(dir, { recursive: true, force: true }));

  test('prints the version, screen, global table and one line per frame', () => {
    const file = path.join(dir, 'sample.gif');
    fs.writeFileSync(file, sampleGif());
    const { status, stdout, stderr } = run(file);
    assert.equal(stderr, '');
    assert.equal(status, 0);
    assert.equal(
      stdout,
      [
        `${file}: GIF89a`,
        'logical screen: 16x16, color resolution 7, background index 0, aspect byte 0',
        'global color table: 4 entries',
        'frames: 4',
        '  frame 0: at 0,0, size 16x16, not interlaced, delay 200 ms, disposal 1 (keep), opaque, color table 4 entries',
        '  frame 1: at 0,0, size 16x16, not interlaced, delay 200 ms, disposal 2 (restore background), transparent index 0, color table 4 entries',
        '  frame 2: at 0,0, size 16x16, interlaced, delay 200 ms, disposal 3 (restore previous), opaque, color table 2 entries',
        '  frame 3: at 8,8, size 8x8, not interlaced, delay 500 ms, disposal 0 (unspecified), transparent index 3, color table 4 entries',
        '',
      ].join('\n'),
    );
  });

  test('a file without a global table or frames', () => {
    const file = path.join(dir, 'bare.gif');
    fs.writeFileSync(file, writeGif({ version: '87a', width: 3, height: 5, aspect: 49 }));
    const { status, stdout } = run(file);
    assert.equal(status, 0);
    assert.match(stdout, /: GIF87a\nlogical screen: 3x5, .*aspect byte 49\nglobal color table: 0 entries\nframes: 0\n$/);
  });

  test('the loop count when the file has one, and the same summary with --png', () => {
    const netscape = (count) => ({ raw: [0x21, 0xff, 11, ...Buffer.from('NETSCAPE2.0'), 3, 1, count & 0xff, count >> 8, 0] });
    const frame = { image: { width: 1, height: 1, indices: [0] } };
    for (const [count, line] of [[0, 'loop count: 0 (forever)'], [300, 'loop count: 300']]) {
      const file = path.join(dir, `loop-${count}.gif`);
      fs.writeFileSync(file, writeGif({ blocks: [netscape(count), { gce: { delay: 3 } }, frame] }));
      const plain = run(file);
      assert.equal(plain.status, 0);
      const pattern = `global color table: 0 entries\n${line.replace(/[()]/g, '\\$&')}\nframes: 1\n  frame 0: .*delay 30 ms`;
      assert.match(plain.stdout, new RegExp(pattern));
      const withPng = run(file, '--png', path.join(dir, `png-${count}`));
      assert.equal(withPng.status, 0);
      assert.equal(withPng.stdout, `${plain.stdout}PNG files: 1 written to ${path.join(dir, `png-${count}`)}\n`);
    }
  });

  test('a file that does not decode fails with its message and code, and the others are still printed', () => {
    const bad = path.join(dir, 'bad.gif');
    const good = path.join(dir, 'good.gif');
    fs.writeFileSync(bad, 'BM6 not a gif');
    fs.writeFileSync(good, writeGif({}));
    const { status, stdout, stderr } = run(bad, good);
    assert.equal(status, 1);
    assert.equal(stderr, `quickgif: ${bad}: Invalid file signature, got BM6 (GenericFailure)\n`);
    assert.match(stdout, /good\.gif: GIF89a/);
  });

  test('--png writes every composed screen, and --raw every frame as well, as the pixels decode', () => {
    const { PNG } = require('pngjs');
    const { compose } = require('../../compose.js');
    const { Decoder } = require(root);
    const file = path.join(dir, 'sample.gif');
    fs.writeFileSync(file, sampleGif());
    const out = path.join(dir, 'png');
    const { status, stdout, stderr } = run(file, '--png', out, '--raw');
    assert.equal(stderr, '');
    assert.equal(status, 0);
    assert.match(stdout, /PNG files: 8 written to /);
    const gif = Decoder.decodePath(file);
    const screens = compose(gif);
    const raw = gif.decodeFrames();
    screens.forEach((screen, k) => {
      const composed = PNG.sync.read(fs.readFileSync(path.join(out, `sample-${String(k).padStart(3, "0")}.png`)));
      assert.deepEqual([composed.width, composed.height], [screen.width, screen.height]);
      assert.ok(composed.data.equals(screen.rgba), `screen ${k}`);
      const own = PNG.sync.read(fs.readFileSync(path.join(out, `sample-${String(k).padStart(3, "0")}-raw.png`)));
      assert.ok(own.data.equals(raw[k]), `frame ${k}`);
    });
  });

  test('malformed options say what is wrong, print the usage and exit with 2', () => {
    const cases = [
      [['--png'], '--png needs a directory'],
      [['--png=', 'x.gif'], '--png needs a directory'],
      [['x.gif', '--raw'], '--raw needs --png'],
      [['--png', 'dir'], null],
      [['--bogus', 'x.gif'], 'unknown option --bogus'],
      [['-x'], 'unknown option -x'],
      [['--png', 'a', '--png', 'b', 'x.gif'], '--png given twice'],
      [['--raw', '--raw', '--png', 'a', 'x.gif'], '--raw given twice'],
      [['--raw=yes', '--png', 'a', 'x.gif'], '--raw takes no value'],
      [['-', '-'], 'standard input (-) given twice'],
    ];
    for (const [args, problem] of cases) {
      const { status, stdout, stderr } = run(...args);
      assert.equal(status, 2, args.join(' '));
      assert.equal(stdout, '');
      assert.equal(stderr, `${problem ? `quickgif: ${problem}\n` : ''}usage: quickgif FILE.gif [FILE.gif ...] [--png DIR [--raw]]\n`, args.join(' '));
    }
  });

  test('--help and --version print to stdout and exit with 0', () => {
    const { version } = require(path.join(root, 'package.json'));
    for (const flag of ['--help', '-h']) {
      const { status, stdout } = run(flag, 'ignored.gif');
      assert.equal(status, 0);
      assert.match(stdout, /^usage: quickgif FILE/);
      assert.match(stdout, /--version/);
    }
    for (const flag of ['--version', '-V']) assert.deepEqual([run(flag).status, run(flag).stdout], [0, `quickgif ${version}\n`]);
  });

  test('- reads standard input, and -- ends the options', () => {
    const bytes = sampleGif();
    const piped = spawnSync(process.execPath, [bin, '-'], { input: bytes, encoding: 'utf8' });
    assert.equal(piped.status, 0, piped.stderr);
    const file = path.join(dir, 'stdin-copy.gif');
    fs.writeFileSync(file, bytes);
    assert.equal(piped.stdout, run(file).stdout.replace(`${file}:`, '(standard input):'));
    const dashed = path.join(dir, '--raw');
    fs.writeFileSync(dashed, bytes);
    const ended = spawnSync(process.execPath, [bin, '--', '--raw'], { cwd: dir, encoding: 'utf8' });
    assert.equal(ended.status, 0, ended.stderr);
    assert.match(ended.stdout, /^--raw: GIF89a/);
  });

  test('a folder that cannot be made is an error, not a hang', () => {
    const file = path.join(dir, 'sample.gif');
    fs.writeFileSync(file, sampleGif());
    const under = path.join(file, 'x');
    const { status, stderr } = spawnSync(process.execPath, [bin, file, '--png', under], { encoding: 'utf8', timeout: 30_000 });
    assert.equal(status, 1);
    assert.match(stderr, new RegExp(`cannot make the folder ${under.replace(/[.*+?^${}()|[\]\\]/g, '\\$&')}: ENOTDIR`));
  });

  test('without arguments it prints its usage and exits with 2', () => {
    const { status, stdout, stderr } = run();
    assert.equal(status, 2);
    assert.equal(stdout, '');
    assert.match(stderr, /^usage: quickgif FILE/);
  });
});
