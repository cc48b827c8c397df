// SignedData parsing (with and without expected algorithms), the content and
// signer readers and verification over arbitrary bytes: they must answer with
// a code and never leave the buffer.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "xcore/memory.h"
#include "xopl/p7attr.h"
#include "xopl/p7sign.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0 || size > (1 << 20)) return 0;
  // An exact-size copy, so that AddressSanitizer sees any read past the end.
  std::vector<uint8_t> copy(data, data + size);
  const int32_t len = static_cast<int32_t>(size);
  auto parsed = std::make_unique<xopl_p7_parsed>();
  // With the expected algorithms of either family, then with none.
  for (const xopl_p7_oids& oids : {xopl_def_rsaOids(103), xopl_def_sm2Oids()})
    xopl_p7sign_parse(&oids, len, copy.data(), parsed.get());
  if (xopl_p7sign_parse(nullptr, len, copy.data(), parsed.get()) == 0 && parsed->authAttrs) {
    uint8_t* md = nullptr;
    if (xopl_p7_getMessageDigest(parsed->authAttrsLen, parsed->authAttrs, &md) >= 0) xcore_free(md);
    struct tm t {};
    xopl_p7_getSigningTime(parsed->authAttrsLen, &t, parsed->authAttrs);
  }
  std::vector<uint8_t> content(size);
  xopl_p7sign_parseData(len, copy.data(), content.data(), len);
  X509_free(xopl_p7sign_getSignCert(len, copy.data()));
  static const uint8_t kData[] = "data";
  xopl_p7sign_verify(len, copy.data(), nullptr, 0, nullptr, XOPL_P7_ATTACHED);
  xopl_p7sign_verify(len, copy.data(), kData, 4, nullptr, XOPL_P7_DETACHED);
  return 0;
}
