// PKCS#12 key stores of arbitrary bytes, as DER and as Base64 text.
#include <openssl/pkcs12.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "xopl/p12.h"
#include "xopl/sm2.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0 || size > (1 << 20)) return 0;
  xopl_sm2_init();
  const unsigned char* p = data;
  PKCS12* p12 = d2i_PKCS12(nullptr, &p, static_cast<long>(size));
  if (p12 == nullptr) {
    std::string text(reinterpret_cast<const char*>(data), size);
    p12 = xopl_p12_fromBase64(text.c_str(), static_cast<int32_t>(text.size()));
  }
  if (p12 == nullptr) return 0;
  // The MAC's key derivation runs as many rounds as the file asks for; keep
  // each input fast.
  const ASN1_INTEGER* iterations = nullptr;
  PKCS12_get0_mac(nullptr, nullptr, nullptr, &iterations, p12);
  if (iterations != nullptr && ASN1_INTEGER_get(iterations) > 4096) {
    PKCS12_free(p12);
    return 0;
  }
  // Files without a MAC password are common: the empty one is tried too.
  for (const char* password : {"123456", ""}) {
    xopl_store_free(xopl_store_new_fromP12(p12, password));
  }
  PKCS12_free(p12);
  return 0;
}
