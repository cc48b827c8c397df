// The demo page: each button calls the client and shows the result or the error.
import {
  DEFAULT_ENDPOINTS,
  DIGEST_INDEX,
  WydAcxClient,
  WydAcxError,
  certificatePem,
  toBase64,
  toHex,
} from '../js/wyd_acx.js';

const $ = (id) => document.getElementById(id);
const params = new URLSearchParams(location.search);
$('endpoints').value = params.get('endpoints') ?? DEFAULT_ENDPOINTS.join(',');

let client = null;
let clientEndpoints = '';
// The last signature, for Verify.
let last = null;

function currentClient() {
  const endpoints = $('endpoints').value.split(',').map((e) => e.trim()).filter(Boolean);
  if (client === null || clientEndpoints !== endpoints.join(',')) {
    client = new WydAcxClient({ endpoints });
    clientEndpoints = endpoints.join(',');
  }
  return client;
}

function showError(e) {
  const box = $('error');
  box.dataset.code = e instanceof WydAcxError ? String(e.code) : e.name;
  box.textContent =
    e instanceof WydAcxError
      ? `Error ${e.code} in ${e.method}: ${e.messageEn}\n错误 ${e.code}：${e.messageZh}`
      : `${e.name}: ${e.message}`;
}

// Runs action for a button: clears the error, disables the button meanwhile.
function on(id, action) {
  $(id).addEventListener('click', async () => {
    const button = $(id);
    $('error').textContent = '';
    delete $('error').dataset.code;
    button.disabled = true;
    document.body.dataset.busy = id;
    try {
      await action();
    } catch (e) {
      showError(e);
    } finally {
      button.disabled = false;
      delete document.body.dataset.busy;
    }
  });
}

function showDate(text) {
  return text.replace(/^(\d{4})(\d\d)(\d\d)(\d\d)(\d\d)(\d\d)$/, '$1-$2-$3 $4:$5:$6 UTC');
}

async function showCertificate(der) {
  const c = currentClient();
  $('certSubject').textContent = (await c.getCertSubject(der)).certDnText;
  $('certSerial').textContent = (await c.getSerialNumber(der)).certSnText;
  const from = (await c.getTimeNotBefore()).certValidFrom;
  const to = (await c.getTimeNotAfter()).certValidTo;
  $('certValidity').textContent = `${showDate(from)} – ${showDate(to)}`;
}

on('connect', async () => {
  $('status').textContent = '…';
  try {
    const c = currentClient();
    const { version } = await c.getVersion();
    $('status').textContent = `Service ${version} at ${c.endpoint}`;
  } catch (e) {
    $('status').textContent = e instanceof WydAcxError && e.code === 'unreachable' ? 'unreachable · 服务未运行' : '';
    throw e;
  }
});

async function select(call) {
  for (const id of ['certSubject', 'certSerial', 'certValidity']) $(id).textContent = '';
  const reply = await call(currentClient(), $('keyAlg').value);
  await showCertificate(reply.signCertBytes);
}

on('selectAll', () => select((c, alg) => c.selectCertByDn('', '', alg)));
on('selectDn', () => select((c, alg) => c.selectCertByDn('DN', $('dn').value, alg)));
on('selectSn', () => select((c, alg) => c.selectCertBySn($('sn').value.trim(), alg)));

async function sign(kind) {
  const text = $('text').value;
  const c = currentClient();
  last = null;
  $('signature').textContent = $('signerCert').textContent = $('verifyResult').textContent = '';
  $('signKind').textContent = 'none';
  const reply = kind === 'raw' ? await c.sign(text) : await c.p7Sign(text, kind === 'detached');
  last = { kind, text, signature: reply.signDataBytes, cert: reply.signCertBytes };
  $('signKind').textContent = kind === 'raw' ? 'raw' : `PKCS#7 ${kind}`;
  $('signature').textContent = toBase64(reply.signDataBytes);
  $('signerCert').textContent = certificatePem(reply.signCertBytes);
  await showCertificate(reply.signCertBytes);
}

on('signRaw', () => sign('raw'));
on('signP7Attached', () => sign('attached'));
on('signP7Detached', () => sign('detached'));

on('verify', async () => {
  $('verifyResult').textContent = '';
  if (last === null) throw new Error('Sign something first · 请先签名');
  const c = currentClient();
  if (last.kind === 'raw') await c.verify(last.cert, last.text, last.signature);
  else await c.p7Verify(last.signature, last.text, last.kind === 'detached');
  $('verifyResult').textContent = `valid · 签名有效 (${last.kind})`;
  $('verifyResult').className = 'ok';
});

function showHash(reply) {
  $('hashResult').textContent = `${$('digest').value} ${toHex(reply.hashDataBytes)}`;
}

// A file picked in the page is sent as data; the service reads data only up to
// a zero byte, so the client refuses such files: pick them in the service.
on('hashFile', async () => {
  $('hashPath').textContent = $('hashResult').textContent = '';
  const file = $('file').files[0];
  if (file === undefined) throw new Error('Choose a file first · 请先选择文件');
  $('hashPath').textContent = `${file.name} (${file.size} bytes, read in the page)`;
  const bytes = new Uint8Array(await file.arrayBuffer());
  showHash(await currentClient().createHashDataEx(bytes, DIGEST_INDEX[$('digest').value]));
});

on('pickFile', async () => {
  $('hashPath').textContent = $('hashResult').textContent = '';
  const c = currentClient();
  const { filePath } = await c.getFilePath();
  $('hashPath').textContent = `${filePath} (read by the service)`;
  showHash(await c.creatHashEx(filePath, $('digest').value));
});
