// A SignedData handed over as DER, BER or Base64 text of either (first byte
// 'M'), as the DER bytes the parser reads: streaming signers write indefinite
// lengths and segmented content, which are converted first.
#pragma once

#include <openssl/x509.h>

#include <cstdint>
#include <vector>

#include "xasn1/xasn1_ber.h"
#include "xcore/base64.h"
#include "xcore/log.h"
#include "xcore/memory.h"
#include "xcore/unique_free.h"
#include "xopl/owners.h"
#include "xopl/p7sign.h"

namespace xopl_internal {

class P7Input {
 public:
  // 0; the Base64 decoder's code; -151101 when the bytes are no BER the
  // converter reads.
  int32_t Load(int32_t len, const uint8_t* p7) {
    data_ = p7;
    len_ = len;
    if (p7[0] == 'M') {
      decoded_.resize(static_cast<size_t>(len / 4) * 3 + 1);
      int32_t n = xcore_base64_decode(decoded_.data(), reinterpret_cast<const char*>(p7), len,
                                      static_cast<int32_t>(decoded_.size()));
      if (n < 0) return n;
      data_ = decoded_.data();
      len_ = n;
    }
    int32_t needed = xasn1_ber_needsConversion(data_, len_);
    if (needed == 0) return 0;
    uint8_t* der = nullptr;
    int32_t n = needed < 0 ? needed : xasn1_ber_toDer(data_, len_, &der);
    if (n < 0) {
      XCORE_REPORT("SignedData not readable as BER: %d", n);
      return XOPL_ERR_P7_ELEMENT;
    }
    converted_.reset(der);
    data_ = der;
    len_ = n;
    std::vector<uint8_t>().swap(decoded_);
    return 0;
  }
  const uint8_t* data() const { return data_; }
  int32_t len() const { return len_; }

 private:
  std::vector<uint8_t> decoded_;
  BytesOwner converted_;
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
