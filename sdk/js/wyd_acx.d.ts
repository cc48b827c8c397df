// Type declarations of wyd_acx.js, the page-side client of the local signing
// service. The protocol's own names (method, field) are given in each comment.

/** Where the client looks for the service (all probed at once; the first that answers is kept): http 8019, 8020, then https. */
export const DEFAULT_ENDPOINTS: readonly string[];
/** Timeout of a method that may show a dialog: 5 minutes. */
export const DIALOG_TIMEOUT_MS: number;
/** Timeout of every other method, and of one endpoint probe: 10 seconds. */
export const QUICK_TIMEOUT_MS: number;
/** Digest names the service knows. */
export const DIGEST_NAMES: readonly DigestName[];
/** Digest indices (`algType` of Xii_SetAlgType, Xii_CreateHashDataEx, Xii_Sign_Hash, Xii_P7_Sign_Hash). */
export const DIGEST_INDEX: Readonly<Record<DigestName, DigestIndex>>;
/** Key algorithm filters. */
export const KEY_ALGS: readonly KeyAlg[];
/** The 42 service methods, in the service's order. */
export const METHOD_NAMES: readonly string[];
/** Messages of every code the service can answer and of the client's own codes. */
export const ERROR_MESSAGES: Readonly<Record<string, { en: string; zh: string }>>;

/** A digest name; letter case does not matter. */
export type DigestName = 'MD5' | 'SHA1' | 'SHA256' | 'SHA384' | 'SHA512' | 'SM3';
/** A digest index: 0 SHA1, 1 SHA256, 2 MD5, 3 SHA384, 4 SHA512, 5 SM3. */
export type DigestIndex = 0 | 1 | 2 | 3 | 4 | 5;
/** A key algorithm filter; 'ALL' takes any key. Letter case does not matter. */
export type KeyAlg = 'RSA' | 'SM2' | 'ALL';
/** Bytes. */
export type Bytes = Uint8Array | ArrayBuffer;
/**
 * Data the service reads as a text: a string (sent as UTF-8) or bytes. It may
 * not hold a zero byte (the service stops at the first one): sign such data
 * as a file.
 */
export type Data = string | Bytes;
/** Codes of failures on the client's side. */
export type ClientCode = 'unreachable' | 'timeout' | 'aborted' | 'bad-reply';
/**
 * What the client knows beyond its code: 'untrusted' with 'unreachable' when
 * an https:// endpoint could not be reached, which a browser also reports for
 * a service whose HTTPS identity it does not trust (`wyd_acx_svr_v3 tls status`).
 */
export type ErrorReason = 'untrusted';

/** The message of a code; an unknown code says so. */
export function describeCode(code: number | string, lang?: 'en' | 'zh'): string;

/** A failed call: an error the service answered, or no usable answer. */
export class WydAcxError extends Error {
  constructor(
    code: number | string,
    method: string,
    options?: { detail?: string; cause?: unknown; lang?: 'en' | 'zh'; reason?: ErrorReason },
  );
  readonly name: 'WydAcxError';
  /** The service's "err" (a negative number), or a ClientCode. */
  readonly code: number | ClientCode;
  /** The method of the failed call, e.g. 'Xii_Sign' (also when finding the service failed). */
  readonly method: string;
  /** Set when the message says more than the code's own; see ErrorReason. */
  readonly reason: ErrorReason | undefined;
  readonly messageEn: string;
  readonly messageZh: string;
}

/** UTF-8 of text; TypeError for a non-string or a lone surrogate. */
export function utf8Encode(text: string): Uint8Array;
/** Text of UTF-8 bytes; TypeError when they are not UTF-8. */
export function utf8Decode(bytes: Uint8Array): string;
/** A Uint8Array view of bytes; TypeError for anything else. */
export function toBytes(bytes: Bytes | ArrayBufferView): Uint8Array;
/** The service's URL-safe Base64: "-", "_", "~" for "+", "/", "=". */
export function toUrlSafeBase64(bytes: Bytes): string;
/** Bytes of URL-safe (or standard) Base64; RangeError when it is not Base64. */
export function fromUrlSafeBase64(text: string): Uint8Array;
/** Standard Base64 with "=". */
export function toBase64(bytes: Bytes): string;
/** PEM text of a DER certificate. */
export function certificatePem(der: Bytes): string;
/** Lower-case hexadecimal. */
export function toHex(bytes: Bytes): string;
/** `method=NAME&name=value&...&`: the request body, every pair ended by "&". */
export function formBody(method: string, fields?: Array<[string, string | undefined]>): string;
/** Parses a reply body; WydAcxError 'bad-reply' when it is not a flat object of strings with "err". */
export function parseReply(body: string, method?: string): Reply;
/** Whether a method may show a dialog (5-minute timeout). */
export function mayShowDialog(method: string): boolean;
/** 'Xii_P7_Sign' → 'p7Sign'. */
export function functionName(method: string): string;

/** Options of one call. */
export interface CallOptions {
  /** Aborts the call: it rejects with code 'aborted'. */
  signal?: AbortSignal;
  /** This call's timeout in milliseconds. */
  timeoutMs?: number;
}

export interface ClientOptions {
  /** Base URLs tried in order (default DEFAULT_ENDPOINTS). */
  endpoints?: string[];
  /** One timeout for every call instead of 5 min (dialogs) / 10 s (the rest). */
  timeoutMs?: number;
  /** Language of WydAcxError.message (default from navigator.language). */
  lang?: 'en' | 'zh';
  /** The fetch function (default globalThis.fetch). */
  fetch?: typeof fetch;
  /**
   * The digest for signatures and for the hash methods without their own
   * digest, sent as Xii_SetSignHash before the client's first call (and again
   * after init() or after finding the service anew), unless the page has set
   * one itself (setSignHash, setAlgType, initEx). Default 'SHA256'; 'SHA1'
   * keeps the service's own default and sends nothing.
   */
  signHash?: DigestName;
}

/** Every reply: the raw string fields, "err" always "0" once resolved. */
export interface Reply {
  err: string;
  [field: string]: unknown;
}
/** Reply of the selections: `signCert`, the selected certificate (DER). */
export interface CertReply extends Reply {
  signCert: string;
  signCertBytes: Uint8Array;
}
/** Reply of the signatures: `signData` (raw signature or DER SignedData) and `signCert`. */
export interface SignReply extends CertReply {
  signData: string;
  signDataBytes: Uint8Array;
}
/** Reply of the digests: `hashData`, the digest bytes. */
export interface HashReply extends Reply {
  hashData: string;
  hashDataBytes: Uint8Array;
}
/** Reply of Xii_GetCertSubject: `certDn`, the subject DN text. */
export interface SubjectReply extends Reply {
  certDn: string;
  certDnText: string;
}
/** Reply of Xii_GetSerialNumber: `certSn`, the serial number as upper-case hex. */
export interface SerialReply extends Reply {
  certSn: string;
  certSnText: string;
}
/** Reply of Xii_GetCertSubjectInfo: `certRdn`, the attribute's value. */
export interface RdnReply extends Reply {
  certRdn: string;
  certRdnText: string;
}
/** Reply of Xii_P7_GetCert: `certData`, the signer certificate (DER). */
export interface P7CertReply extends Reply {
  certData: string;
  certDataBytes: Uint8Array;
}
/** Reply of Xii_P7_GetOriData (`p7oriData`); absent for an empty content. Text is null when not UTF-8. */
export interface P7OriDataReply extends Reply {
  p7oriData?: string;
  p7oriDataBytes?: Uint8Array;
  p7oriDataText?: string | null;
}
/** Reply of Xii_P7_GetB64OriData (`p7B64oriData`). */
export interface P7B64OriDataReply extends Reply {
  p7B64oriData?: string;
  p7B64oriDataBytes?: Uint8Array;
  p7B64oriDataText?: string | null;
}
/** Reply of Xii_GetLastError: `errCode`, the previous request's code. */
export interface LastErrorReply extends Reply {
  errCode: string;
  errCodeNumber: number;
}
/** Reply of Xii_GetCspLastError: `cspErrcode`; its "err" repeats the previous request's code and never rejects. */
export interface CspLastErrorReply extends Reply {
  cspErrcode: string;
  cspErrcodeNumber: number;
  errNumber: number;
}
/** Reply of Xii_ListCSP: `cspList`, names each ended by "$". */
export interface CspListReply extends Reply {
  cspList: string;
  cspListText: string;
  cspNames: string[];
}
/** Reply of Xii_GetServerValidDate: `validFrom`, `validTo` as "Y-M-D h:m:s" local time. */
export interface ServerValidReply extends Reply {
  validFrom: string;
  validTo: string;
}
export interface UuidReply extends Reply {
  UUID: string;
}
export interface VersionReply extends Reply {
  version: string;
}
/** Reply of Xii_GetFilePath: `filePath`, the chosen path with "/" separators. */
export interface FilePathReply extends Reply {
  filePath: string;
}
/** `certValidTo`: YYYYMMDDhhmmss (UTC) of the last selected or signing certificate. */
export interface NotAfterReply extends Reply {
  certValidTo: string;
}
/** `certValidFrom`: YYYYMMDDhhmmss (UTC). */
export interface NotBeforeReply extends Reply {
  certValidFrom: string;
}

/**
 * A client of the service. Calls run one after another, each with its own
 * timeout from when it is sent. The endpoint found first is kept until a
 * call fails to connect; that call rejects with 'unreachable' and the next
 * one searches again. Every method rejects with WydAcxError when
 * the reply's "err" is not "0" (code, method, message), with code
 * 'unreachable' when no endpoint answers, and with TypeError / RangeError
 * for an argument of the wrong type or value (before anything is sent).
 */
export class WydAcxClient {
  constructor(options?: ClientOptions);
  readonly endpoints: readonly string[];
  /** The endpoint in use; null until one answered, and after a call failed to connect. */
  endpoint: string | null;
  readonly timeoutMs: number | undefined;
  lang: 'en' | 'zh';
  /** ClientOptions.signHash in upper case: 'SHA256' unless the page chose another. */
  readonly defaultSignHash: DigestName;

  /** Probes every endpoint with Xii_GetVersion at once and keeps the first that answers. */
  findEndpoint(options?: { signal?: AbortSignal }): Promise<string>;
  /** Sends a method with already encoded fields (values must not hold "&"). */
  call(method: string, fields?: Array<[string, string | undefined]>, options?: CallOptions): Promise<Reply>;

  /**
   * Xii_Init: clears this page's selection and results; the service's signing
   * digest becomes SHA1, and the client sends its signHash again before the next call.
   */
  init(options?: CallOptions): Promise<Reply>;
  /** Xii_InitEx (`algType` = digest): like init, with that signing digest (default SHA1). */
  initEx(digest?: DigestName, options?: CallOptions): Promise<Reply>;
  /** Xii_Clean: like init, the signing digest kept. */
  clean(options?: CallOptions): Promise<Reply>;
  /**
   * Xii_SelectCertByDn (`oidName`, `oidval`, `algType`): selects the certificate
   * for the next signature. oidName 'DN' with a whole DN, or 'CN', 'OU', 'O', 'C'
   * with that attribute's value; both empty selects from all (chooser).
   */
  selectCertByDn(oidName: string, value: string, keyAlg?: KeyAlg, options?: CallOptions): Promise<CertReply>;
  /** Xii_SelectCertBySn (`SN` hex in any letter case, with or without the leading 00 of a serial whose first byte is 0x80 or more; `algType`). */
  selectCertBySn(sn: string, keyAlg?: KeyAlg, options?: CallOptions): Promise<CertReply>;
  /** Xii_SelectCertByRdn (`oidName` e.g. 'CN,OU', `oidval` the values joined by ",", `algType`). */
  selectCertByRdn(oidName: string, value: string, keyAlg?: KeyAlg, options?: CallOptions): Promise<CertReply>;
  /** Xii_SelectCertByCspProvider (`provName`: CSP name fragments joined by ":"). */
  selectCertByCspProvider(providers: string | string[], options?: CallOptions): Promise<CertReply>;
  /** Xii_SetAlgType (`algType` index): sets the signing digest. */
  setAlgType(digestIndex: DigestIndex, options?: CallOptions): Promise<Reply>;
  /** Xii_SetSignHash (`algType` name): sets the signing digest (in place of the client's signHash). */
  setSignHash(digest: DigestName, options?: CallOptions): Promise<Reply>;
  /** Xii_CreatHash (`filePath`): digest of a file with the signing digest. */
  creatHash(path: string, options?: CallOptions): Promise<HashReply>;
  /** Xii_CreatHashEx (`filePath`, `algType` name). */
  creatHashEx(path: string, digest: DigestName, options?: CallOptions): Promise<HashReply>;
  /** Xii_CreateHashData (`oriData`): digest of data with the signing digest. */
  createHashData(data: Data, options?: CallOptions): Promise<HashReply>;
  /** Xii_CreateHashDataEx (`oriData`, `algType` index). */
  createHashDataEx(data: Data, digestIndex: DigestIndex, options?: CallOptions): Promise<HashReply>;
  /** Xii_Sign (`algType` key filter, `oriData`): raw signature (RSA PKCS#1 v1.5, or SM2 with SM3). */
  sign(data: Data, keyAlg?: KeyAlg, options?: CallOptions): Promise<SignReply>;
  /** Xii_P7_Sign (`isDetached`, `oriData`, `algType`): PKCS#7 SignedData, attached unless detached. */
  p7Sign(data: Data, detached?: boolean, keyAlg?: KeyAlg, options?: CallOptions): Promise<SignReply>;
  /** Xii_Verify (`certData`, `oriData`, `signData`): resolves when the raw signature is good. */
  verify(cert: Bytes, data: Data, signature: Bytes, options?: CallOptions): Promise<Reply>;
  /** Xii_P7_Verify (`p7Data`, `oriData`, `isDetached`): resolves when the SignedData is good over data. */
  p7Verify(p7: Bytes, data: Data, detached?: boolean, options?: CallOptions): Promise<Reply>;
  /** Xii_FileSign (`filePath`): raw signature of the file's content. */
  fileSign(path: string, options?: CallOptions): Promise<SignReply>;
  /** Xii_FileHashSign (`filePath`): raw signature of the file's digest bytes. */
  fileHashSign(path: string, options?: CallOptions): Promise<SignReply>;
  /** Xii_FileHashSignEx (`filePath`, `algType` name). */
  fileHashSignEx(path: string, digest: DigestName, options?: CallOptions): Promise<SignReply>;
  /** Xii_P7_FileSign (`filePath`, `isDetached`): SignedData of the file's content. */
  p7FileSign(path: string, detached?: boolean, options?: CallOptions): Promise<SignReply>;
  /** Xii_P7_FileHashSign (`filePath`): attached SignedData of the file's digest bytes. */
  p7FileHashSign(path: string, options?: CallOptions): Promise<SignReply>;
  /** Xii_P7_FileHashSignEx (`filePath`, `algType` name). */
  p7FileHashSignEx(path: string, digest: DigestName, options?: CallOptions): Promise<SignReply>;
  /** Xii_Sign_Hash (`oriData` = the digest, `algType` index, optional `SN`, `provName`): raw signature of a digest. */
  signHash(digest: Bytes, digestIndex: DigestIndex, choice?: { sn?: string; provName?: string }, options?: CallOptions): Promise<SignReply>;
  /** Xii_P7_Sign_Hash: detached SignedData of a digest. */
  p7SignHash(digest: Bytes, digestIndex: DigestIndex, choice?: { sn?: string; provName?: string }, options?: CallOptions): Promise<SignReply>;
  /** Xii_GetCertSubject (`certData`). */
  getCertSubject(cert: Bytes, options?: CallOptions): Promise<SubjectReply>;
  /** Xii_GetSerialNumber (`certData`). */
  getSerialNumber(cert: Bytes, options?: CallOptions): Promise<SerialReply>;
  /** Xii_GetCertSubjectInfo (`certData`, `rdnName` e.g. 'CN', letter case counts). */
  getCertSubjectInfo(cert: Bytes, rdnName: string, options?: CallOptions): Promise<RdnReply>;
  /** Xii_P7_GetCert (`p7Data`): the signer certificate. */
  p7GetCert(p7: Bytes, options?: CallOptions): Promise<P7CertReply>;
  /** Xii_P7_GetOriData (`p7Data`): the content (up to its first zero byte). */
  p7GetOriData(p7: Bytes, options?: CallOptions): Promise<P7OriDataReply>;
  /** Xii_P7_GetB64OriData (`p7Data`): the same as p7GetOriData under another field. */
  p7GetB64OriData(p7: Bytes, options?: CallOptions): Promise<P7B64OriDataReply>;
  /** Xii_GetLastError: the previous request's code (and resets it). */
  getLastError(options?: CallOptions): Promise<LastErrorReply>;
  /** Xii_GetCspLastError: the platform error of the service's last failing call. */
  getCspLastError(options?: CallOptions): Promise<CspLastErrorReply>;
  /** Xii_SetLog (`filePath` log name, `fileSize` limit in MiB, 0 for 100 MiB). */
  setLog(name: string, sizeMiB?: number, options?: CallOptions): Promise<Reply>;
  /** Xii_UnSetLog. */
  unSetLog(options?: CallOptions): Promise<Reply>;
  /** Xii_ListCSP. */
  listCSP(options?: CallOptions): Promise<CspListReply>;
  /** Xii_GetServerValidDate: validity of the service's TLS certificate. */
  getServerValidDate(options?: CallOptions): Promise<ServerValidReply>;
  /** Xii_GetUUID. */
  getUUID(options?: CallOptions): Promise<UuidReply>;
  /** Xii_GetVersion. */
  getVersion(options?: CallOptions): Promise<VersionReply>;
  /** Xii_GetFilePath: the user picks a file in the service's dialog. */
  getFilePath(options?: CallOptions): Promise<FilePathReply>;
  /** Xii_GetTimeNotAfter. */
  getTimeNotAfter(options?: CallOptions): Promise<NotAfterReply>;
  /** Xii_GetTimeNotBefore. */
  getTimeNotBefore(options?: CallOptions): Promise<NotBeforeReply>;
}
