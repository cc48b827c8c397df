#include "tests/support/method_values.h"

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/x509.h>

#include "xcore/unique_free.h"
#include "xopl/owners.h"

namespace wydtest {

std::string UrlSafe(const std::vector<uint8_t>& bytes) {
  std::string text = Base64(bytes);
  for (char& c : text) c = c == '+' ? '-' : c == '/' ? '_' : c == '=' ? '~' : c;
  return text;
}

std::string UrlSafe(const std::string& text) {
  return UrlSafe(std::vector<uint8_t>(text.begin(), text.end()));
}

std::string FromUrlSafe(const std::string& text) {
  std::string b64 = text;
  for (char& c : b64) c = c == '-' ? '+' : c == '_' ? '/' : c == '~' ? '=' : c;
  BioChainPtr bio(BIO_new(BIO_f_base64()));
  BIO_set_flags(bio.get(), BIO_FLAGS_BASE64_NO_NL);
  BIO_push(bio.get(), BIO_new_mem_buf(b64.data(), static_cast<int>(b64.size())));
  std::string out(b64.size(), '\0');
  int n = BIO_read(bio.get(), out.data(), static_cast<int>(out.size()));
  out.resize(n > 0 ? static_cast<size_t>(n) : 0);
  return out;
}

std::string Digest(const EVP_MD* md, const std::string& data) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  EVP_Digest(data.data(), data.size(), out, &n, md, nullptr);
  return std::string(reinterpret_cast<char*>(out), n);
}

std::string SerialHex(const TestCert& cert) {
  BnPtr bn(ASN1_INTEGER_to_BN(X509_get0_serialNumber(cert.x509.get()), nullptr));
  std::vector<uint8_t> bytes(static_cast<size_t>(BN_num_bytes(bn.get())));
  BN_bn2bin(bn.get(), bytes.data());
  return Hex(bytes);
}

}  // namespace wydtest
