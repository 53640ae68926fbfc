'use strict';

// Builds everything and runs every test: the core's CTest suite, then the
// JavaScript suite against the same build.

const fs = require('node:fs');
const path = require('node:path');
const { build, run, root, jobs } = require('./build.js');

function jsTestFiles() {
  const dir = path.join(root, 'test', 'js');
  return fs
    .readdirSync(dir)
    .filter((name) => name.endsWith('.test.js'))
    .sort()
    .map((name) => path.join(dir, name));
}

try {
  const buildDir = build({ tests: true, werror: true });
  run('ctest', ['--test-dir', buildDir, '--output-on-failure', '--parallel', jobs]);
  run(process.execPath, ['--expose-gc', '--test', ...jsTestFiles()], {
    env: { ...process.env, QUICKGIF_BUILD_DIR: buildDir },
  });
} catch (error) {
  console.error(error.message);
  process.exit(error.exitCode || 1);
}
