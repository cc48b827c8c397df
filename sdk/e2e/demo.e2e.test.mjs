// The demo page in Chromium against the built service with the software SKF
// token: select, sign a Chinese text raw and as PKCS#7 (checked by OpenSSL),
// verify, hash files (checked by openssl dgst), an answered error, and the
// service stopped.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { SUBJECT_CN, PIN, answer, openDemo, openssl, press, stop } from './harness.mjs';

const TEXT = '这是一段需要签名的中文文本：合同编号 2026-0042，金额 ¥1,000。';

let session, setup, service, page, origin;

before(async () => {
  session = await openDemo();
  ({ setup, service, page, origin } = session);
});

after(() => session?.end());

const text = (id) => page.textContent(`#${id}`);
const file = (name, data) => {
  const p = path.join(setup.dir, name);
  fs.writeFileSync(p, data);
  return p;
};

async function noError() {
  assert.equal(await text('error'), '', 'the page shows an error');
}

// The page's signature and signer certificate as files for OpenSSL.
async function signatureFiles() {
  const signature = file('sig.der', Buffer.from(await text('signature'), 'base64'));
  const signer = file('signer.pem', await text('signerCert'));
  assert.equal(
    openssl(['x509', '-in', signer, '-noout', '-fingerprint', '-sha256']).toString(),
    openssl(['x509', '-in', setup.cert, '-noout', '-fingerprint', '-sha256']).toString(),
  );
  return { signature, signer, data: file('text.txt', TEXT) };
}

test('the service answers the private-network preflight of the page origin', async () => {
  const response = await fetch(`${service.endpoints[0]}/`, {
    method: 'OPTIONS',
    headers: {
      Origin: origin,
      'Access-Control-Request-Method': 'POST',
      'Access-Control-Request-Private-Network': 'true',
    },
  });
  assert.equal(response.status, 200);
  assert.equal(response.headers.get('access-control-allow-origin'), '*');
  assert.equal(response.headers.get('access-control-allow-private-network'), 'true');
});

test('select, sign raw and PKCS#7, verify: OpenSSL accepts what the page shows', async () => {
  await press(page, 'connect');
  await noError();
  assert.equal(await text('status'), `Service 3.0.23 at ${service.endpoints[0]}`);

  await page.fill('#sn', setup.serial);
  await press(page, 'selectSn');
  await noError();
  assert.match(await text('certSubject'), new RegExp(`CN=${SUBJECT_CN}`));
  assert.equal(await text('certSerial'), setup.serial);
  assert.match(await text('certValidity'), /^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d UTC – \d{4}-/);

  await page.fill('#text', TEXT);
  answer(setup, `pin ${PIN}`);
  await press(page, 'signRaw');
  await noError();
  let f = await signatureFiles();
  const pub = file('pub.pem', openssl(['x509', '-in', f.signer, '-noout', '-pubkey']));
  // Raw RSA signatures use the signing digest the library sets by default, SHA-256.
  assert.match(openssl(['dgst', '-sha256', '-verify', pub, '-signature', f.signature, f.data]).toString(), /Verified OK/);
  await press(page, 'verify');
  await noError();
  assert.match(await text('verifyResult'), /^valid/);

  answer(setup, `pin ${PIN}`);
  await press(page, 'signP7Attached');
  await noError();
  f = await signatureFiles();
  const content = openssl(['cms', '-verify', '-binary', '-inform', 'DER', '-in', f.signature, '-CAfile', f.signer, '-purpose', 'any']);
  assert.equal(content.toString('utf8'), TEXT);
  await press(page, 'verify');
  await noError();
  assert.match(await text('verifyResult'), /^valid/);

  answer(setup, `pin ${PIN}`);
  await press(page, 'signP7Detached');
  await noError();
  f = await signatureFiles();
  openssl(['cms', '-verify', '-binary', '-inform', 'DER', '-in', f.signature, '-content', f.data, '-CAfile', f.signer, '-purpose', 'any', '-out', '/dev/null']);
  await press(page, 'verify');
  await noError();
  assert.match(await text('verifyResult'), /^valid .*\(detached\)$/);
});

test('files hashed in the page and in the service match openssl dgst', async () => {
  const picked = file('合同.txt', `${TEXT}\n`.repeat(500));
  await page.selectOption('#digest', 'SHA256');
  await page.setInputFiles('#file', picked);
  await press(page, 'hashFile');
  await noError();
  const sha256 = openssl(['dgst', '-sha256', '-r', picked]).toString().split(' ')[0];
  assert.equal(await text('hashResult'), `SHA256 ${sha256}`);

  answer(setup, `file ${picked}`);
  await page.selectOption('#digest', 'SM3');
  await press(page, 'pickFile');
  await noError();
  const sm3 = openssl(['dgst', '-sm3', '-r', picked]).toString().split(' ')[0];
  assert.equal(await text('hashResult'), `SM3 ${sm3}`);
  assert.match(await text('hashPath'), /合同\.txt \(read by the service\)$/);

  // A file with a zero byte cannot travel as data: the page says so.
  await page.setInputFiles('#file', file('zero.bin', Buffer.from([1, 0, 2])));
  await press(page, 'hashFile');
  assert.match(await text('error'), /^RangeError: .*zero byte/);
});

test('an error the service answers shows its code and message', async () => {
  await page.fill('#sn', '00DEAD');
  await press(page, 'selectSn');
  assert.equal(await page.getAttribute('#error', 'data-code'), '-3011');
  assert.equal(
    await text('error'),
    'Error -3011 in Xii_SelectCertBySn: No matching certificate was found\n错误 -3011：未找到匹配的证书',
  );
});

test('with the service stopped the page says unreachable', async () => {
  await stop(service.child);
  await press(page, 'connect');
  assert.equal(await text('status'), 'unreachable · 服务未运行');
  assert.equal(await page.getAttribute('#error', 'data-code'), 'unreachable');
  assert.match(await text('error'), /not running or cannot be reached/);
});
