'use strict';

// Conversions between the records and JavaScript values, reached through the
// test build of the addon: an object read into a record and made back into an
// object, lists read and made back, text read and made back.

const { test, describe } = require('node:test');
const assert = require('node:assert/strict');
const { loadProbe } = require('./helpers/addon.js');

const probe = loadProbe();

const shapes = {
  LogicalScreenDescriptor: {
    width: 640,
    height: 480,
    globalColorFlag: true,
    colorResolution: 7,
    sortedFlag: false,
    globalColorSize: 7,
    backgroundColorIndex: 3,
    pixelAspectRatio: 49,
  },
  ImageDescriptor: { left: 1, top: 2, width: 3, height: 4, interlaceFlag: true, sortFlag: false },
  GraphicsControlExtension: {
    disposalMethod: 2,
    userInputFlag: false,
    transparentColorFlag: true,
    delayTime: 10,
    transparentColorIndex: 255,
  },
  Color: { red: 1, green: 2, blue: 3 },
};

const numberMessage = (type, target = 'an unsigned 32-bit integer') => `Failed to convert a JavaScript ${type} into ${target}`;
const FLAG_MESSAGE = 'Failed to convert a JavaScript value into a boolean';

describe('records', () => {
  for (const [shape, sample] of Object.entries(shapes)) {
    test(`${shape}: read and made back, properties in order, as a new plain object`, () => {
      const made = probe.record(shape, sample);
      assert.notEqual(made, sample);
      assert.deepEqual(Object.keys(made), Object.keys(sample));
      assert.deepEqual(made, sample);
      assert.equal(Object.getPrototypeOf(made), Object.prototype);
      for (const d of Object.values(Object.getOwnPropertyDescriptors(made))) {
        assert.deepEqual([d.writable, d.enumerable, d.configurable], [true, true, true]);
      }
    });

    test(`${shape}: extra properties are ignored, inherited ones are read`, () => {
      assert.deepEqual(probe.record(shape, { extra: 'x', ...sample, more: [] }), sample);
      assert.deepEqual(probe.record(shape, Object.create(sample)), sample);
    });

    test(`${shape}: every property is required, the first missing one is reported`, () => {
      const fields = Object.keys(sample);
      for (const [k, field] of fields.entries()) {
        const lacking = { ...sample };
        delete lacking[field];
        for (const value of [lacking, { ...sample, [field]: undefined }]) {
          assert.throws(() => probe.record(shape, value), { message: `Missing field \`${field}\``, code: 'InvalidArg' });
        }
        // With every later property missing too, this one is still the one named.
        const prefix = Object.fromEntries(fields.slice(0, k).map((f) => [f, sample[f]]));
        assert.throws(() => probe.record(shape, prefix), { message: `Missing field \`${field}\`` });
      }
    });

    test(`${shape}: a property of the wrong type names the property`, () => {
      for (const [field, good] of Object.entries(sample)) {
        const on = ` on ${shape}.${field}`;
        const wrong =
          typeof good === 'number'
            ? [
                ['640', numberMessage('String'), 'NumberExpected'],
                [null, numberMessage('Null'), 'NumberExpected'],
                [true, numberMessage('Boolean'), 'NumberExpected'],
                [Symbol('n'), numberMessage('Symbol'), 'NumberExpected'],
                [{}, numberMessage('Object'), 'NumberExpected'],
                [[1], numberMessage('Object'), 'NumberExpected'],
                [() => 1, numberMessage('Function'), 'NumberExpected'],
                [1n, numberMessage('Unknown'), 'NumberExpected'],
              ]
            : [
                [1, FLAG_MESSAGE, 'BooleanExpected'],
                ['true', FLAG_MESSAGE, 'BooleanExpected'],
                [null, FLAG_MESSAGE, 'BooleanExpected'],
                [{}, FLAG_MESSAGE, 'BooleanExpected'],
              ];
        for (const [value, message, code] of wrong) {
          assert.throws(() => probe.record(shape, { ...sample, [field]: value }), { message: message + on, code });
        }
      }
    });
  }

  test('numbers are taken as the host converts them, with no range check', () => {
    const cases = [
      [0, 0],
      [300, 300],
      [4294967295, 4294967295],
      [4294967296 + 5, 5],
      [-1, 4294967295],
      [1.9, 1],
      [NaN, 0],
      [Infinity, 0],
    ];
    for (const [given, taken] of cases) {
      assert.equal(probe.record('Color', { red: given, green: 0, blue: 0 }).red, taken, `red ${given}`);
    }
  });

  test('properties are read in order and reading stops at the first failure', () => {
    const read = [];
    const source = new Proxy(
      { red: 1, green: 'x', blue: 3 },
      {
        get(target, key) {
          read.push(key);
          return target[key];
        },
      },
    );
    assert.throws(() => probe.record('Color', source), { message: numberMessage('String') + ' on Color.green' });
    assert.deepEqual(read, ['red', 'green']);
  });

  test('values that are not objects have no properties', () => {
    for (const value of [5, 'red', true, Symbol('s')]) {
      assert.throws(() => probe.record('Color', value), { message: 'Missing field `red`', code: 'InvalidArg' });
    }
  });

  test('an exception from reading a property is the one thrown', () => {
    const boom = new Error('boom');
    const source = {
      red: 1,
      get green() {
        throw boom;
      },
      blue: 3,
    };
    assert.throws(() => probe.record('Color', source), (error) => error === boom);
    // Reading a property of null or undefined throws the host's TypeError.
    assert.throws(() => probe.record('Color', null), TypeError);
    assert.throws(() => probe.record('Color', undefined), TypeError);
  });
});

describe('color lists', () => {
  const table = [shapes.Color, { red: 300, green: 0, blue: 4294967295 }, { red: 0, green: 0, blue: 0 }];

  test('read and made back as a new Array of new objects', () => {
    const made = probe.colors(table);
    assert.ok(Array.isArray(made));
    assert.notEqual(made, table);
    assert.deepEqual(made, table);
    made.forEach((color, k) => assert.notEqual(color, table[k]));
    assert.deepEqual(probe.colors([]), []);
  });

  test('a bad element fails the whole list, without naming its index', () => {
    const bad = [shapes.Color, shapes.Color, { red: 4, green: 5 }];
    assert.throws(() => probe.colors(bad), { message: 'Missing field `blue`', code: 'InvalidArg' });
    assert.throws(() => probe.colors([shapes.Color, { ...shapes.Color, red: '1' }]), {
      message: numberMessage('String') + ' on Color.red',
      code: 'NumberExpected',
    });
  });

  test('only an Array is a list', () => {
    const notArrays = [{ length: 0 }, { 0: shapes.Color, length: 1 }, new Uint8Array(3), 'abc', 3, null, undefined, new Set()];
    for (const value of notArrays) {
      assert.throws(() => probe.colors(value), { message: 'Given napi value is not an array', code: 'InvalidArg' });
    }
  });
});

describe('index lists', () => {
  test('read and made back as a new Array of Numbers', () => {
    const stream = [0, 1, 127, 255];
    const made = probe.indices(stream);
    assert.ok(Array.isArray(made));
    assert.notEqual(made, stream);
    assert.deepEqual(made, stream);
    assert.deepEqual(probe.indices([]), []);
    assert.deepEqual(probe.indices([1.9, 2 ** 32 + 7]), [1, 7]);
  });

  test('an index must fit in 8 bits: 255 is the last accepted', () => {
    for (const [value, seen] of [[256, 256], [4294967295, 4294967295], [-1, 4294967295]]) {
      assert.throws(() => probe.indices([0, value]), {
        message: `The unsigned 32-bit integer ${seen} does not fit into an unsigned 8-bit integer`,
        code: 'GenericFailure',
      });
    }
  });

  test('an index must be a Number', () => {
    const wrong = [['7', 'String'], [null, 'Null'], [undefined, 'Undefined'], [false, 'Boolean'], [{}, 'Object'], [7n, 'Unknown']];
    for (const [value, type] of wrong) {
      assert.throws(() => probe.indices([1, value]), {
        message: numberMessage(type, 'an unsigned 8-bit integer'),
        code: 'NumberExpected',
      });
    }
    // A hole reads as undefined.
    assert.throws(() => probe.indices([1, , 2]), { message: numberMessage('Undefined', 'an unsigned 8-bit integer') }); // eslint-disable-line no-sparse-arrays
  });

  test('elements are read in order, and an exception from one is the one thrown', () => {
    const read = [];
    const stream = [0, 0, 0];
    const boom = new Error('element');
    for (const k of [0, 1, 2]) {
      Object.defineProperty(stream, k, {
        get() {
          read.push(k);
          if (k === 1) throw boom;
          return 0;
        },
      });
    }
    assert.throws(() => probe.indices(stream), (error) => error === boom);
    assert.deepEqual(read, [0, 1]);
  });

  test('only an Array is a list', () => {
    for (const value of [{ length: 0 }, new Uint8Array([1, 2]), Buffer.from([1]), 'ab']) {
      assert.throws(() => probe.indices(value), { message: 'Given napi value is not an array', code: 'InvalidArg' });
    }
  });
});

describe('text', () => {
  test('any string is read and made back unchanged', () => {
    for (const text of ['', '89a', 'naïve ✓ 𝔊', 'zero\0inside', 'x'.repeat(100000)]) {
      assert.equal(probe.text(text), text);
    }
  });

  test('a lone surrogate becomes U+FFFD, as the host encodes UTF-8', () => {
    assert.equal(probe.text('a\uD800b'), 'a\uFFFDb');
  });

  test('a value that is not a string is described in the message', () => {
    const message = (description) => `Failed to convert JavaScript value \`${description}\` into a string`;
    const cases = [
      [undefined, 'Undefined'],
      [null, 'Null'],
      [true, 'Boolean true'],
      [false, 'Boolean false'],
      [42, 'Number 42'],
      [-1.5, 'Number -1.5'],
      [NaN, 'Number NaN'],
      [Symbol('s'), 'Symbol'],
      [10n, 'Unknown'],
      [{ a: [1, 'x'] }, '{"a":[1,"x"]}'],
      [[1, 2], '[1,2]'],
      [new String('boxed'), '"boxed"'],
      [{ toJSON: () => undefined }, 'Undefined'],
      [function foo() {}, 'foo'],
      [class Bar {}, 'Bar'],
      [Object.defineProperty(() => {}, 'name', { value: 7 }), ''],
    ];
    for (const [value, description] of cases) {
      assert.throws(() => probe.text(value), { message: message(description), code: 'StringExpected' }, description);
    }
  });

  test('an exception while describing the value is the one thrown', () => {
    const cyclic = {};
    cyclic.self = cyclic;
    assert.throws(() => probe.text(cyclic), (error) => error instanceof TypeError && /circular/i.test(error.message));

    const boom = new Error('toJSON');
    assert.throws(() => probe.text({ toJSON: () => { throw boom; } }), (error) => error === boom);
    assert.throws(() => probe.text({ toJSON: () => { throw 'plain'; } }), (error) => error === 'plain');

    const named = new Error('name');
    const fn = Object.defineProperty(function f() {}, 'name', {
      get() {
        throw named;
      },
    });
    assert.throws(() => probe.text(fn), (error) => error === named);
  });
});
