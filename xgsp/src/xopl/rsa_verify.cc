// RSA PKCS#1 v1.5 verification by public-key decryption and comparison: the
// block must be 00 01 FF…FF 00 followed by exactly the DER DigestInfo that a
// signer writes for the digest, or by the bare digest. Nothing in the block is
// parsed, so no alternative encoding (the room for low-exponent forgeries)
// passes.
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>

#include <span>
#include <vector>

#include "xcore/codes.h"
#include "xcore/log.h"
#include "xcore/unique_free.h"
#include "xopl/def.h"
#include "xopl/owners.h"
#include "xopl/verify.h"

namespace {

using ByteSpan = std::span<const uint8_t>;

// The DER DigestInfo of each digest up to the digest itself, with NULL
// parameters and without parameters. RFC 8017 (B.1) has verifiers accept both
// for the SHA digests; MD5 takes NULL only.
constexpr uint8_t kMd5Null[] = {0x30, 0x20, 0x30, 0x0c, 0x06, 0x08, 0x2a, 0x86, 0x48,
                                0x86, 0xf7, 0x0d, 0x02, 0x05, 0x05, 0x00, 0x04, 0x10};
constexpr uint8_t kSha1Null[] = {0x30, 0x21, 0x30, 0x09, 0x06, 0x05, 0x2b, 0x0e,
                                 0x03, 0x02, 0x1a, 0x05, 0x00, 0x04, 0x14};
constexpr uint8_t kSha1Absent[] = {0x30, 0x1f, 0x30, 0x07, 0x06, 0x05, 0x2b,
                                   0x0e, 0x03, 0x02, 0x1a, 0x04, 0x14};
constexpr uint8_t kSha256Null[] = {0x30, 0x31, 0x30, 0x0d, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01,
                                   0x65, 0x03, 0x04, 0x02, 0x01, 0x05, 0x00, 0x04, 0x20};
constexpr uint8_t kSha256Absent[] = {0x30, 0x2f, 0x30, 0x0b, 0x06, 0x09, 0x60, 0x86, 0x48,
                                     0x01, 0x65, 0x03, 0x04, 0x02, 0x01, 0x04, 0x20};
constexpr uint8_t kSha384Null[] = {0x30, 0x41, 0x30, 0x0d, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01,
                                   0x65, 0x03, 0x04, 0x02, 0x02, 0x05, 0x00, 0x04, 0x30};
constexpr uint8_t kSha384Absent[] = {0x30, 0x3f, 0x30, 0x0b, 0x06, 0x09, 0x60, 0x86, 0x48,
                                     0x01, 0x65, 0x03, 0x04, 0x02, 0x02, 0x04, 0x30};
constexpr uint8_t kSha512Null[] = {0x30, 0x51, 0x30, 0x0d, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01,
                                   0x65, 0x03, 0x04, 0x02, 0x03, 0x05, 0x00, 0x04, 0x40};
constexpr uint8_t kSha512Absent[] = {0x30, 0x4f, 0x30, 0x0b, 0x06, 0x09, 0x60, 0x86, 0x48,
                                     0x01, 0x65, 0x03, 0x04, 0x02, 0x03, 0x04, 0x40};

struct RsaDigest {
  int32_t kid;
  int nid;
  size_t length;
  ByteSpan withNull;
  ByteSpan withoutParams;  // empty: not accepted
};

// The digests of RSA verification. Their encodings, digest included, all
// differ in length, and none has the length of a bare digest.
constexpr RsaDigest kRsaDigests[] = {
    {XCORE_KID_MD5, NID_md5, 16, kMd5Null, {}},
    {XCORE_KID_SHA1, NID_sha1, 20, kSha1Null, kSha1Absent},
    {XCORE_KID_SHA256, NID_sha256, 32, kSha256Null, kSha256Absent},
    {XCORE_KID_SHA512, NID_sha512, 64, kSha512Null, kSha512Absent},
    {XCORE_KID_SHA384, NID_sha384, 48, kSha384Null, kSha384Absent},
};

// MD5 and SHA-1 concatenated, as TLS-style signatures carry them: only ever a
// bare digest, verified by digest with its kid.
constexpr size_t kMd5Sha1Length = 36;

const RsaDigest* DigestOfKid(int32_t kid) {
  for (const auto& d : kRsaDigests) {
    if (d.kid == kid) return &d;
  }
  return nullptr;
}

// The digest length of a kid of RSA verification; 0 for other kids.
size_t LengthOfKid(int32_t kid) {
  if (kid == XCORE_KID_MD5SHA1) return kMd5Sha1Length;
  const RsaDigest* d = DigestOfKid(kid);
  return d == nullptr ? 0 : d->length;
}

bool IsDigestLength(size_t length) {
  if (length == kMd5Sha1Length) return true;
  for (const auto& d : kRsaDigests) {
    if (d.length == length) return true;
  }
  return false;
}

// The digest whose DigestInfo the payload is, its last `length` bytes being
// the signed digest; null when the payload is no such encoding.
const RsaDigest* EncodedDigest(ByteSpan payload) {
  for (const auto& d : kRsaDigests) {
    for (ByteSpan prefix : {d.withNull, d.withoutParams}) {
      if (!prefix.empty() && payload.size() == prefix.size() + d.length &&
          CRYPTO_memcmp(payload.data(), prefix.data(), prefix.size()) == 0)
        return &d;
    }
  }
  return nullptr;
}

bool SameBytes(ByteSpan a, const uint8_t* b, size_t bLen) {
  return a.size() == bLen && CRYPTO_memcmp(a.data(), b, bLen) == 0;
}

// A type 01 block must start 00 01. OpenSSL 3 reports a wrong leading byte as
// "invalid padding" and a wrong second byte as "block type is not 01"; older
// releases reported both as "block type is not 01" (0x0407006A), the number the
// log line keeps.
bool IsBlockTypeNot01(unsigned long err) {
  if (ERR_GET_LIB(err) != ERR_LIB_RSA) return false;
  int reason = ERR_GET_REASON(err);
  return reason == RSA_R_BLOCK_TYPE_IS_NOT_01 || reason == RSA_R_INVALID_PADDING;
}

bool Recover(EVP_PKEY* key, int padding, ByteSpan sig, std::vector<uint8_t>& out) {
  PkeyCtxPtr ctx(EVP_PKEY_CTX_new(key, nullptr));
  out.assign(static_cast<size_t>(EVP_PKEY_get_size(key)), 0);
  size_t outLen = out.size();
  if (ctx == nullptr || EVP_PKEY_verify_recover_init(ctx.get()) != 1 ||
      EVP_PKEY_CTX_set_rsa_padding(ctx.get(), padding) != 1 ||
      EVP_PKEY_verify_recover(ctx.get(), out.data(), &outLen, sig.data(), sig.size()) != 1) {
    return false;
  }
  out.resize(outLen);
  return true;
}

// The decrypted signature. A type 01 block comes back as its payload, what
// follows 00 01, at least eight FF and 00 (OpenSSL checks that much). A block
// of another type is only recovered by the unpadded retry, which tells it
// (XOPL_ERR_RSA_VERIFY) from a signature that does not decrypt (XOPL_ERR_RSA_DECRYPT); it never
// verifies.
struct Decrypted {
  std::vector<uint8_t> payload;
  bool typeOne = false;
};

// Steps shared by both entries: argument and key checks, then decryption.
int32_t DecryptSignature(const char* fn, EVP_PKEY* key, const uint8_t* in, int32_t inLen,
                         const uint8_t* sig, int32_t sigLen, Decrypted& out) {
  if (key == nullptr || in == nullptr || sig == nullptr) {
    XCORE_REPORT("%s arg %s is NULL", fn, key == nullptr ? "key" : in == nullptr ? "data" : "sig");
    return XCORE_ERR_ARG;
  }
  if (inLen <= 0 || sigLen <= 0) {
    XCORE_REPORT("%s arg %s is <= 0", fn, inLen <= 0 ? "dataLen" : "sigLen");
    return XCORE_ERR_ARG;
  }
  if (EVP_PKEY_get_base_id(key) != EVP_PKEY_RSA) return XOPL_ERR_NOT_RSA;
  if (sigLen != EVP_PKEY_get_size(key)) return XOPL_ERR_RSA_SIGLEN;

  ByteSpan sigBytes(sig, static_cast<size_t>(sigLen));
  ERR_clear_error();  // the retry below looks at the oldest error of this decryption
  out.typeOne = Recover(key, RSA_PKCS1_PADDING, sigBytes, out.payload);
  if (out.typeOne) return 0;
  if (IsBlockTypeNot01(ERR_peek_error())) {
    XCORE_REPORT("openssl error [67567722] , try rsa decrypt with nopadding");
    ERR_clear_error();
    if (Recover(key, RSA_NO_PADDING, sigBytes, out.payload)) return 0;
  }
  xopl_def_printError();
  return XOPL_ERR_RSA_DECRYPT;
}

// A DigestInfo's digest against the kid given: another digest than a kid > 0
// names is XOPL_ERR_DIGEST_MISMATCH; a kid given is set to the digest's.
int32_t TakeKid(const RsaDigest& encoded, int32_t* kid) {
  if (kid == nullptr) return 0;
  if (*kid > 0 && *kid != encoded.kid) return XOPL_ERR_DIGEST_MISMATCH;
  *kid = encoded.kid;
  return 0;
}

}  // namespace

int32_t xopl_rsa_verify_byData(EVP_PKEY* key, int32_t* kid, const uint8_t* data, int32_t dataLen,
                               const uint8_t* sig, int32_t sigLen) {
  Decrypted block;
  int32_t ret = DecryptSignature("xopl_rsa_verify_byData", key, data, dataLen, sig, sigLen, block);
  if (ret != 0) return ret;
  if (!block.typeOne) return XOPL_ERR_RSA_VERIFY;

  ByteSpan signedDigest = block.payload;
  const RsaDigest* digest = EncodedDigest(signedDigest);
  if (digest != nullptr) {
    ret = TakeKid(*digest, kid);
    if (ret != 0) return ret;
    signedDigest = signedDigest.last(digest->length);
  } else {
    // A bare digest, of the kid given or else SHA-1.
    digest = DigestOfKid(kid != nullptr && *kid > 0 ? *kid : XCORE_KID_SHA1);
    if (digest == nullptr) return XOPL_ERR_UNKNOWN_OID;
  }

  uint8_t md[EVP_MAX_MD_SIZE];
  unsigned int mdLen = 0;
  if (EVP_Digest(data, static_cast<size_t>(dataLen), md, &mdLen, EVP_get_digestbynid(digest->nid),
                 nullptr) != 1) {
    xopl_def_printError();
    return XOPL_ERR_UNKNOWN_OID;
  }
  return SameBytes(signedDigest, md, mdLen) ? 0 : XOPL_ERR_RSA_VERIFY;
}

int32_t xopl_rsa_verify_byDigest(EVP_PKEY* key, int32_t* kid, const uint8_t* digest,
                                 int32_t digestLen, const uint8_t* sig, int32_t sigLen) {
  Decrypted block;
  int32_t ret =
      DecryptSignature("xopl_rsa_verify_byDigest", key, digest, digestLen, sig, sigLen, block);
  if (ret != 0) return ret;
  const auto givenLen = static_cast<size_t>(digestLen);
  if (kid != nullptr && *kid > 0) {
    size_t length = LengthOfKid(*kid);
    if (length == 0) return XOPL_ERR_UNKNOWN_OID;
    if (length != givenLen) return XOPL_ERR_DIGEST_MISMATCH;
  }
  if (!block.typeOne) return XOPL_ERR_RSA_VERIFY;

  ByteSpan signedDigest = block.payload;
  if (const RsaDigest* encoded = EncodedDigest(signedDigest); encoded != nullptr) {
    ret = TakeKid(*encoded, kid);
    if (ret != 0) return ret;
    signedDigest = signedDigest.last(encoded->length);
  } else if (!IsDigestLength(signedDigest.size())) {
    return XOPL_ERR_RSA_VERIFY;  // a bare digest has a digest's length
  }
  return SameBytes(signedDigest, digest, givenLen) ? 0 : XOPL_ERR_RSA_VERIFY;
}
