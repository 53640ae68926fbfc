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
const { writeGif } = require('../../tools/gif-writer.js');
const { sampleGif } = require('../../scripts/make-sample.js');

// The program loads the package as users do; lib/load.js takes the build
// under test from QUICKGIF_BUILD_DIR, which the children inherit.
const bin = path.join(root, 'bin', 'quickgif.js');
const run = (...args) => spawnSync(process.execPath, [bin, ...args], { encoding: 'utf8' });
const USAGE =
  'usage: quickgif FILE.gif [FILE.gif ...] [--png DIR [--raw] [--frame N | --frames A-B] [--background transparent|lsd] [--level 0-9] [--max-pixels N]]';
const sanitized = Boolean(process.env.QUICKGIF_SANITIZED);

let peakFiles = 0;
// The program under a cap on its address space (a regression fails there
// rather than on the machine), standard input from the shell command `feed`
// or the file `from` when there is one; `peakMiB` is its peak RSS, written as it exits. Under
// the sanitizer, whose runtime reserves terabytes, the cap goes to its
// allocator instead.
function runBounded(args, { feed, from, memoryLimitMiB, cwd, timeoutMs = 60_000 }) {
  const rss = path.join(os.tmpdir(), `quickgif-cli-peak-${process.pid}-${(peakFiles += 1)}`);
  const script = [
    `process.on('exit', () => require('node:fs').writeFileSync(${JSON.stringify(rss)}, String(process.resourceUsage().maxRSS)));`,
    `process.argv.splice(1, 0, ${JSON.stringify(bin)});`,
    `require(${JSON.stringify(bin)});`,
  ].join('\n');
  const env = { ...process.env };
  let cap = `ulimit -v ${memoryLimitMiB * 1024} && `;
  if (sanitized) {
    env.ASAN_OPTIONS = [env.ASAN_OPTIONS, `max_allocation_size_mb=${memoryLimitMiB}`, 'allocator_may_return_null=1'].filter(Boolean).join(':');
    cap = '';
  }
  env.QUICKGIF_CLI_STDIN = from ?? '/dev/null';
  env.QUICKGIF_CLI_SCRIPT = script;
  const command = `${feed ? `${feed} | ` : ''}(${cap}exec "$0" -e "$QUICKGIF_CLI_SCRIPT" -- "$@")${feed ? '' : ' < "$QUICKGIF_CLI_STDIN"'}`;
  const result = spawnSync('/bin/sh', ['-c', command, process.execPath, ...args], { cwd, env, encoding: 'utf8', timeout: timeoutMs });
  let peakMiB = null;
  try {
    peakMiB = Math.round(Number(fs.readFileSync(rss, 'utf8')) / 1024);
    fs.rmSync(rss);
  } catch {
    // The child died before it could say.
  }
  return { status: result.status, signal: result.signal, stdout: result.stdout, stderr: result.stderr, peakMiB };
}

function assertPeakBelow(result, mib) {
  if (sanitized) return;
  assert.ok(result.peakMiB !== null && result.peakMiB < mib, `peak RSS ${result.peakMiB} MiB, limit ${mib} MiB`);
}

// The RGBA of a PNG file.
function pngPixels(file) {
  const { PNG } = require('pngjs');
  const png = PNG.sync.read(fs.readFileSync(file));
  return { width: png.width, height: png.height, rgba: [...png.data] };
}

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
    const { compose } = require('../../lib/compose.js');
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

  test('--frame and --frames write only the screens they select, as composed from all before them', () => {
    const { compose } = require('../../lib/compose.js');
    const { Decoder } = require(root);
    const file = path.join(dir, 'pick.gif');
    fs.writeFileSync(file, sampleGif());
    const screens = compose(Decoder.decodePath(file));
    const raw = Decoder.decodePath(file).decodeFrames();
    assert.equal(screens.length, 4);
    const cases = [
      [['--frame', '0'], [0]],
      [['--frame=2'], [2]],
      [['--frames', '1-2'], [1, 2]],
      [['--frames', '2-'], [2, 3]],
      [['--frames', '3-99'], [3]],
      [['--frames', '1', '--raw'], [1]],
    ];
    for (const [args, picked] of cases) {
      const out = path.join(dir, `pick-${args.join('')}`);
      const { status, stdout, stderr } = run(file, '--png', out, ...args);
      assert.equal(status, 0, stderr);
      // The summary still describes every frame.
      assert.match(stdout, /^frames: 4$/m);
      const raws = args.includes('--raw');
      const want = picked.flatMap((k) => [`pick-00${k}.png`, ...(raws ? [`pick-00${k}-raw.png`] : [])]).sort();
      assert.deepEqual(fs.readdirSync(out).sort(), want, args.join(' '));
      assert.match(stdout, new RegExp(`PNG files: ${want.length} written to `));
      for (const k of picked) {
        assert.ok(Buffer.from(pngPixels(path.join(out, `pick-00${k}.png`)).rgba).equals(screens[k].rgba), `${args.join(' ')}: screen ${k}`);
        if (raws) assert.ok(Buffer.from(pngPixels(path.join(out, `pick-00${k}-raw.png`)).rgba).equals(raw[k]));
      }
    }
    // Past the last frame: an error for this file, which writes nothing.
    const out = path.join(dir, 'pick-none');
    const { status, stderr } = run(file, '--png', out, '--frame', '4');
    assert.equal(status, 1);
    assert.equal(stderr, `quickgif: ${file}: no frame 4: the file has 4 frames\n`);
    assert.deepEqual(fs.existsSync(out) ? fs.readdirSync(out) : [], []);
  });

  test('--background and --level: the pixels of compose with that background, at any level', () => {
    const { compose } = require('../../lib/compose.js');
    const { Decoder } = require(root);
    const file = path.join(dir, 'background.gif');
    fs.writeFileSync(file, sampleGif());
    const gif = Decoder.decodePath(file);
    const sizes = new Map();
    for (const [background, level] of [['transparent', '0'], ['lsd', '0'], ['lsd', '9'], ['transparent', undefined]]) {
      const out = path.join(dir, `bg-${background}-${level}`);
      const args = ['--png', out, '--background', background, ...(level === undefined ? [] : ['--level', level])];
      const { status, stderr } = run(file, ...args);
      assert.equal(status, 0, stderr);
      const screens = compose(gif, { background });
      screens.forEach((screen, k) => {
        const png = path.join(out, `background-00${k}.png`);
        assert.ok(Buffer.from(pngPixels(png).rgba).equals(screen.rgba), `${args.join(' ')}: screen ${k}`);
        sizes.set(`${background} ${level}`, (sizes.get(`${background} ${level}`) ?? 0) + fs.statSync(png).size);
      });
    }
    // The sample restores to its background color: the two backgrounds differ.
    const lsd = compose(gif, { background: 'lsd' });
    assert.ok(compose(gif).some((screen, k) => !screen.rgba.equals(lsd[k].rgba)));
    // Level 0 stores; 9 compresses.
    assert.ok(sizes.get('lsd 9') < sizes.get('lsd 0'), [...sizes].join(' '));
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
      [['--max-pixels', '5', 'x.gif'], '--max-pixels needs --png'],
      [['--png', 'd', 'x.gif', '--max-pixels'], '--max-pixels needs a number of pixels or Infinity'],
      [['--png', 'd', '--max-pixels=', 'x.gif'], '--max-pixels needs a number of pixels or Infinity'],
      [['--png', 'd', '--max-pixels', '-1', 'x.gif'], '--max-pixels needs a number of pixels or Infinity, got -1'],
      [['--png', 'd', '--max-pixels=1e9', 'x.gif'], '--max-pixels needs a number of pixels or Infinity, got 1e9'],
      [['--png', 'd', '--max-pixels', '2.5', 'x.gif'], '--max-pixels needs a number of pixels or Infinity, got 2.5'],
      [['--png', 'd', '--max-pixels', '1', '--max-pixels=2', 'x.gif'], '--max-pixels given twice'],
      [['--frame', '0', 'x.gif'], '--frame needs --png'],
      [['--level', '1', 'x.gif'], '--level needs --png'],
      [['--background', 'lsd', 'x.gif'], '--background needs --png'],
      [['--png', 'd', '--frame', '1-2', 'x.gif'], '--frame needs a frame number (0, 1, ...), got 1-2'],
      [['--png', 'd', '--frame=-1', 'x.gif'], '--frame needs a frame number (0, 1, ...), got -1'],
      [['--png', 'd', 'x.gif', '--frame'], '--frame needs a frame number (0, 1, ...)'],
      [['--png', 'd', '--frames', '3-1', 'x.gif'], '--frames needs A-B, A- or N, frame numbers with A <= B, got 3-1'],
      [['--png', 'd', '--frames', '-4', 'x.gif'], '--frames needs A-B, A- or N, frame numbers with A <= B, got -4'],
      [['--png', 'd', '--frames', '1.5', 'x.gif'], '--frames needs A-B, A- or N, frame numbers with A <= B, got 1.5'],
      [['--png', 'd', '--frame', '1', '--frames', '1-2', 'x.gif'], '--frame and --frames cannot both be given'],
      [['--png', 'd', '--background', 'white', 'x.gif'], '--background needs transparent or lsd, got white'],
      [['--png', 'd', '--level', '10', 'x.gif'], '--level needs a deflate level from 0 to 9, got 10'],
      [['--png', 'd', '--level=', 'x.gif'], '--level needs a deflate level from 0 to 9'],
      // What the caller typed is printed escaped, like every name.
      [['--x\n\x1b[2Jquickgif: forged', 'x.gif'], 'unknown option --x\\n\\x1b[2Jquickgif: forged'],
    ];
    for (const [args, problem] of cases) {
      const { status, stdout, stderr } = run(...args);
      assert.equal(status, 2, args.join(' '));
      assert.equal(stdout, '');
      assert.equal(stderr, `${problem ? `quickgif: ${problem}\n` : ''}${USAGE}\n`, args.join(' '));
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

  describe('--png bounds the pixels it makes', () => {
    // A screen and an image of 16383 x 16383 in 28 bytes: 2 GiB of RGBA.
    const S = 16383;
    const huge = () => writeGif({ width: S, height: S, blocks: [{ image: { width: S, height: S, indices: [] } }] });
    // A 10 x 10 screen with two 6 x 6 frames: 100 + 72 pixels.
    const small = () => writeGif({ width: 10, height: 10, globalTable: [[1, 2, 3]], blocks: [{ image: { width: 6, height: 6 } }, { image: { left: 4, top: 4, width: 6, height: 6 } }] });
    const refused = (file, pixels, limit) =>
      `quickgif: ${file}: Image too large: the images and the screen of this file hold ${pixels} pixels, more than --max-pixels (${limit})\n`;

    test('by default a file announcing more than 16383 x 16383 is refused before its pixels are made, and the next file is written', () => {
      const big = path.join(dir, 'huge.gif');
      const good = path.join(dir, 'after-huge.gif');
      fs.writeFileSync(big, huge());
      fs.writeFileSync(good, small());
      const out = path.join(dir, 'png-huge');
      const result = runBounded(['--png', out, big, good], { memoryLimitMiB: 1536 });
      assert.equal(result.stderr, refused(big, 2 * S * S, S * S));
      assert.equal(result.status, 1);
      assert.match(result.stdout, /^\S*after-huge\.gif: GIF89a\n(.*\n)*PNG files: 2 written to /);
      assert.deepEqual(fs.readdirSync(out), ['after-huge-000.png', 'after-huge-001.png']);
      assertPeakBelow(result, 200);
      // Printing what it holds makes no pixels and is not bounded.
      const info = run(big);
      assert.equal(info.status, 0, info.stderr);
      assert.match(info.stdout, /logical screen: 16383x16383,/);
    });

    test('--max-pixels counts the screen with the images, and raises or lifts the limit', () => {
      const file = path.join(dir, 'small.gif');
      fs.writeFileSync(file, small());
      for (const [limit, written] of [['0', 0], ['171', 0], ['172', 2], ['Infinity', 2], ['99999999999999999999', 2]]) {
        const out = path.join(dir, `png-limit-${limit}`);
        const { status, stdout, stderr } = run('--png', out, '--max-pixels', limit, file);
        if (written === 0) {
          assert.equal(stderr, refused(file, 172, Number(limit)), limit);
          assert.equal(status, 1);
          assert.equal(stdout, '');
          assert.equal(fs.existsSync(out), false);
        } else {
          assert.equal(stderr, '', limit);
          assert.equal(status, 0);
          assert.deepEqual(fs.readdirSync(out), ['small-000.png', 'small-001.png']);
        }
      }
    });
  });

  describe('standard input is read to the size a file may have', () => {
    const tooLarge = 'File too large (os error 27) (GenericFailure)';

    test('an endless pipe that starts like a GIF is refused past 4 GiB, holding no more than that', () => {
      // What `yes GIF89a | quickgif -` did: 7 GiB and more, then an abort.
      const result = runBounded(['-'], { feed: 'yes GIF89a', memoryLimitMiB: 6144, timeoutMs: 120_000 });
      assert.equal(result.signal, null, result.stderr);
      assert.equal(result.stderr, `quickgif: (standard input): ${tooLarge}\n`);
      assert.equal(result.status, 1);
      assert.equal(result.stdout, '');
      assertPeakBelow(result, 4096 + 256);
    });

    test('a file on standard input that is larger is refused before it is read, as the file is', () => {
      // Sparse: 4 GiB and a byte after the signature, no blocks on the disk.
      const file = path.join(dir, 'sparse.gif');
      fs.writeFileSync(file, 'GIF89a');
      fs.truncateSync(file, 2 ** 32 + 1);
      const named = runBounded([file], { memoryLimitMiB: 3072 });
      assert.equal(named.stderr, `quickgif: ${file}: ${tooLarge}\n`);
      const redirected = runBounded(['-'], { from: file, memoryLimitMiB: 3072 });
      assert.equal(redirected.stderr, `quickgif: (standard input): ${tooLarge}\n`);
      assert.equal(redirected.status, 1);
      assertPeakBelow(redirected, 200);
      fs.rmSync(file);
    });

    test('input that is no GIF fails at its first bytes, as a file does', () => {
      for (const feed of ['cat /dev/zero', 'yes BM']) {
        const result = runBounded(['-'], { feed, memoryLimitMiB: 3072 });
        const got = feed === 'yes BM' ? 'BM\\n' : '\\x00\\x00\\x00';
        assert.equal(result.stderr, `quickgif: (standard input): Invalid file signature, got ${got} (GenericFailure)\n`, feed);
        assert.equal(result.status, 1);
        assertPeakBelow(result, 200);
      }
    });

    test('a pipe of many reads gives the same file as the file itself', () => {
      const { solidAnimation } = require('../../tools/gif-writer.js');
      const file = path.join(dir, 'solid.gif');
      fs.writeFileSync(file, solidAnimation({ width: 300, height: 300, frames: 4 }));
      assert.ok(fs.statSync(file).size > 4 * 64 * 1024);
      const out = path.join(dir, 'png-piped');
      const piped = spawnSync('/bin/sh', ['-c', 'cat "$2" | exec "$0" "$1" - --png "$3"', process.execPath, bin, file, out], { encoding: 'utf8' });
      assert.equal(piped.stderr, '');
      assert.equal(piped.status, 0);
      const named = run(file, '--png', out);
      assert.equal(piped.stdout, named.stdout.replace(`${file}:`, '(standard input):'));
      for (let k = 0; k < 4; k += 1) {
        assert.deepEqual(pngPixels(path.join(out, `stdin-00${k}.png`)), pngPixels(path.join(out, `solid-00${k}.png`)), `frame ${k}`);
      }
    });
  });

  describe('--png never writes one input over another', () => {
    // 2 x 1 pixels of one color each, told apart by their PNG files.
    const colors = [[255, 0, 0], [0, 255, 0], [0, 0, 255], [255, 255, 0], [0, 255, 255]];
    const solid = (k) => writeGif({ width: 2, height: 1, globalTable: [colors[k]], blocks: [{ image: { width: 2, height: 1 } }] });
    const color = (file) => pngPixels(file).rgba.slice(0, 3);

    test('a name that an earlier input holds gets the first of ~2, ~3, ... that no input holds', () => {
      const inputs = ['d1/x.gif', 'd2/x.gif', 'd3/x~2.gif', 'd4/X.png'].map((name, k) => {
        const file = path.join(dir, 'same-names', name);
        fs.mkdirSync(path.dirname(file), { recursive: true });
        fs.writeFileSync(file, solid(k));
        return file;
      });
      const out = path.join(dir, 'same-names', 'out');
      const { status, stderr } = run('--png', out, ...inputs);
      assert.equal(stderr, '');
      assert.equal(status, 0);
      // Told apart without regard to case, as some file systems do.
      const expected = ['x', 'x~3', 'x~2', 'X~4'];
      assert.deepEqual(fs.readdirSync(out).sort(), expected.map((prefix) => `${prefix}-000.png`).sort());
      expected.forEach((prefix, k) => assert.deepEqual(color(path.join(out, `${prefix}-000.png`)), colors[k], prefix));
    });

    test('standard input beside a file named stdin.gif', () => {
      const file = path.join(dir, 'stdin.gif');
      fs.writeFileSync(file, solid(0));
      const out = path.join(dir, 'png-stdin');
      const { status, stderr } = spawnSync(process.execPath, [bin, '--png', out, file, '-'], { input: solid(1), encoding: 'utf8' });
      assert.equal(stderr, '');
      assert.equal(status, 0);
      assert.deepEqual(color(path.join(out, 'stdin-000.png')), colors[0]);
      assert.deepEqual(color(path.join(out, 'stdin~2-000.png')), colors[1]);
    });

    test('an input that a PNG name reaches, under its name or through a link, is refused and left as it is', () => {
      const out = path.join(dir, 'png-inputs');
      fs.mkdirSync(out, { recursive: true });
      const elsewhere = path.join(dir, 'linked.gif');
      fs.writeFileSync(elsewhere, solid(2));
      fs.symlinkSync(elsewhere, path.join(out, 'y-000.png'));
      const named = path.join(out, 'x-000.png');
      fs.writeFileSync(named, solid(1));
      for (const [input, written, other] of [[named, 'x-000.png', 'x.gif'], [elsewhere, 'y-000.png', 'y.gif']]) {
        const source = path.join(dir, other);
        fs.writeFileSync(source, solid(0));
        const before = fs.readFileSync(input);
        const { status, stdout, stderr } = run('--png', out, input, source);
        assert.equal(stderr, `quickgif: ${source}: ${path.join(out, written)} is one of the inputs, and is not written over\n`);
        assert.equal(status, 1);
        // The input itself is written under its own name.
        assert.match(stdout, /PNG files: 1 written to /);
        assert.ok(fs.readFileSync(input).equals(before), input);
      }
    });
  });

  test('names and values are printed with their control characters escaped, UTF-8 as it is', () => {
    const named = path.join(dir, 'names');
    fs.mkdirSync(named, { recursive: true });
    const forged = 'a\nquickgif: forged\r\x1b[2J\x7f\u0085\u2028\\x1b\t.gif';
    const escaped = 'a\\nquickgif: forged\\r\\x1b[2J\\x7f\\u0085\\u2028\\\\x1b\\t.gif';
    const readable = 'ünïcødé 名前.gif';
    fs.writeFileSync(path.join(named, forged), writeGif({}));
    fs.writeFileSync(path.join(named, readable), writeGif({}));
    const outDir = 'out\x1b]0;title\x07';
    const { stdout, stderr } = spawnSync(process.execPath, [bin, '--png', outDir, forged, readable, '/dev/zero', 'missing\n.gif'], { cwd: named, encoding: 'utf8' });
    // One line each, and nothing but printable characters on them.
    for (const text of [stdout, stderr]) assert.doesNotMatch(text, /[\x00-\x09\x0b-\x1f\x7f-\x9f\u2028\u2029]/);
    assert.deepEqual(stdout.split('\n').filter((line) => /GIF89a|PNG files/.test(line)), [
      `${escaped}: GIF89a`,
      'PNG files: 0 written to out\\x1b]0;title\\x07',
      `${readable}: GIF89a`,
      'PNG files: 0 written to out\\x1b]0;title\\x07',
    ]);
    assert.equal(
      stderr,
      'quickgif: /dev/zero: Invalid file signature, got \\x00\\x00\\x00 (GenericFailure)\n' +
        'quickgif: missing\\n.gif: No such file or directory (os error 2) (GenericFailure)\n',
    );
    // A version of control characters, which the signature test lets through.
    const version = path.join(named, 'version.gif');
    fs.writeFileSync(version, Buffer.concat([Buffer.from('GIF\n\x1b\x00'), writeGif({}).subarray(6)]));
    assert.match(run(version).stdout, /: GIF\\n\\x1b\\x00\nlogical screen/);
  });

  test('without arguments it prints its usage and exits with 2', () => {
    const { status, stdout, stderr } = run();
    assert.equal(status, 2);
    assert.equal(stdout, '');
    assert.match(stderr, /^usage: quickgif FILE/);
  });
});
