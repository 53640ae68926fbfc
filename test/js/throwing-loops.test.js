'use strict';

// A program that decodes in a plain synchronous loop, keeping recent results
// and dropping older ones, and catches the errors of the calls that fail.
// Collections then fall at any moment of a failing call, also while its
// error is on its way to JavaScript; no such moment may take the process
// down. Each kind of throwing call runs in a child process of its own.

const { test, describe } = require('node:test');
const assert = require('node:assert/strict');
const path = require('node:path');
const { runChildAsync } = require('./helpers/child.js');

const root = path.resolve(__dirname, '..', '..');
// The sanitizer makes every call many times slower; fewer rounds still see
// thousands of collections.
const rounds = process.env.QUICKGIF_SANITIZED ? 20_000 : 200_000;

const script = `
'use strict';
const { Decoder } = require(process.env.QUICKGIF_ADDON);
const { readInfo } = require(${JSON.stringify(path.join(root, 'lib', 'info.js'))});
const { solidAnimation } = require(${JSON.stringify(path.join(root, 'tools', 'gif-writer.js'))});
const good = solidAnimation({ width: 16, height: 16, frames: 2 });
const bad = Buffer.from('GIF89a and then nothing that parses');
const gif = Decoder.decodeBuffer(good);
const [frame] = gif.frames;
const Gif = gif.constructor;
const proto = Object.getPrototypeOf(gif);
const calls = {
  'decodeBuffer of a damaged file': () => Decoder.decodeBuffer(bad),
  'decodePath of a missing file': () => Decoder.decodePath('/nonexistent/quickgif/x.gif'),
  'readInfo of garbage': () => readInfo(bad),
  'a setter given a wrong type': () => { gif.version = 5; },
  'a setter whose value throws from a getter': () => { frame.im = { get left() { throw new Error('from a getter'); } }; },
  'a maxPixels getter that throws': () => Decoder.decodeBuffer(good, { get maxPixels() { throw new Error('no'); } }),
  'new Gif()': () => new Gif(),
  'a getter reached with a foreign this': () => Object.getOwnPropertyDescriptor(proto, 'lsd').get.call({}),
  'a method reached with a foreign this': () => proto.decodeFrames.call(frame),
};
const call = calls[process.argv[1]];
const rounds = Number(process.argv[2]);
const kept = [];
let thrown = 0;
for (let k = 0; k < rounds; k += 1) {
  kept.push(Decoder.decodeBuffer(good));
  if (kept.length > 3000) kept.splice(0, 1000);
  try {
    call();
  } catch (error) {
    if (error instanceof Error) thrown += 1;
  }
}
console.log(JSON.stringify({ thrown, frames: kept.at(-1).frames.length }));
`;

const kinds = [
  'decodeBuffer of a damaged file',
  'decodePath of a missing file',
  'readInfo of garbage',
  'a setter given a wrong type',
  'a setter whose value throws from a getter',
  'a maxPixels getter that throws',
  'new Gif()',
  'a getter reached with a foreign this',
  'a method reached with a foreign this',
];

describe(`${rounds} throwing calls in a loop that keeps and drops results`, { concurrency: true }, () => {
  for (const kind of kinds) {
    test(kind, async () => {
      const result = await runChildAsync(script, { args: [kind, String(rounds)], memoryLimitMiB: 4096, timeoutMs: 300_000 });
      assert.equal(result.signal, null, result.stderr.slice(-2000));
      assert.equal(result.status, 0, result.stderr.slice(-2000));
      // Every call threw an Error, and the loop's own decodes kept working.
      assert.deepEqual(result.json(), { thrown: rounds, frames: 2 });
    });
  }
});
