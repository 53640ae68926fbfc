'use strict';

// Runs a script in a child Node.js process, for tests whose failure mode is
// a crash, an abort or a memory limit rather than an exception. The script
// finds the addon under test as `require(process.env.QUICKGIF_ADDON)`.
//
// `memoryLimitMiB` caps the child's address space (ulimit -v) so that a
// regression that allocates without bound fails there instead of taking the
// machine down. Under the sanitizer, whose runtime reserves terabytes of
// address space, the same cap is put on the sanitizer's allocator instead.

const { spawnSync } = require('node:child_process');
const { addonPath } = require('./addon.js');

function runChild(script, { args = [], memoryLimitMiB, env = {}, input, timeoutMs = 120_000 } = {}) {
  const childEnv = { ...process.env, QUICKGIF_ADDON: addonPath, ...env };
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
  const result = spawnSync(command, argv, { env: childEnv, input, encoding: 'utf8', timeout: timeoutMs, maxBuffer: 64 << 20 });
  return {
    status: result.status,
    signal: result.signal,
    stdout: result.stdout,
    stderr: result.stderr,
    // What a script printed as JSON on its last line of output.
    json() {
      const lines = result.stdout.trim().split('\n');
      return JSON.parse(lines[lines.length - 1]);
    },
  };
}

module.exports = { runChild };
