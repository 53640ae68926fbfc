'use strict';

// quickgif/compose against two GIF test suites that others wrote, read in
// place from ../shared/corpus (never copied here):
// - pygif-test-suite: <name>.conf names the expected screens of each case,
//   as raw RGBA (.rgba) or PNG files under ref/, with their delays;
// - peterdn-gif-test-suite: the expected screens of gifs/<name>.gif are
//   gifs/frames/<name>-<k>.png, or gifs/frames/<name>.png for a still.
// Every case whose file the module decodes is composed and compared pixel for
// pixel (for pygif, the screens a viewer holds; see pygifCases). Two pixels agree when their four bytes are equal or when both are
// fully transparent: the color under alpha 0 shows nowhere, and the suites'
// encoders leave various colors there.
//
// Cases that match must keep matching. The known disagreements are listed
// below with their reason, and each is checked to still disagree in just the
// way described, so that a change on either side is noticed.

const { test, describe } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { root, quickgif } = require('./helpers/addon.js');
const { corpusDir, corpusFiles, skipWithoutCorpus } = require('./helpers/corpus.js');
const reference = require('./helpers/compose-reference.js');

const { compose, composeEach } = require(path.join(root, 'lib', 'compose.js'));
const { Decoder } = quickgif;

let PNG = null;
try {
  ({ PNG } = require('pngjs'));
} catch {
  // Expected screens kept as PNG are read only where pngjs is installed.
}

const pygifDir = path.join(corpusDir, 'pygif-test-suite');
const peterdnDir = path.join(corpusDir, 'peterdn-gif-test-suite', 'gifs');

// Indices of the pixels where two RGBA images disagree (see above).
function differingPixels(got, want) {
  assert.equal(got.length, want.length, 'image sizes');
  const out = [];
  for (let i = 0; i < got.length; i += 4) {
    const bothClear = got[i + 3] === 0 && want[i + 3] === 0;
    const equal = got[i] === want[i] && got[i + 1] === want[i + 1] && got[i + 2] === want[i + 2] && got[i + 3] === want[i + 3];
    if (!equal && !bothClear) out.push(i / 4);
  }
  return out;
}

// Screens written as text, one letter a pixel: '.' transparent, K black,
// W white, R red; for the small cases whose outcome is worked out by hand.
const COLORS = { '.': [0, 0, 0, 0], K: [0, 0, 0, 255], W: [255, 255, 255, 255], R: [255, 0, 0, 255] };
const drawn = (text) => Buffer.from([...text].flatMap((c) => COLORS[c]));

// Everything that a comparison looks at, for one case of either suite.
// want: { width, height, frames: [{ rgba, delay }] }, delay undefined where
// the suite gives none.
function outcome(got, want) {
  const problems = [];
  if (got.length !== want.frames.length) problems.push(`${got.length} screens, expected ${want.frames.length}`);
  got.forEach((screen, k) => {
    if (k >= want.frames.length) return;
    const expected = want.frames[k];
    if (screen.width !== want.width || screen.height !== want.height) {
      problems.push(`screen ${k} is ${screen.width}x${screen.height}, expected ${want.width}x${want.height}`);
      return;
    }
    const diff = differingPixels(screen.rgba, expected.rgba);
    if (diff.length > 0) problems.push(`screen ${k}: ${diff.length} pixels differ, the first at ${diff[0]}`);
    if (expected.delay !== undefined && expected.delay !== screen.delayTime) {
      problems.push(`screen ${k}: delay ${screen.delayTime}, expected ${expected.delay}`);
    }
  });
  return problems;
}

// A .conf file: [section] headers and key = value lines; '#' starts a comment line.
function readConf(file) {
  const sections = {};
  let current = null;
  for (const line of fs.readFileSync(file, 'utf8').split(/\r?\n/)) {
    const header = /^\s*\[(.+)\]\s*$/.exec(line);
    if (header) {
      current = sections[header[1]] = {};
      continue;
    }
    const entry = /^\s*([\w-]+)\s*=\s*(.*?)\s*$/.exec(line);
    if (entry && current) current[entry[1]] = entry[2];
  }
  return sections;
}

function readPng(file) {
  const png = PNG.sync.read(fs.readFileSync(file));
  return { width: png.width, height: png.height, rgba: png.data };
}

function heldScreens(got) {
  return got.filter((screen, k) => screen.delayTime !== 0 || k === got.length - 1);
}

function pygifCases() {
  if (!fs.existsSync(path.join(pygifDir, 'TESTS'))) return [];
  const names = fs.readFileSync(path.join(pygifDir, 'TESTS'), 'utf8').split(/\r?\n/).filter(Boolean);
  return names.map((name) => {
    const conf = readConf(path.join(pygifDir, `${name}.conf`));
    const { config } = conf;
    const frameNames = config.frames.split(',').map((s) => s.trim()).filter(Boolean);
    const needsPng = frameNames.some((f) => conf[f].image !== undefined);
    return {
      name,
      file: path.join(pygifDir, config.input),
      needsPng,
      // The suite lists the screens a viewer holds for some time: a screen
      // without a delay that another follows is replaced at once, unless the
      // case asks for the default delay that most readers give each image.
      shown: config['force-animation'] === 'yes' ? (got) => got : heldScreens,
      want: () => ({
        width: Number(config.width),
        height: Number(config.height),
        frames: frameNames.map((f) => {
          const { pixels, image, delay } = conf[f];
          const rgba = pixels !== undefined ? fs.readFileSync(path.join(pygifDir, 'ref', pixels)) : readPng(path.join(pygifDir, 'ref', image)).rgba;
          return { rgba, delay: delay === undefined ? undefined : Number(delay) };
        }),
      }),
    };
  });
}

function peterdnCases() {
  if (!fs.existsSync(peterdnDir)) return [];
  const refs = fs.readdirSync(path.join(peterdnDir, 'frames'));
  return fs
    .readdirSync(peterdnDir)
    .filter((n) => n.endsWith('.gif'))
    .sort()
    .map((gifName) => {
      const base = gifName.slice(0, -4);
      const numbered = refs
        .map((n) => ({ n, m: new RegExp(`^${base}-(\\d+)\\.png$`).exec(n) }))
        .filter(({ m }) => m)
        .sort((a, b) => Number(a.m[1]) - Number(b.m[1]))
        .map(({ n }) => n);
      const files = numbered.length > 0 ? numbered : refs.filter((n) => n === `${base}.png`);
      return {
        name: base,
        file: path.join(peterdnDir, gifName),
        needsPng: true,
        want: () => {
          const frames = files.map((n) => readPng(path.join(peterdnDir, 'frames', n)));
          const size = frames[0] ?? { width: 0, height: 0 };
          return { width: size.width, height: size.height, frames: frames.map(({ rgba }) => ({ rgba })) };
        },
      };
    });
}

// Files the module refuses, so there is nothing to compose. The suite's
// expectation is given for the record.
const NOT_DECODED = {
  'image-zero-width': 'an image of width 0; the suite shows a transparent 1x1 screen',
  'image-zero-height': 'an image of height 0; the suite shows a transparent 1x1 screen',
  'image-zero-size': 'an image of 0x0; the suite shows a transparent 1x1 screen',
  'overflow-codes': 'LZW codes past 4095; the suite expects no screens',
  'overflow-codes-max': 'LZW codes past 4095; the suite expects no screens',
};

// Known disagreements with pygif-test-suite. `right` says which side GIF89a
// backs; `source` says where our side of the difference comes from; `check`
// asserts the difference as described.
const DISAGREEMENTS = {
  'invalid-code': {
    reason:
      'The 2x2 image data starts with a code that is not in the table. The suite expects the file to be rejected; ' +
      'the module keeps the zero indices it could not decode, which draw opaque black.',
    right: 'suite (the data is not a valid LZW stream); the module is lenient on purpose',
    source: 'module rule: undecodable image data leaves zero indices',
    check(got, want) {
      assert.equal(want.frames.length, 0);
      assert.deepEqual(got.map((s) => s.rgba), [drawn('KKKK')]);
    },
  },
  'invalid-colors': {
    reason:
      'The 1x1 image uses index 2 of a two-color table. The suite expects the file to be rejected; the module ' +
      'expands an index past its table to transparent black, so the one screen is transparent.',
    right: 'neither: GIF89a gives no meaning to such an index',
    source: 'module rule: an index past the color table expands to 0, 0, 0, 0',
    check(got, want) {
      assert.equal(want.frames.length, 0);
      assert.deepEqual(got.map((s) => s.rgba), [drawn('.')]);
    },
  },
  'plain-text': {
    reason:
      'A plain text extension, then a 40x8 image of black pixels. The suite expects no screens at all; the image ' +
      'is a graphic rendering block that GIF89a draws, so ours shows it (the text itself, which a decoder may ' +
      'leave out, is not drawn).',
    right: 'ours',
    source: 'compositor: draws every frame that holds an image',
    check(got, want) {
      assert.equal(want.frames.length, 0);
      assert.deepEqual(got.map((s) => s.rgba), [drawn('K'.repeat(40 * 8))]);
    },
  },
  'no-data': {
    reason:
      'A 1x1 screen and no image at all. The suite shows one transparent screen; the module has no frame, and ' +
      'compose gives one screen per frame, so none.',
    right: 'both: the screen is transparent either way, a caller with no screens shows the empty screen',
    source: 'compositor: one screen per frame of the module',
    check(got, want) {
      assert.equal(got.length, 0);
      assert.deepEqual(want.frames.map((f) => f.rgba), [drawn('.')]);
    },
  },
};

// Runs one suite: each case must decode (or be listed as refused), and then
// match, or disagree as its row in `disagreements` describes.
function runSuite(title, cases, disagreements) {
  const dir = cases[0] ? path.dirname(cases[0].file) : null;
  describe(title, { skip: cases.length === 0 && 'suite not found beside the repository' }, () => {
    const tally = { matched: 0, disagreed: 0, refused: 0, skipped: 0 };
    for (const c of cases) {
      const skip = c.needsPng && !PNG && 'pngjs is not installed';
      test(c.name, { skip }, () => {
        let gif;
        try {
          gif = Decoder.decodePath(c.file);
        } catch (error) {
          assert.ok(NOT_DECODED[c.name], `the module refuses ${c.name}: ${error.message}`);
          tally.refused += 1;
          return;
        }
        assert.equal(NOT_DECODED[c.name], undefined, `${c.name} is listed as refused but decodes`);
        const got = c.shown ? c.shown(compose(gif)) : compose(gif);
        const want = c.want();
        const row = disagreements[c.name];
        if (row) {
          assert.notDeepEqual(outcome(got, want), [], `${c.name} is listed as a disagreement but matches`);
          row.check(got, want);
          tally.disagreed += 1;
        } else {
          assert.deepEqual(outcome(got, want), []);
          tally.matched += 1;
        }
      });
      if (skip) tally.skipped += 1;
    }
    test('tally', (t) => {
      t.diagnostic(`${title} (${dir}): ${tally.matched} match, ${tally.disagreed} known disagreements, ` +
        `${tally.refused} not decoded, ${tally.skipped} skipped, of ${cases.length}`);
      assert.equal(tally.matched + tally.disagreed + tally.refused + tally.skipped, cases.length);
    });
  });
}

const pygif = pygifCases();
runSuite('pygif-test-suite', pygif, DISAGREEMENTS);
runSuite('peterdn-gif-test-suite', peterdnCases(), {});

test('every listed disagreement and refusal names a case of the suite', { skip: pygif.length === 0 && 'suite not found' }, () => {
  const names = new Set(pygif.map((c) => c.name));
  for (const name of [...Object.keys(DISAGREEMENTS), ...Object.keys(NOT_DECODED)]) assert.ok(names.has(name), name);
});

// The native composition against the JavaScript one it replaced
// (helpers/compose-reference.js), byte for byte, on every file of the corpus,
// the pygif suite's included: both starting colors, every screen of
// composeEach with and without one reused block, and compose.
describe('the native composition gives the bytes of the JavaScript reference', { skip: skipWithoutCorpus }, () => {
  const files = corpusFiles();
  const decoded = [];
  for (const file of files) {
    let gif;
    try {
      gif = Decoder.decodeBuffer(fs.readFileSync(file));
    } catch {
      continue; // Files the module refuses have no screens to compare.
    }
    // A few files announce screens of gigabytes around a small image, which
    // neither side can allocate.
    if (4 * gif.lsd.width * gif.lsd.height <= 1 << 26) decoded.push([path.relative(corpusDir, file), gif]);
  }

  test('most of the corpus decodes, so the comparison covers it', () => {
    assert.ok(decoded.length >= 100, `${decoded.length} of ${files.length} files decode`);
  });

  // Results compared a screen at a time, so that no file keeps all its
  // screens twice.
  function same(name, got, want) {
    let count = 0;
    for (;;) {
      const a = got.next();
      const b = want.next();
      assert.equal(a.done, b.done, `${name}: number of screens`);
      if (a.done) return count;
      const { rgba: rgbaA, ...restA } = a.value;
      const { rgba: rgbaB, ...restB } = b.value;
      assert.deepEqual(restA, restB, `${name} screen ${count}`);
      assert.ok(rgbaA.equals(rgbaB), `${name} screen ${count}: pixels differ`);
      count += 1;
    }
  }

  for (const background of ['transparent', 'lsd']) {
    test(`composeEach, background '${background}', into a new Buffer each time and into one reused block`, () => {
      let screens = 0;
      for (const [name, gif] of decoded) {
        const options = { background };
        const n = same(name, composeEach(gif, options), reference.composeEach(gif, options));
        const { width, height } = gif.lsd;
        const into = new Uint8Array(4 * width * height);
        const reused = (function* () {
          for (const result of composeEach(gif, { background, into })) {
            assert.equal(result.rgba, into);
            yield { ...result, rgba: Buffer.from(into.buffer, into.byteOffset, into.length) };
          }
        })();
        assert.equal(same(`${name} into`, reused, reference.composeEach(gif, options)), n);
        screens += n;
      }
      assert.ok(screens > 1000, `${screens} screens compared`);
    });
  }

  test('compose, on the files of a few screens', () => {
    for (const [name, gif] of decoded) {
      if (gif.frames.length > 8) continue;
      same(name, compose(gif)[Symbol.iterator](), reference.compose(gif)[Symbol.iterator]());
    }
  });
});
