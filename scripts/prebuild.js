'use strict';

// `npm run prebuild`: builds the binaries that the package ships, so that
// `npm install` compiles nothing on the machines they fit:
//
//   prebuilds/linux-x64/quickgif.node     glibc, x86_64, this machine's g++
//   prebuilds/linux-arm64/quickgif.node   glibc, aarch64, Debian's cross g++
//                                         (crossbuild-essential-arm64)
//
//   node scripts/prebuild.js [linux-x64] [linux-arm64]    (both by default)
//
// Runs on x86_64 Linux with glibc. Each binary needs a glibc and a libstdc++
// at least as new as the newest symbol versions it uses from them, which the
// script prints (Debian 12's g++ 12: glibc 2.33 and GCC 11's libstdc++). The
// C++ runtime stays a shared library: linked in statically it would bring
// symbols of the build machine's own glibc, 2.36 on Debian 12, and fit fewer
// machines. Where a binary does not load, the install step sees it and builds
// from source. Each binary is checked to load: the x86_64 one here, the
// aarch64 one under qemu with the arm64 Node.js that scripts/ci-arm64.sh
// unpacks (skipped, and said so, when that is not there).

const { spawnSync } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');
const { build, root, loadFailure } = require('./build.js');
const { folder } = require('../lib/load.js');

// ELF e_machine values, to be sure that each folder holds what its name says.
const machines = { x64: 0x3e, arm64: 0xb7 };

const targets = {
  'linux-x64': { arch: 'x64', cmakeArgs: [] },
  'linux-arm64': {
    arch: 'arm64',
    compiler: 'aarch64-linux-gnu-g++',
    cmakeArgs: [`-DCMAKE_TOOLCHAIN_FILE=${path.join(root, 'cmake', 'aarch64-linux-gnu.cmake')}`],
  },
};

function fail(message) {
  console.error(`prebuild: ${message}`);
  process.exit(1);
}

function elfMachine(file) {
  const head = Buffer.alloc(20);
  const fd = fs.openSync(file, 'r');
  try {
    fs.readSync(fd, head, 0, head.length, 0);
  } finally {
    fs.closeSync(fd);
  }
  return head.toString('latin1', 0, 4) === '\x7fELF' ? head.readUInt16LE(18) : null;
}

// The newest symbol version of `prefix` (GLIBC, GLIBCXX) that the binary
// names: the oldest library that loads it.
function newestVersion(file, prefix) {
  const versions = [...fs.readFileSync(file, 'latin1').matchAll(new RegExp(`\\b${prefix}_(\\d+(?:\\.\\d+)*)\\b`, 'g'))].map((m) =>
    m[1].split('.').map(Number),
  );
  const newer = (a, b) => {
    for (let i = 0; i < Math.max(a.length, b.length); i++) if ((a[i] || 0) !== (b[i] || 0)) return (a[i] || 0) > (b[i] || 0);
    return false;
  };
  const newest = versions.reduce((best, v) => (best === null || newer(v, best) ? v : best), null);
  return newest ? newest.join('.') : 'none';
}

function onPath(command) {
  return spawnSync(command, ['--version'], { stdio: 'ignore' }).status === 0;
}

// The aarch64 binary under qemu, with the arm64 Node.js of scripts/ci-arm64.sh.
function arm64LoadFailure(file) {
  const nodeRoot = path.join(root, 'build-ci-aarch64', 'node-root');
  const node = path.join(root, 'build-ci-aarch64', 'node-arm64', 'package', 'bin', 'node');
  if (!onPath('qemu-aarch64') || !fs.existsSync(nodeRoot) || !fs.existsSync(node)) return undefined;
  const check = "if (typeof require(process.argv[2]).requireAddon(process.argv[1]).Decoder !== 'function') process.exit(3)";
  const result = spawnSync('qemu-aarch64', ['-L', nodeRoot, node, '-e', check, file, path.join(root, 'lib', 'load.js')], {
    encoding: 'utf8',
  });
  return result.status === 0 ? null : `${result.stderr}`.trim().split('\n').pop() || `exit ${result.status}`;
}

if (folder() !== 'linux-x64') fail(`builds on x86_64 Linux with glibc, not on ${folder()}`);
const wanted = process.argv.slice(2);
for (const name of wanted) if (!targets[name]) fail(`unknown folder ${name}; one of ${Object.keys(targets).join(', ')}`);

for (const name of wanted.length ? wanted : Object.keys(targets)) {
  const target = targets[name];
  if (target.compiler && !onPath(target.compiler)) {
    fail(`no ${target.compiler} for ${name}: apt-get install crossbuild-essential-arm64`);
  }
  console.log(`== ${name}`);
  const buildDir = path.join(root, 'build-prebuild', name);
  try {
    build({
      buildDir,
      werror: true,
      targets: ['quickgif_addon'],
      cmakeArgs: [...target.cmakeArgs, '-DCMAKE_MODULE_LINKER_FLAGS=-s'],
    });
  } catch (error) {
    fail(error.message);
  }
  const built = path.join(buildDir, 'quickgif.node');
  if (elfMachine(built) !== machines[target.arch]) fail(`${built} is not an ELF binary for ${target.arch}`);
  const dest = path.join(root, 'prebuilds', name, 'quickgif.node');
  fs.mkdirSync(path.dirname(dest), { recursive: true });
  fs.copyFileSync(built, dest);

  const failure = target.arch === 'x64' ? loadFailure(dest) : arm64LoadFailure(dest);
  if (failure) fail(`${path.relative(root, dest)} does not load: ${failure}`);
  const checked = failure === null ? 'loads' : 'not loaded (no qemu-aarch64 or no arm64 Node.js in build-ci-aarch64: run scripts/ci-arm64.sh once)';
  const size = (fs.statSync(dest).size / 1024).toFixed(0);
  console.log(`prebuild: ${path.relative(root, dest)}: ${size} KiB, needs GLIBC_${newestVersion(dest, 'GLIBC')} and GLIBCXX_${newestVersion(dest, 'GLIBCXX')}, ${checked}`);
}
