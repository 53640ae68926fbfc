'use strict';

// A value as the JavaScript side's messages name it ("Number 0", "Null",
// "String"), without running any of the caller's code.
function described(value) {
  if (value === null) return 'Null';
  const type = typeof value;
  if (type === 'number') return `Number ${value}`;
  if (type === 'bigint') return `BigInt ${value}`;
  return type[0].toUpperCase() + type.slice(1);
}

module.exports = { described };
