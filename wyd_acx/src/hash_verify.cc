#include "wyd_acx/src/hash_verify.h"

#include <openssl/x509.h>

#include <cstring>

#include "sm/sm3.h"
#include "wyd_acx/src/dispatch_state.h"
#include "wyd_acx/src/match.h"
#include "xcore/base64.h"
#include "xcore/bytes.h"
#include "xcore/file.h"
#include "xcore/kid.h"
#include "xcore/log.h"
#include "xcore/memory.h"
#include "xcore/text.h"
#include "xcore/unique_free.h"
#include "xopl/owners.h"
#include "xopl/p7sign.h"
#include "xopl/p7sign_input.h"
#include "xopl/x509cert.h"
#include "xwcyt/cert.h"
#include "xwcyt/codes.h"
#include "xwcyt/signctx.h"

namespace {

// Room for the longest digest the CSP hands out.
constexpr int32_t kDigestBuffer = 1024;

struct HashName {
  const char* name;
  int32_t id;
};
constexpr HashName kHashNames[] = {
    {"MD5", XCORE_KID_MD5},       {"SHA1", XCORE_KID_SHA1},     {"SHA256", XCORE_KID_SHA256},
    {"SHA512", XCORE_KID_SHA512}, {"SHA384", XCORE_KID_SHA384}, {"SM3", XCORE_KID_SM3},
};

int32_t MapDigestError(int32_t code) {
  switch (code) {
    case XWCYT_ERR_DIGESTCSP:
      return WYD_ERR_CSP_BIND;
    case XWCYT_ERR_CREATEHASH:
      return WYD_ERR_CSP_2010;
    case XWCYT_ERR_HASHDATA:
      return WYD_ERR_CSP_2011;
    case XWCYT_ERR_GETHASHPARAM:
      return WYD_ERR_CSP_2012;
    default:
      return WYD_ERR_CSP_2011;
  }
}

// The digest of len > 0 bytes into out (kDigestBuffer bytes): its length, or
// an engine code.
int32_t Digest(const uint8_t* data, int32_t len, int32_t digestId, uint8_t* out) {
  if (digestId == XCORE_KID_SM3) {
    sm3_digest(out, data, len);
    return SM3_DIGEST_LENGTH;
  }
  int32_t n = xwcyt_digest(data, len, digestId, out);
  if (n < 0) {
    XCORE_REPORT("xwcyt_digest fail %d", n);
    return MapDigestError(n);
  }
  return n;
}

// A digest taken in blocks, as Digest computes it: SM3 in process, other ids
// through the CSP.
class FileDigest {
 public:
  explicit FileDigest(int32_t digestId) : id_(digestId) {
    if (id_ == XCORE_KID_SM3) {
      sm3_init(&sm3_);
      return;
    }
    xwcyt_digest_ctx* parts = nullptr;
    begun_ = xwcyt_digest_begin(id_, &parts);
    csp_.reset(parts);
  }

  // The reader's block callback (ctx is the FileDigest): 0, or nonzero to
  // stop the reading after a CSP failure.
  static int32_t Add(void* ctx, const uint8_t* bytes, size_t count) {
    auto* self = static_cast<FileDigest*>(ctx);
    if (self->id_ == XCORE_KID_SM3) {
      sm3_update(&self->sm3_, bytes, static_cast<int32_t>(count));
      return 0;
    }
    int32_t rc = self->begun_ != 0
                     ? self->begun_
                     : xwcyt_digest_add(self->csp_.get(), bytes, static_cast<int32_t>(count));
    if (rc != 0) self->failure_ = Mapped(rc);
    return rc;
  }

  // The engine code of a CSP failure that stopped the reading, else 0.
  int32_t failure() const { return failure_; }

  // The digest into out (kDigestBuffer bytes): its length, or an engine code.
  int32_t End(uint8_t* out) {
    if (id_ == XCORE_KID_SM3) {
      sm3_final(&sm3_, out);
      return SM3_DIGEST_LENGTH;
    }
    int32_t n = xwcyt_digest_end(csp_.get(), out);
    return n < 0 ? Mapped(n) : n;
  }

 private:
  static int32_t Mapped(int32_t code) {
    XCORE_REPORT("xwcyt_digest fail %d", code);
    return MapDigestError(code);
  }

  int32_t id_;
  int32_t begun_ = 0;    // the CSP's code when the digest could not begin
  int32_t failure_ = 0;  // engine code
  sm3_context sm3_{};
  DigestPartsOwner csp_;
};

// Base64 of the digest into out (capacity bytes): the text's length, or WYD_ERR_ENCODE.
int32_t EncodeDigest(char* out, int32_t capacity, const uint8_t* digest, int32_t len) {
  int32_t n = xcore_base64_encode(out, digest, len, capacity);
  if (n < 0) {
    XCORE_REPORT("xcore_base64_encode fail %d", n);
    return WYD_ERR_ENCODE;
  }
  return n;
}

// The fitness of a signer certificate whose signature checked out: 0, WYD_ERR_SIGNER_TIME
// or WYD_ERR_SIGNER_USAGE.
int32_t CheckSigner(X509* cert) {
  if (xopl_x509cert_checkTime(cert, WYD_VERIFY_TIME_TOLERANCE) != 1) return WYD_ERR_SIGNER_TIME;
  uint8_t usage[2] = {};
  if (xopl_x509cert_getKeyUsage(cert, usage) <= 0 || (usage[0] & 0xC0) == 0)
    return WYD_ERR_SIGNER_USAGE;
  return 0;
}

int32_t Pkcs7Verify(int32_t p7Len, const char* p7, const uint8_t* data, int32_t dataLen,
                    int32_t mode) {
  if (p7 == nullptr || p7Len <= 0) return WYD_ERR_ARG;
  // Decoded from Base64 and parsed once, the signer certificate kept as the
  // parse decodes it: the verification works on that parse.
  // A SignedData that cannot be read gives the library's code for that, not
  // the signer's: only a readable one without its signer certificate is -3614.
  xopl_internal::P7Input input;
  int32_t ret = input.Load(p7Len, reinterpret_cast<const uint8_t*>(p7));
  if (ret != 0) return ret;
  xopl_p7_parsed parsed;
  X509Ptr signer;
  ret = xopl_internal::ParseKeepingSigner(nullptr, input.len(), input.data(), &parsed, &signer);
  if (ret != 0) return ret;
  if (signer == nullptr) return WYD_ERR_SIGNER_LOAD;
  const xopl_p7_verifyOpts options{};
  ret = xopl_internal::VerifyParsed(input.len(), input.data(), parsed, signer.get(), data, dataLen,
                                    &options, mode);
  if (ret != 0) return ret;
  return CheckSigner(signer.get());
}

// The certificate text as a CryptoAPI certificate; null (logged) when it does
// not parse.
CertContextOwner LoadCert(const char* cert) {
  CertContextOwner loaded(xwcyt_cert_load(static_cast<int32_t>(std::strlen(cert)), cert));
  if (loaded == nullptr) XCORE_REPORT("xwcyt_cert_load fail");
  return loaded;
}

}  // namespace

int32_t wyd_acx_getHashAlgId(const char* name) {
  if (name == nullptr || *name == '\0') return WYD_ERR_ARG;
  for (const HashName& h : kHashNames) {
    if (xcore_equalsNoCase(name, h.name)) return h.id;
  }
  return WYD_ERR_DIGEST;
}

int32_t wyd_acx_setSignHashAlg(const char* name) {
  int32_t id = wyd_acx_getHashAlgId(name);
  if (id > 0) GetDispatchState()->signHashAlg = id;
  return id;
}

int32_t wyd_acx_hash(const uint8_t* data, int32_t len, int32_t digestId) {
  if (data == nullptr || len <= 0) return WYD_ERR_ARG;
  uint8_t digest[kDigestBuffer];
  int32_t n = Digest(data, len, digestId, digest);
  if (n < 0) return n;
  DispatchState* state = GetDispatchState();
  return EncodeDigest(state->hashData, sizeof state->hashData, digest, n);
}

int32_t wyd_acx_hash_file(const char* path, char* out, int32_t digestId, int32_t asBase64) {
  if (path == nullptr || *path == '\0' || out == nullptr) return WYD_ERR_ARG;
  // Read in blocks into the digest: memory stays small whatever the file's
  // size. The path goes to the file system as it is: names there are in the
  // system code page.
  FileDigest digest(digestId);
  int64_t size = xcore_file_readBlocks(path, FileDigest::Add, &digest);
  if (digest.failure() != 0) return digest.failure();
  if (size <= 0) {
    XCORE_REPORT("xcore_file_load fail %d", static_cast<int32_t>(size));
    return WYD_ERR_FILE;
  }
  uint8_t value[kDigestBuffer];
  int32_t n = digest.End(value);
  if (n < 0) return n;
  if (asBase64 != 0) return EncodeDigest(out, WYD_HASH_OUT_SIZE, value, n);
  std::memset(out, 0, WYD_HASH_OUT_SIZE);
  std::memcpy(out, value, static_cast<size_t>(n));
  return n;
}

int32_t scp_vs_Verify(const char* cert, const uint8_t* data, int32_t dataLen, int32_t certLen,
                      const uint8_t* signature, int32_t signatureLen) {
  if (cert == nullptr || certLen <= 0 || data == nullptr || dataLen <= 0 || signature == nullptr ||
      signatureLen <= 0)
    return WYD_ERR_ARG;
  X509Ptr x509(xopl_x509cert_load(certLen, reinterpret_cast<const uint8_t*>(cert)));
  if (x509 == nullptr) return WYD_ERR_SIGNER_LOAD;
  int32_t ret = xopl_x509cert_verify_byData(x509.get(), nullptr, nullptr, data, dataLen, signature,
                                            signatureLen);
  if (ret < 0) return ret;
  return CheckSigner(x509.get());
}

int32_t scp_vs_pkcs7Verify(int32_t p7Len, const char* p7, const uint8_t* data, int32_t dataLen) {
  return Pkcs7Verify(p7Len, p7, data, dataLen, XOPL_P7_ATTACHED);
}

int32_t scp_vs_pkcs7DetachVerify(int32_t p7Len, const char* p7, const uint8_t* data,
                                 int32_t dataLen) {
  return Pkcs7Verify(p7Len, p7, data, dataLen, XOPL_P7_DETACHED);
}

int32_t wyd_acx_cert_getHexSn(const char* cert, char* out) {
  if (cert == nullptr || *cert == '\0' || out == nullptr) return WYD_ERR_ARG;
  CertContextOwner loaded = LoadCert(cert);
  if (loaded == nullptr) return WYD_ERR_CERT_PARSE;
  return wyd_acx_certHexSerial(loaded.get(), out, WYD_SN_OUT_SIZE);
}

int32_t wyd_acx_cert_getSubjectDn(const char* cert, char* out) {
  if (cert == nullptr || *cert == '\0' || out == nullptr) return WYD_ERR_ARG;
  CertContextOwner loaded = LoadCert(cert);
  if (loaded == nullptr) return WYD_ERR_CERT_PARSE;
  int32_t ret = xwcyt_cert_getDn(loaded.get(), WYD_DN_OUT_SIZE, out);
  if (ret < 0) {
    XCORE_REPORT("xwcyt_cert_getDn fail %d", WYD_ERR_DN_TEXT);
    return WYD_ERR_DN_TEXT;
  }
  return ret;
}

int32_t wyd_acx_cert_getSubjectRdn(const char* cert, const char* attributeName, char* out) {
  if (cert == nullptr || *cert == '\0' || attributeName == nullptr || out == nullptr)
    return WYD_ERR_ARG;
  CertContextOwner loaded = LoadCert(cert);
  if (loaded == nullptr) return WYD_ERR_CERT_PARSE;
  int32_t ret = xwcyt_cert_getRdn(attributeName, loaded.get(), out);
  if (ret <= 0) {
    XCORE_REPORT("xwcyt_cert_getRdn fail %d", WYD_ERR_DN_TEXT);
    return WYD_ERR_RDN;
  }
  return ret;
}

int32_t wyd_acx_p7_getOriData(const char* p7, uint8_t* out, int32_t outLen) {
  if (p7 == nullptr || *p7 == '\0') return WYD_ERR_ARG;
  int32_t ret = xopl_p7sign_parseData(static_cast<int32_t>(std::strlen(p7)),
                                      reinterpret_cast<const uint8_t*>(p7), out, outLen);
  if (ret < 0) {
    XCORE_REPORT("xopl_p7sign_parseData fail %d", ret);
    return WYD_ERR_P7_CONTENT;
  }
  return ret;
}

int32_t wyd_acx_p7_getCertData(const char* p7) {
  if (p7 == nullptr || *p7 == '\0') return WYD_ERR_ARG;
  DispatchState* state = GetDispatchState();
  // A failure must not leave an earlier signer in the buffer, which outlives
  // the connection.
  std::memset(state->p7CertData, 0, sizeof state->p7CertData);
  // One byte is kept for the terminator the reply needs.
  int32_t ret = xopl_p7sign_parseSignCert(static_cast<int32_t>(std::strlen(p7)),
                                          reinterpret_cast<const uint8_t*>(p7), state->p7CertData,
                                          sizeof state->p7CertData - 1);
  if (ret <= 0) {
    XCORE_REPORT("xopl_p7sign_parseSignCert fail %d", ret);
    return WYD_ERR_P7_CERT;
  }
  return ret;
}
