// The client against a tiny Node HTTP server standing in for the service:
// request bodies of all 42 methods, reply parsing, bad arguments, bad
// replies, a peer that closes mid-reply, discovery, timeouts, two calls at once.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import http from 'node:http';
import net from 'node:net';
import crypto from 'node:crypto';
import {
  METHOD_NAMES,
  WydAcxClient,
  WydAcxError,
  functionName,
  mayShowDialog,
  parseReply,
  toUrlSafeBase64,
  utf8Encode,
} from '../js/wyd_acx.js';

const unhandled = [];
process.on('unhandledRejection', (e) => unhandled.push(e));

const u = (text) => toUrlSafeBase64(typeof text === 'string' ? utf8Encode(text) : text);
const CERT = Uint8Array.of(0x30, 0x82, 0, 0xfb, 0xff);
const SIG = Uint8Array.of(1, 0, 0xfe);

// The fake service: answers the endpoint probe (unless answerProbes is off),
// and anything else with reply(body) or by what it does; records bodies.
let server;
let answerProbes = true;
let base;
let reply = () => '{"err":"0"}';
const bodies = [];
let active = 0;
let maxActive = 0;

before(async () => {
  server = http.createServer((req, res) => {
    const chunks = [];
    req.on('data', (c) => chunks.push(c));
    req.on('end', async () => {
      active++;
      maxActive = Math.max(maxActive, active);
      const body = Buffer.concat(chunks).toString('utf8');
      bodies.push({ body, type: req.headers['content-type'] });
      try {
        const probe = answerProbes && body === 'method=Xii_GetVersion&';
        const out = probe ? '{"version":"3.0.23","err":"0"}' : await reply(body, req, res);
        if (out !== undefined) res.writeHead(200, { 'Content-Type': 'text/html' }).end(out);
      } finally {
        active--;
      }
    });
  });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  base = `http://127.0.0.1:${server.address().port}`;
});

after(() => {
  server.closeAllConnections();
  server.close();
  assert.deepEqual(unhandled, []);
});

// A client that keeps the service's digest, so each call sends just its own
// body; the default SHA-256 has a test of its own.
function client(options = {}) {
  return new WydAcxClient({ endpoints: [base], signHash: 'SHA1', ...options });
}

// A port nothing listens on.
async function deadPort() {
  const s = net.createServer();
  await new Promise((r) => s.listen(0, '127.0.0.1', r));
  const { port } = s.address();
  await new Promise((r) => s.close(r));
  return port;
}

const DIGEST = crypto.createHash('sha256').update('abc').digest();

// Every method with valid arguments and the body it must send.
const CALLS = [
  ['init', [], ''],
  ['initEx', ['sm3'], 'algType=SM3&'],
  ['initEx', [], ''],
  ['clean', [], ''],
  ['selectCertByDn', ['', ''], 'oidName=&oidval=&algType=ALL&'],
  ['selectCertByDn', ['CN', '张三', 'sm2'], `oidName=CN&oidval=${u('张三')}&algType=SM2&`],
  ['selectCertBySn', ['00A1b2'], 'SN=00A1b2&algType=ALL&'],
  ['selectCertByRdn', ['CN,OU', '张三,Dev', 'RSA'], `oidName=CN,OU&oidval=${u('张三,Dev')}&algType=RSA&`],
  ['selectCertByCspProvider', [['Soft CSP', 'Other']], `provName=${u('Soft CSP:Other')}&`],
  ['setAlgType', [5], 'algType=5&'],
  ['setSignHash', ['sha256'], 'algType=SHA256&'],
  ['creatHash', ['/tmp/文件.txt'], `filePath=${u('/tmp/文件.txt')}&`],
  ['creatHashEx', ['/a', 'MD5'], `filePath=${u('/a')}&algType=MD5&`],
  ['createHashData', ['abc'], 'oriData=YWJj&'],
  ['createHashDataEx', [Uint8Array.of(1, 2, 3).buffer, 1], `oriData=${u(Uint8Array.of(1, 2, 3))}&algType=1&`],
  ['sign', ['中文签名'], `algType=ALL&oriData=${u('中文签名')}&`],
  ['p7Sign', ['中文', true, 'SM2'], `isDetached=1&oriData=${u('中文')}&algType=SM2&`],
  ['p7Sign', ['中文'], `isDetached=0&oriData=${u('中文')}&algType=ALL&`],
  ['verify', [CERT, 'abc', SIG], `oriData=YWJj&certData=${u(CERT)}&signData=${u(SIG)}&`],
  ['p7Verify', [SIG, 'abc', true], `isDetached=1&oriData=YWJj&p7Data=${u(SIG)}&`],
  ['fileSign', ['/a'], `filePath=${u('/a')}&`],
  ['fileHashSign', ['/a'], `filePath=${u('/a')}&`],
  ['fileHashSignEx', ['/a', 'SHA512'], `filePath=${u('/a')}&algType=SHA512&`],
  ['p7FileSign', ['/a', true], `filePath=${u('/a')}&isDetached=1&`],
  ['p7FileHashSign', ['/a'], `filePath=${u('/a')}&`],
  ['p7FileHashSignEx', ['/a', 'SHA384'], `filePath=${u('/a')}&algType=SHA384&`],
  ['signHash', [DIGEST, 1], `oriData=${u(DIGEST.toString('base64'))}&algType=1&`],
  ['p7SignHash', [DIGEST, 1, { sn: '0A', provName: 'A:B' }], `oriData=${u(DIGEST.toString('base64'))}&algType=1&SN=0A&provName=A:B&`],
  ['getCertSubject', [CERT], `certData=${u(CERT)}&`],
  ['getSerialNumber', [CERT], `certData=${u(CERT)}&`],
  ['getCertSubjectInfo', [CERT, 'CN'], `certData=${u(CERT)}&rdnName=CN&`],
  ['p7GetCert', [SIG], `p7Data=${u(SIG)}&`],
  ['p7GetOriData', [SIG], `p7Data=${u(SIG)}&`],
  ['p7GetB64OriData', [SIG], `p7Data=${u(SIG)}&`],
  ['getLastError', [], ''],
  ['getCspLastError', [], ''],
  ['setLog', ['svc.log', 1], `filePath=${u('svc.log')}&fileSize=1&`],
  ['unSetLog', [], ''],
  ['listCSP', [], ''],
  ['getServerValidDate', [], ''],
  ['getUUID', [], ''],
  ['getVersion', [], ''],
  ['getFilePath', [], ''],
  ['getTimeNotAfter', [], ''],
  ['getTimeNotBefore', [], ''],
];

test('all 42 methods send their form body, the trailing "&" included', async () => {
  assert.equal(METHOD_NAMES.length, 42);
  const covered = new Set(CALLS.map(([f]) => f));
  assert.deepEqual(METHOD_NAMES.map(functionName).filter((f) => !covered.has(f)), []);
  reply = () => '{"version":"3.0.23","err":"0"}';
  const c = client();
  await c.findEndpoint();
  for (const [fn, args, fields] of CALLS) {
    const method = METHOD_NAMES.find((m) => functionName(m) === fn);
    bodies.length = 0;
    await c[fn](...args);
    assert.deepEqual(bodies, [{ body: `method=${method}&${fields}`, type: 'application/x-www-form-urlencoded' }], fn);
  }
});

test('replies are parsed and their Base64 fields decoded next to the raw ones', () => {
  const r = parseReply(
    `{"signData":"${u(SIG)}","signCert":"${u(CERT)}","certDn":"${u('CN=张三')}","p7oriData":"${u(Uint8Array.of(0xff))}",` +
      `"cspList":"${u('A$B$')}","errCode":"-1011","err":"0"}`,
  );
  assert.deepEqual(r.signDataBytes, SIG);
  assert.equal(r.signData, u(SIG));
  assert.deepEqual(r.signCertBytes, CERT);
  assert.equal(r.certDnText, 'CN=张三');
  assert.deepEqual(r.p7oriDataBytes, Uint8Array.of(0xff));
  assert.equal(r.p7oriDataText, null);
  assert.deepEqual(r.cspNames, ['A', 'B']);
  assert.equal(r.errCodeNumber, -1011);
  assert.equal(r.err, '0');
});

test('an answered error rejects with its code, method and message; GetCspLastError resolves', async () => {
  const c = client();
  reply = () => '{"err":"-3011"}';
  await assert.rejects(c.selectCertBySn('0A'), (e) => {
    assert.ok(e instanceof WydAcxError);
    assert.equal(e.code, -3011);
    assert.equal(e.method, 'Xii_SelectCertBySn');
    assert.equal(e.message, 'Xii_SelectCertBySn: No matching certificate was found');
    return true;
  });
  reply = () => '{"err":"-99999"}';
  await assert.rejects(client({ lang: 'zh' }).getUUID(), { code: -99999, message: 'Xii_GetUUID: 未知错误代码 -99999' });
  reply = () => '{"cspErrcode":"2","err":"-3011"}';
  const r = await c.getCspLastError();
  assert.equal(r.errNumber, -3011);
  assert.equal(r.cspErrcodeNumber, 2);
});

test('bad arguments throw TypeError or RangeError and send nothing', async () => {
  const c = client();
  const cases = [
    ['sign', [undefined], TypeError],
    ['sign', [42], TypeError],
    ['sign', [{ text: 'a' }], TypeError],
    ['sign', ['a\uD800'], TypeError],
    ['sign', ['\uDC00b'], TypeError],
    ['sign', ['a\0b'], RangeError],
    ['sign', [Uint8Array.of(1, 0)], RangeError],
    ['sign', [''], RangeError],
    ['sign', ['a', 'DSA'], RangeError],
    ['sign', ['a', 5], TypeError],
    ['p7Sign', ['a', 'yes'], TypeError],
    ['p7Sign', ['a', 1], TypeError],
    ['selectCertBySn', [undefined], TypeError],
    ['selectCertBySn', ['12&method=Xii_Init'], RangeError],
    ['selectCertByDn', ['CN&x', 'a'], RangeError],
    ['selectCertByDn', [undefined, 'a'], TypeError],
    ['setAlgType', ['1'], TypeError],
    ['setAlgType', [6], RangeError],
    ['setAlgType', [1.5], RangeError],
    ['setSignHash', ['SHA-256'], RangeError],
    ['createHashDataEx', ['a', undefined], TypeError],
    ['verify', ['cert as text', 'a', SIG], TypeError],
    ['verify', [CERT, 'a', new Uint8Array(0)], RangeError],
    ['signHash', ['digest', 1], TypeError],
    ['signHash', [DIGEST, 1, { sn: 'zz' }], RangeError],
    ['getCertSubjectInfo', [CERT, 'C N'], RangeError],
    ['creatHash', [new Uint8Array(2)], TypeError],
    ['setLog', ['a.log', -1], RangeError],
    ['p7Verify', [SIG, 'a', 'true'], TypeError],
    ['getVersion', [{}, 'extra'], TypeError],
  ];
  bodies.length = 0;
  for (const [fn, args, type] of cases) await assert.rejects(c[fn](...args), type, `${fn}(${args.join(', ')})`);
  assert.deepEqual(bodies, []);
  assert.throws(() => new WydAcxClient({ endpoints: 'http://127.0.0.1:8019' }), TypeError);
  assert.throws(() => new WydAcxClient({ endpoints: ['ftp://127.0.0.1'] }), RangeError);
});

test('a 10 MiB text arrives whole', async () => {
  const text = '签'.repeat((10 * 1024 * 1024) / 3) + 'end';
  let received;
  reply = (body) => {
    received = body;
    return '{"hashData":"YWJj","err":"0"}';
  };
  await client().createHashData(text);
  const value = received.slice('method=Xii_CreateHashData&oriData='.length, -1);
  assert.equal(Buffer.from(value.replace(/~/g, ''), 'base64url').toString('utf8'), text);
});

test('replies that cannot be read reject with bad-reply', async () => {
  const c = client();
  const bad = ['not json', '', '[]', 'null', '{"version":"3.0.23"}', '{"err":0}', '{"err":"abc"}',
    '{"err":"0","x":{}}', '{"signData":"a*b~","err":"0"}', '{"certDn":"_w~~","err":"0"}'];
  for (const body of bad) {
    reply = () => body;
    await assert.rejects(c.sign('a'), { name: 'WydAcxError', code: 'bad-reply', method: 'Xii_Sign' }, body);
  }
  reply = (b, req, res) => void res.writeHead(500).end('{"err":"0"}');
  await assert.rejects(c.sign('a'), { code: 'bad-reply' });
});

test('a service that closes mid-reply or before replying gives a clear error', async () => {
  const c = client();
  reply = (b, req, res) => {
    res.writeHead(200, { 'Content-Length': '100' });
    res.write('{"signData":"YWJj');
    setTimeout(() => res.socket.destroy(), 20);
  };
  await assert.rejects(c.sign('a'), { code: 'bad-reply', method: 'Xii_Sign' });
  reply = (b, req) => void req.socket.destroy();
  await assert.rejects(c.sign('a'), { code: 'unreachable' });
  assert.equal(c.endpoint, null);
  reply = () => '{"version":"3.0.23","err":"0"}';
  assert.equal((await c.getVersion()).version, '3.0.23');
});

test('discovery keeps the first endpoint that answers and searches again after a failed connect', async () => {
  const dead = `http://127.0.0.1:${await deadPort()}`;
  reply = () => '{"version":"3.0.23","err":"0"}';
  const c = new WydAcxClient({ endpoints: [dead, base], signHash: 'SHA1' });
  assert.equal(await c.findEndpoint(), base);
  await c.getUUID();
  assert.equal(c.endpoint, base);

  // A call that finds no service names itself, not the probe.
  await assert.rejects(new WydAcxClient({ endpoints: [dead] }).p7Sign('a'), (e) => {
    assert.equal(e.code, 'unreachable');
    assert.equal(e.method, 'Xii_P7_Sign');
    assert.match(e.message, /^Xii_P7_Sign: The signing service is not running/);
    assert.equal(e.reason, undefined);
    return true;
  });
  // An https:// endpoint that fails may be a service the browser does not trust.
  const https = `https://127.0.0.1:${await deadPort()}`;
  await assert.rejects(new WydAcxClient({ endpoints: [dead, https], lang: 'zh' }).sign('a'), (e) => {
    assert.equal(e.code, 'unreachable');
    assert.equal(e.reason, 'untrusted');
    assert.equal(e.method, 'Xii_Sign');
    assert.match(e.messageEn, /HTTPS with an identity this browser does not trust.*tls status/);
    assert.match(e.message, /^Xii_Sign: 签名服务未运行，或其 HTTPS 身份不受此浏览器信任/);
    return true;
  });
  // A service that answers something else is not the service.
  answerProbes = false;
  reply = () => 'hello';
  await assert.rejects(client().getVersion(), { code: 'unreachable' });
  answerProbes = true;
});

test('two calls at once run one after another and each gets its own reply', async () => {
  maxActive = 0;
  reply = (body) =>
    new Promise((r) =>
      setTimeout(() => r(body.includes('GetUUID') ? '{"UUID":"u","err":"0"}' : '{"validTo":"t","err":"0"}'), 50),
    );
  const c = client();
  const [a, b, d] = await Promise.all([c.getUUID(), c.getServerValidDate(), c.getUUID()]);
  assert.deepEqual([a.UUID, b.validTo, d.UUID], ['u', 't', 'u']);
  assert.equal(maxActive, 1);
});

test('timeouts and aborts reject; dialog methods get five minutes', async () => {
  reply = () => new Promise((r) => setTimeout(() => r('{"version":"v","err":"0"}'), 300));
  const c = client();
  await c.findEndpoint();
  await assert.rejects(c.getUUID({ timeoutMs: 50 }), { code: 'timeout', method: 'Xii_GetUUID' });
  const controller = new AbortController();
  const call = c.sign('a', 'ALL', { signal: controller.signal });
  setTimeout(() => controller.abort(), 20);
  await assert.rejects(call, { code: 'aborted' });
  assert.equal(mayShowDialog('Xii_Sign'), true);
  assert.equal(mayShowDialog('Xii_GetFilePath'), true);
  assert.equal(mayShowDialog('Xii_Verify'), false);
  assert.equal(mayShowDialog('Xii_GetVersion'), false);
  await new Promise((r) => setTimeout(r, 400));
});

test('endpoints are probed at once: one that holds its connection open does not hold up the rest', async () => {
  // Accepts and never answers, like a port another program holds.
  const sockets = [];
  const silent = net.createServer((sock) => sockets.push(sock));
  await new Promise((r) => silent.listen(0, '127.0.0.1', r));
  const held = `http://127.0.0.1:${silent.address().port}`;
  const events = [];
  const fetch = (url, init) => {
    events.push(`start ${url}`);
    return globalThis.fetch(url, init).finally(() => events.push(`end ${url}`));
  };
  try {
    const c = new WydAcxClient({ endpoints: [held, base], signHash: 'SHA1', fetch });
    assert.equal(await c.findEndpoint(), base);
    await new Promise((r) => setTimeout(r, 20));
    // The second probe went out while the first still waited; once it
    // answered, the first was given up.
    assert.deepEqual(events, [`start ${held}/`, `start ${base}/`, `end ${base}/`, `end ${held}/`]);
  } finally {
    for (const sock of sockets) sock.destroy();
    silent.close();
  }
});

test('signatures default to SHA-256: set once per client, again after init(), never over the page\'s choice', async () => {
  reply = () => '{"err":"0"}';
  const sent = async (c, calls) => {
    bodies.length = 0;
    for (const [fn, ...args] of calls) await c[fn](...args);
    return bodies.map((b) => b.body);
  };
  const c = new WydAcxClient({ endpoints: [base] });
  assert.equal(c.defaultSignHash, 'SHA256');
  assert.deepEqual(await sent(c, [['sign', 'a'], ['createHashData', 'a'], ['sign', 'b']]), [
    'method=Xii_GetVersion&',
    'method=Xii_SetSignHash&algType=SHA256&',
    `method=Xii_Sign&algType=ALL&oriData=${u('a')}&`,
    `method=Xii_CreateHashData&oriData=${u('a')}&`,
    `method=Xii_Sign&algType=ALL&oriData=${u('b')}&`,
  ]);
  // Xii_Init puts the service back on SHA-1: the default comes again, but
  // not between a call and the GetLastError that reports it.
  assert.deepEqual(await sent(c, [['init'], ['getLastError'], ['sign', 'a']]), [
    'method=Xii_Init&',
    'method=Xii_GetLastError&',
    'method=Xii_SetSignHash&algType=SHA256&',
    `method=Xii_Sign&algType=ALL&oriData=${u('a')}&`,
  ]);
  // The page's own choice stands.
  for (const choice of [['setSignHash', 'SM3'], ['setAlgType', 3], ['initEx', 'SHA512']]) {
    const own = new WydAcxClient({ endpoints: [base] });
    const bodiesSent = await sent(own, [choice, ['sign', 'a']]);
    assert.equal(bodiesSent.filter((b) => b.includes('SHA256')).length, 0, choice[0]);
  }
  // Opting out sends nothing; another digest is sent as named.
  assert.deepEqual(await sent(new WydAcxClient({ endpoints: [base], signHash: 'SHA1' }), [['sign', 'a']]), [
    'method=Xii_GetVersion&',
    `method=Xii_Sign&algType=ALL&oriData=${u('a')}&`,
  ]);
  const sm3 = await sent(new WydAcxClient({ endpoints: [base], signHash: 'sm3' }), [['sign', 'a']]);
  assert.equal(sm3[1], 'method=Xii_SetSignHash&algType=SM3&');
  assert.throws(() => new WydAcxClient({ signHash: 'SHA-256' }), RangeError);
  // A service that refuses the digest fails the call, saying which method failed.
  reply = (body) => (body.startsWith('method=Xii_SetSignHash') ? '{"err":"-2035"}' : '{"err":"0"}');
  await assert.rejects(new WydAcxClient({ endpoints: [base], signHash: 'SM3' }).sign('a'), {
    code: -2035,
    method: 'Xii_SetSignHash',
  });
});
