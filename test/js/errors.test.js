'use strict';

// How failures reach JavaScript: one Error with the message and the status
// name as `code`, unless a JavaScript exception is already on its way.

const { test, describe } = require('node:test');
const assert = require('node:assert/strict');
const { loadProbe } = require('./helpers/addon.js');

const probe = loadProbe();

describe('creating instances before the classes exist', () => {
  // Must run before probe.init: until then this environment has no table.
  for (const [make, className] of [[probe.makeGif, 'Gif'], [probe.makeFrame, 'Frame']]) {
    test(`${className} has no constructor to make instances from`, () => {
      assert.throws(make, {
        message: `Failed to get constructor of class \`${className}\` for conversion to napi value`,
        code: 'InvalidArg',
      });
    });
  }
});

describe('classes defined by initialisation', () => {
  test('instances are made from the latest initialisation', () => {
    const first = probe.init({});
    assert.ok(probe.makeGif() instanceof first.Gif);
    const second = probe.init({});
    assert.notEqual(second.Gif, first.Gif);
    const gif = probe.makeGif();
    assert.ok(gif instanceof second.Gif);
    assert.ok(!(gif instanceof first.Gif));
    // The earlier classes live on as long as JavaScript holds them.
    assert.throws(() => new first.Frame(), { message: 'Class contains no `constructor`, can not new it!' });
  });

  test('initialisation returns the object it was given, with only the three classes added', () => {
    const target = { before: 1 };
    assert.equal(probe.init(target), target);
    assert.deepEqual(Object.keys(target), ['before', 'Gif', 'Frame', 'Decoder']);
  });
});

describe('status names', () => {
  const names = [
    'Ok',
    'InvalidArg',
    'ObjectExpected',
    'StringExpected',
    'NameExpected',
    'FunctionExpected',
    'NumberExpected',
    'BooleanExpected',
    'ArrayExpected',
    'GenericFailure',
    undefined, // 10, a pending exception: nothing new is thrown
    'Cancelled',
    'EscapeCalledTwice',
    'HandleScopeMismatch',
    'CallbackScopeMismatch',
    'QueueFull',
    'Closing',
    'BigintExpected',
    'DateExpected',
    'ArrayBufferExpected',
    'DetachableArraybufferExpected',
    'WouldDeadlock',
    'NoExternalBuffersAllowed',
  ];
  const cases = names.map((code, status) => [status, code]);
  // Statuses that newer hosts add have no name of their own.
  cases.push([23, 'Unknown'], [31, 'Unknown']);

  for (const [status, code] of cases) {
    if (code === undefined) continue;
    test(`status ${status} is thrown with code ${code}`, () => {
      assert.throws(() => probe.throwStatus(status, `failure ${status}`), (error) => {
        assert.equal(error.constructor, Error);
        assert.equal(error.message, `failure ${status}`);
        assert.equal(error.code, code);
        return true;
      });
    });
  }

  test('status 10 with no exception pending still throws: a failure never reads as a success', () => {
    assert.throws(() => probe.throwStatus(10, 'nothing pending'), { message: 'nothing pending', code: 'PendingException' });
  });
});

describe('messages', () => {
  test('arrive whole, zero bytes and all', () => {
    const message = 'before\0after\0';
    assert.throws(() => probe.throwStatus(9, message), (error) => error.message === message && error.message.length === 13);
  });

  test('keep non-ASCII text', () => {
    assert.throws(() => probe.throwStatus(1, 'naïve ✓ 𝔊'), { message: 'naïve ✓ 𝔊', code: 'InvalidArg' });
  });
});

describe('a pending exception wins over the failure that follows it', () => {
  const thrown = [new RangeError('first'), 42, 'a string', null, { custom: true }];
  for (const value of thrown) {
    test(`thrown ${typeof value} ${String(value)}`, () => {
      assert.throws(
        () =>
          probe.failAfter(() => {
            throw value;
          }),
        (caught) => caught === value,
      );
    });
  }

  test('without one, the failure itself is thrown', () => {
    assert.throws(() => probe.failAfter(() => {}), { message: 'the later failure', code: 'GenericFailure' });
  });
});
