'use strict';

// Builds everything and runs every test: the core's CTest suite, then the
// JavaScript suite against the same build, on the Node.js that runs this.
//
//   node scripts/test.js                   (npm test)
//   node scripts/test.js --lines [LINE... | VERSION... | lowest]
//
// --lines builds nothing: it runs the JavaScript suite again on each tested
// Node.js line other than this one and on the lowest release that engines
// admits (20.10.0), or on the lines or releases named, fetched by
// scripts/tested-lines.js, against the build that QUICKGIF_BUILD_DIR names
// (build-node by default). One build serves them all: Node-API is the same
// on every line. Every line is run even when one fails; the summary names
// each line's counts and time.

const { spawn } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');
const { build, run, root, defaultBuildDir, jobs } = require('./build.js');
const nodeLines = require('./tested-lines.js');

function jsTestFiles() {
  const dir = path.join(root, 'test', 'js');
  return fs
    .readdirSync(dir)
    .filter((name) => name.endsWith('.test.js'))
    .sort()
    .map((name) => path.join(dir, name));
}

// Runs the suite under `node`, passing its output through, and resolves to
// the runner's exit status and its closing counts.
function suiteOn(node, buildDir) {
  return new Promise((resolve, reject) => {
    const env = {
      ...process.env,
      QUICKGIF_BUILD_DIR: buildDir,
      // A child that a test starts as plain `node` gets the same line.
      PATH: `${path.dirname(node)}${path.delimiter}${process.env.PATH || ''}`,
    };
    const child = spawn(node, ['--expose-gc', '--test', ...jsTestFiles()], { cwd: root, env, stdio: ['ignore', 'pipe', 'inherit'] });
    let tail = '';
    child.stdout.on('data', (chunk) => {
      process.stdout.write(chunk);
      tail = (tail + chunk.toString('utf8')).slice(-4096);
    });
    child.on('error', reject);
    child.on('close', (status, signal) => {
      // The closing counts, as the TAP reporter and Node's default one print them.
      const count = (name) => {
        const m = tail.match(new RegExp(`^(?:# |\u2139 )${name} (\\d+)$`, 'm'));
        return m ? Number(m[1]) : null;
      };
      resolve({ status, signal, pass: count('pass'), fail: count('fail'), cancelled: count('cancelled') });
    });
  });
}

// package.json admits exactly the lines that are tested.
function checkEngines() {
  const admitted = JSON.parse(fs.readFileSync(path.join(root, 'package.json'), 'utf8')).engines.node;
  if (admitted !== nodeLines.enginesRange()) {
    throw new Error(`quickgif: engines.node in package.json is "${admitted}", but the tested lines (scripts/tested-lines.js) are "${nodeLines.enginesRange()}"`);
  }
}

async function otherLines(wanted) {
  checkEngines();
  const buildDir = path.resolve(process.env.QUICKGIF_BUILD_DIR || defaultBuildDir);
  if (!fs.existsSync(path.join(buildDir, 'quickgif.node')) || !fs.existsSync(path.join(buildDir, 'quickgif_probe.node'))) {
    throw new Error(`quickgif: no test build in ${buildDir} (quickgif.node and quickgif_probe.node); run npm test first`);
  }
  // A line (20) is its newest tested release; `lowest` the lowest admitted
  // release, which runs after the other lines when none are named.
  const wantedVersions = (wanted.length ? wanted : [...nodeLines.lines.map((l) => l.line).filter((line) => line !== nodeLines.runningLine()), 'lowest'])
    .map((item) => (item === 'lowest' ? nodeLines.lowest() : nodeLines.lines.find((l) => l.line === Number(item))?.version ?? String(item)));
  // Fetched first, so that a release that cannot be had fails before any run.
  const binaries = wantedVersions.map((version) => {
    if (!nodeLines.admitted(version)) throw new Error(`quickgif: Node.js ${version} is not admitted by engines (${nodeLines.enginesRange()})`);
    return [version, nodeLines.nodeBinaryOf(version)];
  });
  const results = [];
  for (const [version, node] of binaries) {
    console.log(`\n== JavaScript suite on Node.js ${version} (${node}), addon from ${buildDir}`);
    const started = process.hrtime.bigint();
    const result = await suiteOn(node, buildDir);
    const seconds = Number(process.hrtime.bigint() - started) / 1e9;
    results.push({ version, seconds, ...result });
  }
  console.log('\n== JavaScript suite per Node.js line');
  let failed = false;
  for (const r of results) {
    const ok = r.status === 0;
    failed ||= !ok;
    const counts = r.pass === null ? 'no counts' : `${r.pass} passed, ${r.fail} failed, ${r.cancelled} cancelled`;
    console.log(`Node.js ${r.version}: ${ok ? 'ok' : `FAILED (${r.status ?? r.signal})`}, ${counts}, ${r.seconds.toFixed(1)} s`);
  }
  if (failed) {
    const error = new Error('quickgif: the JavaScript suite failed on a Node.js line');
    error.exitCode = 1;
    throw error;
  }
}

async function main() {
  const args = process.argv.slice(2);
  if (args[0] === '--lines') return otherLines(args.slice(1));
  if (args.length) throw new Error(`quickgif: unknown arguments: ${args.join(' ')} (none, or --lines [LINE...])`);
  const buildDir = build({ tests: true, werror: true });
  run('ctest', ['--test-dir', buildDir, '--output-on-failure', '--parallel', jobs]);
  run(process.execPath, ['--expose-gc', '--test', ...jsTestFiles()], {
    env: { ...process.env, QUICKGIF_BUILD_DIR: buildDir },
  });
}

main().catch((error) => {
  console.error(error.message);
  process.exit(error.exitCode || 1);
});
