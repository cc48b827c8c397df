// The packed library in Chromium without a bundler: a throwaway project
// installs the `npm pack` tarball, and its page imports the package by name
// through an import map and calls the built service.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { freePort, launchBrowser, makeHome, startService, stop } from './harness.mjs';
import { installPacked } from './packed.mjs';

const PAGE = `<!doctype html>
<meta charset="utf-8">
<script type="importmap">
  { "imports": { "wyd-acx-sdk": "./node_modules/wyd-acx-sdk/js/wyd_acx.js" } }
</script>
<script type="module">
  import { WydAcxClient, toHex } from 'wyd-acx-sdk';
  const endpoints = new URLSearchParams(location.search).get('endpoints').split(',');
  const client = new WydAcxClient({ endpoints });
  try {
    const version = (await client.getVersion()).version;
    const hash = toHex((await client.createHashData('abc')).hashDataBytes);
    document.body.dataset.result = \`\${version} \${hash}\`;
  } catch (e) {
    document.body.dataset.result = \`error \${e.message}\`;
  }
</script>`;

let packed, setup, service, server, browser;

before(async () => {
  packed = installPacked();
  fs.writeFileSync(path.join(packed.project, 'index.html'), PAGE);
  const port = await freePort();
  setup = makeHome(`http://127.0.0.1:${port}`);
  service = await startService(setup);
  server = spawn('python3', ['-u', '-m', 'http.server', '--bind', '127.0.0.1', '--directory', packed.project, String(port)], {
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  await new Promise((resolve, reject) => {
    server.stdout.on('data', (d) => /Serving HTTP/.test(d) && resolve());
    server.on('exit', (code) => reject(new Error(`the page server ended (${code})`)));
  });
  server.origin = `http://127.0.0.1:${port}`;
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
  if (service) await stop(service.child);
  if (server) await stop(server);
  if (setup) fs.rmSync(setup.dir, { recursive: true, force: true });
  if (packed) fs.rmSync(packed.dir, { recursive: true, force: true });
});

test('a page imports the installed package through an import map and calls the service', async () => {
  const page = await browser.context.newPage();
  await page.goto(`${server.origin}/index.html?endpoints=${service.endpoints.join(',')}`);
  await page.waitForFunction(() => document.body.dataset.result !== undefined);
  // The library's default digest: SHA-256 of "abc".
  assert.equal(
    await page.evaluate(() => document.body.dataset.result),
    '3.0.23 ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad',
  );
});
