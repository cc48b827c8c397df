/*
 * Signs data or a ready-made hash with the currently selected certificate and writes the result as
 * Base64, either the bare signature or a PKCS#7 SignedData. The certificate and the default digest
 * come from the shared dispatch state, so a selection must exist first, and a token's PIN must be
 * stored in it before signing. Each signing call checks its input and the certificate's validity,
 * has the back-end named by the certificate's type make the signature, and encodes it. Results are
 * text lengths, failures are codes, and steps that return a length signal failure by a negative
 * value.
 */
#include "wyd_acx/src/sign.h"

#include <openssl/x509.h>

#include <cstring>
#include <vector>

#include "wyd_acx/src/certinfo.h"
#include "wyd_acx/src/codes.h"
#include "wyd_acx/src/dispatch_state.h"
#include "wyd_acx/src/log.h"
#include "xasn1/xasn1_algid.h"
#include "xasn1/xasn1_pkcs7.h"
#include "xcore/base64.h"
#include "xcore/bytes.h"
#include "xcore/codes.h"
#include "xcore/kid.h"
#include "xcore/log.h"
#include "xcore/memory.h"
#include "xcore/text.h"
#include "xcore/unique_free.h"
#include "xopl/digest.h"
#include "xopl/owners.h"
#include "xopl/p7sign.h"
#include "xopl/x509cert.h"
#include "xplat/registry.h"
#include "xplat/watched_stat.h"
#include "xutil/pkcs11.h"
#include "xutil/skf.h"
#include "xwcyt/cert.h"
#include "xwcyt/cert_provider.h"
#include "xwcyt/codes.h"
#include "xwcyt/misc.h"
#include "xwcyt/signctx.h"

namespace {

// The size of every signature buffer here. CspSign clears this many bytes without being told the
// size, so a smaller buffer would be overrun.
constexpr int32_t kSignatureRoom = 1024;
constexpr char kP7FormatKey[] = "SOFTWARE\\Xorv_P7Format";

// The message prefixes of one operation: its own name, and the prefix of the
// token failure messages ("wyd_acx_sign " for raw signatures, none for PKCS#7).
struct Names {
  // Also marks the kind of operation: the code compares this pointer, not the text, with kP7.op to
  // choose how to log.
  const char* op;
  const char* tokenPrefix;
};
// Pass these two constants on, not a copy with the same text, or the pointer comparisons may fail.
// The token prefix ends with a blank because the function name follows it directly in the message.
constexpr Names kRaw{"wyd_acx_sign", "wyd_acx_sign "};
constexpr Names kP7{"wyd_acx_p7sign", ""};

bool IsType(const wyd_acx_certinfo* info, const char* type) {
  return xcore_equalsNoCase(info->type, type);
}

// The one test for the key type. Whatever isn't SM2 is handled as RSA throughout.
bool IsSm2(const wyd_acx_certinfo* info) {
  return xcore_equalsNoCase(info->alg, "SM2");
}

// The digest ids hash signing takes.
bool IsSigningDigest(int32_t id) {
  // Relies on the ids from MD5 to SHA-384 forming one range; SM3 lies outside it and is tested by
  // itself.
  return (id >= XCORE_KID_MD5 && id <= XCORE_KID_SHA384) || id == XCORE_KID_SM3;
}

// 0 within the validity period; WYD_ERR_NOT_YET_VALID before, WYD_ERR_EXPIRED after; other codes as
// they come.
int32_t CheckValidity(PCCERT_CONTEXT cert) {
  int32_t rc = xwcyt_cert_checkValidity(cert);
  if (rc == XWCYT_ERR_NOTYETVALID || rc == XWCYT_ERR_EXPIRED) {
    XCORE_REPORT("xwcyt_cert_checkValidity fail %d", rc);
    return rc == XWCYT_ERR_NOTYETVALID ? WYD_ERR_NOT_YET_VALID : WYD_ERR_EXPIRED;
  }
  // Zero and all other failures pass through unmapped and unreported, so callers must test for
  // nonzero and not for the two validity codes alone.
  return rc;
}

// DER DigestInfo of a digest: what an RSA token must be handed so that its
// PKCS#1 signature names the digest, as CSP signatures do.
std::vector<uint8_t> DigestInfo(int32_t digestId, const uint8_t* digest, int32_t length) {
  const xasn1_item* algorithm = xasn1_item_getByKid(digestId);
  int32_t algLength = algorithm != nullptr ? xasn1_item_size(algorithm) : -1;
  // The lengths are written in DER's one-byte form, which ends at 127. An unknown digest gives -1
  // here and also ends in an empty result, which callers treat as failure.
  if (algLength <= 0 || algLength + length + 4 > 127) return {};
  std::vector<uint8_t> der(static_cast<size_t>(algLength + length + 4));
  der[0] = 0x30;
  // Counts what follows this byte: the algorithm, the two header bytes of the octet string and the
  // digest. For SHA-256 with a 15-byte algorithm identifier that is 15 + 32 + 2 = 49, and the
  // whole structure has 51 bytes.
  der[1] = static_cast<uint8_t>(algLength + length + 2);
  xasn1_item_encode(algorithm, &der[2], algLength);
  // Tag and length of the octet string that holds the digest, placed right behind the algorithm.
  der[static_cast<size_t>(2 + algLength)] = 0x04;
  der[static_cast<size_t>(3 + algLength)] = static_cast<uint8_t>(length);
  std::memcpy(&der[static_cast<size_t>(4 + algLength)], digest, static_cast<size_t>(length));
  return der;
}

// What an RSA token signs (always a hash input): for data its digest, and
// a hash of the digest's length, both wrapped in a DigestInfo; other hash
// lengths (already wrapped, or bare by choice) as given.
std::vector<uint8_t> RsaTokenInput(const uint8_t* in, int32_t len, bool isHash, int32_t digestId) {
  if (!isHash) {
    uint8_t digest[EVP_MAX_MD_SIZE];
    int32_t n = xopl_evp_digest_compute(digestId, in, len, digest, sizeof digest);
    if (n <= 0) return {};
    return DigestInfo(digestId, digest, n);
  }
  // The length alone decides. With SHA-256, 32 bytes are taken as a bare digest and wrapped, while
  // a 51-byte DigestInfo passes unchanged and isn't wrapped twice.
  if (len == xopl_evp_digest_alg_kid2size(digestId)) return DigestInfo(digestId, in, len);
  return std::vector<uint8_t>(in, in + len);
}

// Signs with an SKF or PKCS#11 token and returns the signature length or WYD_ERR_SIGN. Any type
// but SKF is treated as PKCS#11 and its record cast accordingly, so other types must be sorted out
// before the call.
int32_t TokenSign(const wyd_acx_certinfo* info, const Names& names, const uint8_t* in, int32_t len,
                  bool isHash, int32_t digestId, uint8_t* sig) {
  bool skf = IsType(info, WYD_TYPE_SKF);
  wyd_acx_logInfo(skf ? "%s use SKF of %s" : "%s use PKCS11 of %s", names.op, info->provider);
  // Declared outside the branch because in may point into it until the token has signed.
  std::vector<uint8_t> wrapped;
  int32_t wrappedIsHash = isHash ? 1 : 0;
  // RSA input is wrapped here for SKF in all cases and for PKCS#11 only if it is a hash. RSA data
  // for PKCS#11 and all SM2 input go to the token library as they are, together with the digest
  // id.
  if (!IsSm2(info) && (skf || isHash)) {
    wrapped = RsaTokenInput(in, len, isHash, digestId);
    if (wrapped.empty()) {
      XCORE_REPORT("%s%s failed %d (%d)", names.tokenPrefix,
                   skf ? "xutil_skf_sign" : "xutil_pkcs11_sign", WYD_ERR_SIGN, XCORE_ERR_ARG);
      return WYD_ERR_SIGN;
    }
    in = wrapped.data();
    len = static_cast<int32_t>(wrapped.size());
    wrappedIsHash = 1;
  }
  int32_t rc = skf ? xutil_skf_sign(static_cast<xutil_skf_cert*>(info->tokenRecord), in, len,
                                    wrappedIsHash, digestId, sig)
                   : xutil_pkcs11_sign(static_cast<xutil_pkcs11_cert*>(info->tokenRecord), in, len,
                                       wrappedIsHash, digestId, sig);
  // The token's own code goes only into the report, in brackets. The caller sees the same
  // WYD_ERR_SIGN for every token failure.
  if (rc < 0) {
    XCORE_REPORT("%s%s failed %d (%d)", names.tokenPrefix,
                 skf ? "xutil_skf_sign" : "xutil_pkcs11_sign", WYD_ERR_SIGN, rc);
    return WYD_ERR_SIGN;
  }
  return rc;
}

// Failures without a case of their own count as signing errors here, whereas MapCspHashError turns
// them into WYD_ERR_CSP_2011. The two tables therefore can't be merged.
int32_t MapCspDataError(int32_t rc) {
  switch (rc) {
    case XWCYT_ERR_NOTBOUND:
      return WYD_ERR_CSP_2010;
    case XWCYT_ERR_HASHDATA:
      return WYD_ERR_CSP_2011;
    case XCORE_ERR_BUFSIZE:
      return WYD_ERR_TOO_MANY;
    default:
      return WYD_ERR_SIGN;
  }
}

// Adds the cases that only a ready-made hash can cause, such as a length that doesn't fit the
// digest. A failed signature needs its own case because the default is a different code.
int32_t MapCspHashError(int32_t rc) {
  switch (rc) {
    case XWCYT_ERR_NOTBOUND:
      return WYD_ERR_CSP_2010;
    case XCORE_ERR_BUFSIZE:
      return WYD_ERR_TOO_MANY;
    case XWCYT_ERR_HASHLEN:
      return WYD_ERR_CSP_3031;
    case XWCYT_ERR_SIGNHASH:
      return WYD_ERR_SIGN;
    default:
      return WYD_ERR_CSP_2011;
  }
}

int32_t CspSign(const wyd_acx_certinfo* info, const Names& names, const uint8_t* in, int32_t len,
                bool isHash, int32_t digestId, uint8_t* sig) {
  if (!isHash) wyd_acx_logInfo("%s use CSP", names.op);
  // The owner frees the context on every return below, including the early failures.
  SignCtxOwner ctx(xwcyt_signctx_new());
  if (ctx == nullptr) return WYD_ERR_SIGNCTX;
  // Only for data with a SHA-2 digest and a Microsoft provider. The provider is set on the
  // certificate, so this has to come before the context is bound to it. A failure returns the
  // library's code unmapped.
  if (!isHash &&
      (digestId == XCORE_KID_SHA256 || digestId == XCORE_KID_SHA512 ||
       digestId == XCORE_KID_SHA384) &&
      xwcyt_cert_isMicrosoftProvider(info->certContext)) {
    int32_t rc = xwcyt_cert_setProvider(info->certContext);
    if (rc != 0) return rc;
  }
  int32_t rc = xwcyt_signctx_setCert(ctx.get(), info->certContext);
  if (rc != 0) {
    XCORE_REPORT("xwcyt_signctx_setCert fail %d", rc);
    return WYD_ERR_CSP_BIND;
  }
  // Both signing calls take the digest from the context and have no parameter for it, so it must
  // be set before them.
  ctx->digestId = digestId;
  std::memset(sig, 0, kSignatureRoom);
  int32_t n = isHash ? xwcyt_signctx_signHash(ctx.get(), in, len, sig)
                     : xwcyt_signctx_sign(ctx.get(), in, len, sig);
  // Each kind of operation has its own message, with the library's code first and the mapped one
  // in brackets. This is the reverse of the order in TokenSign.
  if (n < 0) {
    int32_t mapped = isHash ? MapCspHashError(n) : MapCspDataError(n);
    if (isHash) {
      XCORE_REPORT("wyd_acx_sign xwcyt_signctx_signHash failed %d (%d)", n, mapped);
    } else if (names.op == kP7.op) {
      wyd_acx_logError("wyd_acx_p7sign xwcyt_signctx_sign failed %d (%d)", n, mapped);
    } else {
      XCORE_REPORT("wyd_acx_sign xwcyt_signctx_sign failed %d (%d)", n, mapped);
    }
    return mapped;
  }
  // CryptSignHash order to big-endian.
  if (IsSm2(info)) {
    // An SM2 signature consists of two numbers. Reversing all bytes at once, as is right for the
    // single RSA number, would also swap the two.
    xwcyt_misc_reverseSm2Signature(sig, n);
  } else {
    xcore_bytesReverse(n, sig);
  }
  return n;
}

// The signature of in (data, or a hash when isHash) by the selected
// certificate's back-end into sig (1024 bytes): its length or a code.
int32_t SignWithBackend(const wyd_acx_certinfo* info, const Names& names, const uint8_t* in,
                        int32_t len, bool isHash, int32_t digestId, uint8_t* sig) {
  // Lives until the function returns and so covers whichever back-end is chosen.
  WatchedStatBatch batch;  // the key's provider, container and files, looked up once
  if (IsType(info, WYD_TYPE_CSP)) return CspSign(info, names, in, len, isHash, digestId, sig);
  if (IsType(info, WYD_TYPE_SKF) || IsType(info, WYD_TYPE_PKCS11)) {
    return TokenSign(info, names, in, len, isHash, digestId, sig);
  }
  return WYD_ERR_TYPE;
}

// Base64 of a raw signature into out (1024 characters and a terminator).
int32_t RawText(const Names& names, const uint8_t* sig, int32_t n, char* out) {
  // Base64 turns every three bytes begun into four characters: a 256-byte signature gives 4 * 86 =
  // 344. Testing this first tells a signature that is too long from a failed encoding, and the
  // 64-bit arithmetic can't overflow.
  if (4 * ((static_cast<int64_t>(n) + 2) / 3) > WYD_RAW_SIGN_TEXT) return WYD_ERR_TOO_MANY;
  // The extra byte is for the terminator, so out must hold WYD_RAW_SIGN_TEXT + 1 bytes.
  int32_t written = xcore_base64_encode(out, sig, n, WYD_RAW_SIGN_TEXT + 1);
  if (written < 0) {
    XCORE_REPORT("xcore_base64_encode failed %d", written);
    return WYD_ERR_ENCODE;
  }
  wyd_acx_logInfo("%s sign data (%d):\n%s", names.op, written, out);
  return written;
}

// Base64 of a SignedData into out of capacity bytes.
int32_t P7Text(const uint8_t* der, int32_t n, char* out, int64_t capacity) {
  if (capacity < 0) return WYD_ERR_TOO_MANY;
  // The encoder takes a 32-bit size, and a larger capacity would turn into a wrong number in the
  // cast. Clamping only understates the room.
  if (capacity > INT32_MAX) capacity = INT32_MAX;
  int32_t written = xcore_base64_encode(out, der, n, static_cast<int32_t>(capacity));
  if (written < 0) {
    XCORE_REPORT("xcore_base64_encode failed %d", written);
    return WYD_ERR_ENCODE;
  }
  wyd_acx_logInfo("wyd_acx_p7sign sign data (%d):\n%s", written, out);
  return written;
}

// Logs the closing line and hands the result back, so that it can wrap a return value. Both
// lengths and error codes pass through it.
int32_t End(const Names& names, int32_t result) {
  wyd_acx_logInfo("%s end %d", names.op, result);
  return result;
}

// Steps shared by data signing: the argument checks, start and origin
// lines, validity. 0 with *len set, or the code to end with (logged).
int32_t BeginData(const Names& names, const uint8_t* data, int32_t* len) {
  const wyd_acx_certinfo* info = GetDispatchState()->selectedCert;
  // Returns before the start line is written, so nothing is logged for a call without a selection
  // or data.
  if (info == nullptr || data == nullptr) return WYD_ERR_ARG;
  wyd_acx_logInfo("%s start ... with cert %s", names.op, info->subjectDn);
  // A length of zero or less means zero-terminated text, which is measured here: "sign me" with 0
  // becomes 7. Binary data must come with its length, as measuring stops at the first zero byte.
  if (*len <= 0)
    *len = static_cast<int32_t>(strnlen(reinterpret_cast<const char*>(data), INT32_MAX));
  if (*len == 0) {
    // The same text for both operations, but PKCS#7 writes it as information and raw signing
    // reports it.
    if (names.op == kP7.op) {
      wyd_acx_logInfo("%s end %d, oridata len is 0", names.op, WYD_ERR_ARG);
    } else {
      XCORE_REPORT("%s end %d, oridata len is 0", names.op, WYD_ERR_ARG);
    }
    return WYD_ERR_ARG;
  }
  // The precision keeps the output within the data, which needs no terminator when the caller gave
  // its length. Output stops early at a zero byte.
  wyd_acx_logInfo("%s origin data (%d):\n%.*s", names.op, *len, *len,
                  reinterpret_cast<const char*>(data));
  if (info->certContext == nullptr) return End(names, XCORE_ERR_ARG);
  int32_t rc = CheckValidity(info->certContext);
  return rc != 0 ? End(names, rc) : 0;
}

// The same for hash signing, with its digest check; *digestId becomes 110 for SM2.
int32_t BeginHash(const Names& names, const uint8_t* hash, int32_t len, int32_t* digestId,
                  const void* out) {
  // Unlike data, the hash must come with its length, since it may contain zero bytes and can't be
  // measured. The digest id is checked before the start line, so a wrong one leaves no start or
  // end line.
  const wyd_acx_certinfo* info = GetDispatchState()->selectedCert;
  if (info == nullptr || hash == nullptr || out == nullptr) return WYD_ERR_ARG;
  if (!IsSigningDigest(*digestId)) return WYD_ERR_DIGEST;
  wyd_acx_logInfo("%s start ... with cert %s", names.op, info->subjectDn);
  if (len <= 0) {
    if (names.op == kP7.op) {
      wyd_acx_logInfo("%s end %d, oridata len is 0", names.op, WYD_ERR_ARG);
    } else {
      XCORE_REPORT("%s end %d, oridata len is 0", names.op, WYD_ERR_ARG);
    }
    return WYD_ERR_ARG;
  }
  wyd_acx_logInfo("%s origin data (%d):\n%.*s", names.op, len, len,
                  reinterpret_cast<const char*>(hash));
  if (info->certContext == nullptr) return End(names, XCORE_ERR_ARG);
  int32_t rc = CheckValidity(info->certContext);
  if (rc != 0) return End(names, rc);
  // Whatever digest the caller named, an SM2 key signs SM3. The change goes back through the
  // pointer, so signing and the PKCS#7 encoding use the same id.
  if (IsSm2(info)) *digestId = XCORE_KID_SM3;
  return 0;
}

// The digest for data signing: fixed for SM2, otherwise the one set in the shared state. Hash
// signing gets its digest from the caller instead.
int32_t DataDigest(const wyd_acx_certinfo* info) {
  return IsSm2(info) ? XCORE_KID_SM3 : GetDispatchState()->signHashAlg;
}

}  // namespace

// True only if the value is exactly "1". A missing value, a read error and a result of eight or
// more all mean false.
bool wyd_acx_useQ7() {
  char value[256] = {};
  int32_t n = xcore_wreg_getValue("useQ7", kP7FormatKey, value);
  return n > 0 && n < 8 && xcore_equalsNoCase(value, "1");
}

// Signs data and writes the bare signature. The length is passed by address to BeginData, so a
// measured length replaces the caller's zero before signing.
int32_t wyd_acx_sign(const uint8_t* data, int32_t len, char* out) {
  int32_t rc = BeginData(kRaw, data, &len);
  if (rc != 0) return rc;
  const wyd_acx_certinfo* info = GetDispatchState()->selectedCert;
  uint8_t sig[kSignatureRoom] = {};
  int32_t n = SignWithBackend(info, kRaw, data, len, false, DataDigest(info), sig);
  if (n < 0) return End(kRaw, n);
  return End(kRaw, RawText(kRaw, sig, n, out));
}

int32_t wyd_acx_p7sign(const uint8_t* data, int32_t len, int32_t detached, char* out,
                       int64_t outCapacity) {
  int32_t rc = BeginData(kP7, data, &len);
  if (rc != 0) return rc;
  const wyd_acx_certinfo* info = GetDispatchState()->selectedCert;
  // Determined once, because the signature and the digest named in the SignedData must agree.
  int32_t digestId = DataDigest(info);
  uint8_t sig[kSignatureRoom] = {};
  int32_t n = SignWithBackend(info, kP7, data, len, false, digestId, sig);
  if (n < 0) return End(kP7, n);

  const uint8_t* cert = info->certContext->pbCertEncoded;
  auto certLen = static_cast<int32_t>(info->certContext->cbCertEncoded);
  uint8_t* der = nullptr;
  int32_t derLen = 0;
  // SM2 has a second encoder, chosen by the registry switch. RSA uses the other two whatever the
  // switch says.
  if (IsSm2(info) && wyd_acx_useQ7()) {
    X509Ptr x509(xopl_x509cert_load(certLen, cert));
    // A detached result passes no content and length zero, so the SignedData doesn't contain the
    // data and the verifier has to supply it.
    derLen = xopl_p7sign_encode(sig, n, x509.get(), detached ? nullptr : data, detached ? 0 : len,
                                digestId, &der);
    if (derLen < 0) {
      XCORE_REPORT(detached ? "xopl_p7sign_encode detach failed %d (%d)"
                            : "xopl_p7sign_encode attach failed %d (%d)",
                   WYD_ERR_P7_ENCODE, derLen);
    }
  } else if (detached) {
    derLen = xasn1_p7sign_encode_detach(cert, certLen, sig, n, digestId, &der);
    if (derLen < 0) {
      XCORE_REPORT("xasn1_p7sign_encode_detach failed %d (%d)", WYD_ERR_P7_ENCODE, derLen);
    }
  } else {
    derLen = xasn1_p7sign_encode_attach(data, len, cert, certLen, sig, n, digestId, &der);
    if (derLen < 0) {
      XCORE_REPORT("xasn1_p7sign_encode_attach failed %d (%d)", WYD_ERR_P7_ENCODE, derLen);
    }
  }
  // Takes the encoder's buffer before the error check, so it is freed on both paths. It stays null
  // if no encoder has filled it.
  BytesOwner derOwner(der);
  if (derLen < 0) return End(kP7, WYD_ERR_P7_ENCODE);
  return End(kP7, P7Text(der, derLen, out, outCapacity));
}

// The digest id is a copy that BeginHash may change to SM3, so everything after that call must use
// it and not the caller's choice.
int32_t wyd_acx_signHash(const uint8_t* hash, int32_t digestId, int32_t len, char* out) {
  int32_t rc = BeginHash(kRaw, hash, len, &digestId, out);
  if (rc != 0) return rc;
  const wyd_acx_certinfo* info = GetDispatchState()->selectedCert;
  uint8_t sig[kSignatureRoom] = {};
  int32_t n = SignWithBackend(info, kRaw, hash, len, true, digestId, sig);
  if (n < 0) return End(kRaw, n);
  return End(kRaw, RawText(kRaw, sig, n, out));
}

int32_t wyd_acx_p7signHash(int32_t len, const uint8_t* hash, int32_t digestId, char* out) {
  int32_t rc = BeginHash(kP7, hash, len, &digestId, out);
  if (rc != 0) return rc;
  const wyd_acx_certinfo* info = GetDispatchState()->selectedCert;
  uint8_t sig[kSignatureRoom] = {};
  int32_t n = SignWithBackend(info, kP7, hash, len, true, digestId, sig);
  if (n < 0) return End(kP7, n);
  uint8_t* der = nullptr;
  // Always detached, because only the hash is known and there is no content to embed. The registry
  // switch isn't consulted here.
  int32_t derLen = xasn1_p7sign_encode_detach(
      info->certContext->pbCertEncoded, static_cast<int32_t>(info->certContext->cbCertEncoded), sig,
      n, digestId, &der);
  BytesOwner derOwner(der);
  if (derLen < 0) {
    XCORE_REPORT("xasn1_p7sign_encode_detach failed %d (%d)", WYD_ERR_P7_ENCODE, derLen);
    return End(kP7, WYD_ERR_P7_ENCODE);
  }
  // The caller passes no capacity, so out must have room for WYD_P7_HASH_TEXT characters and the
  // terminator.
  return End(kP7, P7Text(der, derLen, out, WYD_P7_HASH_TEXT + 1));
}

// Stores the PIN in the selected certificate's token record, where it stays for verification and
// signing. A null PIN clears it.
int32_t wyd_acx_certinfo_setPin(const char* pin) {
  wyd_acx_certinfo* info = GetDispatchState()->selectedCert;
  if (info == nullptr) {
    XCORE_REPORT("%s arg %s is NULL", "wyd_acx_certinfo_setPin", "certinfo");
    return XCORE_ERR_ARG;
  }
  char* field = nullptr;
  if (IsType(info, WYD_TYPE_SKF)) field = static_cast<xutil_skf_cert*>(info->tokenRecord)->pin;
  if (IsType(info, WYD_TYPE_PKCS11)) {
    field = static_cast<xutil_pkcs11_cert*>(info->tokenRecord)->pin;
  }
  // Other certificate types have no token record with a PIN, and this counts as success, so
  // callers needn't ask for the type first.
  if (field == nullptr) return 0;
  // Clears the whole field, or the end of a longer earlier PIN would remain behind a shorter new
  // one.
  std::memset(field, 0, 64);
  // At most 63 characters are copied, so the last of the 64 bytes stays zero and ends the text. A
  // PIN of 70 characters is cut to its first 63.
  if (pin != nullptr) std::memcpy(field, pin, strnlen(pin, 63));
  return 0;
}

// Checks the stored PIN with an SKF token, so wyd_acx_certinfo_setPin has to come first. For other
// types 0 means only that nothing was checked; a PKCS#11 token judges the PIN when it signs.
int32_t wyd_acx_verifyPin(int32_t* retries) {
  wyd_acx_certinfo* info = GetDispatchState()->selectedCert;
  if (info == nullptr) return WYD_ERR_ARG;
  if (!IsType(info, WYD_TYPE_SKF)) return 0;
  int32_t left = 0;
  int32_t rc = xutil_skf_verifyPin(static_cast<xutil_skf_cert*>(info->tokenRecord), &left);
  if (rc == 0) return 0;
  XCORE_REPORT("xutil_skf_verifyPin fial %d", rc);
  // The count is passed on only for a wrong PIN. Other failures, such as a removed token, give -1,
  // which lets the caller tell them from a PIN worth asking for again. On success retries isn't
  // written.
  if (retries != nullptr) *retries = rc == XUTIL_SKF_ERR_PIN ? left : -1;
  return WYD_ERR_PIN;
}
