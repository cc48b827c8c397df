// The demo page over HTTPS: after `tls setup` in a user home of its own, the
// service speaks TLS and Chromium, trusting the user's NSS database, signs
// through it; OpenSSL checks the signature.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { PIN, answer, openDemo, openssl, press } from './harness.mjs';

let session, setup, service, page;

before(async () => {
  session = await openDemo({ tls: true });
  ({ setup, service, page } = session);
});

after(() => session?.end());

test('over HTTPS the page finds the service, selects and signs', async () => {
  assert.match(service.endpoints[0], /^https:/);
  await press(page, 'connect');
  assert.equal(await page.textContent('#error'), '');
  assert.equal(await page.textContent('#status'), `Service 3.0.23 at ${service.endpoints[0]}`);

  await page.fill('#sn', setup.serial);
  await press(page, 'selectSn');
  await page.fill('#text', 'HTTPS 签名');
  answer(setup, `pin ${PIN}`);
  await press(page, 'signRaw');
  assert.equal(await page.textContent('#error'), '');
  const signature = path.join(setup.dir, 'sig.der');
  fs.writeFileSync(signature, Buffer.from(await page.textContent('#signature'), 'base64'));
  const data = path.join(setup.dir, 'data.txt');
  fs.writeFileSync(data, 'HTTPS 签名');
  const pub = path.join(setup.dir, 'pub.pem');
  fs.writeFileSync(pub, openssl(['x509', '-in', setup.cert, '-noout', '-pubkey']));
  assert.match(openssl(['dgst', '-sha256', '-verify', pub, '-signature', signature, data]).toString(), /Verified OK/);
});
