// Certificate loading and signature verification over arbitrary bytes: the
// first byte picks how the rest is split between certificate, data and
// signature.
#include <openssl/x509.h>

#include <cstddef>
#include <cstdint>
#include <ctime>

#include "xopl/sm2.h"
#include "xopl/x509cert.h"

// An input is cut into a certificate, a signature and signed data; a certificate that parses goes
// through the validity, key usage and verification calls. Their results are ignored, because the
// aim is only that arbitrary bytes do no harm. Setup runs once per process.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
  if (size < 3 || size > (1 << 16)) return 0;
  static const bool ready = xopl_sm2_init() == 0;
  if (!ready) return 0;
  // The first two bytes, big-endian, give a length from 1 to size - 2: with size 12 and bytes 01
  // 02, 258 % 10 + 1 = 9.
  size_t certLen = (static_cast<size_t>(bytes[0]) << 8 | bytes[1]) % (size - 2) + 1;
  const uint8_t* cert = bytes + 2;
  const uint8_t* rest = cert + certLen;
  size_t restLen = size - 2 - certLen;
  size_t sigLen = restLen / 2;
  const uint8_t* sig = rest;
  const uint8_t* data = rest + sigLen;
  auto dataLen = static_cast<int32_t>(restLen - sigLen);

  X509* x509 = xopl_x509cert_load(static_cast<int32_t>(certLen), cert);
  if (x509 == nullptr) return 0;
  std::tm before{}, after{};
  xopl_x509cert_getValidity(&before, x509, &after);
  xopl_x509cert_checkTime(x509, 300);
  uint8_t usage[2];
  xopl_x509cert_getKeyUsage(x509, usage);
  int32_t kid = 0;
  xopl_x509cert_verify_byData(x509, nullptr, &kid, data, dataLen, sig,
                              static_cast<int32_t>(sigLen));
  xopl_sm2_id id{data, dataLen > 70 ? 70 : dataLen};
  xopl_x509cert_verify_byData(x509, &id, nullptr, data, dataLen, sig, static_cast<int32_t>(sigLen));
  xopl_x509cert_verify_byDigest(x509, data, dataLen, sig, static_cast<int32_t>(sigLen));
  X509_free(x509);
  return 0;
}
