/*
 * Verifies a PKCS#7 signature over embedded content, separately supplied data or a ready digest.
 * xopl_p7sign_verify checks its arguments, loads and parses the input, and hands the result with
 * the decoded signer certificate to VerifyParsed. That settles the certificate first, then the
 * algorithms, the mode and the data to use. Without authenticated attributes the signature is
 * checked directly against the data or digest; with them it covers the attributes, and their
 * messageDigest value has to match the data.
 */
#include <openssl/x509.h>

#include <cstring>
#include <memory>
#include <vector>

#include "xcore/codes.h"
#include "xcore/log.h"
#include "xcore/memory.h"
#include "xcore/unique_free.h"
#include "xopl/def.h"
#include "xopl/digest.h"
#include "xopl/owners.h"
#include "xopl/p7attr.h"
#include "xopl/p7sign.h"
#include "xopl/p7sign_input.h"
#include "xopl/sm2.h"
#include "xopl/x509cert.h"

namespace {

struct Bytes {
  const uint8_t* data;
  int32_t len;
};

bool SameBytes(Bytes a, Bytes b) {
  // Two empty ranges are equal without memcmp being called, since their pointers may be null.
  return a.len == b.len &&
         (a.len == 0 || std::memcmp(a.data, b.data, static_cast<size_t>(a.len)) == 0);
}

// The messageDigest attribute value, copied out of the attributes.
int32_t MessageDigest(const xopl_p7_parsed& p7, std::vector<uint8_t>* value) {
  uint8_t* md = nullptr;
  int32_t len = xopl_p7_getMessageDigest(p7.authAttrsLen, p7.authAttrs, &md);
  if (len < 0) return len;
  // The value moves into the caller's vector so that the C buffer can be freed here and no later
  // return has to release it.
  value->assign(md, md + len);
  xcore_free(md);
  return 0;
}

// The signature covers the attributes as the DER SET OF they encode: the
// same bytes with the [0] tag replaced by 0x31.
int32_t VerifyAttributeSignature(X509* cert, const xopl_p7_parsed& p7, const xopl_sm2_id* id,
                                 int32_t* kid) {
  // Works on a copy because the parsed attributes are const. Needs at least one byte of
  // attributes; VerifyParsed comes here only when authAttrs is not null.
  std::vector<uint8_t> signedAttrs(p7.authAttrs, p7.authAttrs + p7.authAttrsLen);
  signedAttrs[0] = 0x31;
  return xopl_x509cert_verify_byData(cert, id, kid, signedAttrs.data(),
                                     static_cast<int32_t>(signedAttrs.size()), p7.signature,
                                     p7.signatureLen);
}

// e = SM3(Z || data) with the certificate's key; 32 bytes or a code.
int32_t Sm2ZDigest(X509* cert, const xopl_sm2_id* id, Bytes data, uint8_t out[32]) {
  xopl_store store{};
  store.pCert = cert;
  int32_t ret = xopl_sm3WithSm2_digest(&store, data.len, data.data, id ? id->id : nullptr,
                                       id ? id->idLen : 0, out, 32);
  EVP_PKEY_free(store.pKey);  // made from the certificate for this call
  return ret;
}

// The signature is checked before the messageDigest value is read, so a mismatch code from here
// means that the attributes themselves verified.
int32_t CheckAttributesOverData(X509* cert, const xopl_p7_parsed& p7, const xopl_sm2_id* id,
                                Bytes data) {
  int32_t kid = p7.digestKid;
  if (int32_t ret = VerifyAttributeSignature(cert, p7, id, &kid); ret != 0) return ret;
  // The combined id is reduced to plain SM3 so that the first comparison hashes the data alone;
  // the Z-prefixed form gets its own attempt below.
  if (kid == XCORE_KID_SM3_SM2) kid = XCORE_KID_SM3;
  int32_t size = xopl_evp_digest_alg_kid2size(kid);
  if (size < 0) return size;
  uint8_t digest[EVP_MAX_MD_SIZE];
  int32_t digestLen = xopl_evp_digest_compute(kid, data.data, data.len, digest, sizeof digest);
  if (digestLen < 0) return digestLen;
  std::vector<uint8_t> md;
  if (int32_t ret = MessageDigest(p7, &md); ret != 0) return ret;
  Bytes mdBytes{md.data(), static_cast<int32_t>(md.size())};
  // Length and value have separate codes: against a 32-byte digest, a 20-byte attribute gives
  // XOPL_ERR_ATTR_MDLEN and a differing 32-byte one XOPL_ERR_ATTR_MD.
  if (mdBytes.len != size) return XOPL_ERR_ATTR_MDLEN;
  if (SameBytes(mdBytes, {digest, digestLen})) return 0;
  // SM2 signers may put the Z-prefixed digest in messageDigest.
  if (kid == XCORE_KID_SM3) {
    uint8_t e[32];
    // A failure to compute the Z digest is not returned as its own code; it ends as
    // XOPL_ERR_ATTR_MD.
    if (Sm2ZDigest(cert, id, data, e) == 32 && SameBytes(mdBytes, {e, 32})) return 0;
  }
  return XOPL_ERR_ATTR_MD;
}

// Nothing is hashed here, so there is no second SM2 attempt: the caller's digest must already be
// in the form the signer put into messageDigest.
int32_t CheckAttributesOverDigest(X509* cert, const xopl_p7_parsed& p7, const xopl_sm2_id* id,
                                  Bytes digest) {
  int32_t kid = p7.digestKid;
  if (int32_t ret = VerifyAttributeSignature(cert, p7, id, &kid); ret != 0) return ret;
  std::vector<uint8_t> md;
  if (int32_t ret = MessageDigest(p7, &md); ret != 0) return ret;
  Bytes mdBytes{md.data(), static_cast<int32_t>(md.size())};
  if (mdBytes.len != digest.len) return XOPL_ERR_ATTR_MDLEN;
  return SameBytes(mdBytes, digest) ? 0 : XOPL_ERR_ATTR_MD;
}

int32_t Fail(int32_t code, const char* what) {
  XCORE_REPORT("xopl_p7sign_verify %s error %d", what, code);
  return code;
}

}  // namespace

int32_t xopl_p7sign_verify(int32_t len, const uint8_t* p7, const uint8_t* data, int32_t dataLen,
                           const xopl_p7_verifyOpts* opts, int32_t mode) {
  if (p7 == nullptr || len <= 0) {
    XCORE_REPORT("%s arg %s is NULL or length 0", "xopl_p7sign_verify", "p7");
    return XCORE_ERR_ARG;
  }
  const xopl_p7_verifyOpts o = opts != nullptr ? *opts : xopl_p7_verifyOpts{};
  const bool digestGiven = (o.flags & XOPL_P7_DIGEST_GIVEN) != 0;
  // Null data or a length of zero or less both become {null, 0}, so later steps test only the
  // pointer.
  Bytes given{data, data != nullptr && dataLen > 0 ? dataLen : 0};
  if (given.len == 0) given.data = nullptr;
  if (digestGiven && given.data == nullptr) return Fail(XCORE_ERR_RANGE, "digest");

  xopl_internal::P7Input input;
  if (int32_t ret = input.Load(len, p7); ret != 0) return ret;
  auto parsed = std::make_unique<xopl_p7_parsed>();
  // The parse decodes the signer certificate anyway; it is kept rather than
  // decoded a second time.
  X509Ptr loaded;
  // `loaded` keeps ownership of the certificate; VerifyParsed only borrows it, so it has to live
  // until that call returns.
  if (int32_t ret = xopl_internal::ParseKeepingSigner(nullptr, input.len(), input.data(),
                                                      parsed.get(), &loaded);
      ret != 0)
    return ret;
  return xopl_internal::VerifyParsed(input.len(), input.data(), *parsed, loaded.get(), data,
                                     dataLen, opts, mode);
}

// `der` and `len` serve only the algorithm check, which parses the input again; everything else
// reads `parsed`.
int32_t xopl_internal::VerifyParsed(int32_t len, const uint8_t* der, const xopl_p7_parsed& parsed,
                                    X509* signer, const uint8_t* data, int32_t dataLen,
                                    const xopl_p7_verifyOpts* opts, int32_t mode) {
  const xopl_p7_verifyOpts o = opts != nullptr ? *opts : xopl_p7_verifyOpts{};
  const bool digestGiven = (o.flags & XOPL_P7_DIGEST_GIVEN) != 0;
  Bytes given{data, data != nullptr && dataLen > 0 ? dataLen : 0};
  if (given.len == 0) given.data = nullptr;
  // A digest stands in for detached data. With embedded content, the equality check further down
  // would compare the digest with the content itself.
  if (digestGiven && parsed.content != nullptr) return Fail(XOPL_ERR_P7_MODE, "content");

  X509* cert = o.cert;
  // An embedded signer certificate takes precedence over the one in the options. If `parsed` has
  // one but `signer` is null, the result is XOPL_ERR_P7_NOCERT, not a fallback to o.cert.
  if (parsed.signerCert != nullptr) {
    if (signer != nullptr) xopl_x509cert_init(signer);
    cert = signer;
  }
  if (cert == nullptr) return Fail(XOPL_ERR_P7_NOCERT, "certificate");

  if (o.flags & XOPL_P7_CHECK_ALGS) {
    xopl_p7_oids expected;
    if (xopl_x509cert_isRsa(cert)) {
      expected = xopl_def_rsaOids(parsed.digestKid);
    } else if (xopl_x509cert_isSm2(cert)) {
      expected = xopl_def_sm2Oids();
    } else {
      return Fail(XOPL_ERR_KEY_TYPE, "key type");
    }
    // The second parse checks against the expected OIDs and fills a scratch structure, of which
    // only the return code matters.
    auto checked = std::make_unique<xopl_p7_parsed>();
    if (int32_t ret = xopl_p7sign_parse(&expected, len, der, checked.get()); ret != 0) return ret;
  }
  // A mode other than these two accepts both forms.
  if ((mode == XOPL_P7_ATTACHED && parsed.content == nullptr) ||
      (mode == XOPL_P7_DETACHED && parsed.content != nullptr))
    return Fail(XOPL_ERR_P7_MODE, "mode");

  if (digestGiven && parsed.authAttrs == nullptr)
    return xopl_x509cert_verify_byDigest(cert, given.data, given.len, parsed.signature,
                                         parsed.signatureLen);

  Bytes content{parsed.content, parsed.contentLen};
  // Data supplied next to embedded content must equal it byte for byte. If only one of them is
  // present, that one is verified; with neither, the call ends in XOPL_ERR_P7_MODE.
  if (content.data != nullptr && given.data != nullptr && !SameBytes(content, given))
    return Fail(XOPL_ERR_P7_CONTENT, "content");
  if (given.data == nullptr) given = content;
  if (given.data == nullptr) return Fail(XOPL_ERR_P7_MODE, "data");

  if (parsed.authAttrs == nullptr)
    return xopl_x509cert_verify_byData(cert, o.sm2Id, nullptr, given.data, given.len,
                                       parsed.signature, parsed.signatureLen);
  int32_t ret = digestGiven ? CheckAttributesOverDigest(cert, parsed, o.sm2Id, given)
                            : CheckAttributesOverData(cert, parsed, o.sm2Id, given);
  // The time is read only after the attributes have verified. A missing attribute is not an error,
  // but another failure to read it replaces the success.
  if (ret == 0 && o.signingTime != nullptr) {
    ret = xopl_p7_getSigningTime(parsed.authAttrsLen, o.signingTime, parsed.authAttrs);
    if (ret == XOPL_ERR_ATTR_ABSENT) ret = 0;
  }
  return ret;
}
