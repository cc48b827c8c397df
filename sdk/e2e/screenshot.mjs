// Saves the demo page after a signature, as Chromium shows it, for
// `make screenshots`: node sdk/e2e/screenshot.mjs OUTPUT_DIR
import fs from 'node:fs';
import path from 'node:path';
import { PIN, answer, freePort, launchBrowser, makeHome, press, startDemo, startService, stop } from './harness.mjs';

const out = path.resolve(process.argv[2] ?? 'build/screenshots');
fs.mkdirSync(out, { recursive: true });
const demoPort = await freePort();
const origin = `http://127.0.0.1:${demoPort}`;
const setup = makeHome(origin);
const service = await startService(setup);
const demo = await startDemo(demoPort);
const browser = await launchBrowser();
try {
  const page = await browser.context.newPage();
  await page.goto(`${origin}/demo/index.html?endpoints=${service.endpoints.join(',')}`);
  await press(page, 'connect');
  await page.fill('#sn', setup.serial);
  await press(page, 'selectSn');
  answer(setup, `pin ${PIN}`);
  await press(page, 'signP7Attached');
  await press(page, 'verify');
  const error = await page.textContent('#error');
  if (error !== '') throw new Error(`the demo page shows an error: ${error}`);
  const file = path.join(out, 'demo_signed.png');
  await page.screenshot({ path: file, fullPage: true });
  console.log(`screenshot: ${file}`);
} finally {
  await browser.close();
  await stop(service.child);
  await stop(demo);
  fs.rmSync(setup.dir, { recursive: true, force: true });
}
