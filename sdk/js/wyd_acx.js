// wyd_acx.js: the page-side client of the local signing service.
//
// One dependency-free ES module for browsers (<script type="module">) and
// Node 20. A page makes a WydAcxClient and calls one async function per
// service method; arguments are checked and encoded here, replies are parsed
// and their URL-safe Base64 fields decoded, and every failure is a
// WydAcxError (or a TypeError / RangeError for an argument the service could
// never accept).

/**
 * Where the client looks for the service, in this order.
 * @type {readonly string[]}
 */
export const DEFAULT_ENDPOINTS = Object.freeze([
  'http://127.0.0.1:8019',
  'http://127.0.0.1:8020',
  'https://127.0.0.1:8019',
  'https://127.0.0.1:8020',
]);

/** Timeout of a method that may show a dialog (chooser, PIN, consent, file): 5 minutes. */
export const DIALOG_TIMEOUT_MS = 5 * 60 * 1000;
/** Timeout of every other method, and of one endpoint probe: 10 seconds. */
export const QUICK_TIMEOUT_MS = 10 * 1000;

/** Digest names the service knows (letter case is not significant to it). */
export const DIGEST_NAMES = Object.freeze(['MD5', 'SHA1', 'SHA256', 'SHA384', 'SHA512', 'SM3']);
/**
 * Digest indices of the methods that take one (`algType` of Xii_SetAlgType,
 * Xii_CreateHashDataEx, Xii_Sign_Hash, Xii_P7_Sign_Hash), by digest name.
 */
export const DIGEST_INDEX = Object.freeze({ SHA1: 0, SHA256: 1, MD5: 2, SHA384: 3, SHA512: 4, SM3: 5 });
/** Key algorithm filters of the selections and of sign / p7Sign. */
export const KEY_ALGS = Object.freeze(['RSA', 'SM2', 'ALL']);

// ---------------------------------------------------------------------------
// Errors

/**
 * Messages of every code the service can answer in "err", and of the
 * client's own codes, in English and Simplified Chinese.
 * @type {Readonly<Record<string, {en: string, zh: string}>>}
 */
export const ERROR_MESSAGES = Object.freeze({
  '-1001': { en: 'A required field is missing or empty', zh: '缺少必填字段或字段为空' },
  '-1003': { en: 'Too many certificates match, or a result is too long', zh: '匹配的证书过多，或结果过长' },
  '-1004': { en: 'No certificate was found', zh: '未找到证书' },
  '-1005': {
    en:
      'The user cancelled the dialog, or no certificate has been selected yet; ' +
      "a service without a desktop refuses a key without a PIN to pages not in its allowed-origins file",
    zh: '用户取消了对话框，或尚未选择证书；无桌面运行的服务拒绝未列入其 allowed-origins 文件的页面使用无 PIN 码的密钥',
  },
  '-1007': { en: 'The token or provider refused to sign', zh: '设备或密码服务拒绝签名' },
  '-1008': { en: 'A text or path cannot be converted', zh: '文本或路径无法转换' },
  '-1010': { en: 'Base64 encoding of a result failed', zh: '结果的 Base64 编码失败' },
  '-1011': { en: 'A field is not valid URL-safe Base64', zh: '字段不是有效的 URL 安全 Base64' },
  '-1013': { en: 'The file cannot be read or is empty', zh: '文件无法读取或为空' },
  '-1015': { en: 'Out of memory for a signing context', zh: '签名上下文内存不足' },
  '-1016': { en: 'The certificate cannot be parsed', zh: '证书无法解析' },
  '-1031': { en: 'The serial number text does not fit', zh: '序列号文本过长' },
  '-1032': { en: 'A PKCS#11 module path cannot be read', zh: '无法读取 PKCS#11 模块路径' },
  '-1033': { en: 'No PKCS#11 provider is registered', zh: '未注册 PKCS#11 提供者' },
  '-1034': { en: 'An SKF module path cannot be read', zh: '无法读取 SKF 模块路径' },
  '-1035': { en: 'No SKF provider is registered', zh: '未注册 SKF 提供者' },
  '-1036': { en: 'The extra SKF module path is missing', zh: '缺少附加 SKF 模块路径' },
  '-1039': { en: 'The certificate store or provider search failed', zh: '证书库或密码服务搜索失败' },
  '-1040': { en: 'The token refused the PIN', zh: '设备拒绝了 PIN 码' },
  '-1041': { en: 'A token module cannot be loaded', zh: '无法加载设备模块' },
  '-1054': { en: "The service's own TLS identity cannot be loaded", zh: '无法加载服务自身的 TLS 身份' },
  '-1055': {
    en: 'The attribute name is not one of DN, CN, OU, O, U, C',
    zh: '属性名不是 DN、CN、OU、O、U、C 之一',
  },
  '-1056': { en: 'The file dialog was cancelled', zh: '文件对话框已取消' },
  '-2001': { en: 'The PKCS#7 SignedData cannot be encoded', zh: '无法编码 PKCS#7 签名数据' },
  '-2003': { en: 'The PKCS#7 SignedData has no content or cannot be read', zh: 'PKCS#7 签名数据无原文或无法读取' },
  '-2004': {
    en: 'The PKCS#7 SignedData has no signer certificate or cannot be read',
    zh: 'PKCS#7 签名数据无签名者证书或无法读取',
  },
  '-2008': { en: 'The subject attribute is absent', zh: '主题中不存在该属性' },
  '-2009': { en: 'The key is not bound to a provider context, or a digest failed', zh: '密钥未绑定密码服务上下文，或摘要失败' },
  '-2010': { en: 'Provider signing or digest error', zh: '密码服务签名或摘要错误' },
  '-2011': { en: 'Provider signing or digest error', zh: '密码服务签名或摘要错误' },
  '-2012': { en: 'Provider digest error', zh: '密码服务摘要错误' },
  '-2025': { en: 'The certificate is not yet valid', zh: '证书尚未生效' },
  '-2026': { en: 'The certificate has expired', zh: '证书已过期' },
  '-2031': { en: 'The subject DN cannot be written', zh: '无法写出主题 DN' },
  '-2032': { en: 'The serial number cannot be read', zh: '无法读取序列号' },
  '-2034': { en: 'The key algorithm is not allowed here', zh: '此处不允许该密钥算法' },
  '-2035': { en: 'The digest algorithm is not supported', zh: '不支持该摘要算法' },
  '-2036': { en: 'The service does not know this method', zh: '服务不支持此方法' },
  '-3004': { en: 'Attribute names and values differ in number', zh: '属性名与属性值数量不一致' },
  '-3009': { en: 'The log file cannot be created', zh: '无法创建日志文件' },
  '-3011': { en: 'No matching certificate was found', zh: '未找到匹配的证书' },
  '-3013': {
    en: "A token certificate cannot be parsed, or the service certificate's validity cannot be read",
    zh: '设备证书无法解析，或无法读取服务证书的有效期',
  },
  '-3021': { en: 'Unrecognised certificate back-end type', zh: '无法识别的证书后端类型' },
  '-3030': { en: "The hash's digest does not suit the key", zh: '摘要算法与密钥不匹配' },
  '-3031': { en: 'Provider hash signing error', zh: '密码服务摘要签名错误' },
  '-3032': { en: 'The DN has no CN', zh: 'DN 中没有 CN' },
  '-3612': { en: 'The signer certificate is outside its validity', zh: '签名者证书不在有效期内' },
  '-3613': { en: 'The signer certificate is not for signing', zh: '签名者证书不可用于签名' },
  '-3614': { en: 'The signer certificate cannot be loaded, or the signature is wrong', zh: '无法加载签名者证书，或签名不正确' },
  '-10003': { en: 'The signature is not valid Base64 (length)', zh: '签名值不是有效的 Base64（长度）' },
  '-110004': { en: 'The signature is not valid Base64 (character)', zh: '签名值不是有效的 Base64（字符）' },
  // Verification failures of the crypto library, passed through by Xii_Verify
  // and Xii_P7_Verify.
  '-150044': { en: 'The RSA signature length differs from the key', zh: 'RSA 签名长度与密钥不符' },
  '-150064': { en: 'The signature uses another digest', zh: '签名使用了其他摘要算法' },
  '-150065': { en: 'The SignedData uses an unexpected digest', zh: '签名数据使用了意外的摘要算法' },
  '-150066': { en: 'The SignedData uses an unexpected signature algorithm', zh: '签名数据使用了意外的签名算法' },
  '-150302': { en: 'The signature does not match the data', zh: '签名与原文不符' },
  '-150303': { en: 'The RSA signature cannot be decrypted with the key', zh: '无法用公钥解密 RSA 签名' },
  '-150409': { en: 'The SM2 signature is not valid DER', zh: 'SM2 签名不是有效的 DER' },
  '-150410': { en: 'The SM2 signature values are out of range', zh: 'SM2 签名值超出范围' },
  '-150412': { en: 'The SM2 signature does not match the data', zh: 'SM2 签名与原文不符' },
  '-150414': { en: 'The SM2 signature is too short', zh: 'SM2 签名过短' },
  '-151101': { en: 'The SignedData is missing an element or cannot be decoded', zh: '签名数据缺少元素或无法解码' },
  '-151202': { en: 'The signed content differs from the data', zh: '签名原文与给出的数据不同' },
  '-151203': { en: 'The SignedData is attached where detached was asked, or the other way', zh: '签名数据的附带/分离形式与要求不符' },
  '-151303': { en: 'The SignedData has no certificate to verify with', zh: '签名数据中没有可用于验证的证书' },
  '-151314': { en: 'The SignedData has empty signed attributes', zh: '签名数据的签名属性为空' },
  '-151316': { en: 'The signed message digest has the wrong length', zh: '签名属性中的消息摘要长度错误' },
  '-151317': { en: 'The signed message digest differs from the data', zh: '签名属性中的消息摘要与原文不符' },
  '-151318': { en: 'The SignedData lacks its message digest or signing time', zh: '签名数据缺少消息摘要或签名时间' },
  unreachable: { en: 'The signing service is not running or cannot be reached', zh: '签名服务未运行或无法连接' },
  untrusted: {
    en:
      'The signing service is not running, or it speaks HTTPS with an identity this browser does not trust ' +
      '(`wyd_acx_svr_v3 tls status` tells which; `wyd_acx_svr_v3 tls trust` makes the browsers trust it)',
    zh:
      '签名服务未运行，或其 HTTPS 身份不受此浏览器信任（`wyd_acx_svr_v3 tls status` 可查看；' +
      '`wyd_acx_svr_v3 tls trust` 让浏览器信任它）',
  },
  timeout: { en: 'The signing service did not answer in time', zh: '签名服务未在规定时间内应答' },
  aborted: { en: 'The call was aborted', zh: '调用已中止' },
  'bad-reply': { en: 'The service sent a reply that cannot be read', zh: '服务的应答无法读取' },
});

/**
 * The message of a code in a language; an unknown code says so.
 * @param {number|string} code a service code (negative number) or a client code
 * @param {'en'|'zh'} [lang='en']
 * @returns {string}
 */
export function describeCode(code, lang = 'en') {
  const entry = ERROR_MESSAGES[String(code)];
  if (entry !== undefined) return lang === 'zh' ? entry.zh : entry.en;
  return lang === 'zh' ? `未知错误代码 ${code}` : `Unknown error code ${code}`;
}

/**
 * A failed call: the service answered an error, or could not be reached,
 * or its reply could not be read.
 */
export class WydAcxError extends Error {
  /**
   * @param {number|string} code a service code (number) or 'unreachable',
   *   'timeout', 'aborted', 'bad-reply'
   * @param {string} method the service method, e.g. 'Xii_Sign'
   * @param {{detail?: string, cause?: unknown, lang?: 'en'|'zh', reason?: string}} [options]
   *   reason: a key of ERROR_MESSAGES that says more than the code's own
   *   message ('untrusted' for 'unreachable')
   */
  constructor(code, method, options = {}) {
    const lang = options.lang === 'zh' ? 'zh' : 'en';
    const detail = options.detail ? ` (${options.detail})` : '';
    const said = options.reason ?? code;
    super(`${method}: ${describeCode(said, lang)}${detail}`, { cause: options.cause });
    this.name = 'WydAcxError';
    /** @type {number|string} */
    this.code = code;
    /** @type {string} */
    this.method = method;
    /** @type {string|undefined} */
    this.reason = options.reason;
    /** @type {string} */
    this.messageEn = describeCode(said, 'en') + detail;
    /** @type {string} */
    this.messageZh = describeCode(said, 'zh') + detail;
  }
}

// ---------------------------------------------------------------------------
// Encoding helpers

const LETTERS = 'ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789';
const URL_SAFE_ALPHABET = new TextEncoder().encode(`${LETTERS}-_`);
const STANDARD_ALPHABET = new TextEncoder().encode(`${LETTERS}+/`);
// Character code to value; both alphabets are read, -1 for anything else.
const DECODE = new Int8Array(256).fill(-1);
for (let i = 0; i < 64; i++) DECODE[URL_SAFE_ALPHABET[i]] = DECODE[STANDARD_ALPHABET[i]] = i;
const LONE_SURROGATE = /[\uD800-\uDBFF](?![\uDC00-\uDFFF])|(?<![\uD800-\uDBFF])[\uDC00-\uDFFF]/;

function typeName(value) {
  return value === null ? 'null' : Array.isArray(value) ? 'array' : typeof value;
}

/**
 * The UTF-8 bytes of text.
 * @param {string} text
 * @returns {Uint8Array}
 * @throws {TypeError} when text is not a string or holds a lone UTF-16
 *   surrogate (which has no UTF-8 form)
 */
export function utf8Encode(text) {
  if (typeof text !== 'string') throw new TypeError(`expected a string, got ${typeName(text)}`);
  if (LONE_SURROGATE.test(text)) throw new TypeError('the text holds a lone UTF-16 surrogate');
  return new TextEncoder().encode(text);
}

/**
 * The text of UTF-8 bytes.
 * @param {Uint8Array} bytes
 * @returns {string}
 * @throws {TypeError} when the bytes are not valid UTF-8
 */
export function utf8Decode(bytes) {
  return new TextDecoder('utf-8', { fatal: true, ignoreBOM: true }).decode(bytes);
}

/**
 * Bytes as a Uint8Array view.
 * @param {Uint8Array|ArrayBuffer} bytes
 * @returns {Uint8Array}
 * @throws {TypeError} for anything else
 */
export function toBytes(bytes) {
  if (bytes instanceof Uint8Array) return bytes;
  if (bytes instanceof ArrayBuffer) return new Uint8Array(bytes);
  if (ArrayBuffer.isView(bytes)) return new Uint8Array(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  throw new TypeError(`expected a Uint8Array or ArrayBuffer, got ${typeName(bytes)}`);
}

/**
 * The service's URL-safe Base64 of bytes: RFC 4648 Base64 with "-", "_"
 * and "~" in place of "+", "/" and "=" (the fill stays), no line breaks.
 * @param {Uint8Array|ArrayBuffer} bytes
 * @returns {string}
 */
export function toUrlSafeBase64(bytes) {
  return encodeBase64(toBytes(bytes), URL_SAFE_ALPHABET, 126 /* "~" */);
}

/**
 * The bytes of the service's URL-safe Base64 (the standard alphabet's "+",
 * "/" and "=" are accepted too).
 * @param {string} text
 * @returns {Uint8Array}
 * @throws {TypeError} when text is not a string; {RangeError} when it is
 *   not Base64 (length not a multiple of 4, a character outside the
 *   alphabet, fill in the middle)
 */
export function fromUrlSafeBase64(text) {
  if (typeof text !== 'string') throw new TypeError(`expected a string, got ${typeName(text)}`);
  if (text.length % 4 !== 0) throw new RangeError('Base64 length is not a multiple of 4');
  // Every character of the alphabet is one UTF-8 byte; anything else fails below.
  const chars = new TextEncoder().encode(text);
  let fill = 0;
  while (fill < 2 && fill < chars.length && (chars[chars.length - 1 - fill] === 126 || chars[chars.length - 1 - fill] === 61))
    fill++;
  if (chars.length !== text.length) throw new RangeError('not Base64: a character outside the alphabet');
  const out = new Uint8Array((chars.length / 4) * 3 - fill);
  const end = chars.length - fill;
  let o = 0;
  for (let i = 0; i < chars.length; i += 4) {
    let n = 0;
    for (let k = i; k < i + 4; k++) {
      const v = k < end ? DECODE[chars[k]] : 0;
      if (v < 0) throw new RangeError(`not Base64: a character outside the alphabet at ${k}`);
      n = (n << 6) | v;
    }
    out[o++] = n >> 16;
    if (o < out.length) out[o++] = (n >> 8) & 255;
    if (o < out.length) out[o++] = n & 255;
  }
  return out;
}

/**
 * Standard Base64 (RFC 4648, with "=") of bytes, for files and tools such
 * as OpenSSL.
 * @param {Uint8Array|ArrayBuffer} bytes
 * @returns {string}
 */
export function toBase64(bytes) {
  return encodeBase64(toBytes(bytes), STANDARD_ALPHABET, 61 /* "=" */);
}

// Base64 of b with alphabet (64 character codes) and the fill character.
function encodeBase64(b, alphabet, fillChar) {
  const out = new Uint8Array(Math.ceil(b.length / 3) * 4);
  let o = 0;
  let i = 0;
  for (; i + 2 < b.length; i += 3) {
    const n = (b[i] << 16) | (b[i + 1] << 8) | b[i + 2];
    out[o++] = alphabet[n >> 18];
    out[o++] = alphabet[(n >> 12) & 63];
    out[o++] = alphabet[(n >> 6) & 63];
    out[o++] = alphabet[n & 63];
  }
  if (i < b.length) {
    const n = (b[i] << 16) | (i + 1 < b.length ? b[i + 1] << 8 : 0);
    out[o++] = alphabet[n >> 18];
    out[o++] = alphabet[(n >> 12) & 63];
    out[o++] = i + 1 < b.length ? alphabet[(n >> 6) & 63] : fillChar;
    out[o++] = fillChar;
  }
  return new TextDecoder().decode(out);
}

/**
 * PEM text of a DER certificate.
 * @param {Uint8Array|ArrayBuffer} der
 * @returns {string}
 */
export function certificatePem(der) {
  const lines = toBase64(der).match(/.{1,64}/g) ?? [];
  return `-----BEGIN CERTIFICATE-----\n${lines.join('\n')}\n-----END CERTIFICATE-----\n`;
}

/**
 * Lower-case hexadecimal text of bytes.
 * @param {Uint8Array|ArrayBuffer} bytes
 * @returns {string}
 */
export function toHex(bytes) {
  return Array.from(toBytes(bytes), (b) => b.toString(16).padStart(2, '0')).join('');
}

// ---------------------------------------------------------------------------
// Request fields

// A value the service decodes into a zero-terminated text (oriData,
// filePath, oidval, provName): text or bytes without a zero byte, since the
// service would silently stop at the first one.
function textField(name, value, { allowEmpty = true } = {}) {
  let bytes;
  if (typeof value === 'string') bytes = utf8Encode(value);
  else if (value instanceof Uint8Array || value instanceof ArrayBuffer || ArrayBuffer.isView(value))
    bytes = toBytes(value);
  else throw new TypeError(`${name}: expected a string or bytes, got ${typeName(value)}`);
  if (bytes.includes(0))
    throw new RangeError(`${name}: holds a zero byte; the service reads such data only up to it`);
  if (!allowEmpty && bytes.length === 0) throw new RangeError(`${name}: must not be empty`);
  return toUrlSafeBase64(bytes);
}

// A value the service takes as Base64 of bytes (certData, p7Data, signData).
function bytesField(name, value) {
  let bytes;
  try {
    bytes = toBytes(value);
  } catch {
    throw new TypeError(`${name}: expected a Uint8Array or ArrayBuffer, got ${typeName(value)}`);
  }
  if (bytes.length === 0) throw new RangeError(`${name}: must not be empty`);
  return toUrlSafeBase64(bytes);
}

// A value sent as it stands: it must match pattern (which never admits "&").
function plainField(name, value, pattern, what) {
  if (typeof value !== 'string') throw new TypeError(`${name}: expected a string, got ${typeName(value)}`);
  if (!pattern.test(value)) throw new RangeError(`${name}: expected ${what}, got ${JSON.stringify(value)}`);
  return value;
}

function digestName(name, value) {
  plainField(name, value, /^[A-Za-z0-9]+$/, 'a digest name');
  if (!DIGEST_NAMES.includes(value.toUpperCase()))
    throw new RangeError(`${name}: expected one of ${DIGEST_NAMES.join(', ')}, got ${JSON.stringify(value)}`);
  return value.toUpperCase();
}

function digestIndex(name, value) {
  if (typeof value !== 'number') throw new TypeError(`${name}: expected a number, got ${typeName(value)}`);
  if (!Number.isInteger(value) || value < 0 || value > 5)
    throw new RangeError(`${name}: expected a digest index 0 to 5, got ${value}`);
  return String(value);
}

function keyAlg(name, value) {
  plainField(name, value, /^[A-Za-z0-9]+$/, 'RSA, SM2 or ALL');
  if (!KEY_ALGS.includes(value.toUpperCase()))
    throw new RangeError(`${name}: expected RSA, SM2 or ALL, got ${JSON.stringify(value)}`);
  return value.toUpperCase();
}

function detachedFlag(name, value) {
  if (typeof value !== 'boolean') throw new TypeError(`${name}: expected a boolean, got ${typeName(value)}`);
  return value ? '1' : '0';
}

function serialNumber(name, value) {
  return plainField(name, value, /^[0-9A-Fa-f]+$/, 'a hexadecimal serial number');
}

function optional(value, check) {
  return value === undefined || value === null ? undefined : check(value);
}

/**
 * The request body of a method: `method=NAME&name=value&...&`, every pair
 * ended by "&", values as given (already encoded); undefined values are
 * left out.
 * @throws {TypeError|RangeError} for a value that is not a string or holds
 *   "&" (it would end the value early)
 * @param {string} method e.g. 'Xii_GetVersion'
 * @param {Array<[string, string|undefined]>} [fields]
 * @returns {string}
 */
export function formBody(method, fields = []) {
  let body = `method=${method}&`;
  for (const [name, value] of fields) {
    if (value === undefined) continue;
    if (typeof name !== 'string' || !/^[A-Za-z][A-Za-z0-9]*$/.test(name)) throw new RangeError(`field name ${name} is not a word`);
    if (typeof value !== 'string') throw new TypeError(`${name}: expected an encoded string, got ${typeName(value)}`);
    if (value.includes('&')) throw new RangeError(`${name}: an encoded value cannot hold "&"`);
    body += `${name}=${value}&`;
  }
  return body;
}

// ---------------------------------------------------------------------------
// Replies

// How each reply field is decoded next to its raw value.
const REPLY_FIELDS = {
  signCert: 'bytes',
  signData: 'bytes',
  hashData: 'bytes',
  certData: 'bytes',
  certDn: 'text',
  certSn: 'text',
  certRdn: 'text',
  cspList: 'text',
  p7oriData: 'content',
  p7B64oriData: 'content',
  errCode: 'number',
  cspErrcode: 'number',
};

/**
 * Parses a reply body: a flat JSON object of string fields with "err".
 * URL-safe Base64 fields get a decoded twin: `<name>Bytes` (signCert,
 * signData, hashData, certData, and the content fields), `<name>Text`
 * (certDn, certSn, certRdn, cspList, and the content fields when they are
 * UTF-8), `cspNames` for cspList, `<name>Number` for errCode and cspErrcode.
 * @param {string} body
 * @param {string} [method='reply'] for the error
 * @returns {Record<string, any>} the fields, "err" among them
 * @throws {WydAcxError} 'bad-reply' when the body is not such an object, or a
 *   field does not decode
 */
export function parseReply(body, method = 'reply') {
  let fields;
  try {
    fields = JSON.parse(body);
  } catch (e) {
    throw new WydAcxError('bad-reply', method, { detail: 'not JSON', cause: e });
  }
  if (fields === null || typeof fields !== 'object' || Array.isArray(fields))
    throw new WydAcxError('bad-reply', method, { detail: 'not an object' });
  for (const [name, value] of Object.entries(fields))
    if (typeof value !== 'string')
      throw new WydAcxError('bad-reply', method, { detail: `field ${name} is not a string` });
  if (fields.err === undefined) throw new WydAcxError('bad-reply', method, { detail: 'no "err" field' });
  if (!/^(0|-[1-9][0-9]*)$/.test(fields.err))
    throw new WydAcxError('bad-reply', method, { detail: `"err" is ${JSON.stringify(fields.err)}` });
  const out = { ...fields };
  for (const [name, kind] of Object.entries(REPLY_FIELDS)) {
    const raw = fields[name];
    if (raw === undefined) continue;
    try {
      if (kind === 'number') {
        if (!/^-?[0-9]+$/.test(raw)) throw new RangeError('not a number');
        out[`${name}Number`] = Number(raw);
        continue;
      }
      const bytes = fromUrlSafeBase64(raw);
      if (kind === 'bytes' || kind === 'content') out[`${name}Bytes`] = bytes;
      if (kind === 'text') out[`${name}Text`] = utf8Decode(bytes);
      if (kind === 'content') {
        try {
          out[`${name}Text`] = utf8Decode(bytes);
        } catch {
          out[`${name}Text`] = null;
        }
      }
    } catch (e) {
      throw new WydAcxError('bad-reply', method, { detail: `field ${name} does not decode`, cause: e });
    }
  }
  if (out.cspListText !== undefined) out.cspNames = out.cspListText.split('$').filter((n) => n !== '');
  return out;
}

// ---------------------------------------------------------------------------
// The client

/**
 * A client of the service. Calls run one after another (the service serves
 * one request at a time and its dialogs are modal), each with its own
 * timeout counted from when it is sent. The endpoints are probed all at
 * once and the first that answers is kept until a call fails to connect;
 * that call rejects with 'unreachable' and the next one searches again.
 * Signatures use SHA-256 unless the page says otherwise: before its first
 * call (and again after `init()`, which puts the service back on SHA-1, or
 * after finding the service again) the client sends Xii_SetSignHash with
 * options.signHash, 'SHA256' by default; `signHash: 'SHA1'` keeps the
 * service's own default and sends nothing. A page's own setSignHash,
 * setAlgType or initEx stands until its next init(). Besides the members below it has one
 * async function per service method (`getVersion`, `selectCertByDn`,
 * `p7Sign`, ...), made from the method table at the end of this file and
 * documented one by one in wyd_acx.d.ts.
 */
export class WydAcxClient {
  /**
   * @param {object} [options]
   * @param {string[]} [options.endpoints] base URLs tried in order
   *   (default DEFAULT_ENDPOINTS)
   * @param {number} [options.timeoutMs] one timeout for every call, in place
   *   of 5 minutes for methods that may show a dialog and 10 s for the rest
   * @param {'en'|'zh'} [options.lang] language of error messages (default:
   *   'zh' when the browser's language is Chinese, else 'en')
   * @param {typeof fetch} [options.fetch] the fetch function to use
   * @param {string} [options.signHash] digest the client sets for signing
   *   and for the hash methods without their own digest (default 'SHA256';
   *   'SHA1' keeps the service's default)
   */
  constructor(options = {}) {
    if (options === null || typeof options !== 'object') throw new TypeError('options: expected an object');
    const endpoints = options.endpoints ?? DEFAULT_ENDPOINTS;
    if (!Array.isArray(endpoints) || endpoints.length === 0 || endpoints.some((e) => typeof e !== 'string'))
      throw new TypeError('endpoints: expected a non-empty array of URL strings');
    for (const e of endpoints) {
      const url = new URL(e);
      if (url.protocol !== 'http:' && url.protocol !== 'https:')
        throw new RangeError(`endpoints: ${e} is not an http or https URL`);
    }
    if (options.timeoutMs !== undefined && !(Number.isFinite(options.timeoutMs) && options.timeoutMs > 0))
      throw new RangeError('timeoutMs: expected a positive number');
    /** The digest set before the first call (options.signHash); 'SHA1' sets none. @type {string} */
    this.defaultSignHash = digestName('signHash', options.signHash ?? 'SHA256');
    // Whether the digest is still to be set before the next call.
    this._signHashDue = false;
    /** @type {readonly string[]} */
    this.endpoints = Object.freeze(endpoints.map((e) => e.replace(/\/+$/, '')));
    this.timeoutMs = options.timeoutMs;
    const language = globalThis.navigator?.language ?? '';
    this.lang = options.lang ?? (language.toLowerCase().startsWith('zh') ? 'zh' : 'en');
    this._fetch = options.fetch ?? globalThis.fetch.bind(globalThis);
    /** The endpoint in use; null until one answered or after it failed to connect. */
    this.endpoint = null;
    this._queue = Promise.resolve();
  }

  /**
   * Probes every endpoint with Xii_GetVersion at once and keeps the first
   * that answers.
   * @param {{signal?: AbortSignal}} [options]
   * @returns {Promise<string>} the endpoint
   * @throws {WydAcxError} 'unreachable' when none answers (reason
   *   'untrusted' when an https:// endpoint could not be reached)
   */
  async findEndpoint(options = {}) {
    return this._serialized(() => this._find(options.signal, 'Xii_GetVersion'));
  }

  // Finds the service for a call of method, which names the failure.
  async _find(signal, method) {
    this.endpoint = null;
    // All at once: a port that another program holds without answering costs
    // one probe's time, not one for each endpoint after it.
    const probes = new AbortController();
    const onAbort = () => probes.abort();
    if (signal?.aborted) onAbort();
    signal?.addEventListener('abort', onAbort, { once: true });
    let httpsFailed = false;
    const probe = async (endpoint) => {
      let reply;
      try {
        reply = await this._post(endpoint, 'Xii_GetVersion', formBody('Xii_GetVersion'), QUICK_TIMEOUT_MS, probes.signal);
      } catch (e) {
        // A browser tells a certificate it does not trust apart from no
        // answer at all only in its console.
        if (e instanceof WydAcxError && e.code === 'unreachable' && endpoint.startsWith('https:')) httpsFailed = true;
        throw e;
      }
      if (reply.err !== '0' || reply.version === undefined) throw new Error(`${endpoint} is not the service`);
      return endpoint;
    };
    try {
      this.endpoint = await Promise.any(this.endpoints.map(probe));
      this._signHashDue = this.defaultSignHash !== 'SHA1';
      return this.endpoint;
    } catch {
      if (signal?.aborted) throw new WydAcxError('aborted', method, { lang: this.lang, cause: signal.reason });
      throw new WydAcxError('unreachable', method, {
        lang: this.lang,
        detail: this.endpoints.join(', '),
        reason: httpsFailed ? 'untrusted' : undefined,
      });
    } finally {
      probes.abort();  // the probes still running are not needed
      signal?.removeEventListener('abort', onAbort);
    }
  }

  // Runs task after every call before it has ended.
  _serialized(task) {
    const run = this._queue.then(task, task);
    this._queue = run.catch(() => {});
    return run;
  }

  // One POST and its parsed reply; network failures, timeouts and unreadable
  // replies become WydAcxErrors.
  async _post(endpoint, method, body, timeoutMs, signal) {
    const controller = new AbortController();
    let timedOut = false;
    const timer = setTimeout(() => {
      timedOut = true;
      controller.abort();
    }, timeoutMs);
    const onAbort = () => controller.abort();
    if (signal?.aborted) onAbort();
    signal?.addEventListener('abort', onAbort, { once: true });
    const fail = (code, e, detail) => {
      if (timedOut) return new WydAcxError('timeout', method, { lang: this.lang, cause: e, detail: `${timeoutMs} ms` });
      if (signal?.aborted) return new WydAcxError('aborted', method, { lang: this.lang, cause: signal.reason });
      return new WydAcxError(code, method, { lang: this.lang, cause: e, detail });
    };
    try {
      let response;
      try {
        response = await this._fetch(`${endpoint}/`, {
          method: 'POST',
          headers: { 'Content-Type': 'application/x-www-form-urlencoded' },
          body,
          signal: controller.signal,
          cache: 'no-store',
          credentials: 'omit',
        });
      } catch (e) {
        throw fail('unreachable', e, endpoint);
      }
      if (response.status !== 200) throw fail('bad-reply', null, `HTTP status ${response.status}`);
      let text;
      try {
        text = await response.text();
      } catch (e) {
        throw fail('bad-reply', e, 'the connection closed before the whole reply');
      }
      return parseReply(text, method);
    } finally {
      clearTimeout(timer);
      signal?.removeEventListener('abort', onAbort);
    }
  }

  /**
   * Sends one method with fields already encoded and returns the parsed
   * reply. The typed methods below call this; use them instead.
   * @param {string} method e.g. 'Xii_GetVersion'
   * @param {Array<[string, string|undefined]>} [fields]
   * @param {CallOptions} [options]
   * @returns {Promise<Record<string, any>>}
   * @throws {WydAcxError} the service's code when "err" is not "0";
   *   'unreachable', 'timeout', 'aborted' or 'bad-reply'
   */
  call(method, fields = [], options = {}) {
    return this._call(method, fields, options, false);
  }

  async _call(method, fields, options, errIsData) {
    if (typeof method !== 'string' || !/^Xii_[A-Za-z0-9_]+$/.test(method))
      throw new TypeError(`method: expected a method name such as Xii_GetVersion, got ${typeName(method)}`);
    if (!Array.isArray(fields)) throw new TypeError('fields: expected an array of [name, value] pairs');
    if (options === undefined || options === null) options = {};
    if (typeof options !== 'object') throw new TypeError('options: expected {signal, timeoutMs}');
    const { signal, timeoutMs } = options;
    if (signal !== undefined && !(signal instanceof AbortSignal)) throw new TypeError('signal: expected an AbortSignal');
    if (timeoutMs !== undefined && !(Number.isFinite(timeoutMs) && timeoutMs > 0))
      throw new RangeError('timeoutMs: expected a positive number');
    const body = formBody(method, fields);
    const limit = timeoutMs ?? this.timeoutMs ?? (DIALOG_METHODS.has(method) ? DIALOG_TIMEOUT_MS : QUICK_TIMEOUT_MS);
    return this._serialized(async () => {
      if (signal?.aborted) throw new WydAcxError('aborted', method, { lang: this.lang, cause: signal.reason });
      const endpoint = this.endpoint ?? (await this._find(signal, method));
      let reply;
      try {
        if (this._signHashDue && !SIGN_HASH_SETTERS.has(method) && !REPORTS_PREVIOUS.has(method)) {
          const setBody = formBody('Xii_SetSignHash', [['algType', this.defaultSignHash]]);
          const set = await this._post(endpoint, 'Xii_SetSignHash', setBody, QUICK_TIMEOUT_MS, signal);
          if (set.err !== '0') throw new WydAcxError(Number(set.err), 'Xii_SetSignHash', { lang: this.lang });
          this._signHashDue = false;
        }
        reply = await this._post(endpoint, method, body, limit, signal);
      } catch (e) {
        // The service is gone from there: the next call searches again.
        if (e instanceof WydAcxError && e.code === 'unreachable') this.endpoint = null;
        throw e;
      }
      if (errIsData) reply.errNumber = Number(reply.err);
      else if (reply.err !== '0') throw new WydAcxError(Number(reply.err), method, { lang: this.lang });
      // Xii_Init puts the service back on SHA-1; the others are the page's choice.
      if (SIGN_HASH_SETTERS.has(method)) this._signHashDue = method === 'Xii_Init' && this.defaultSignHash !== 'SHA1';
      return reply;
    });
  }
}

/**
 * @typedef {object} CallOptions
 * @property {AbortSignal} [signal] aborts the call (rejects with code 'aborted')
 * @property {number} [timeoutMs] this call's timeout
 */

// Methods that set the signing digest: the client's default is not sent
// before them.
const SIGN_HASH_SETTERS = new Set(['Xii_Init', 'Xii_InitEx', 'Xii_SetSignHash', 'Xii_SetAlgType']);
// Methods that report the previous request's code: nothing is sent between.
const REPORTS_PREVIOUS = new Set(['Xii_GetLastError', 'Xii_GetCspLastError']);

// Methods that may show a dialog: the chooser, the PIN, the user's consent to
// use a key or read a file, or the file dialog.
const DIALOG_METHODS = new Set([
  'Xii_SelectCertByDn',
  'Xii_SelectCertBySn',
  'Xii_SelectCertByRdn',
  'Xii_SelectCertByCspProvider',
  'Xii_CreatHash',
  'Xii_CreatHashEx',
  'Xii_Sign',
  'Xii_P7_Sign',
  'Xii_FileSign',
  'Xii_FileHashSign',
  'Xii_FileHashSignEx',
  'Xii_P7_FileSign',
  'Xii_P7_FileHashSign',
  'Xii_P7_FileHashSignEx',
  'Xii_Sign_Hash',
  'Xii_P7_Sign_Hash',
  'Xii_GetFilePath',
]);

/**
 * Whether a method may show a dialog and so gets the 5-minute timeout.
 * @param {string} method e.g. 'Xii_Sign'
 * @returns {boolean}
 */
export function mayShowDialog(method) {
  return DIALOG_METHODS.has(method);
}

// The 42 methods: name, the number of typed arguments, and a function from
// them to the encoded fields in the order the service lists them. The
// client's function is the method name without "Xii_" and "_", first letter
// in lower case; one CallOptions object may follow the typed arguments.
const METHODS = [
  ['Xii_Init', 0, () => []],
  ['Xii_InitEx', 1, (digest) => [['algType', optional(digest, (d) => digestName('digest', d))]]],
  ['Xii_Clean', 0, () => []],
  [
    'Xii_SelectCertByDn',
    3,
    (oidName, value, alg = 'ALL') => [
      ['oidName', plainField('oidName', oidName, /^[A-Za-z ]*$/, 'DN, CN, OU, O, U, C or empty')],
      ['oidval', textField('value', value)],
      ['algType', keyAlg('keyAlg', alg)],
    ],
  ],
  ['Xii_SelectCertBySn', 2, (sn, alg = 'ALL') => [['SN', serialNumber('sn', sn)], ['algType', keyAlg('keyAlg', alg)]]],
  [
    'Xii_SelectCertByRdn',
    3,
    (oidName, value, alg = 'ALL') => [
      ['oidName', plainField('oidName', oidName, /^[A-Za-z0-9.]+(,[A-Za-z0-9.]+)*$/, 'attribute names such as CN or CN,OU')],
      ['oidval', textField('value', value, { allowEmpty: false })],
      ['algType', keyAlg('keyAlg', alg)],
    ],
  ],
  ['Xii_SelectCertByCspProvider', 1, (providers) => [['provName', textField('providers', providerList(providers), { allowEmpty: false })]]],
  ['Xii_SetAlgType', 1, (index) => [['algType', digestIndex('digestIndex', index)]]],
  ['Xii_SetSignHash', 1, (digest) => [['algType', digestName('digest', digest)]]],
  ['Xii_CreatHash', 1, (path) => [['filePath', pathField(path)]]],
  ['Xii_CreatHashEx', 2, (path, digest) => [['filePath', pathField(path)], ['algType', digestName('digest', digest)]]],
  ['Xii_CreateHashData', 1, (data) => [['oriData', dataField(data)]]],
  ['Xii_CreateHashDataEx', 2, (data, index) => [['oriData', dataField(data)], ['algType', digestIndex('digestIndex', index)]]],
  ['Xii_Sign', 2, (data, alg = 'ALL') => [['algType', keyAlg('keyAlg', alg)], ['oriData', dataField(data)]]],
  [
    'Xii_P7_Sign',
    3,
    (data, detached = false, alg = 'ALL') => [
      ['isDetached', detachedFlag('detached', detached)],
      ['oriData', dataField(data)],
      ['algType', keyAlg('keyAlg', alg)],
    ],
  ],
  [
    'Xii_Verify',
    3,
    (cert, data, signature) => [
      ['oriData', dataField(data)],
      ['certData', bytesField('cert', cert)],
      ['signData', bytesField('signature', signature)],
    ],
  ],
  [
    'Xii_P7_Verify',
    3,
    (p7, data, detached = false) => [
      ['isDetached', detachedFlag('detached', detached)],
      ['oriData', dataField(data)],
      ['p7Data', bytesField('p7', p7)],
    ],
  ],
  ['Xii_FileSign', 1, (path) => [['filePath', pathField(path)]]],
  ['Xii_FileHashSign', 1, (path) => [['filePath', pathField(path)]]],
  ['Xii_FileHashSignEx', 2, (path, digest) => [['filePath', pathField(path)], ['algType', digestName('digest', digest)]]],
  ['Xii_P7_FileSign', 2, (path, detached = false) => [['filePath', pathField(path)], ['isDetached', detachedFlag('detached', detached)]]],
  ['Xii_P7_FileHashSign', 1, (path) => [['filePath', pathField(path)]]],
  ['Xii_P7_FileHashSignEx', 2, (path, digest) => [['filePath', pathField(path)], ['algType', digestName('digest', digest)]]],
  ['Xii_Sign_Hash', 3, signHashFields],
  ['Xii_P7_Sign_Hash', 3, signHashFields],
  ['Xii_GetCertSubject', 1, (cert) => [['certData', bytesField('cert', cert)]]],
  ['Xii_GetSerialNumber', 1, (cert) => [['certData', bytesField('cert', cert)]]],
  [
    'Xii_GetCertSubjectInfo',
    2,
    (cert, rdnName) => [
      ['certData', bytesField('cert', cert)],
      ['rdnName', plainField('rdnName', rdnName, /^[A-Za-z0-9.]+$/, 'an attribute name such as CN')],
    ],
  ],
  ['Xii_P7_GetCert', 1, (p7) => [['p7Data', bytesField('p7', p7)]]],
  ['Xii_P7_GetOriData', 1, (p7) => [['p7Data', bytesField('p7', p7)]]],
  ['Xii_P7_GetB64OriData', 1, (p7) => [['p7Data', bytesField('p7', p7)]]],
  ['Xii_GetLastError', 0, () => []],
  ['Xii_GetCspLastError', 0, () => []],
  ['Xii_SetLog', 2, (name, sizeMiB = 0) => [['filePath', pathField(name)], ['fileSize', logSize(sizeMiB)]]],
  ['Xii_UnSetLog', 0, () => []],
  ['Xii_ListCSP', 0, () => []],
  ['Xii_GetServerValidDate', 0, () => []],
  ['Xii_GetUUID', 0, () => []],
  ['Xii_GetVersion', 0, () => []],
  ['Xii_GetFilePath', 0, () => []],
  ['Xii_GetTimeNotAfter', 0, () => []],
  ['Xii_GetTimeNotBefore', 0, () => []],
];

// Data to hash, sign or verify: text (sent as UTF-8) or bytes, not empty.
function dataField(data) {
  return textField('data', data, { allowEmpty: false });
}

function pathField(path) {
  if (typeof path !== 'string') throw new TypeError(`path: expected a string, got ${typeName(path)}`);
  return textField('path', path, { allowEmpty: false });
}

function logSize(sizeMiB) {
  if (typeof sizeMiB !== 'number') throw new TypeError(`sizeMiB: expected a number, got ${typeName(sizeMiB)}`);
  if (!Number.isInteger(sizeMiB) || sizeMiB < 0 || sizeMiB > 2047)
    throw new RangeError(`sizeMiB: expected an integer 0 to 2047, got ${sizeMiB}`);
  return String(sizeMiB);
}

function providerList(providers) {
  if (typeof providers === 'string') return providers;
  if (Array.isArray(providers) && providers.every((p) => typeof p === 'string' && !p.includes(':')))
    return providers.join(':');
  throw new TypeError('providers: expected a string or an array of names without ":"');
}

// The digest travels as URL-safe Base64 of its standard Base64 text.
function signHashFields(digest, index, choice = {}) {
  bytesField('digest', digest);
  if (choice === null || typeof choice !== 'object') throw new TypeError('choice: expected {sn, provName}');
  const { sn, provName } = choice;
  return [
    ['oriData', textField('digest', toBase64(digest))],
    ['algType', digestIndex('digestIndex', index)],
    ['SN', optional(sn, (s) => serialNumber('sn', s))],
    ['provName', optional(provName, (p) => plainField('provName', p, /^[^&=\0]+$/, 'CSP names joined by ":"'))],
  ];
}

/**
 * The client function's name for a service method: 'Xii_P7_Sign' gives
 * 'p7Sign', 'Xii_SelectCertByDn' gives 'selectCertByDn'.
 * @param {string} method
 * @returns {string}
 */
export function functionName(method) {
  const rest = method.replace(/^Xii_/, '').replace(/_/g, '');
  return rest[0].toLowerCase() + rest.slice(1);
}

/** The 42 service methods, in the service's order. @type {readonly string[]} */
export const METHOD_NAMES = Object.freeze(METHODS.map(([name]) => name));

// Methods whose "err" repeats an earlier request's code: they resolve with it
// (as errNumber) instead of rejecting.
const ERR_IS_DATA = new Set(['Xii_GetCspLastError']);

for (const [method, count, encode] of METHODS) {
  Object.defineProperty(WydAcxClient.prototype, functionName(method), {
    configurable: true,
    writable: true,
    value: function (...args) {
      let fields;
      try {
        if (args.length > count + 1) throw new TypeError(`${functionName(method)}: too many arguments`);
        fields = encode(...args.slice(0, count));
      } catch (e) {
        return Promise.reject(e);
      }
      return this._call(method, fields, args[count], ERR_IS_DATA.has(method));
    },
  });
}
