// Saves the demo page after a signature, as Chromium shows it, for
// `make screenshots`: node sdk/e2e/screenshot.mjs OUTPUT_DIR
import fs from 'node:fs';
import path from 'node:path';
import { PIN, answer, openDemo, press } from './harness.mjs';

const out = path.resolve(process.argv[2] ?? 'build/screenshots');
fs.mkdirSync(out, { recursive: true });
const { setup, page, end } = await openDemo();
try {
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
  await end();
}
