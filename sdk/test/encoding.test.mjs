// The encoding helpers against Node's own Buffer Base64url and UTF-8.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  fromUrlSafeBase64,
  toBase64,
  toUrlSafeBase64,
  utf8Decode,
  utf8Encode,
  formBody,
} from '../js/wyd_acx.js';

// Buffer's base64url has no fill; the service's alphabet keeps it as "~".
function reference(bytes) {
  const b = Buffer.from(bytes).toString('base64url');
  return b + '~'.repeat((4 - (b.length % 4)) % 4);
}

const TEXTS = ['', 'a', 'ab', 'abc', '中文签名测试', '𠀀 emoji 😀 and \u00e9', 'x'.repeat(1000) + '张'];

test('UTF-8 texts encode like Buffer and come back', () => {
  for (const text of TEXTS) {
    const bytes = utf8Encode(text);
    assert.deepEqual(Buffer.from(bytes), Buffer.from(text, 'utf8'), text);
    assert.equal(toUrlSafeBase64(bytes), reference(Buffer.from(text, 'utf8')), text);
    assert.equal(utf8Decode(fromUrlSafeBase64(toUrlSafeBase64(bytes))), text);
  }
});

test('bytes of every value, zeros and all lengths round-trip and match Buffer', () => {
  const all = Uint8Array.from({ length: 256 }, (_, i) => i);
  for (let n = 0; n <= 70; n++) {
    const bytes = new Uint8Array(n).map((_, i) => (i * 97 + n) & 255);
    bytes[0 % Math.max(n, 1)] = 0;
    const text = toUrlSafeBase64(bytes);
    assert.equal(text, reference(bytes), `length ${n}`);
    assert.deepEqual(fromUrlSafeBase64(text), bytes);
  }
  assert.equal(toUrlSafeBase64(all), reference(all));
  assert.deepEqual(fromUrlSafeBase64(toUrlSafeBase64(all.buffer)), all);
  assert.equal(toBase64(all), Buffer.from(all).toString('base64'));
});

test('the service alphabet: "-", "_" and "~" fill, no line breaks', () => {
  assert.equal(toUrlSafeBase64(utf8Encode('abc')), 'YWJj');
  assert.equal(toUrlSafeBase64(utf8Encode('a')), 'YQ~~');
  assert.equal(toUrlSafeBase64(Uint8Array.of(0xfb, 0xff)), '-_8~');
  assert.equal(utf8Decode(fromUrlSafeBase64('YQ~~')), 'a');
  // The standard alphabet is read too (tools and pages hand it around).
  assert.deepEqual(fromUrlSafeBase64('+/8='), Uint8Array.of(0xfb, 0xff));
  const long = toUrlSafeBase64(new Uint8Array(100000).fill(0xfb));
  assert.ok(!/[\n+/=]/.test(long));
});

test('10 MiB of text encodes in one piece', () => {
  const text = '签'.repeat((10 * 1024 * 1024) / 3);
  const bytes = utf8Encode(text);
  const encoded = toUrlSafeBase64(bytes);
  assert.equal(encoded, reference(bytes));
  assert.equal(fromUrlSafeBase64(encoded).length, bytes.length);
});

test('what is not Base64 or not a text is refused', () => {
  for (const bad of ['abc', 'Y~Q~', 'YQ~~YQ~~~~~~', 'YW J', 'YWJ*', 'é===']) assert.throws(() => fromUrlSafeBase64(bad), RangeError, bad);
  assert.throws(() => fromUrlSafeBase64(undefined), TypeError);
  for (const bad of ['\uD800', 'a\uDC00b', 'x\uDBFF']) assert.throws(() => utf8Encode(bad), TypeError);
  for (const bad of [undefined, null, 5, {}, ['a']]) assert.throws(() => utf8Encode(bad), TypeError);
  assert.throws(() => utf8Decode(Uint8Array.of(0xff, 0xfe)), TypeError);
});

test('form bodies end every pair with "&" and refuse values that would cut them', () => {
  assert.equal(formBody('Xii_GetVersion'), 'method=Xii_GetVersion&');
  assert.equal(
    formBody('Xii_Sign', [['algType', 'ALL'], ['oriData', 'YWJj'], ['SN', undefined]]),
    'method=Xii_Sign&algType=ALL&oriData=YWJj&',
  );
  assert.throws(() => formBody('Xii_Sign', [['oriData', 'a&b']]), RangeError);
  assert.throws(() => formBody('Xii_Sign', [['oriData', 5]]), TypeError);
  assert.throws(() => formBody('Xii_Sign', [['a=b', 'x']]), RangeError);
});
