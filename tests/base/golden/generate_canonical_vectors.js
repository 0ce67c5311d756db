// Writes canonical_vectors.json: golden outputs of JavaScript itself for the canonical JSON writer.
// Run with node from this folder: node generate_canonical_vectors.js > canonical_vectors.json
// Numbers travel as the hexadecimal bits of their double so that the test reads back the exact
// value; objects travel as JSON texts (parsed by the test) with JavaScript's sorted stringify.
'use strict';

function bitsOf(x) {
  const view = new DataView(new ArrayBuffer(8));
  view.setFloat64(0, x);
  return view.getBigUint64(0).toString(16).padStart(16, '0');
}

function sortedStringify(value) {
  if (Array.isArray(value)) return '[' + value.map(sortedStringify).join(',') + ']';
  if (value !== null && typeof value === 'object') {
    return '{' + Object.keys(value).sort().map((k) => JSON.stringify(k) + ':' + sortedStringify(value[k])).join(',') + '}';
  }
  return JSON.stringify(value);
}

// A small deterministic generator so the file is reproducible.
let seed = 0x2545f491;
function next32() {
  seed ^= seed << 13; seed >>>= 0;
  seed ^= seed >>> 17;
  seed ^= seed << 5; seed >>>= 0;
  return seed;
}

const numbers = [1, 1000, 0.1, 1e-7, 0.000001, 1e21, -0, 0.1 + 0.2, 5e-324, 123456789012345680000,
  1e20, 1.5e-6, 2 ** 53, 2 ** 53 + 2, -1e-7, 1.7976931348623157e308, 4.35, 0.000123, 1e300, 12345.678];
for (let i = 0; i < 3000; i++) {
  const view = new DataView(new ArrayBuffer(8));
  view.setUint32(0, next32());
  view.setUint32(4, next32());
  const x = view.getFloat64(0);
  if (Number.isFinite(x)) numbers.push(x);
}
for (let i = 0; i < 1000; i++) {
  const x = (next32() % 2000000 - 1000000) / 10 ** (next32() % 9);
  numbers.push(x);
}

const pool = ['a', 'B', 'z', '\uff01', '\u{1F600}', '\ue000', '\u00e9', '\u0645', '', 'aa', 'a\u0000b', '\u2028', '"q"', '\\'];
const objects = [];
objects.push({ '\uff01': 1, '\u{1F600}': 2, a: 3, B: 4 });
for (let i = 0; i < 300; i++) {
  const o = {};
  const n = next32() % 6;
  for (let j = 0; j < n; j++) {
    const key = pool[next32() % pool.length] + pool[next32() % pool.length];
    o[key] = j % 3 === 0 ? [j, 'x\n\t' + key, null] : j % 3 === 1 ? { [key]: true, k: false } : j / 7;
  }
  objects.push(o);
}

const out = {
  numbers: numbers.map((x) => [bitsOf(x), String(x), sortedStringify(x)]),
  objects: objects.map((o) => [JSON.stringify(o), sortedStringify(o)]),
};
process.stdout.write(JSON.stringify(out) + '\n');
