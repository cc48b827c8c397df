// A SignedData handed over as DER or as Base64 text (first byte 'M'), as the
// DER bytes the parser reads.
#pragma once

#include <openssl/x509.h>

#include <cstdint>
#include <vector>

#include "xcore/base64.h"
#include "xcore/unique_free.h"
#include "xopl/owners.h"
#include "xopl/p7sign.h"

namespace xopl_internal {

class P7Input {
 public:
  // 0, or the Base64 decoder's code.
  int32_t Load(int32_t len, const uint8_t* p7) {
    if (p7[0] != 'M') {
      data_ = p7;
      len_ = len;
      return 0;
    }
    decoded_.resize(static_cast<size_t>(len / 4) * 3 + 1);
    int32_t n = xcore_base64_decode(decoded_.data(), reinterpret_cast<const char*>(p7), len,
                                    static_cast<int32_t>(decoded_.size()));
    if (n < 0) return n;
    data_ = decoded_.data();
    len_ = n;
    return 0;
  }
  const uint8_t* data() const { return data_; }
  int32_t len() const { return len_; }

 private:
  std::vector<uint8_t> decoded_;
  const uint8_t* data_ = nullptr;
  int32_t len_ = 0;
};

// xopl_p7sign_parse that also hands over the signer certificate it decoded
// (when signer is not null and the SignedData carries it), so that callers
// need not decode the same bytes again.
int32_t ParseKeepingSigner(const xopl_p7_oids* expected, int32_t len, const uint8_t* der,
                           xopl_p7_parsed* out, X509Ptr* signer);

// xopl_p7sign_verify after its parse: parsed is what ParseKeepingSigner gave
// for the DER bytes der (len) and signer the certificate it kept (prepared
// here; not taken over), so a caller that parsed already verifies without a
// second parse. Same codes and reports as xopl_p7sign_verify.
int32_t VerifyParsed(int32_t len, const uint8_t* der, const xopl_p7_parsed& parsed, X509* signer,
                     const uint8_t* data, int32_t dataLen, const xopl_p7_verifyOpts* opts,
                     int32_t mode);

}  // namespace xopl_internal
