// What the end-to-end tests and the screenshot script share: a data home with
// the software SKF token holding an RSA certificate, the built service on
// two free ports answering dialogs from a script, the demo page served as
// `make demo` serves it, and Debian's Chromium driven by playwright-core or
// Debian's Firefox ESR driven by puppeteer-core over WebDriver BiDi.
import { spawn, execFileSync } from 'node:child_process';
import fs from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

export const SDK = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');
const REPO = path.resolve(SDK, '..');
const BUILD = path.join(REPO, 'build');
export const PROGRAM = process.env.WYD_ACX_PROGRAM ?? path.join(BUILD, 'wyd_acx_svr_v3/wyd_acx_svr_v3');
const SKF_LIB = process.env.SKF_SOFT_LIB ?? path.join(BUILD, 'tools/skf_soft/libskf_soft.so');
const SKF_TOOL = process.env.SKF_SOFT_TOOL ?? path.join(BUILD, 'tools/skf_soft/skf_soft_tool');
export const CHROMIUM = process.env.CHROMIUM ?? '/usr/bin/chromium';
export const FIREFOX = process.env.FIREFOX ?? '/usr/bin/firefox-esr';
export const PIN = '123456';
export const SUBJECT_CN = '张三';

/** A free TCP port on 127.0.0.1 (free when asked). */
export async function freePort() {
  const s = net.createServer();
  await new Promise((r) => s.listen(0, '127.0.0.1', r));
  const { port } = s.address();
  await new Promise((r) => s.close(r));
  return port;
}

export function openssl(args, input) {
  return execFileSync('openssl', args, { input, stdio: ['pipe', 'pipe', 'pipe'] });
}

/**
 * A temp folder with a data home that registers the software SKF token, the
 * token with one RSA signing certificate (PIN 123456), allowed-origins
 * naming origin, and an empty dialog script.
 */
export function makeHome(origin) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'wyd-sdk-e2e-'));
  const home = path.join(dir, 'home');
  const skfHome = path.join(dir, 'skf');
  fs.mkdirSync(home, { mode: 0o700 });
  fs.mkdirSync(skfHome, { mode: 0o700 });
  const key = path.join(dir, 'key.pem');
  const cert = path.join(dir, 'cert.pem');
  openssl(['req', '-x509', '-newkey', 'rsa:2048', '-nodes', '-keyout', key, '-out', cert, '-days', '30', '-utf8',
    '-subj', `/C=CN/O=演示单位/CN=${SUBJECT_CN}`, '-addext', 'keyUsage=critical,digitalSignature,nonRepudiation']);
  const p12 = path.join(dir, 'me.p12');
  openssl(['pkcs12', '-export', '-inkey', key, '-in', cert, '-out', p12, '-passout', 'pass:p12pass']);
  execFileSync(SKF_TOOL, ['import', 'dev0', 'app0', 'con0', p12], {
    input: `p12pass\n${PIN}\n${PIN}-admin\n`,
    env: { ...process.env, SKF_SOFT_HOME: skfHome },
    stdio: ['pipe', 'pipe', 'pipe'],
  });
  execFileSync(PROGRAM, ['provider', 'add', '--skf', 'SoftSKF', SKF_LIB], {
    env: { ...process.env, WYD_ACX_HOME: home },
    stdio: ['pipe', 'pipe', 'pipe'],
  });
  fs.writeFileSync(path.join(home, 'allowed-origins'), `${origin}\n`);
  const script = path.join(dir, 'ui-script');
  fs.writeFileSync(script, '');
  const serial = openssl(['x509', '-in', cert, '-noout', '-serial']).toString().trim().replace(/^serial=/, '');
  return { dir, home, skfHome, cert, serial, script };
}

/**
 * Gives setup a user home of its own, and there the installation's HTTPS
 * identity made by `tls setup` (which also makes the user's NSS database
 * trust the local CA): the service then speaks HTTPS, and a Chromium started
 * with this home trusts it. With firefox, the home first gets a Firefox
 * profile as a new user's Firefox lists it, in the XDG folder
 * (~/.config/mozilla/firefox), never opened (no certificate database), at
 * setup.firefoxProfile. Returns what `tls setup` printed.
 */
export function makeTlsIdentity(setup, { firefox = false } = {}) {
  setup.userHome = path.join(setup.dir, 'user');
  fs.mkdirSync(setup.userHome, { mode: 0o700 });
  if (firefox) {
    const folder = path.join(setup.userHome, '.config/mozilla/firefox');
    setup.firefoxProfile = path.join(folder, 'k3x9q2mw.default-esr');
    fs.mkdirSync(setup.firefoxProfile, { recursive: true, mode: 0o700 });
    fs.writeFileSync(
      path.join(folder, 'profiles.ini'),
      '[Profile0]\nName=default-esr\nIsRelative=1\nPath=k3x9q2mw.default-esr\nDefault=1\n\n' +
        '[General]\nStartWithLastProfile=1\nVersion=2\n',
    );
  }
  return execFileSync(PROGRAM, ['tls', 'setup'], {
    env: { ...process.env, ...userEnv(setup), WYD_ACX_HOME: setup.home },
    stdio: ['pipe', 'pipe', 'pipe'],
    encoding: 'utf8',
  });
}

// HOME and XDG_CONFIG_HOME of setup's own user home, when it has one.
function userEnv(setup) {
  return setup.userHome ? { HOME: setup.userHome, XDG_CONFIG_HOME: path.join(setup.userHome, '.config') } : {};
}

/** Appends dialog answers ("pin 123456", "file /path") to the script. */
export function answer(setup, ...lines) {
  fs.appendFileSync(setup.script, lines.map((l) => `${l}\n`).join(''));
}

// Waits until the child prints a line matching pattern; rejects when it ends first.
function waitForLine(child, pattern, what) {
  return new Promise((resolve, reject) => {
    let seen = '';
    const timer = setTimeout(() => reject(new Error(`${what} did not start: ${seen}`)), 20000);
    const look = (chunk) => {
      seen += chunk;
      if (pattern.test(seen)) {
        clearTimeout(timer);
        resolve();
      }
    };
    child.stdout.on('data', look);
    child.stderr.on('data', look);
    child.on('exit', (code) => {
      clearTimeout(timer);
      reject(new Error(`${what} ended (${code}): ${seen}`));
    });
  });
}

/** The built service, headless, dialogs from the script, on two free ports. */
export async function startService(setup) {
  const ports = [await freePort(), await freePort()];
  const child = spawn(PROGRAM, ['--headless', '--ui-script', setup.script], {
    env: {
      ...process.env,
      ...userEnv(setup),
      WYD_ACX_HOME: setup.home,
      SKF_SOFT_HOME: setup.skfHome,
      WYD_ACX_PORTS: ports.join(','),
    },
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  await waitForLine(child, /listens on/, 'the service');
  const scheme = setup.userHome ? 'https' : 'http';
  return { child, ports, endpoints: ports.map((p) => `${scheme}://127.0.0.1:${p}`) };
}

/** Stops a child we started and waits for it. */
export async function stop(child) {
  if (child.exitCode !== null || child.signalCode !== null) return;
  const ended = new Promise((r) => child.once('exit', r));
  child.kill('SIGTERM');
  await ended;
}

/** The demo page served as `make demo` serves it, on port. */
export async function startDemo(port) {
  const child = spawn('python3', ['-u', '-m', 'http.server', '--bind', '127.0.0.1', '--directory', SDK, String(port)], {
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  await waitForLine(child, /Serving HTTP/, 'the demo server');
  return child;
}

/**
 * Chromium with a fresh profile; close() ends it and removes the profile.
 * With setup given, it runs in setup's user home (its NSS database).
 */
export async function launchBrowser(setup) {
  let chromium;
  try {
    ({ chromium } = await import('playwright-core'));
  } catch (e) {
    throw new Error('playwright-core is not installed: run scripts/install-deps.sh test', { cause: e });
  }
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'wyd-sdk-chromium-'));
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: CHROMIUM,
    env: { ...process.env, ...(setup ? userEnv(setup) : {}) },
    headless: true,
    locale: 'zh-CN',
    viewport: { width: 1100, height: 1400 },
    args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
      '--disable-background-networking', '--disable-component-update', '--disable-sync'],
  });
  return {
    context,
    async close() {
      await context.close();
      fs.rmSync(profile, { recursive: true, force: true });
    },
  };
}

/**
 * Debian's Firefox ESR, headless, through puppeteer-core over WebDriver BiDi,
 * on setup's Firefox profile and in its user home; close() ends it.
 */
export async function launchFirefox(setup) {
  let puppeteer;
  try {
    ({ default: puppeteer } = await import('puppeteer-core'));
  } catch (e) {
    throw new Error('puppeteer-core is not installed: run scripts/install-deps.sh test', { cause: e });
  }
  if (!fs.existsSync(FIREFOX)) throw new Error(`${FIREFOX} not found: scripts/install-deps.sh test installs firefox-esr`);
  const browser = await puppeteer.launch({
    browser: 'firefox',
    executablePath: FIREFOX,
    userDataDir: setup.firefoxProfile,
    headless: true,
    env: { ...process.env, ...userEnv(setup), MOZ_CRASHREPORTER_DISABLE: '1' },
    extraPrefsFirefox: { 'intl.accept_languages': 'zh-CN, en' },
  });
  return { browser, close: () => browser.close() };
}

/** Clicks a button of the page and waits until its action has ended. */
export async function press(page, id) {
  await page.click(`#${id}`);
  await page.waitForFunction(() => document.body.dataset.busy === undefined);
}

/**
 * The demo page open in Chromium (or, with firefox, in Firefox over HTTPS)
 * against the built service: a fresh home (with its own TLS identity and
 * user home when tls is set), the service, the demo server, the browser and
 * its page. end() stops them all and
 * removes the home; a failed start ends what had started.
 */
export async function openDemo({ tls = false, firefox = false } = {}) {
  const demoPort = await freePort();
  const origin = `http://127.0.0.1:${demoPort}`;
  const session = { origin, setup: makeHome(origin) };
  session.end = async () => {
    await session.browser?.close();
    if (session.service) await stop(session.service.child);
    if (session.demo) await stop(session.demo);
    fs.rmSync(session.setup.dir, { recursive: true, force: true });
  };
  try {
    if (tls) session.tlsReport = makeTlsIdentity(session.setup, { firefox });
    session.service = await startService(session.setup);
    session.demo = await startDemo(demoPort);
    if (firefox) {
      session.browser = await launchFirefox(session.setup);
      session.page = await session.browser.browser.newPage();
    } else {
      session.browser = await launchBrowser(tls ? session.setup : undefined);
      session.page = await session.browser.context.newPage();
    }
    await session.page.goto(`${origin}/demo/index.html?endpoints=${session.service.endpoints.join(',')}`);
  } catch (e) {
    await session.end();
    throw e;
  }
  return session;
}
