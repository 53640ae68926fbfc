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
const { corpusDir, skipWithoutCorpus } = require('./helpers/corpus.js');

// The program loads the package as users do; lib/load.js takes the build
// under test from QUICKGIF_BUILD_DIR, which the children inherit.
const bin = path.join(root, 'bin', 'quickgif.js');
const run = (...args) => spawnSync(process.execPath, [bin, ...args], { encoding: 'utf8' });
const USAGE =
  'usage: quickgif FILE.gif [FILE.gif ...] [--json] [--frame N | --frames A-B] [--png DIR|- [--raw] [--background transparent|lsd] [--level 0-9] [--max-pixels N]]';
const sanitized = Boolean(process.env.QUICKGIF_SANITIZED);

let peakFiles = 0;
// The program under a cap on its address space (a regression fails there
// rather than on the machine), standard input from the shell command `feed`
// or the file `from` when there is one (`env` adds to the environment of
// both); `peakMiB` is its peak RSS, written as it exits: VmHWM, the high-water
// mark of its own memory, as maxRSS keeps that of the process it was
// started from (a vfork shares the test runner's until the exec). Under the
// sanitizer, whose runtime reserves terabytes, the cap goes to its
// allocator instead.
function runBounded(args, { feed, from, env: extra = {}, memoryLimitMiB, cwd, timeoutMs = 60_000 }) {
  const rss = path.join(os.tmpdir(), `quickgif-cli-peak-${process.pid}-${(peakFiles += 1)}`);
  const peakKiB = `(() => { const m = /VmHWM:\\s*(\\d+)/.exec(require('node:fs').readFileSync('/proc/self/status', 'utf8')); return m ? m[1] : process.resourceUsage().maxRSS; })()`;
  const script = [
    `process.on('exit', () => require('node:fs').writeFileSync(${JSON.stringify(rss)}, String(${peakKiB})));`,
    `process.argv.splice(1, 0, ${JSON.stringify(bin)});`,
    `require(${JSON.stringify(bin)});`,
  ].join('\n');
  const env = { ...process.env, ...extra };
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

// What the CLI prints for `file` by name, as it prints it from standard
// input: under its label, the frame count after the frame lines (those of
// the selected frames), and with a selection that ends at a frame counted
// as the frames read, since reading stops there. Loop counts are printed where their
// extensions are: left out here, and compared on their own.
function asStandardInput(stdout, file, last = Infinity) {
  const lines = stdout.replace(`${file}:`, '(standard input):').split('\n');
  const at = lines.findIndex((line) => line.startsWith('frames: '));
  const [counted] = lines.splice(at, 1);
  const total = Number(counted.slice('frames: '.length));
  let shown = 0;
  while (lines[at + shown]?.startsWith('  frame ')) shown += 1;
  lines.splice(at + shown, 0, last <= total - 1 ? `frames: ${last + 1} (not read past frame ${last})` : counted);
  return lines.join('\n');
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
    assert.equal(stderr, `quickgif: ${bad}: Invalid file signature, got BM6 (GenericFailure, corrupt)\n`);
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
      // The count is the file's; the lines are the selected frames'.
      assert.match(stdout, /^frames: 4$/m);
      assert.deepEqual([...stdout.matchAll(/^ {2}frame ([0-9]+): /gm)].map((match) => Number(match[1])), picked, args.join(' '));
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
    assert.equal(stderr, `quickgif: ${file}: no frame 4: the file has 4 frames (argument)\n`);
    assert.deepEqual(fs.existsSync(out) ? fs.readdirSync(out) : [], []);
  });

  describe('a selection, standard output and JSON', () => {
    const frameNumbers = (stdout) => [...stdout.matchAll(/^ {2}frame ([0-9]+): /gm)].map((match) => Number(match[1]));
    const stdin = (bytes, ...args) => spawnSync(process.execPath, [bin, ...args], { input: bytes, encoding: 'utf8' });

    test('--frame and --frames without --png print the lines of the frames they select, by name and from standard input', () => {
      const file = path.join(dir, 'select.gif');
      fs.writeFileSync(file, sampleGif());
      const every = run(file).stdout.split('\n').filter((line) => line.startsWith('  frame '));
      // The last frame asked for, where standard input stops: none for A-.
      const cases = [[['--frame', '0'], [0], 0], [['--frame', '3'], [3], 3], [['--frames', '1-2'], [1, 2], 2], [['--frames', '2-'], [2, 3], Infinity]];
      for (const [args, picked, last] of cases) {
        const named = run(file, ...args);
        assert.equal(named.stderr, '', args.join(' '));
        assert.equal(named.status, 0);
        assert.match(named.stdout, /^frames: 4$/m);
        assert.deepEqual(frameNumbers(named.stdout), picked, args.join(' '));
        assert.deepEqual(named.stdout.split('\n').filter((line) => line.startsWith('  frame ')), picked.map((k) => every[k]));
        const piped = stdin(sampleGif(), '-', ...args);
        assert.equal(piped.status, 0, piped.stderr);
        assert.equal(piped.stdout, asStandardInput(named.stdout, file, last), args.join(' '));
      }
      const past = run(file, '--frame', '4');
      assert.deepEqual([past.status, past.stdout, past.stderr], [1, '', `quickgif: ${file}: no frame 4: the file has 4 frames (argument)\n`]);
    });

    test('--png - writes the selected frame as one PNG file on standard output, and nothing else', () => {
      const file = path.join(dir, 'to-stdout.gif');
      fs.writeFileSync(file, sampleGif());
      const out = path.join(dir, 'png-to-stdout');
      assert.equal(run(file, '--png', out, '--background', 'lsd').status, 0);
      for (const k of [0, 2]) {
        const written = fs.readFileSync(path.join(out, `to-stdout-00${k}.png`));
        const args = ['--png', '-', '--frame', String(k), '--background', 'lsd'];
        for (const result of [spawnSync(process.execPath, [bin, file, ...args]), spawnSync(process.execPath, [bin, '-', ...args], { input: sampleGif() })]) {
          assert.equal(result.stderr.toString(), '', `frame ${k}`);
          assert.equal(result.status, 0);
          assert.ok(result.stdout.equals(written), `frame ${k}`);
        }
      }
      assert.equal(fs.existsSync('-'), false);
      // A terminal is no place for a PNG file (script(1) gives the program one).
      if (fs.existsSync('/usr/bin/script')) {
        const command = `"${process.execPath}" "${bin}" "${file}" --png - --frame 0; echo "status $?"`;
        const tty = spawnSync('/usr/bin/script', ['-qec', command, '/dev/null'], { encoding: 'utf8' });
        assert.match(tty.stdout, /^quickgif: --png - writes a PNG file to standard output, which is a terminal: redirect it to a file\r?\nusage: [^\n]*\nstatus 2\r?\n$/);
      }
      // A screen without pixels has no PNG file: an error, and nothing on standard output.
      const empty = path.join(dir, 'no-screen.gif');
      fs.writeFileSync(empty, writeGif({ width: 0, height: 0, blocks: [{ image: { width: 1, height: 1, indices: [0] } }] }));
      const message = 'frame 0 has no pixels to write: its screen is empty, and PNG has no empty image (argument)';
      for (const [label, result] of [[empty, run(empty, '--png', '-', '--frame', '0')], ['(standard input)', stdin(fs.readFileSync(empty), '-', '--png', '-', '--frame', '0')]]) {
        assert.deepEqual([result.status, result.stdout, result.stderr], [1, '', `quickgif: ${label}: ${message}\n`]);
      }
    });

    test('--json prints one document: what readInfo gives of each input, the selected frames alone, and failures', () => {
      const { readInfo } = require(path.join(root, 'lib', 'info.js'));
      const netscape = { raw: [0x21, 0xff, 11, ...Buffer.from('NETSCAPE2.0'), 3, 1, 5, 0, 0] };
      const looped = writeGif({ blocks: [netscape, { raw: [0x21, 0xfe, 2, 0x68, 0x69, 0] }, { image: { width: 1, height: 1, indices: [0] } }] });
      const file = path.join(dir, 'json.gif');
      const other = path.join(dir, 'json-looped.gif');
      fs.writeFileSync(file, sampleGif());
      fs.writeFileSync(other, looped);
      const plain = (name, info, first = 0, last = info.frames.length - 1) => ({
        file: name,
        frameCount: info.frames.length,
        firstFrame: first,
        info: { ...info, loopCount: info.loopCount ?? null, frames: info.frames.slice(first, last + 1) },
      });
      const sample = readInfo(sampleGif());
      const cases = [
        [[file, other], null, [plain(file, sample), plain(other, readInfo(looped))]],
        [['-'], sampleGif(), [plain('-', sample)]],
        [[file, '-', '--frames', '1-2'], sampleGif(), [plain(file, sample, 1, 2), plain('-', sample, 1, 2)]],
        [['-', '--frame', '3'], sampleGif(), [plain('-', sample, 3, 3)]],
      ];
      for (const [args, input, want] of cases) {
        const result = spawnSync(process.execPath, [bin, '--json', ...args], { input: input ?? '', encoding: 'utf8' });
        assert.equal(result.stderr, '', args.join(' '));
        assert.equal(result.status, 0);
        assert.deepEqual(JSON.parse(result.stdout), want, args.join(' '));
      }
      assert.equal(JSON.parse(run('--json', other).stdout)[0].info.loopCount, 5);
      // A file that fails has its error in the document, as on stderr.
      const bad = path.join(dir, 'json-bad.gif');
      fs.writeFileSync(bad, 'BM6 not a gif');
      const failed = run('--json', bad, file, '--frame', '4');
      assert.equal(failed.status, 1);
      assert.deepEqual(JSON.parse(failed.stdout), [
        { file: bad, error: { message: 'Invalid file signature, got BM6', code: 'GenericFailure', kind: 'corrupt' } },
        { file, error: { message: 'no frame 4: the file has 4 frames', code: null, kind: 'argument' } },
      ]);
      assert.equal(
        failed.stderr,
        `quickgif: ${bad}: Invalid file signature, got BM6 (GenericFailure, corrupt)\nquickgif: ${file}: no frame 4: the file has 4 frames (argument)\n`,
      );
    });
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
      [['--json', '--png', 'd', 'x.gif'], '--json and --png cannot both be given'],
      [['--json=yes', 'x.gif'], '--json takes no value'],
      [['--png', '-', 'x.gif'], '--png - writes one frame to standard output: select it with --frame N'],
      [['--png', '-', '--frames', '1-2', 'x.gif'], '--png - writes one frame to standard output: select it with --frame N'],
      [['--png', '-', '--frame', '0', 'x.gif', '-'], '--png - writes one frame to standard output: give one file'],
      [['--png', '-', '--frame', '0', '--raw', 'x.gif'], '--raw cannot be given with --png -, which writes one PNG file'],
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
    // The frame count comes after the frames, once it is known.
    assert.equal(piped.stdout, asStandardInput(run(file).stdout, file));
    const dashed = path.join(dir, '--raw');
    fs.writeFileSync(dashed, bytes);
    const ended = spawnSync(process.execPath, [bin, '--', '--raw'], { cwd: dir, encoding: 'utf8' });
    assert.equal(ended.status, 0, ended.stderr);
    assert.match(ended.stdout, /^--raw: GIF89a/);
  });

  test('a folder that cannot be made is an error that names it, not a hang', () => {
    const file = path.join(dir, 'sample.gif');
    fs.writeFileSync(file, sampleGif());
    const under = path.join(file, 'x');
    const { status, stderr } = spawnSync(process.execPath, [bin, file, '--png', under], { encoding: 'utf8', timeout: 30_000 });
    assert.equal(status, 1);
    assert.match(stderr, new RegExp(`cannot make the folder ${under.replace(/[.*+?^${}()|[\]\\]/g, '\\$&')}: ENOTDIR`));
    // A symbolic link to nowhere, itself or as a parent: the folder is not made through it.
    const link = path.join(dir, 'dangling');
    const target = path.join(dir, 'gone', 'out');
    fs.symlinkSync(target, link);
    const because = `cannot make the folder ${link}: it is a symbolic link to ${target}, which does not exist (io)`;
    for (const folder of [link, path.join(link, 'sub')]) {
      for (const [label, result] of [
        [file, run(file, '--png', folder)],
        ['(standard input)', spawnSync(process.execPath, [bin, '-', '--png', folder], { input: sampleGif(), encoding: 'utf8' })],
      ]) {
        assert.equal(result.stderr, `quickgif: ${label}: ${because}\n`, folder);
        assert.equal(result.status, 1);
      }
    }
    assert.equal(fs.existsSync(path.join(dir, 'gone')), false);
  });

  describe('--png bounds the pixels it makes', () => {
    // A screen and an image of 16383 x 16383 in 28 bytes: 2 GiB of RGBA.
    const S = 16383;
    const huge = () => writeGif({ width: S, height: S, blocks: [{ image: { width: S, height: S, indices: [] } }] });
    // A 10 x 10 screen with two 6 x 6 frames: 100 + 72 pixels.
    const small = () => writeGif({ width: 10, height: 10, globalTable: [[1, 2, 3]], blocks: [{ image: { width: 6, height: 6 } }, { image: { left: 4, top: 4, width: 6, height: 6 } }] });
    const refused = (file, pixels, limit) =>
      `quickgif: ${file}: Image too large: the images and the screen of this file hold ${pixels} pixels, more than --max-pixels (${limit}) (limit)\n`;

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

    test('on standard input the sum is counted as the frames come, and the frames before it are written', () => {
      // small's two 6 x 6 frames, or four, on its 10 x 10 screen.
      const four = writeGif({ width: 10, height: 10, globalTable: [[1, 2, 3]], blocks: Array.from({ length: 4 }, () => ({ image: { width: 6, height: 6 } })) });
      const cases = [
        // A screen past the limit: refused at the first image, before its pixels.
        [small(), '0', 0, 136],
        // A screen of more than half the limit: the frame that passes it is refused once in.
        [small(), '171', 1, 172],
        [small(), '172', 2, null],
        // Otherwise the images get what the screen leaves: refused at the descriptor.
        [four, '200', 2, 208],
        [four, '244', 4, null],
      ];
      for (const [bytes, limit, written, pixels] of cases) {
        const out = path.join(dir, `png-stdin-limit-${limit}-${bytes.length}`);
        const { status, stdout, stderr } = spawnSync(process.execPath, [bin, '-', '--png', out, '--max-pixels', limit], { input: bytes, encoding: 'utf8' });
        const what = `${limit} ${written}`;
        if (pixels === null) {
          assert.equal(stderr, '', what);
          assert.equal(status, 0, what);
        } else {
          assert.equal(stderr, refused('(standard input)', `at least ${pixels}`, limit), what);
          assert.equal(status, 1, what);
        }
        assert.equal(stdout.split('\n').filter((line) => line.startsWith('  frame ')).length, written, what);
        assert.deepEqual(fs.readdirSync(out), Array.from({ length: written }, (_, k) => `stdin-00${k}.png`), what);
      }
    });
  });

  describe('standard input is decoded as it arrives', () => {
    const tooLarge = 'File too large (os error 27) (GenericFailure, io)';
    const { decodeStream } = require(path.join(root, 'lib', 'stream.js'));
    // The CLI on a pipe of `file`'s bytes (cat: many reads).
    const piped = (file, ...args) =>
      spawnSync('/bin/sh', ['-c', 'bin="$1" file="$2"; shift 2; cat "$file" | exec "$0" "$bin" - "$@"', process.execPath, bin, file, ...args], { encoding: 'utf8' });
    const withoutLoops = (text) => text.split('\n').filter((line) => !line.startsWith('loop count: ')).join('\n');
    const loops = (text) => text.split('\n').filter((line) => line.startsWith('loop count: '));
    // The PNG files of `dir` whose names start with `prefix-`, by the rest of
    // their names, as bytes.
    const pngsOf = (dir, prefix) =>
      fs.existsSync(dir)
        ? Object.fromEntries(fs.readdirSync(dir).filter((name) => name.startsWith(`${prefix}-`)).map((name) => [name.slice(prefix.length), fs.readFileSync(path.join(dir, name))]))
        : {};

    test('gives the lines and PNG files of the same file read by name, under any options', { skip: skipWithoutCorpus }, () => {
      const files = [
        'giflib/fire.gif', // 33 frames
        'peterdn-gif-test-suite/gifs/animated_transparent_frame_restoreprev_loop.gif',
        'peterdn-gif-test-suite/gifs/animated_loop_interlaced.gif',
        'wuffs/artificial-gif/multiple-loop-counts.gif', // three loop counts between the frames
        'wuffs/artificial-gif/frame-out-of-bounds.gif',
      ];
      const options = [[], ['--png'], ['--png', '--raw', '--background', 'lsd', '--level', '0'], ['--png', '--frames', '1-2'], ['--png', '--frame', '0', '--raw']];
      for (const name of files) {
        const file = path.join(corpusDir, name);
        const prefix = path.basename(file, '.gif');
        for (const args of options) {
          const out = path.join(dir, `same-${prefix}-${args.join('')}`);
          const full = args.map((arg) => (arg === '--png' ? ['--png', out] : [arg])).flat();
          const named = run(file, ...full);
          const streamed = piped(file, ...full);
          const what = `${name} ${args.join(' ')}`;
          assert.equal(streamed.stderr, named.stderr, what);
          assert.equal(streamed.status, 0, what);
          assert.equal(named.status, 0, what);
          const last = args.includes('--frames') ? 2 : args.includes('--frame') ? 0 : Infinity;
          assert.equal(withoutLoops(streamed.stdout), withoutLoops(asStandardInput(named.stdout, file, last)), what);
          // Of a file read to its end the last one counts, as readInfo reports it.
          if (last === Infinity) assert.deepEqual(loops(streamed.stdout).slice(-1), loops(named.stdout), what);
          const pngs = pngsOf(out, prefix);
          if (args.length > 0) assert.ok(Object.keys(pngs).length > 0, what);
          assert.deepEqual(pngsOf(out, 'stdin'), pngs, what);
        }
      }
    });

    test('a truncated or damaged input writes the frames that were complete, then fails as the same bytes in a file do', async () => {
      const sample = sampleGif();
      const two = { image: { width: 4, height: 4, indices: Array.from({ length: 16 }, (_, k) => k & 3) } };
      const damaged = writeGif({ width: 4, height: 4, globalTable: [[0, 0, 0], [255, 0, 0], [0, 255, 0], [0, 0, 255]], blocks: [two, two, { raw: [0x99, 1, 2, 3] }], trailer: false });
      const inputs = [
        ['header only', sample.subarray(0, 13 + 12)],
        ['half', sample.subarray(0, Math.floor(sample.length / 2))],
        ['no last byte', sample.subarray(0, sample.length - 1)],
        ['two frames, then no block', damaged],
      ];
      for (const [what, bytes] of inputs) {
        const file = path.join(dir, `cut-${what.replace(/\W/g, '')}.gif`);
        fs.writeFileSync(file, bytes);
        // The frames complete in these bytes, as the stream yields them.
        let complete = 0;
        let failure = null;
        try {
          for await (const item of decodeStream([bytes])) if (item.type === 'frame') complete += 1;
        } catch (error) {
          failure = error.message;
        }
        for (const png of [false, true]) {
          const out = path.join(dir, `cut-${what.replace(/\W/g, '')}-${png}`);
          const args = png ? ['--png', out] : [];
          const named = run(file, ...args);
          const streamed = piped(file, ...args);
          assert.equal(streamed.stderr, named.stderr.replace(`${file}:`, '(standard input):'), what);
          assert.equal(streamed.status, named.status, what);
          assert.equal(streamed.status, failure === null ? 0 : 1, what);
          if (failure !== null) assert.equal(streamed.stderr, `quickgif: (standard input): ${failure} (GenericFailure, corrupt)\n`, what);
          const frameLines = streamed.stdout.split('\n').filter((line) => line.startsWith('  frame '));
          assert.equal(frameLines.length, complete, what);
          // Those frames' lines and PNG files are the whole file's.
          const whole = path.join(dir, 'cut-whole.gif');
          fs.writeFileSync(whole, what.startsWith('two') ? writeGif({ width: 4, height: 4, globalTable: [[0, 0, 0], [255, 0, 0], [0, 255, 0], [0, 0, 255]], blocks: [two, two] }) : sample);
          const reference = path.join(dir, `cut-reference-${png}`);
          const all = run(whole, ...(png ? ['--png', reference] : []));
          assert.deepEqual(frameLines, all.stdout.split('\n').filter((line) => line.startsWith('  frame ')).slice(0, complete), what);
          if (png) {
            const want = Object.fromEntries(Object.entries(pngsOf(reference, 'cut-whole')).filter(([rest]) => Number(rest.slice(1, 4)) < complete));
            assert.deepEqual(pngsOf(out, 'stdin'), want, what);
          }
        }
      }
    });

    test('each frame is written as soon as it is in, before the rest of the input comes', async () => {
      const { spawn } = require('node:child_process');
      const table = [[0, 0, 0], [255, 0, 0], [0, 255, 0], [0, 0, 255]];
      const frame = (k) => ({ image: { width: 4, height: 4, indices: Array.from({ length: 16 }, (_, p) => (p + k) & 3) } });
      const whole = writeGif({ width: 4, height: 4, globalTable: table, blocks: [frame(0), frame(1)] });
      const first = writeGif({ width: 4, height: 4, globalTable: table, blocks: [frame(0)], trailer: false });
      assert.ok(whole.subarray(0, first.length).equals(first));
      const out = path.join(dir, 'png-slow');
      const child = spawn(process.execPath, [bin, '-', '--png', out], { stdio: ['pipe', 'pipe', 'pipe'] });
      let stdout = '';
      let stderr = '';
      child.stderr.setEncoding('utf8').on('data', (text) => (stderr += text));
      const exited = new Promise((resolve) => child.on('close', resolve));
      const printed = (pattern) =>
        new Promise((resolve) => {
          const look = () => {
            if (pattern.test(stdout)) {
              child.stdout.off('data', look);
              resolve();
            }
          };
          child.stdout.on('data', look);
          look();
        });
      child.stdout.setEncoding('utf8').on('data', (text) => (stdout += text));
      child.stdin.write(first);
      await printed(/^ {2}frame 0: /m);
      // Frame 0 is out while the input is still open, and nothing after it.
      assert.deepEqual(fs.readdirSync(out), ['stdin-000.png']);
      assert.doesNotMatch(stdout, /frame 1|frames:/);
      child.stdin.end(whole.subarray(first.length));
      assert.equal(await exited, 0, stderr);
      assert.match(stdout, /^ {2}frame 1: .*\nframes: 2\nPNG files: 2 written to /m);
      assert.deepEqual(fs.readdirSync(out).sort(), ['stdin-000.png', 'stdin-001.png']);
    });

    test('a reader that stops reading ends the run quietly', async () => {
      const { spawn } = require('node:child_process');
      // 3000 frames: their lines are more than a pipe holds.
      const bytes = writeGif({ blocks: Array.from({ length: 3000 }, () => ({ image: { width: 1, height: 1, indices: [0] } })) });
      const child = spawn(process.execPath, [bin, '-'], { stdio: ['pipe', 'pipe', 'pipe'] });
      let stderr = '';
      child.stderr.setEncoding('utf8').on('data', (text) => (stderr += text));
      child.stdout.once('data', () => child.stdout.destroy());
      child.stdin.on('error', () => {}).end(bytes);
      const status = await new Promise((resolve) => child.on('close', resolve));
      assert.equal(stderr, '');
      assert.equal(status, 0);
    });

    test('input of any length passes in the memory of a frame and the screen, past the largest file', { skip: sanitized ? 'resident memory is not measured under the sanitizer' : false }, () => {
      // 257 noisy 512 x 512 frames 16 MiB apart (an application extension
      // between them), 4.2 GiB made on the fly and never on disk; all are
      // composed, the last two written.
      const feed = `
        const fs = require('node:fs');
        const { writeGif, lzw } = require(process.env.QUICKGIF_CLI_WRITER);
        const side = 512;
        const head = writeGif({ width: side, height: side, globalTable: Array.from({ length: 256 }, (_, k) => [k, k, k]), trailer: false });
        let seed = 1;
        const data = Buffer.from(lzw(Array.from({ length: side * side }, () => ((seed = (seed * 1103515245 + 12345) >>> 0) >>> 24)), 8));
        const pad = Buffer.alloc(256, 0x55);
        pad[0] = 255;
        const pieces = [Buffer.from([0x21, 0xff, 11, ...Buffer.from('QUICKGIFPAD')]), ...Array(65536).fill(pad), Buffer.from([0])];
        pieces.push(Buffer.from([0x21, 0xf9, 4, 4, 0, 0, 0, 0, 0x2c, 0, 0, 0, 0, 0, 2, 0, 2, 0, 8]));
        for (let k = 0; k < data.length; k += 255) pieces.push(Buffer.from([Math.min(255, data.length - k)]), data.subarray(k, k + 255));
        const frame = Buffer.concat([...pieces, Buffer.from([0])]);
        const write = (bytes) => { for (let at = 0; at < bytes.length; ) at += fs.writeSync(1, bytes, at, bytes.length - at); };
        write(head);
        for (let k = 0; k < 257; k += 1) write(frame);
        write(Buffer.from([0x3b]));`;
      const out = path.join(dir, 'png-long');
      const result = runBounded(['-', '--png', out, '--frames', '255-', '--max-pixels', 'Infinity'], {
        feed: '"$0" -e "$QUICKGIF_CLI_FEED"',
        env: { QUICKGIF_CLI_FEED: feed, QUICKGIF_CLI_WRITER: path.join(__dirname, '..', '..', 'tools', 'gif-writer.js'), NODE_OPTIONS: '--max-semi-space-size=1' },
        // Address space, not memory: each thread of the pool that decodes
        // the frames reserves an arena of its own.
        memoryLimitMiB: 3072,
        timeoutMs: 120_000,
      });
      assert.equal(result.stderr, '');
      assert.equal(result.status, 0);
      assert.match(result.stdout, /^ {2}frame 256: .*\nframes: 257\nPNG files: 2 written to /m);
      assert.deepEqual(fs.readdirSync(out).sort(), ['stdin-255.png', 'stdin-256.png']);
      // A frame's data is 0.35 MiB, its index stream 0.25 MiB, the screen 1 MiB.
      assertPeakBelow(result, 200);
    });

    test('an endless pipe that starts like a GIF is refused past 4 GiB, holding little of it, saying what is wrong', () => {
      // What `yes GIF89a | quickgif -` did: 7 GiB and more, then an abort.
      // The bytes after the screen are no block, passed over as a file's
      // are, and not held; 4 GiB of them since the last item are as many
      // as an image's data may hold, which an endless image would.
      const result = runBounded(['-'], { feed: 'yes GIF89a', memoryLimitMiB: 3072, timeoutMs: 120_000 });
      assert.equal(result.signal, null, result.stderr);
      assert.equal(
        result.stderr,
        'quickgif: (standard input): no GIF block ends in the 4294967296 bytes after the header: ' +
          "the input is damaged or no GIF there, or one image's data is longer than a file may be (limit)\n",
      );
      assert.equal(result.status, 1);
      assert.match(result.stdout, /^\(standard input\): GIF89a\n(.*\n){2}$/);
      assertPeakBelow(result, 200);
    });

    test('input that is no GIF fails at its first bytes, as the same bytes in a file do', () => {
      for (const [feed, message] of [
        ['cat /dev/zero', 'Invalid file signature, got \\x00\\x00\\x00'],
        ['yes BM', 'Invalid file signature, got BM\\n'],
      ]) {
        const file = path.join(dir, 'first-bytes.gif');
        fs.writeFileSync(file, spawnSync('/bin/sh', ['-c', `${feed} | head -c 65536`]).stdout);
        const named = run(file);
        assert.equal(named.stderr, `quickgif: ${file}: ${message} (GenericFailure, corrupt)\n`, feed);
        const result = runBounded(['-'], { feed, memoryLimitMiB: 3072 });
        assert.equal(result.stderr, named.stderr.replace(`${file}:`, '(standard input):'), feed);
        assert.equal(result.status, 1);
        assertPeakBelow(result, 200);
      }
      // A directory is no file, whichever way it comes.
      const folder = runBounded([dir, '-'], { from: dir, memoryLimitMiB: 3072 });
      assert.equal(folder.stderr, `quickgif: ${dir}: Is a directory (os error 21) (GenericFailure, io)\nquickgif: (standard input): Is a directory (os error 21) (GenericFailure, io)\n`);
      assert.equal(folder.status, 1);
    });

    test('a file larger than a file may be is refused by name, and on standard input decoded as far as asked', () => {
      // A frame, then zeros to 4 GiB and a byte: sparse, no blocks on the disk.
      const file = path.join(dir, 'sparse.gif');
      fs.writeFileSync(file, writeGif({ width: 2, height: 1, globalTable: [[1, 2, 3]], blocks: [{ image: { width: 2, height: 1 } }], trailer: false }));
      fs.truncateSync(file, 2 ** 32 + 1);
      const named = runBounded([file], { memoryLimitMiB: 3072 });
      assert.equal(named.stderr, `quickgif: ${file}: ${tooLarge}\n`);
      const out = path.join(dir, 'png-sparse');
      const redirected = runBounded(['-', '--png', out, '--frame', '0'], { from: file, memoryLimitMiB: 3072 });
      assert.equal(redirected.stderr, '');
      assert.equal(redirected.status, 0);
      assert.match(redirected.stdout, /^ {2}frame 0: .*\nframes: 1 \(not read past frame 0\)\nPNG files: 1 written to /m);
      assert.deepEqual(pngPixels(path.join(out, 'stdin-000.png')), { width: 2, height: 1, rgba: [1, 2, 3, 255, 1, 2, 3, 255] });
      assertPeakBelow(redirected, 200);
      fs.rmSync(file);
    });

    test('a pipe of many reads gives the same file as the file itself', () => {
      const { solidAnimation } = require('../../tools/gif-writer.js');
      const file = path.join(dir, 'solid.gif');
      fs.writeFileSync(file, solidAnimation({ width: 300, height: 300, frames: 4 }));
      assert.ok(fs.statSync(file).size > 4 * 64 * 1024);
      const out = path.join(dir, 'png-piped');
      const streamed = piped(file, '--png', out);
      assert.equal(streamed.stderr, '');
      assert.equal(streamed.status, 0);
      const named = run(file, '--png', out);
      assert.equal(streamed.stdout, asStandardInput(named.stdout, file));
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

    test('standard input redirected from the file that its first PNG name reaches is left as it is', () => {
      const out = path.join(dir, 'png-stdin-self');
      fs.mkdirSync(out, { recursive: true });
      const input = path.join(out, 'stdin-000.png');
      fs.writeFileSync(input, solid(0));
      const result = runBounded(['-', '--png', out], { from: input, memoryLimitMiB: 3072 });
      assert.equal(result.stderr, `quickgif: (standard input): ${input} is one of the inputs, and is not written over (argument)\n`);
      assert.equal(result.status, 1);
      assert.ok(fs.readFileSync(input).equals(solid(0)));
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
        assert.equal(stderr, `quickgif: ${source}: ${path.join(out, written)} is one of the inputs, and is not written over (argument)\n`);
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
      'quickgif: /dev/zero: Invalid file signature, got \\x00\\x00\\x00 (GenericFailure, corrupt)\n' +
        'quickgif: missing\\n.gif: No such file or directory (os error 2) (GenericFailure, io)\n',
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
