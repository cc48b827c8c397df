// The demo page in Debian's Firefox ESR over HTTPS: the user's only Firefox
// profile sits in the XDG folder and was never opened when `tls setup` ran,
// which made its certificate database with the local CA; Firefox's first
// start then trusts the service, and the page selects, signs and verifies.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { PIN, answer, openDemo, openssl, press } from './harness.mjs';

let session, setup, service, page;

before(async () => {
  session = await openDemo({ tls: true, firefox: true });
  ({ setup, service, page } = session);
});

after(() => session?.end());

const text = (id) => page.$eval(`#${id}`, (e) => e.textContent);
const fill = (id, value) => page.$eval(`#${id}`, (e, v) => void (e.value = v), value);

test('tls setup gave the never-opened XDG profile its database with the CA', () => {
  assert.match(session.tlsReport, /Firefox profiles: trust the CA/);
  assert.ok(fs.existsSync(path.join(setup.firefoxProfile, 'cert9.db')));
});

test('over HTTPS Firefox finds the service, selects, signs and verifies', async () => {
  assert.match(service.endpoints[0], /^https:/);
  await press(page, 'connect');
  assert.equal(await text('error'), '');
  assert.equal(await text('status'), `Service 3.0.23 at ${service.endpoints[0]}`);

  // The serial as openssl prints it, in lower case.
  await fill('sn', setup.serial.toLowerCase());
  await press(page, 'selectSn');
  assert.equal(await text('error'), '');
  await fill('text', 'Firefox 签名');
  answer(setup, `pin ${PIN}`);
  await press(page, 'signRaw');
  assert.equal(await text('error'), '');
  const signature = path.join(setup.dir, 'sig.der');
  fs.writeFileSync(signature, Buffer.from(await text('signature'), 'base64'));
  const data = path.join(setup.dir, 'data.txt');
  fs.writeFileSync(data, 'Firefox 签名');
  const pub = path.join(setup.dir, 'pub.pem');
  fs.writeFileSync(pub, openssl(['x509', '-in', setup.cert, '-noout', '-pubkey']));
  assert.match(openssl(['dgst', '-sha256', '-verify', pub, '-signature', signature, data]).toString(), /Verified OK/);
  await press(page, 'verify');
  assert.equal(await text('error'), '');
  assert.match(await text('verifyResult'), /^valid/);
});
