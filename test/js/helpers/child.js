'use strict';

// Runs a script in a child Node.js process, for tests whose failure mode is
// a crash, an abort or a memory limit rather than an exception. The script
// finds the addon under test as `require(process.env.QUICKGIF_ADDON)`: the
// package root, loading the build under test (QUICKGIF_BUILD_DIR) as the
// package loads it.
//
// `memoryLimitMiB` caps the child's address space (ulimit -v) so that a
// regression that allocates without bound fails there instead of taking the
// machine down. Under the sanitizer, whose runtime reserves terabytes of
// address space, the same cap is put on the sanitizer's allocator instead.

const { spawn, spawnSync } = require('node:child_process');
const path = require('node:path');
const { addonPath, root } = require('./addon.js');

// The command line and environment of a child that runs `script`.
function childCommand(script, { args = [], memoryLimitMiB, env = {}, input }) {
  const childEnv = {
    ...process.env,
    QUICKGIF_ADDON: path.join(root, 'lib', 'index.js'),
    QUICKGIF_BUILD_DIR: path.dirname(addonPath),
    ...env,
  };
  let command = process.execPath;
  let argv = ['-e', script, '--', ...args];
  if (memoryLimitMiB && process.env.QUICKGIF_SANITIZED) {
    childEnv.ASAN_OPTIONS = [
      process.env.ASAN_OPTIONS,
      `max_allocation_size_mb=${memoryLimitMiB}`,
      'allocator_may_return_null=1',
    ]
      .filter(Boolean)
      .join(':');
  } else if (memoryLimitMiB) {
    command = '/bin/sh';
    argv = ['-c', `ulimit -v ${memoryLimitMiB * 1024} && exec "$0" "$@"`, process.execPath, ...argv];
  }
  if (input !== undefined) {
    // `input` becomes the child's stdin. Node hands it over through a socket,
    // which /dev/stdin cannot reopen, so cat passes it on through a pipe.
    argv = ['-c', 'cat | exec "$0" "$@"', command, ...argv];
    command = '/bin/sh';
  }
  return { command, argv, env: childEnv };
}

function outcome(status, signal, stdout, stderr) {
  return {
    status,
    signal,
    stdout,
    stderr,
    // What a script printed as JSON on its last line of output.
    json() {
      const lines = stdout.trim().split('\n');
      return JSON.parse(lines[lines.length - 1]);
    },
  };
}

function runChild(script, options = {}) {
  const { input, timeoutMs = 120_000 } = options;
  const { command, argv, env } = childCommand(script, options);
  const result = spawnSync(command, argv, { env, input, encoding: 'utf8', timeout: timeoutMs, maxBuffer: 64 << 20 });
  return outcome(result.status, result.signal, result.stdout, result.stderr);
}

// The same without blocking, so that children can run side by side; takes no
// input.
function runChildAsync(script, options = {}) {
  const { timeoutMs = 120_000 } = options;
  const { command, argv, env } = childCommand(script, options);
  return new Promise((resolve, reject) => {
    const child = spawn(command, argv, { env, stdio: ['ignore', 'pipe', 'pipe'], timeout: timeoutMs });
    let stdout = '';
    let stderr = '';
    child.stdout.setEncoding('utf8').on('data', (chunk) => (stdout += chunk));
    child.stderr.setEncoding('utf8').on('data', (chunk) => (stderr = (stderr + chunk).slice(-65536)));
    child.on('error', reject);
    child.on('close', (status, signal) => resolve(outcome(status, signal, stdout, stderr)));
  });
}

module.exports = { runChild, runChildAsync };
