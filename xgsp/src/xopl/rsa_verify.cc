// RSA PKCS#1 v1.5 verification by public-key decryption and comparison of the
// digest, with a retry without padding for blocks whose type is not 01.
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <memory>
#include <span>
#include <vector>

#include "xcore/codes.h"
#include "xcore/log.h"
#include "xcore/unique_free.h"
#include "xopl/def.h"
#include "xopl/verify.h"

namespace {

struct RsaDigestRow {
  int32_t kid;
  int nid;
  int32_t length;
};

// kid <-> NID of RSA verification. 108 maps from its NID only.
constexpr RsaDigestRow kRsaDigests[] = {
    {XCORE_KID_MD5, NID_md5, 16},       {XCORE_KID_SHA1, NID_sha1, 20},
    {XCORE_KID_SHA256, NID_sha256, 32}, {XCORE_KID_SHA512, NID_sha512, 64},
    {XCORE_KID_SHA384, NID_sha384, 48}, {XCORE_KID_MD5SHA1, NID_md5_sha1, 36},
};

const RsaDigestRow* RowOfKid(int32_t kid) {
  for (const auto& row : kRsaDigests) {
    if (row.kid == kid) return &row;
  }
  return nullptr;
}

// The NID of a kid that names a digest here (101-105), else NID_undef.
int NidOfKid(int32_t kid) {
  const RsaDigestRow* row = RowOfKid(kid);
  return row == nullptr || row->kid == XCORE_KID_MD5SHA1 ? NID_undef : row->nid;
}

int32_t KidOfNid(int nid) {
  for (const auto& row : kRsaDigests) {
    if (row.nid == nid) return row.kid;
  }
  return XOPL_ERR_UNKNOWN_OID;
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

bool Recover(EVP_PKEY* key, int padding, std::span<const uint8_t> sig, std::vector<uint8_t>& out) {
  UniqueFree<EVP_PKEY_CTX, EVP_PKEY_CTX_free> ctx(EVP_PKEY_CTX_new(key, nullptr));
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

// Steps shared by both entries: argument and key checks, then decryption.
int32_t DecryptSignature(const char* fn, EVP_PKEY* key, const uint8_t* in, int32_t inLen,
                         const uint8_t* sig, int32_t sigLen, std::vector<uint8_t>& block) {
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

  std::span<const uint8_t> sigBytes(sig, static_cast<size_t>(sigLen));
  ERR_clear_error();  // the retry below looks at the oldest error of this decryption
  if (Recover(key, RSA_PKCS1_PADDING, sigBytes, block)) return 0;
  if (IsBlockTypeNot01(ERR_peek_error())) {
    XCORE_REPORT("openssl error [67567722] , try rsa decrypt with nopadding");
    ERR_clear_error();
    if (Recover(key, RSA_NO_PADDING, sigBytes, block)) return 0;
  }
  xopl_def_printError();
  return XOPL_ERR_RSA_DECRYPT;
}

// The digest and algorithm carried by a decrypted block. A block that is not
// exactly one DigestInfo is the bare digest.
struct Recovered {
  std::vector<uint8_t> digest;
  int nid = NID_undef;  // NID_undef: bare digest
};

Recovered ReadDigestInfo(const std::vector<uint8_t>& block) {
  Recovered result;
  const unsigned char* p = block.data();
  UniqueFree<X509_SIG, X509_SIG_free> info(
      d2i_X509_SIG(nullptr, &p, static_cast<long>(block.size())));
  // Bytes after the DigestInfo would let a forged block pass; such a block is
  // treated as a bare digest, which then does not match.
  if (info != nullptr && p == block.data() + block.size()) {
    const X509_ALGOR* alg = nullptr;
    const ASN1_OCTET_STRING* digest = nullptr;
    X509_SIG_get0(info.get(), &alg, &digest);
    const ASN1_OBJECT* obj = nullptr;
    X509_ALGOR_get0(&obj, nullptr, nullptr, alg);
    result.nid = OBJ_obj2nid(obj);
    result.digest.assign(digest->data, digest->data + digest->length);
    return result;
  }
  ERR_clear_error();
  result.digest = block;
  return result;
}

// Checks a DigestInfo's algorithm against the kid given and reports it back.
int32_t MatchKid(const Recovered& rec, int32_t* kid) {
  if (rec.nid == NID_undef) return 0;
  if (kid != nullptr && *kid > 0 && NidOfKid(*kid) != rec.nid) return XOPL_ERR_DIGEST_MISMATCH;
  if (kid != nullptr) {
    int32_t found = KidOfNid(rec.nid);
    if (found < 0) return found;
    *kid = found;
  }
  return 0;
}

bool SameBytes(const std::vector<uint8_t>& a, const uint8_t* b, size_t bLen) {
  return a.size() == bLen && CRYPTO_memcmp(a.data(), b, bLen) == 0;
}

}  // namespace

int32_t xopl_rsa_verify_byData(EVP_PKEY* key, int32_t* kid, const uint8_t* data, int32_t dataLen,
                               const uint8_t* sig, int32_t sigLen) {
  std::vector<uint8_t> block;
  int32_t ret = DecryptSignature("xopl_rsa_verify_byData", key, data, dataLen, sig, sigLen, block);
  if (ret != 0) return ret;

  Recovered rec = ReadDigestInfo(block);
  int nid = rec.nid;
  if (nid != NID_undef) {
    ret = MatchKid(rec, kid);
    if (ret != 0) return ret;
  } else if (kid != nullptr && *kid > 0) {
    nid = NidOfKid(*kid);
    if (nid == NID_undef) return XOPL_ERR_UNKNOWN_OID;
  } else {
    nid = NID_sha1;
  }

  if (NidOfKid(KidOfNid(nid)) == NID_undef) return XOPL_ERR_UNKNOWN_OID;
  uint8_t md[EVP_MAX_MD_SIZE];
  unsigned int mdLen = 0;
  if (EVP_Digest(data, static_cast<size_t>(dataLen), md, &mdLen, EVP_get_digestbynid(nid),
                 nullptr) != 1) {
    xopl_def_printError();
    return XOPL_ERR_UNKNOWN_OID;
  }
  return SameBytes(rec.digest, md, mdLen) ? 0 : XOPL_ERR_RSA_VERIFY;
}

int32_t xopl_rsa_verify_byDigest(EVP_PKEY* key, int32_t* kid, const uint8_t* digest,
                                 int32_t digestLen, const uint8_t* sig, int32_t sigLen) {
  std::vector<uint8_t> block;
  int32_t ret =
      DecryptSignature("xopl_rsa_verify_byDigest", key, digest, digestLen, sig, sigLen, block);
  if (ret != 0) return ret;
  if (kid != nullptr && *kid > 0) {
    const RsaDigestRow* row = RowOfKid(*kid);
    if (row == nullptr) return XOPL_ERR_UNKNOWN_OID;
    if (row->length != digestLen) return XOPL_ERR_DIGEST_MISMATCH;
  }
  Recovered rec = ReadDigestInfo(block);
  ret = MatchKid(rec, kid);
  if (ret != 0) return ret;
  return SameBytes(rec.digest, digest, static_cast<size_t>(digestLen)) ? 0 : XOPL_ERR_RSA_VERIFY;
}
