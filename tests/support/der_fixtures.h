// Fixtures of the DER library tests: the library's report lines, and
// certificates changed after they were made.
#pragma once

#include <openssl/x509v3.h>

#include <string>
#include <vector>

#include "tests/support/test_certs.h"
#include "xcore/log.h"

namespace wydtest {

// Collects the library's report lines while it lives.
class ReportCapture {
 public:
  ReportCapture() {
    Lines().clear();
    xcore_log_setSink([](const char* text) { Lines().emplace_back(text); });
  }
  ~ReportCapture() { xcore_log_setSink(nullptr); }
  ReportCapture(const ReportCapture&) = delete;
  ReportCapture& operator=(const ReportCapture&) = delete;

  bool Contains(const std::string& text) const {
    for (const std::string& line : Lines())
      if (line.find(text) != std::string::npos) return true;
    return false;
  }
  const std::vector<std::string>& lines() const { return Lines(); }

 private:
  static std::vector<std::string>& Lines() {
    static std::vector<std::string> lines;
    return lines;
  }
};

// The certificate with one more extension (its nid and value as OpenSSL's
// config text, e.g. NID_basic_constraints, "CA:FALSE"), signed again by its
// own key. Returns its DER.
inline std::vector<uint8_t> WithExtension(const TestCert& cert, int nid, const char* value) {
  X509* copy = X509_dup(cert.x509.get());
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, nullptr, nid, value);
  X509_add_ext(copy, ext, -1);
  X509_EXTENSION_free(ext);
  X509_sign(copy, cert.key.get(), EVP_PKEY_is_a(cert.key.get(), "SM2") ? EVP_sm3() : EVP_sha256());
  unsigned char* der = nullptr;
  int n = i2d_X509(copy, &der);
  std::vector<uint8_t> out(der, der + (n > 0 ? n : 0));
  OPENSSL_free(der);
  X509_free(copy);
  return out;
}

}  // namespace wydtest
