// A page's use of the installed package, checked by `tsc --noEmit --strict`:
// it compiles only when the package's exports lead TypeScript to the
// declarations and they describe what a page does. Each @ts-expect-error
// line must be an error, so declarations that degrade to `any` fail too.
import {
  DIGEST_INDEX,
  WydAcxClient,
  WydAcxError,
  certificatePem,
  toBase64,
  type ClientOptions,
  type SignReply,
} from 'wyd-acx-sdk';

const options: ClientOptions = { endpoints: ['https://127.0.0.1:8019'], signHash: 'SHA1', lang: 'zh' };
const client = new WydAcxClient(options);
const defaultDigest: 'MD5' | 'SHA1' | 'SHA256' | 'SHA384' | 'SHA512' | 'SM3' = client.defaultSignHash;

export async function signContract(text: string, sn: string): Promise<string | null> {
  try {
    await client.selectCertBySn(sn, 'RSA');
    const signed: SignReply = await client.p7Sign(text, false, 'ALL', { timeoutMs: 60_000 });
    const pem: string = certificatePem(signed.signCertBytes);
    const digest = await client.createHashDataEx(text, DIGEST_INDEX.SHA256);
    return `${pem}${toBase64(signed.signDataBytes)}${toBase64(digest.hashDataBytes)}${defaultDigest}`;
  } catch (e) {
    if (!(e instanceof WydAcxError)) throw e;
    const code: number | 'unreachable' | 'timeout' | 'aborted' | 'bad-reply' = e.code;
    if (e.reason === 'untrusted') return `${e.method}: ${e.messageEn}`;
    return `${code} ${e.messageZh}`;
  }
}

// @ts-expect-error: not a digest name
new WydAcxClient({ signHash: 'SHA-256' });
// @ts-expect-error: a serial is text
void client.selectCertBySn(0x1234);
// @ts-expect-error: p7Sign's second argument says detached or attached
void client.p7Sign('text', 'yes');
// @ts-expect-error: no such method
void client.signEverything();
