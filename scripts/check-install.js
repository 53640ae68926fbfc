'use strict';

// Installs the packed tarball into a fresh app, as a user would, and checks
// the result:
//
//   node scripts/check-install.js [--expect prebuilt|source] [--npm-flag] [--tarball FILE] [--keep]
//
// The app is a new folder under the system's temp folder with an empty npm
// configuration (a user config file of its own, no cache shared with this
// checkout's). --expect prebuilt (the default) puts stand-ins for cmake,
// make and the C and C++ compilers first on PATH that fail and leave a mark:
// the install must use a prebuilt binary and run none of them. --expect
// source installs with the real tools, with QUICKGIF_BUILD_FROM_SOURCE=1 (or
// with npm's --build-from-source, given --npm-flag), and must build. Either
// way every entry point is then required from the app, a GIF decoded, and
// the binary that loaded must be the one expected (build-node/ or
// prebuilds/); and the types of every entry point compile in the app, under
// TypeScript's current resolution and its older one (this checkout's
// typescript and @types/node). Prints the install's wall time. Without --tarball, packs the checkout first (`npm pack`, which
// takes prebuilds/ as it is: run `npm run prebuild` before, for prebuilt).

const { spawnSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');

const root = path.resolve(__dirname, '..');
const argv = process.argv.slice(2);
const option = (name, fallback) => (argv.includes(name) ? argv[argv.indexOf(name) + 1] : fallback);
const expect = option('--expect', 'prebuilt');
if (!['prebuilt', 'source'].includes(expect)) throw new Error(`--expect prebuilt or source, not ${expect}`);

function run(command, args, options) {
  const result = spawnSync(command, args, { encoding: 'utf8', ...options });
  if (result.status !== 0) {
    process.stdout.write(result.stdout || '');
    process.stderr.write(result.stderr || '');
    throw new Error(`check-install: ${command} ${args.join(' ')} failed with ${result.status ?? result.error}`);
  }
  return result;
}

const work = fs.mkdtempSync(path.join(os.tmpdir(), 'quickgif-install-'));
try {
  let tarball = option('--tarball', null);
  if (tarball) tarball = path.resolve(tarball);
  else {
    const packed = run('npm', ['pack', '--json', '--ignore-scripts', '--pack-destination', work], { cwd: root });
    tarball = path.join(work, JSON.parse(packed.stdout)[0].filename);
  }

  const app = path.join(work, 'app');
  fs.mkdirSync(app);
  fs.writeFileSync(path.join(app, 'package.json'), JSON.stringify({ name: 'app', version: '1.0.0', private: true }));
  const npmrc = path.join(work, 'npmrc');
  fs.writeFileSync(npmrc, '');
  const env = {
    ...process.env,
    npm_config_userconfig: npmrc,
    npm_config_cache: path.join(work, 'npm-cache'),
  };
  // No setting of this checkout's own npm run leaks into the app's install.
  for (const key of Object.keys(env)) if (/^npm_(?!config_(userconfig|cache)$)/i.test(key)) delete env[key];
  delete env.QUICKGIF_BUILD_DIR;
  delete env.QUICKGIF_BUILD_FROM_SOURCE;
  // A source build from a tarball that has prebuilds too goes the same way as
  // one from a tarball without: what it proves is that the tarball holds all
  // that the build needs.
  const npmFlag = argv.includes('--npm-flag');
  if (expect === 'source' && !npmFlag) env.QUICKGIF_BUILD_FROM_SOURCE = '1';

  const marks = path.join(work, 'tools-run');
  if (expect === 'prebuilt') {
    const stubs = path.join(work, 'no-tools');
    fs.mkdirSync(stubs);
    for (const tool of ['cmake', 'make', 'cc', 'c++', 'gcc', 'g++', 'clang', 'clang++']) {
      fs.writeFileSync(path.join(stubs, tool), `#!/bin/sh\necho ${tool} >> '${marks}'\nexit 127\n`, { mode: 0o755 });
    }
    env.PATH = `${stubs}${path.delimiter}${env.PATH}`;
  }

  const started = process.hrtime.bigint();
  const flags = expect === 'source' && npmFlag ? ['--build-from-source'] : [];
  const installed = run('npm', ['install', tarball, '--no-audit', '--no-fund', '--foreground-scripts', ...flags], { cwd: app, env });
  const seconds = Number(process.hrtime.bigint() - started) / 1e9;
  const said = `${installed.stdout}${installed.stderr}`;

  const pkgDir = path.join(app, 'node_modules', 'quickgif');
  const built = fs.existsSync(path.join(pkgDir, 'build-node', 'quickgif.node'));
  if (expect === 'prebuilt') {
    if (fs.existsSync(marks)) throw new Error(`check-install: the install ran ${fs.readFileSync(marks, 'utf8').trim().split('\n').join(', ')}`);
    if (built || !/quickgif: using the prebuilt prebuilds\//.test(said)) {
      throw new Error(`check-install: the install did not use a prebuilt binary:\n${said}`);
    }
  } else if (!built) {
    throw new Error(`check-install: the install built nothing:\n${said}`);
  }

  // Every entry point, from the app, and one GIF decoded: a 1x1 image of
  // color 0, white, of a two-color table.
  const use = `
    const { Decoder, Gif, Frame } = require('quickgif');
    const compose = require('quickgif/compose');
    const promises = require('quickgif/promises');
    const info = require('quickgif/info');
    const stream = require('quickgif/stream');
    const version = require('quickgif/package.json').version;
    const gif = Decoder.decodeBuffer(Buffer.from('R0lGODlhAQABAIAAAP///wAAACwAAAAAAQABAAACAkQBADs=', 'base64'));
    if (!(gif instanceof Gif) || !(gif.frames[0] instanceof Frame)) throw new Error('not a Gif of Frames');
    if (gif.decodeFrames()[0].toString('hex') !== 'ffffffff') throw new Error('wrong pixels');
    if (typeof compose.compose !== 'function' || typeof promises.decodeBuffer !== 'function' ||
        typeof info.readInfo !== 'function' || typeof stream.decodeStream !== 'function') throw new Error('a subpath is missing');
    const loaded = Object.keys(require.cache).filter((file) => file.endsWith('.node'));
    const want = ${JSON.stringify(expect === 'source' ? '/build-node/' : '/prebuilds/')};
    if (loaded.length !== 1 || !loaded[0].includes(want)) throw new Error('loaded ' + loaded.join(', ') + ', not the binary in ' + want);
    console.log('quickgif ' + version + ' loads and decodes');`;
  const used = run(process.execPath, ['-e', use], { cwd: app, env });
  process.stdout.write(used.stdout);

  // The types, as an app written in TypeScript imports them.
  const subpaths = Object.keys(JSON.parse(fs.readFileSync(path.join(pkgDir, 'package.json'), 'utf8')).exports)
    .filter((key) => key !== './package.json')
    .map((key) => (key === '.' ? 'quickgif' : `quickgif/${key.slice(2)}`));
  fs.writeFileSync(path.join(app, 'app.ts'), `${subpaths.map((id, k) => `import * as m${k} from '${id}';`).join('\n')}\nvoid [${subpaths.map((_, k) => `m${k}`).join(', ')}];\n`);
  fs.mkdirSync(path.join(app, 'node_modules', '@types'), { recursive: true });
  fs.symlinkSync(path.dirname(require.resolve('@types/node/package.json', { paths: [root] })), path.join(app, 'node_modules', '@types', 'node'));
  const tsc = require.resolve('typescript/bin/tsc', { paths: [root] });
  for (const [module, moduleResolution] of [['nodenext', 'nodenext'], ['commonjs', 'node10']]) {
    const compilerOptions = { module, moduleResolution, target: 'es2022', strict: true, noEmit: true };
    fs.writeFileSync(path.join(app, 'tsconfig.json'), JSON.stringify({ compilerOptions, files: ['app.ts'] }));
    run(process.execPath, [tsc, '-p', app], { cwd: app, env: { ...env, LD_PRELOAD: '' } });
  }
  console.log(`check-install: the types of ${subpaths.join(', ')} compile (nodenext, node10)`);
  console.log(`check-install: installed ${path.basename(tarball)} (${expect}) in ${seconds.toFixed(1)} s`);
} finally {
  if (!argv.includes('--keep')) fs.rmSync(work, { recursive: true, force: true });
  else console.log(`check-install: kept ${work}`);
}
