#include "xasn1/xasn1_misc.h"

#include <gtest/gtest.h>
#include <openssl/x509v3.h>

#include <string>
#include <vector>

#include "tests/support/der_fixtures.h"
#include "tests/support/test_certs.h"
#include "xasn1/xasn1_item.h"
#include "xcore/base64.h"
#include "xcore/codes.h"
#include "xcore/memory.h"

namespace {

using Bytes = std::vector<uint8_t>;
using wydtest::KeyKind;

const uint8_t* U8(const std::string& s) {
  return reinterpret_cast<const uint8_t*>(s.data());
}
int32_t Len(const std::string& s) {
  return static_cast<int32_t>(s.size());
}
int32_t Len(const Bytes& b) {
  return static_cast<int32_t>(b.size());
}

wydtest::TestCert Cert(KeyKind kind, int keyUsage = -1, bool noVersion = false) {
  wydtest::CertOptions o;
  o.kind = kind;
  o.keyUsage = keyUsage;
  o.noVersion = noVersion;
  return wydtest::MakeCert(o);
}

// The DER that xasn1_cert_toDer makes of text, or the error code.
int32_t ToDer(const std::string& text, Bytes* der) {
  uint8_t* out = nullptr;
  int32_t rc = xasn1_cert_toDer(U8(text), Len(text), &out);
  if (rc >= 0) {
    der->assign(out, out + rc);
    xcore_free(out);
  }
  return rc;
}

TEST(Asn1CertToDer, DerBase64AndPemGiveTheSameBytes) {
  wydtest::TestCert cert = Cert(KeyKind::kRsa2048);
  std::string der(cert.der.begin(), cert.der.end());
  std::string base64 = wydtest::Base64(cert.der);
  std::string folded;  // Base64 with line breaks every 64 characters
  for (size_t i = 0; i < base64.size(); i += 64) folded += base64.substr(i, 64) + "\r\n";

  for (const std::string& text :
       {der, base64, folded, cert.pem, "issued to me\n" + cert.pem + "trailer"}) {
    Bytes out;
    EXPECT_EQ(ToDer(text, &out), Len(cert.der)) << text.substr(0, 20);
    EXPECT_EQ(out, cert.der);
  }

  // DER input is copied, not handed back.
  uint8_t* out = nullptr;
  ASSERT_EQ(xasn1_cert_toDer(cert.der.data(), Len(cert.der), &out), Len(cert.der));
  EXPECT_NE(out, cert.der.data());
  xcore_free(out);
}

TEST(Asn1CertToDer, BadText) {
  const std::string body = "MIIBkTCB+wIJAKHHIG1rLqtmMA0GCSqGSIb3DQEBBQUA\n";
  const std::string begin = "-----BEGIN CERTIFICATE-----\n";
  const std::string end = "-----END CERTIFICATE-----\n";
  struct Case {
    const char* name;
    std::string text;
    int32_t rc;
  } cases[] = {
      {"no markers", "hello", XASN1_ERR_CERT},
      {"no end marker", begin + body, XASN1_ERR_CERT},
      {"no begin marker", "x" + body + end, XASN1_ERR_CERT},
      {"end before begin", end + body + begin, XASN1_ERR_CERT},
      {"no M between the markers", begin + "QUJD\n" + end + "M", XASN1_ERR_CERT},
      {"bad Base64 character", "MII*", XCORE_ERR_BASE64},
      {"Base64 of a wrong length", "MIIBk", XCORE_ERR_BUFSIZE},
      {"PEM with a bad character", begin + "MI*B\n" + end, XCORE_ERR_BASE64},
  };
  for (const Case& c : cases) {
    Bytes out;
    EXPECT_EQ(ToDer(c.text, &out), c.rc) << c.name;
  }
  uint8_t* out = nullptr;
  EXPECT_EQ(xasn1_cert_toDer(nullptr, 4, &out), XCORE_ERR_ARG);
  EXPECT_EQ(xasn1_cert_toDer(U8(body), 0, &out), XCORE_ERR_ARG);
  EXPECT_EQ(xasn1_cert_toDer(U8(body), Len(body), nullptr), XCORE_ERR_ARG);
}

TEST(Asn1CertKeyType, Table) {
  wydtest::TestCert rsa = Cert(KeyKind::kRsa2048);
  wydtest::TestCert sm2 = Cert(KeyKind::kSm2);
  Bytes p256 = Cert(KeyKind::kEcP256).der;
  struct Case {
    const char* name;
    std::string bytes;
    int32_t rc;
  } cases[] = {
      {"RSA DER", std::string(rsa.der.begin(), rsa.der.end()), 201},
      {"RSA Base64", wydtest::Base64(rsa.der), 201},
      {"RSA PEM", rsa.pem, 201},
      {"SM2 DER", std::string(sm2.der.begin(), sm2.der.end()), 210},
      {"SM2 PEM", sm2.pem, 210},
      {"ECDSA P-256", std::string(p256.begin(), p256.end()), XASN1_ERR_CERT},
      {"RSA without the version field", Cert(KeyKind::kRsa2048, -1, true).pem, XASN1_ERR_CERT},
      {"SM2 without the version field", Cert(KeyKind::kSm2, -1, true).pem, XASN1_ERR_CERT},
      {"truncated DER", std::string(rsa.der.begin(), rsa.der.begin() + 200), XASN1_ERR_CERT},
      {"not a certificate", "hello", XASN1_ERR_CERT},
      {"bare SEQUENCE", std::string("\x30\x00", 2), XASN1_ERR_CERT},
  };
  for (const Case& c : cases)
    EXPECT_EQ(xasn1_cert_getKeyType(U8(c.bytes), Len(c.bytes)), c.rc) << c.name;
  EXPECT_EQ(xasn1_cert_getKeyType(nullptr, 10), XCORE_ERR_ARG);

  wydtest::ReportCapture reports;
  Bytes v1 = Cert(KeyKind::kRsa2048, -1, true).der;
  EXPECT_EQ(xasn1_cert_getKeyType(v1.data(), Len(v1)), XASN1_ERR_CERT);
  EXPECT_TRUE(reports.Contains("xasn1_sequence_decode_getTLV failed -10004"));
  EXPECT_TRUE(reports.Contains("(xasn1_misc.cc "));
}

TEST(Asn1CertKeyUsageClass, Table) {
  struct Case {
    const char* name;
    KeyKind kind;
    int keyUsage;
    int32_t rc;
  } cases[] = {
      {"digitalSignature", KeyKind::kRsa2048, KU_DIGITAL_SIGNATURE, 1},
      {"digitalSignature and nonRepudiation", KeyKind::kRsa2048,
       KU_DIGITAL_SIGNATURE | KU_NON_REPUDIATION, 1},
      {"dataEncipherment", KeyKind::kRsa2048, KU_DATA_ENCIPHERMENT, 2},
      {"keyEncipherment and dataEncipherment", KeyKind::kRsa2048,
       KU_KEY_ENCIPHERMENT | KU_DATA_ENCIPHERMENT, 2},
      {"digitalSignature and dataEncipherment", KeyKind::kRsa2048,
       KU_DIGITAL_SIGNATURE | KU_DATA_ENCIPHERMENT, 0},
      {"keyEncipherment alone", KeyKind::kRsa2048, KU_KEY_ENCIPHERMENT, XASN1_ERR_CERT},
      {"nonRepudiation alone", KeyKind::kRsa2048, KU_NON_REPUDIATION, XASN1_ERR_CERT},
      {"decipherOnly (second byte) alone", KeyKind::kRsa2048, KU_DECIPHER_ONLY, XASN1_ERR_CERT},
      {"no extensions at all", KeyKind::kRsa2048, -1, XASN1_ERR_CERT},
      {"SM2 signing", KeyKind::kSm2, KU_DIGITAL_SIGNATURE, 1},
      {"SM2 encryption", KeyKind::kSm2, KU_DATA_ENCIPHERMENT | KU_KEY_AGREEMENT, 2},
      {"EC P-256 signing", KeyKind::kEcP256, KU_DIGITAL_SIGNATURE, 1},
  };
  for (const Case& c : cases) {
    wydtest::TestCert cert = Cert(c.kind, c.keyUsage);
    EXPECT_EQ(xasn1_cert_getKeyUsageClass(cert.der.data(), Len(cert.der)), c.rc) << c.name;
    EXPECT_EQ(xasn1_cert_getKeyUsageClass(U8(cert.pem), Len(cert.pem)), c.rc) << c.name << " PEM";
  }
}

TEST(Asn1CertKeyUsageClass, OtherExtensions) {
  wydtest::TestCert plain = Cert(KeyKind::kRsa2048);
  Bytes noKeyUsage = wydtest::WithExtension(plain, NID_basic_constraints, "critical,CA:FALSE");
  EXPECT_EQ(xasn1_cert_getKeyUsageClass(noKeyUsage.data(), Len(noKeyUsage)), 0);

  // keyUsage found before another extension.
  wydtest::TestCert signing = Cert(KeyKind::kRsa2048, KU_DIGITAL_SIGNATURE);
  Bytes both = wydtest::WithExtension(signing, NID_basic_constraints, "CA:FALSE");
  EXPECT_EQ(xasn1_cert_getKeyUsageClass(both.data(), Len(both)), 1);
  Bytes extendedOnly = wydtest::WithExtension(plain, NID_ext_key_usage, "clientAuth");
  EXPECT_EQ(xasn1_cert_getKeyUsageClass(extendedOnly.data(), Len(extendedOnly)), 0);
}

TEST(Asn1CertKeyUsageClass, UnreadableCertificates) {
  wydtest::TestCert cert = Cert(KeyKind::kRsa2048, KU_DIGITAL_SIGNATURE);
  wydtest::ReportCapture reports;
  for (size_t cut : {size_t{1}, size_t{4}, size_t{100}, cert.der.size() - 300}) {
    Bytes part(cert.der.begin(), cert.der.begin() + static_cast<long>(cut));
    EXPECT_EQ(xasn1_cert_getKeyUsageClass(part.data(), Len(part)), XASN1_ERR_CERT) << cut;
  }
  EXPECT_EQ(xasn1_cert_getKeyUsageClass(nullptr, 1), XCORE_ERR_ARG);
  EXPECT_FALSE(reports.lines().empty());
}

}  // namespace
