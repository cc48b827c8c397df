// The error table against the service's own list of reply codes.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { ERROR_MESSAGES, WydAcxError, describeCode } from '../js/wyd_acx.js';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
const CONSTANT = /inline constexpr int32_t (\w+) =\s*(-\d+);/g;

function constants(file) {
  return [...fs.readFileSync(file, 'utf8').matchAll(CONSTANT)].map(([, name, value]) => ({ name, value }));
}

function headers(dir) {
  return fs.readdirSync(dir, { withFileTypes: true }).flatMap((e) => {
    const p = path.join(dir, e.name);
    return e.isDirectory() ? headers(p) : e.name.endsWith('.h') ? [p] : [];
  });
}

test('every code a reply can carry has an English and a Chinese message', () => {
  // The two parse failures close the connection without a reply.
  const neverAnswered = new Set(['WYD_ERR_NOT_POST', 'WYD_ERR_NO_BLANK_LINE']);
  const codes = constants(path.join(root, 'wyd_acx/src/codes.h')).filter((c) => !neverAnswered.has(c.name));
  assert.ok(codes.length > 40);
  for (const { name, value } of codes) {
    const entry = ERROR_MESSAGES[value];
    assert.ok(entry, `${name} (${value}) has no message`);
    assert.match(entry.en, /^[\x20-\x7e]+$/, name);
    assert.match(entry.zh, /[\u4e00-\u9fff]/, name);
  }
});

test('every numeric code of the table is one the sources define', () => {
  const defined = new Set(
    [path.join(root, 'wyd_acx/src/codes.h'), ...headers(path.join(root, 'xgsp/src'))].flatMap((f) =>
      constants(f).map((c) => c.value),
    ),
  );
  for (const code of Object.keys(ERROR_MESSAGES).filter((c) => /^-\d+$/.test(c)))
    assert.ok(defined.has(code), `${code} is defined nowhere`);
});

test('an error carries code, method and the message in both languages; unknown codes say so', () => {
  const e = new WydAcxError(-1040, 'Xii_Sign');
  assert.equal(e.code, -1040);
  assert.equal(e.method, 'Xii_Sign');
  assert.equal(e.message, 'Xii_Sign: The token refused the PIN');
  assert.equal(e.messageZh, '设备拒绝了 PIN 码');
  assert.equal(new WydAcxError(-1040, 'Xii_Sign', { lang: 'zh' }).message, 'Xii_Sign: 设备拒绝了 PIN 码');
  assert.ok(e instanceof Error);
  assert.equal(describeCode(-4242), 'Unknown error code -4242');
  assert.equal(describeCode(-4242, 'zh'), '未知错误代码 -4242');
});
