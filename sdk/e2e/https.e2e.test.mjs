// The demo page over HTTPS: after `tls setup` in a user home of its own, the
// service speaks TLS and Chromium, trusting the user's NSS database, signs
// through it; OpenSSL checks the signature.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import {
  PIN,
  answer,
  freePort,
  launchBrowser,
  makeHome,
  makeTlsIdentity,
  openssl,
  press,
  startDemo,
  startService,
  stop,
} from './harness.mjs';

let setup, service, demo, browser, page;

before(async () => {
  const demoPort = await freePort();
  const origin = `http://127.0.0.1:${demoPort}`;
  setup = makeHome(origin);
  makeTlsIdentity(setup);
  service = await startService(setup);
  demo = await startDemo(demoPort);
  browser = await launchBrowser(setup);
  page = await browser.context.newPage();
  await page.goto(`${origin}/demo/index.html?endpoints=${service.endpoints.join(',')}`);
});

after(async () => {
  await browser?.close();
  if (service) await stop(service.child);
  if (demo) await stop(demo);
  if (setup) fs.rmSync(setup.dir, { recursive: true, force: true });
});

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
  assert.match(openssl(['dgst', '-sha1', '-verify', pub, '-signature', signature, data]).toString(), /Verified OK/);
});
