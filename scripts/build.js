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
// werror: warnings fail the build; on for the project's own builds, off for
// a user's install, which a newer compiler's new warning must not break.
// cmakeArgs: more arguments for the configure step (a toolchain file, say).
function build({ buildDir = defaultBuildDir, tests = false, probe = tests, sanitize = false, werror = false, targets = [], cmakeArgs = [] } = {}) {
  run('cmake', [
    '-S', root,
    '-B', buildDir,
    '-DCMAKE_BUILD_TYPE=Release',
    `-DNODE_API_INCLUDE_DIR=${nodeApiIncludeDir()}`,
    `-DQUICKGIF_TESTS=${tests ? 'ON' : 'OFF'}`,
    `-DQUICKGIF_JS_PROBE=${probe ? 'ON' : 'OFF'}`,
    `-DQUICKGIF_SANITIZE=${sanitize ? 'ON' : 'OFF'}`,
    `-DQUICKGIF_WERROR=${werror ? 'ON' : 'OFF'}`,
    ...cmakeArgs,
  ]);
  const targetArgs = targets.flatMap((target) => ['--target', target]);
  run('cmake', ['--build', buildDir, '--parallel', jobs, ...targetArgs]);
  return buildDir;
}

// Whether the binary at `file` loads in a child Node.js (this one) and gives
// the three classes: a crash or a missing library then costs the child, not
// the install. Returns null when it does, else the reason it does not.
function loadFailure(file) {
  // Loaded as the package loads it (lib/load.js hands it its JavaScript).
  const check = `const m = require(process.argv[2]).requireAddon(process.argv[1]);
    if (typeof m.Decoder !== 'function') throw new Error('no Decoder class in ' + process.argv[1]);`;
  const loader = path.join(__dirname, '..', 'lib', 'load.js');
  const result = spawnSync(process.execPath, ['-e', check, file, loader], { encoding: 'utf8', timeout: 60_000 });
  if (result.error) return result.error.message;
  if (result.status === 0) return null;
  const lines = `${result.stderr}`.split('\n').map((l) => l.trim());
  // The thrown error's own line, not the stack around it.
  const reason = lines.find((l) => /^\w*Error\b/.test(l)) || lines.find((l) => l) || '';
  return reason || `exit ${result.status ?? result.signal}`;
}

// Whether the user asked for a build from source, as native packages take
// it: QUICKGIF_BUILD_FROM_SOURCE=1 or true, or npm's --build-from-source
// (npm_config_build_from_source: true, or this package's name). 0, false,
// empty or unset ask for nothing. Gives { asked, said }: `said` is the
// setting that asked, or a note on a value that is neither.
function sourceBuildAsked(env = process.env) {
  const own = (env.QUICKGIF_BUILD_FROM_SOURCE || '').trim().toLowerCase();
  const npm = (env.npm_config_build_from_source || '').trim().toLowerCase();
  if (own === '1' || own === 'true') return { asked: true, said: `QUICKGIF_BUILD_FROM_SOURCE=${env.QUICKGIF_BUILD_FROM_SOURCE.trim()}` };
  if (npm === 'true' || npm === '1' || npm === 'quickgif') return { asked: true, said: '--build-from-source' };
  if (own !== '' && own !== '0' && own !== 'false') {
    return { asked: false, said: `QUICKGIF_BUILD_FROM_SOURCE=${env.QUICKGIF_BUILD_FROM_SOURCE} is neither 1/true nor 0/false; ignored` };
  }
  return { asked: false, said: null };
}

// The install step: the prebuilt binary for this machine when it loads here,
// else a build from source (and says which, and why). A source build leaves
// its mark (lib/load.js, SOURCE_BUILD_MARK) beside the binary, so that it is
// what loads, before any prebuilt.
function install() {
  const { folder, TOOLCHAIN, SOURCE_BUILD_MARK } = require('../lib/load.js');
  const name = folder();
  const prebuilt = path.join(root, 'prebuilds', name, 'quickgif.node');
  const shown = path.relative(root, prebuilt);
  const mark = path.join(defaultBuildDir, SOURCE_BUILD_MARK);
  const { asked, said } = sourceBuildAsked();
  if (!asked && said) console.log(`quickgif: ${said}`);
  let why;
  if (asked) {
    why = `${said} asks for it`;
    console.log(`quickgif: ${said}; building from source (needs ${TOOLCHAIN})`);
  } else if (!fs.existsSync(prebuilt)) {
    why = `no prebuilt binary for ${name}`;
    console.log(`quickgif: no prebuilt binary for ${name}; building from source (needs ${TOOLCHAIN})`);
  } else {
    const failure = loadFailure(prebuilt);
    if (failure === null) {
      // A source build of an earlier install (npm rebuild) no longer goes first.
      fs.rmSync(mark, { force: true });
      console.log(`quickgif: using the prebuilt ${shown}, which loads in this Node.js`);
      return;
    }
    why = `the prebuilt ${shown} does not load here`;
    console.log(`quickgif: the prebuilt ${shown} does not load here (${failure}); building from source instead (needs ${TOOLCHAIN})`);
  }
  try {
    build({ targets: ['quickgif_addon'] });
    fs.mkdirSync(defaultBuildDir, { recursive: true });
    fs.writeFileSync(mark, `${why}\n`);
  } catch (error) {
    console.error(error.message);
    console.error(`quickgif: the build from source failed; it needs ${TOOLCHAIN}. Once they are there, run \`npm rebuild quickgif\` in your app.`);
    process.exit(error.exitCode || 1);
  }
}

module.exports = { build, run, root, defaultBuildDir, jobs, loadFailure, nodeApiIncludeDir, sourceBuildAsked };

if (require.main === module) install();
