'use strict';

// Builds the addon with CMake directly: the core and the Node-API glue in one
// build, with nothing downloaded. The Node-API headers come from the pinned
// node-api-headers package, or else from the Node.js that runs this script.

const { spawnSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');

const root = path.resolve(__dirname, '..');
const defaultBuildDir = path.join(root, 'build-node');

function nodeApiIncludeDir() {
  const candidates = [];
  try {
    candidates.push(require('node-api-headers').include_dir);
  } catch {
    // Not installed: fall back to the running Node.js.
  }
  candidates.push(path.resolve(path.dirname(process.execPath), '..', 'include', 'node'));
  const found = candidates.find((dir) => fs.existsSync(path.join(dir, 'node_api.h')));
  if (!found) {
    throw new Error(`quickgif: no Node-API headers (node_api.h) in any of: ${candidates.join(', ')}`);
  }
  return found;
}

function run(command, args, options = {}) {
  console.log(`> ${command} ${args.join(' ')}`);
  const result = spawnSync(command, args, { stdio: 'inherit', ...options });
  if (result.error) throw new Error(`quickgif: cannot run ${command}: ${result.error.message}`);
  if (result.status !== 0) {
    const error = new Error(`quickgif: ${command} failed with ${result.status ?? result.signal}`);
    error.exitCode = result.status || 1;
    throw error;
  }
}

const jobs = String(typeof os.availableParallelism === 'function' ? os.availableParallelism() : os.cpus().length);

// tests: also build the core's test programs and the test build of the addon.
// sanitize: build everything with AddressSanitizer and UndefinedBehaviorSanitizer.
function build({ buildDir = defaultBuildDir, tests = false, probe = tests, sanitize = false, targets = [] } = {}) {
  run('cmake', [
    '-S', root,
    '-B', buildDir,
    '-DCMAKE_BUILD_TYPE=Release',
    `-DNODE_API_INCLUDE_DIR=${nodeApiIncludeDir()}`,
    `-DQUICKGIF_TESTS=${tests ? 'ON' : 'OFF'}`,
    `-DQUICKGIF_JS_PROBE=${probe ? 'ON' : 'OFF'}`,
    `-DQUICKGIF_SANITIZE=${sanitize ? 'ON' : 'OFF'}`,
  ]);
  const targetArgs = targets.flatMap((target) => ['--target', target]);
  run('cmake', ['--build', buildDir, '--parallel', jobs, ...targetArgs]);
  return buildDir;
}

module.exports = { build, run, root, defaultBuildDir, jobs };

if (require.main === module) {
  // A package that ships a binary for this machine needs no compiler to
  // install; QUICKGIF_BUILD_FROM_SOURCE=1 builds anyway.
  const prebuilt = path.join(root, 'prebuilds', `${process.platform}-${process.arch}`, 'quickgif.node');
  if (fs.existsSync(prebuilt) && !process.env.QUICKGIF_BUILD_FROM_SOURCE) {
    console.log(`quickgif: using the prebuilt ${path.relative(root, prebuilt)}`);
    process.exit(0);
  }
  try {
    build({ targets: ['quickgif_addon'] });
  } catch (error) {
    console.error(error.message);
    process.exit(error.exitCode || 1);
  }
}
