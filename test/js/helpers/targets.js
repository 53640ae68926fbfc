'use strict';

// The caller's memory that the tests hand to calls that write into it: a
// block marked with bytes that nothing may write, the bytes a target
// covers, and an ArrayBuffer taken away by a transfer.

const marked = (size) => new Uint8Array(size).fill(0xee);
const sharedMarked = (size) => new Uint8Array(new SharedArrayBuffer(size)).fill(0xee);
const bytesOf = (target) =>
  target instanceof ArrayBuffer || target instanceof SharedArrayBuffer
    ? new Uint8Array(target)
    : new Uint8Array(target.buffer, target.byteOffset, target.byteLength);
const detach = (buffer) => structuredClone(buffer, { transfer: [buffer] });

module.exports = { marked, sharedMarked, bytesOf, detach };
