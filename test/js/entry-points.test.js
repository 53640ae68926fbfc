'use strict';

// Every entry point of the package, as users import it: CommonJS require, and
// ES modules with named and default imports, giving the same values and no
// stray exports; and the types of both forms, checked by tsc.

const { test } = require('node:test');
const assert = require('node:assert/strict');
const { spawnSync } = require('node:child_process');
const path = require('node:path');
const { root } = require('./helpers/addon.js');

const pkg = require(path.join(root, 'package.json'));
const entryPoints = Object.keys(pkg.exports).filter((key) => key !== './package.json');
const specifier = (key) => (key === '.' ? pkg.name : `${pkg.name}/${key.slice(2)}`);
// quickgif/wasm loads once the WebAssembly build is built (scripts/build-wasm.js).
const wasmBuilt = require('node:fs').existsSync(path.join(root, 'prebuilds', 'wasm32-wasi', 'quickgif.wasm'));
const loadable = entryPoints.filter((key) => key !== './wasm' || wasmBuilt);

test('each entry point has types beside it', () => {
  const fs = require('node:fs');
  for (const key of entryPoints) {
    const { types, default: main } = pkg.exports[key];
    assert.ok(types && fs.existsSync(path.join(root, types)), `${key}: ${types}`);
    assert.ok(main && fs.existsSync(path.join(root, main)), `${key}: ${main}`);
  }
  // TypeScript's older resolution (moduleResolution node) reads no exports:
  // typesVersions sends each subpath to the same types.
  assert.equal(pkg.types, pkg.exports['.'].types.slice(2));
  const older = pkg.typesVersions['*'];
  assert.deepEqual(Object.keys(older).sort(), entryPoints.filter((key) => key !== '.').map((key) => key.slice(2)).sort());
  for (const [name, [types]] of Object.entries(older)) assert.equal(`./${types}`, pkg.exports[`./${name}`].types, name);
});

test('ES modules get the CommonJS exports by name and as the default, and nothing else', (t) => {
  // What this Node.js adds to the namespace of every CommonJS module (from
  // 23 on, 'module.exports' itself), seen on a module of one export.
  const fs = require('node:fs');
  const os = require('node:os');
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'quickgif-esm-'));
  t.after(() => fs.rmSync(dir, { recursive: true, force: true }));
  const reference = path.join(dir, 'reference.cjs');
  fs.writeFileSync(reference, 'module.exports = { only: 1 };\n');
  // Imported from inside the package, which resolves its own name.
  const script = `
    import { createRequire } from 'node:module';
    const require = createRequire(${JSON.stringify(path.join(root, 'lib', 'index.js'))});
    const ref = await import(${JSON.stringify(require('node:url').pathToFileURL(reference).href)});
    const added = Object.keys(ref).filter((k) => k !== 'default' && k !== 'only');
    const out = { added, addedIsCjs: added.map((k) => ref[k] === require(${JSON.stringify(reference)})), ids: {} };
    for (const id of ${JSON.stringify(loadable.map(specifier))}) {
      const ns = await import(id);
      const cjs = require(id);
      out.ids[id] = {
        names: Object.keys(ns).sort(),
        cjsNames: Object.keys(cjs).sort(),
        defaultIsCjs: ns.default === cjs,
        sameValues: Object.keys(cjs).every((k) => ns[k] === cjs[k]),
        addedAreCjs: added.every((k) => ns[k] === cjs),
      };
    }
    console.log(JSON.stringify(out));`;
  const result = spawnSync(process.execPath, ['--input-type=module', '-e', script], { cwd: root, encoding: 'utf8' });
  assert.equal(result.status, 0, result.stderr);
  const seen = JSON.parse(result.stdout.trim());
  // Only the one name that Node.js is known to add, and it is the module itself.
  assert.ok(seen.added.every((k) => k === 'module.exports'), `names added to CommonJS namespaces: ${seen.added}`);
  assert.ok(seen.addedIsCjs.every(Boolean), 'module.exports is the module');
  for (const id of loadable.map(specifier)) {
    const { names, cjsNames, defaultIsCjs, sameValues, addedAreCjs } = seen.ids[id];
    assert.deepEqual(names, [...cjsNames, 'default', ...seen.added].sort(), id);
    assert.ok(defaultIsCjs && sameValues && addedAreCjs, id);
  }
  assert.deepEqual(seen.ids[pkg.name].cjsNames, ['Decoder', 'Frame', 'Gif', 'isQuickgifError']);
});

test('the types of both forms compile under strict nodenext, and mistaken writes do not', () => {
  const fs = require('node:fs');
  for (const file of ['esm.mts', 'cjs.cts']) {
    const source = fs.readFileSync(path.join(root, 'test', 'types', file), 'utf8');
    for (const id of entryPoints.map(specifier)) assert.ok(source.includes(`'${id}'`), `${file} imports ${id}`);
  }
  const tsc = require.resolve('typescript/bin/tsc', { paths: [root] });
  // The compiler loads no addon: under the sanitizer run it runs without the
  // preloaded runtime, whose leak report on Node itself would fail it.
  const env = { ...process.env, LD_PRELOAD: '' };
  const result = spawnSync(process.execPath, [tsc, '-p', path.join(root, 'test', 'types', 'tsconfig.json')], { cwd: root, encoding: 'utf8', env });
  assert.equal(result.status, 0, result.stdout + result.stderr);
});

test('without @types/node the types fail only for want of it, which package.json names as an optional peer', (t) => {
  const fs = require('node:fs');
  const os = require('node:os');
  assert.equal(pkg.peerDependencies['@types/node'], '*');
  assert.deepEqual(pkg.peerDependenciesMeta['@types/node'], { optional: true });
  // An app of its own, away from this checkout's node_modules/@types.
  const app = fs.mkdtempSync(path.join(os.tmpdir(), 'quickgif-types-'));
  t.after(() => fs.rmSync(app, { recursive: true, force: true }));
  const installed = path.join(app, 'node_modules', pkg.name);
  fs.mkdirSync(installed, { recursive: true });
  for (const file of ['package.json', ...entryPoints.map((key) => pkg.exports[key].types)]) {
    fs.mkdirSync(path.dirname(path.join(installed, file)), { recursive: true });
    fs.copyFileSync(path.join(root, file), path.join(installed, file));
  }
  const imports = entryPoints.map((key, k) => `import * as m${k} from '${specifier(key)}';`).join('\n');
  fs.writeFileSync(path.join(app, 'app.mts'), `${imports}\nvoid [${entryPoints.map((_, k) => `m${k}`).join(', ')}];\n`);
  const options = { module: 'nodenext', moduleResolution: 'nodenext', target: 'es2022', strict: true, noEmit: true };
  fs.writeFileSync(path.join(app, 'tsconfig.json'), JSON.stringify({ compilerOptions: options, files: ['app.mts'] }));
  const tsc = require.resolve('typescript/bin/tsc', { paths: [root] });
  const env = { ...process.env, LD_PRELOAD: '' };
  const compile = () => spawnSync(process.execPath, [tsc, '-p', app], { cwd: app, encoding: 'utf8', env });
  const without = compile();
  assert.notEqual(without.status, 0);
  const errors = without.stdout.split('\n').filter((line) => / error TS\d+/.test(line));
  assert.ok(errors.length > 0, without.stdout);
  // 2688: no type definition file for 'node'; 2580, 2503: Buffer, NodeJS.
  for (const line of errors) assert.match(line, /error TS(2688: .*'node'|2580: Cannot find name 'Buffer'|2503: Cannot find namespace 'NodeJS')/);
  fs.mkdirSync(path.join(app, 'node_modules', '@types'));
  fs.symlinkSync(path.dirname(require.resolve('@types/node/package.json', { paths: [root] })), path.join(app, 'node_modules', '@types', 'node'));
  const withTypes = compile();
  assert.equal(withTypes.status, 0, withTypes.stdout + withTypes.stderr);
  // The same imports under the older resolution, which finds the subpaths
  // through typesVersions.
  fs.writeFileSync(path.join(app, 'app.ts'), fs.readFileSync(path.join(app, 'app.mts')));
  const older = { ...options, module: 'commonjs', moduleResolution: 'node10' };
  fs.writeFileSync(path.join(app, 'tsconfig.json'), JSON.stringify({ compilerOptions: older, files: ['app.ts'] }));
  const withOlder = compile();
  assert.equal(withOlder.status, 0, withOlder.stdout + withOlder.stderr);
});

test("an uncaught error's stack points at the package's own files", () => {
  // What a user sees of a failed call that nothing catches: the frames above
  // the caller's own are the package's files under lib/, never a script
  // without a name.
  const calls = [
    [".", "m.Decoder.decodeBuffer(Buffer.from('GIF89a'))"],
    [".", 'm.Gif.prototype.decodeFrames.call({})'],
    ['./info', "m.readInfo(Buffer.from('GIF89a'))"],
  ];
  const lib = path.join(root, 'lib') + path.sep;
  for (const [key, call] of calls) {
    const source = `const m = require(${JSON.stringify(key === '.' ? root : path.join(root, pkg.exports[key].default))});\n${call};\n`;
    // An uncaught error ends the process without the engine's clean-up, which
    // the leak checker of a sanitizer run would report.
    const env = { ...process.env, ASAN_OPTIONS: [process.env.ASAN_OPTIONS, 'detect_leaks=0'].filter(Boolean).join(':') };
    const run = spawnSync(process.execPath, ['-e', source], { encoding: 'utf8', env });
    assert.equal(run.status, 1, run.stderr);
    const frames = run.stderr.split('\n').filter((line) => /^\s+at /.test(line));
    assert.ok(frames.length > 0, run.stderr);
    assert.ok(frames[0].includes(lib), `${call}: ${frames[0]}`);
    assert.ok(!run.stderr.includes('<anonymous'), `${call}:\n${run.stderr}`);
  }
});
