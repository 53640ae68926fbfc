'use strict';

// The module's shape: its exports, the members of each class in order with
// their attributes, the refused constructor, and how members check `this`.

const { test, describe } = require('node:test');
const assert = require('node:assert/strict');
const path = require('node:path');
const { quickgif, root, loadProbe } = require('./helpers/addon.js');
const { writeGif } = require('../../tools/gif-writer.js');

const { Gif, Frame, Decoder } = quickgif;
const probe = loadProbe();
const probeClasses = probe.init({});

const REFUSED = 'Class contains no `constructor`, can not new it!';

describe('exports', () => {
  test('are exactly Gif, Frame and Decoder', () => {
    assert.deepEqual(Object.keys(quickgif), ['Gif', 'Frame', 'Decoder']);
    for (const [name, value] of Object.entries(quickgif)) {
      assert.equal(typeof value, 'function');
      assert.equal(value.name, name);
    }
  });

  test('the package root gives the addon classes themselves and the guard of its errors, and nothing else', () => {
    const pkg = require(root);
    assert.deepEqual(Reflect.ownKeys(pkg), ['Gif', 'Frame', 'Decoder', 'isQuickgifError']);
    for (const name of ['Gif', 'Frame', 'Decoder']) assert.equal(pkg[name], quickgif[name], name);
  });
});

describe('members', () => {
  const instanceMembers = [
    ['Gif', ['version', 'lsd', 'globalTable', 'frames', 'decodeFrames', 'decodeFramesInto']],
    ['Frame', ['decode', 'decodeInto', 'gcd', 'im', 'colorTable', 'indexStream']],
  ];
  const methods = new Set(['decodeFrames', 'decodeFramesInto', 'decode', 'decodeInto']);

  for (const [className, names] of instanceMembers) {
    test(`${className}.prototype defines ${names.join(', ')} in this order`, () => {
      const proto = quickgif[className].prototype;
      assert.deepEqual(Object.getOwnPropertyNames(proto), [...names, 'constructor']);
      // Enumerable members only: the order in which for-in sees them.
      const seen = [];
      for (const key in proto) seen.push(key);
      assert.deepEqual(seen, names);
    });

    test(`${className} members are writable, enumerable and configurable`, () => {
      const proto = quickgif[className].prototype;
      for (const name of names) {
        const d = Object.getOwnPropertyDescriptor(proto, name);
        assert.equal(d.enumerable, true, name);
        assert.equal(d.configurable, true, name);
        if (methods.has(name)) {
          assert.equal(typeof d.value, 'function', name);
          assert.equal(d.writable, true, name);
        } else {
          assert.equal(typeof d.get, 'function', name);
          assert.equal(typeof d.set, 'function', name);
        }
      }
    });
  }

  test('Decoder has only its two static methods, neither enumerable, writable nor configurable', () => {
    assert.deepEqual(Object.keys(Decoder), []);
    assert.deepEqual(Object.getOwnPropertyNames(Decoder.prototype), ['constructor']);
    for (const name of ['decodeBuffer', 'decodePath']) {
      const d = Object.getOwnPropertyDescriptor(Decoder, name);
      assert.equal(typeof d.value, 'function');
      assert.deepEqual([d.enumerable, d.writable, d.configurable], [false, false, false]);
      const original = Decoder[name];
      assert.equal(Reflect.set(Decoder, name, () => 'replaced'), false);
      assert.equal(Reflect.deleteProperty(Decoder, name), false);
      assert.equal(Decoder[name], original);
    }
  });
});

describe('construction from JavaScript is refused', () => {
  const attempts = [];
  for (const [name, Class] of Object.entries(quickgif)) {
    attempts.push([`new ${name}()`, () => new Class()]);
    attempts.push([`${name}() without new`, () => Class()]);
    attempts.push([`a subclass of ${name}`, () => new (class extends Class {})()]);
    attempts.push([`Reflect.construct(${name})`, () => Reflect.construct(Class, [1, 2])]);
  }
  for (const [label, attempt] of attempts) {
    test(label, () => {
      assert.throws(attempt, (error) => {
        assert.equal(error.constructor, Error);
        assert.equal(error.message, REFUSED);
        assert.equal('code' in error, false);
        return true;
      });
    });
  }
});

describe('members check `this` and their argument before anything else', () => {
  // The probe's own classes, so that an instance of each class can be made
  // here; they are defined by the same code as the module's.
  const { Gif: ProbeGif, Frame: ProbeFrame } = probeClasses;
  const unwrapMessage = (className) => `Failed to unwrap exclusive reference of \`${className}\` type from napi value`;
  const instances = { Gif: probe.makeGif(), Frame: probe.makeFrame() };

  // Every callback of both classes, as the functions that the prototypes hold.
  const callbacks = [];
  for (const [className, Class] of [['Gif', ProbeGif], ['Frame', ProbeFrame]]) {
    for (const [name, d] of Object.entries(Object.getOwnPropertyDescriptors(Class.prototype))) {
      if (name === 'constructor') continue;
      if (d.value) callbacks.push({ className, label: `${className}.prototype.${name}()`, fn: d.value, kind: name === 'decodeInto' || name === 'decodeFramesInto' ? 'writer' : 'method' });
      if (d.get) callbacks.push({ className, label: `get ${className}.prototype.${name}`, fn: d.get, kind: 'getter' });
      if (d.set) callbacks.push({ className, label: `set ${className}.prototype.${name}`, fn: d.set, kind: 'setter' });
    }
  }
  assert.equal(callbacks.length, 20);

  for (const { className, label, fn, kind } of callbacks) {
    const own = instances[className];
    const other = instances[className === 'Gif' ? 'Frame' : 'Gif'];
    // decodeInto and decodeFramesInto write into memory they are given: as
    // much as the frames here need.
    const args = kind === 'setter' ? [1] : kind === 'writer' ? [new Uint8Array(1 << 16)] : [];
    const refusal = { message: unwrapMessage(className), code: 'InvalidArg' };

    test(`${label} refuses a this that wraps nothing`, () => {
      for (const self of [{}, Object.create(own), [], () => {}]) {
        assert.throws(() => fn.apply(self, args), refusal);
      }
    });

    test(`${label} refuses an instance of the other class`, () => {
      assert.throws(() => fn.apply(other, args), refusal);
    });

    if (kind === 'setter') {
      test(`${label} requires its argument, before looking at this`, () => {
        for (const self of [own, {}, other]) {
          assert.throws(() => fn.call(self), { message: '1 arguments required by received 0.', code: 'InvalidArg' });
        }
      });
    }

    // Past `this`, a getter or method gives a value and a setter judges the
    // number 1 as a value of its field, which none of them accepts.
    test(`${label} accepts an instance of its own class`, () => {
      if (kind === 'setter') {
        assert.throws(() => fn.apply(own, args), (error) => error.message !== unwrapMessage(className) && 'code' in error);
      } else {
        assert.notEqual(fn.apply(own, args), undefined);
      }
    });
  }
});

describe('instances', () => {
  test('a decoded file is a Gif of the module, with no own properties', () => {
    const gif = Decoder.decodeBuffer(writeGif({ width: 1, height: 1 }));
    assert.ok(gif instanceof Gif);
    assert.equal(Object.getPrototypeOf(gif), Gif.prototype);
    assert.deepEqual(Reflect.ownKeys(gif), []);
  });

  test("an object that another addon wrapped is never read as a record of this one's", () => {
    // The probe is a separate addon with the same record layout: the worst
    // case of a foreign wrapped object reaching this module's accessors.
    const foreign = { Gif: probe.makeGif(), Frame: probe.makeFrame() };
    const message = (className) => `Failed to unwrap exclusive reference of \`${className}\` type from napi value`;
    for (const [className, Class] of [['Gif', Gif], ['Frame', Frame]]) {
      for (const [name, d] of Object.entries(Object.getOwnPropertyDescriptors(Class.prototype))) {
        if (!d.get) continue;
        assert.throws(() => d.get.call(foreign[className]), { message: message(className), code: 'InvalidArg' }, name);
      }
    }
    const gif = Decoder.decodeBuffer(writeGif({ width: 1, height: 1, blocks: [{ image: { width: 1, height: 1 } }] }));
    assert.throws(() => {
      gif.frames = [foreign.Frame];
    }, { message: message('Frame'), code: 'InvalidArg' });
    assert.equal(gif.frames.length, 1);
  });

  test('instances made by create_class_instance belong to the table of the environment that made them', () => {
    const frame = probe.makeFrame();
    assert.ok(frame instanceof probeClasses.Frame);
    assert.ok(!(frame instanceof Frame));
    assert.ok(probe.makeGif() instanceof probeClasses.Gif);
  });
});
