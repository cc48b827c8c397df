/*
 * Exercises certificate loading, key classification, ASN.1 time parsing, validity windows,
 * key-usage bits and signature checks against certificates generated while the tests run. The
 * helpers bridge to the C-style interface: bytes go in through a loader, certificates come back
 * out as DER for comparison, and raw text is wrapped in an ASN1_TIME so that malformed values can
 * be tried too. Table-driven tests pair an input with its expected return code. The tests share no
 * state and need no particular order.
 */
#include "xopl/x509cert.h"

#include <gtest/gtest.h>
#include <openssl/asn1.h>
#include <openssl/x509v3.h>

#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "tests/support/test_certs.h"
#include "tests/support/xopl_fixtures.h"

namespace {

using wydtest::Bytes;
using wydtest::KeyKind;

// Passing a null output pointer makes i2d_X509 allocate the buffer itself, so the bytes are copied
// into the vector before OPENSSL_free releases it.
std::vector<uint8_t> DerOf(X509* cert) {
  unsigned char* out = nullptr;
  int len = i2d_X509(cert, &out);
  std::vector<uint8_t> der(out, out + len);
  OPENSSL_free(out);
  return der;
}

X509* Load(const std::vector<uint8_t>& bytes) {
  return xopl_x509cert_load(static_cast<int32_t>(bytes.size()), bytes.data());
}

// The input form is not announced to the loader, so it must be recognised from the bytes.
// Re-encoding to DER proves that the whole certificate survived, not merely that something was
// parsed.
TEST(X509CertLoad, Base64DerAndPemGiveTheSameCertificate) {
  auto cert = wydtest::MakeCert({});
  std::vector<std::vector<uint8_t>> forms = {cert.der, Bytes(wydtest::Base64(cert.der)),
                                             Bytes(cert.pem)};
  for (const auto& form : forms) {
    X509* loaded = Load(form);
    ASSERT_NE(loaded, nullptr) << form.size();
    EXPECT_EQ(DerOf(loaded), cert.der);
    X509_free(loaded);
  }
}

TEST(X509CertLoad, RefusesWhatIsNoCertificate) {
  auto cert = wydtest::MakeCert({});
  // The outer DER length still counts the ten bytes cut off here, so the parser runs out of input.
  std::vector<uint8_t> truncated(cert.der.begin(), cert.der.end() - 10);
  std::string b64 = wydtest::Base64(cert.der);
  // The inputs fail at different depths. "AAAA" inside the PEM frame is valid Base64 but decodes
  // to three zero bytes, which are no certificate, and 30 82 FF FF announces 65535 content bytes
  // where only one follows.
  std::vector<std::vector<uint8_t>> cases = {
      {0x30},  // a single byte
      truncated,
      Bytes("M!!!not base64"),
      Bytes(b64.substr(0, b64.size() / 2)),
      Bytes("-----BEGIN CERTIFICATE-----\nAAAA\n-----END CERTIFICATE-----\n"),
      {0x30, 0x82, 0xFF, 0xFF, 0x01},  // a length that lies
  };
  for (const auto& c : cases) EXPECT_EQ(Load(c), nullptr) << c.size();
  EXPECT_EQ(xopl_x509cert_load(5, nullptr), nullptr);
  EXPECT_EQ(xopl_x509cert_init(nullptr), -10002);
}

// The P-256 row expects isSm2 to answer 1 as well, so that answer alone does not prove the SM2
// curve. The verification test below expects the same kind of key to be refused.
TEST(X509CertKeyType, RsaSm2AndOthers) {
  struct Case {
    KeyKind kind;
    int32_t rsa;
    int32_t sm2;
  } cases[] = {{KeyKind::kRsa2048, 1, 0}, {KeyKind::kSm2, 0, 1}, {KeyKind::kEcP256, 0, 1}};
  for (const auto& c : cases) {
    wydtest::CertOptions options;
    options.kind = c.kind;
    auto cert = wydtest::MakeCert(options);
    EXPECT_EQ(xopl_x509cert_isRsa(cert.x509.get()), c.rsa);
    EXPECT_EQ(xopl_x509cert_isSm2(cert.x509.get()), c.sm2);
  }
}

// Builds the time value by hand, because OpenSSL's checked setters would reject the malformed
// texts this test needs.
int32_t ToTm(int type, const std::string& text, std::tm* out) {
  ASN1_TIME* t = ASN1_TIME_new();
  ASN1_STRING_set(t, text.data(), static_cast<int>(text.size()));
  // The type is set separately from the text, which lets a row pair a well-formed text with a type
  // that is no time, such as an OCTET STRING.
  t->type = type;
  int32_t ret = xopl_asn1time_toTm(t, out);
  ASN1_TIME_free(t);
  return ret;
}

// Expected years count from 1900: UTCTime "49" means 2049 and gives 149, while "50" means 1950 and
// gives 50. Rows expected to fail leave the calendar fields at their zero defaults.
TEST(Asn1Time, CenturyRuleAndForms) {
  struct Case {
    int type;
    const char* text;
    int32_t ret;
    int year = 0, mon = 0, mday = 0, hour = 0, min = 0, sec = 0;
  } cases[] = {
      {V_ASN1_UTCTIME, "491231235959Z", 0, 149, 11, 31, 23, 59, 59},
      {V_ASN1_UTCTIME, "500101000000Z", 0, 50, 0, 1, 0, 0, 0},
      {V_ASN1_GENERALIZEDTIME, "20491231235959Z", 0, 149, 11, 31, 23, 59, 59},
      {V_ASN1_UTCTIME, "2512312359Z", 0, 125, 11, 31, 23, 59, 0},
      {V_ASN1_UTCTIME, "251231235959+0000", 0, 125, 11, 31, 23, 59, 59},
      {V_ASN1_UTCTIME, "251231235959-0000", 0, 125, 11, 31, 23, 59, 59},
      {V_ASN1_UTCTIME, "251231235959", -1},     // no zone
      {V_ASN1_UTCTIME, "2512312359", -1},       // too short
      {V_ASN1_UTCTIME, "251231235959+00", -1},  // short offset
      {V_ASN1_UTCTIME, "251231235959X", -1},
      {V_ASN1_UTCTIME, "25123123595AZ", -1},  // not a digit
      {V_ASN1_GENERALIZEDTIME, "204912312359", -1},
      {V_ASN1_OCTET_STRING, "491231235959Z", -1},
  };
  for (const auto& c : cases) {
    std::tm tm{};
    ASSERT_EQ(ToTm(c.type, c.text, &tm), c.ret) << c.text;
    // A refused text has no calendar fields to compare.
    if (c.ret != 0) continue;
    EXPECT_EQ(tm.tm_year, c.year) << c.text;
    EXPECT_EQ(tm.tm_mon, c.mon) << c.text;
    EXPECT_EQ(tm.tm_mday, c.mday) << c.text;
    EXPECT_EQ(tm.tm_hour, c.hour) << c.text;
    EXPECT_EQ(tm.tm_min, c.min) << c.text;
    EXPECT_EQ(tm.tm_sec, c.sec) << c.text;
  }
}

// First compares the returned fields with the C library's own local time, then probes both ends of
// the validity period with and without a tolerance.
TEST(X509CertValidity, LocalTimesAndToleranceWindow) {
  std::time_t now = std::time(nullptr);
  wydtest::CertOptions options;
  options.notBefore = now - 3600;
  options.notAfter = now + 86400;
  auto cert = wydtest::MakeCert(options);
  std::tm before{}, after{};
  ASSERT_EQ(xopl_x509cert_getValidity(&before, cert.x509.get(), &after), 0);
  std::tm expected{};
  std::time_t nb = options.notBefore;
  localtime_r(&nb, &expected);
  EXPECT_EQ(before.tm_year, expected.tm_year);
  EXPECT_EQ(before.tm_mday, expected.tm_mday);
  EXPECT_EQ(before.tm_hour, expected.tm_hour);
  EXPECT_EQ(before.tm_min, expected.tm_min);
  EXPECT_EQ(before.tm_sec, expected.tm_sec);
  EXPECT_EQ(before.tm_wday, 0);  // calendar fields only
  EXPECT_EQ(xopl_x509cert_getValidity(&before, nullptr, &after), -10002);

  // With a tolerance of 300, a start 200 seconds ahead is accepted and one 400 seconds ahead is
  // not; the end of the period mirrors this. The margins of at least 60 seconds absorb the time
  // that passes between reading the clock above and the check itself.
  struct Case {
    std::time_t notBefore, notAfter;
    int64_t tolerance;
    int32_t valid;
  } cases[] = {
      {now + 200, now + 86400, 300, 1}, {now + 400, now + 86400, 300, 0},
      {now - 86400, now - 200, 300, 1}, {now - 86400, now - 400, 300, 0},
      {now - 60, now + 60, 0, 1},       {now + 60, now + 86400, 0, 0},
      {now - 86400, now - 60, 0, 0},
  };
  for (const auto& c : cases) {
    wydtest::CertOptions o;
    o.notBefore = c.notBefore;
    o.notAfter = c.notAfter;
    auto cc = wydtest::MakeCert(o);
    EXPECT_EQ(xopl_x509cert_checkTime(cc.x509.get(), c.tolerance), c.valid)
        << (c.notBefore - now) << " " << (c.notAfter - now) << " " << c.tolerance;
  }
  EXPECT_EQ(xopl_x509cert_checkTime(nullptr, 300), 0);
}

// A positive return value is the number of usage bytes written. KU_DECIPHER_ONLY lies in the
// second byte, so together with KU_KEY_AGREEMENT it gives 08 80 and a result of 2. The row with -1
// expects the error for a certificate without the extension.
TEST(X509CertKeyUsage, BitsAsStored) {
  struct Case {
    int keyUsage;
    int32_t ret;
    std::vector<uint8_t> bytes;
  } cases[] = {
      {KU_DIGITAL_SIGNATURE, 1, {0x80}},
      {KU_DIGITAL_SIGNATURE | KU_NON_REPUDIATION, 1, {0xC0}},
      {KU_KEY_AGREEMENT | KU_DECIPHER_ONLY, 2, {0x08, 0x80}},
      {-1, XOPL_ERR_KEYUSAGE, {}},
  };
  for (const auto& c : cases) {
    wydtest::CertOptions options;
    options.keyUsage = c.keyUsage;
    auto cert = wydtest::MakeCert(options);
    uint8_t out[2] = {};
    ASSERT_EQ(xopl_x509cert_getKeyUsage(cert.x509.get(), out), c.ret) << c.keyUsage;
    if (c.ret > 0) {
      EXPECT_EQ(std::vector<uint8_t>(out, out + c.ret), c.bytes) << c.keyUsage;
    }
  }
  EXPECT_EQ(xopl_x509cert_getKeyUsage(nullptr, nullptr), -10002);
}

// A self-signed certificate with a DSA key, which no verifier here takes.
wydtest::SharedX509 DsaCert() {
  // The cast matters: this is a variadic argument, and a plain int would be passed with a
  // different width than size_t.
  EVP_PKEY* key = EVP_PKEY_Q_keygen(nullptr, nullptr, "DSA", static_cast<size_t>(1024));
  if (key == nullptr) {
    // Older providers need explicit parameters.
    EVP_PKEY_CTX* pctx = EVP_PKEY_CTX_new_from_name(nullptr, "DSA", nullptr);
    EVP_PKEY* params = nullptr;
    EVP_PKEY_paramgen_init(pctx);
    EVP_PKEY_CTX_set_dsa_paramgen_bits(pctx, 1024);
    EVP_PKEY_paramgen(pctx, &params);
    EVP_PKEY_CTX_free(pctx);
    pctx = EVP_PKEY_CTX_new(params, nullptr);
    EVP_PKEY_keygen_init(pctx);
    EVP_PKEY_keygen(pctx, &key);
    EVP_PKEY_CTX_free(pctx);
    EVP_PKEY_free(params);
  }
  X509* x = X509_new();
  // The encoded version counts from zero, so 2 means X.509 v3.
  X509_set_version(x, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(x), 1);
  X509_gmtime_adj(X509_getm_notBefore(x), -3600);
  X509_gmtime_adj(X509_getm_notAfter(x), 3600);
  X509_NAME_add_entry_by_txt(X509_get_subject_name(x), "CN", MBSTRING_UTF8,
                             reinterpret_cast<const unsigned char*>("dsa"), -1, -1, 0);
  // Issuer equal to subject makes the certificate self-issued, and signing with its own key below
  // makes it self-signed.
  X509_set_issuer_name(x, X509_get_subject_name(x));
  X509_set_pubkey(x, key);
  // Signing comes last because the signature covers the names, dates and public key set above. The
  // certificate keeps its own reference to the key, so the local one can be freed afterwards.
  X509_sign(x, key, EVP_sha256());
  EVP_PKEY_free(key);
  return wydtest::SharedX509(x, X509_free);
}

// A SHA-384 signature must verify from the data, where the caller gets 105 back through kid, and
// from the 48-byte digest. The later calls pass mismatched data lengths and an RSA signature on
// purpose: the unusable key has to decide the result.
TEST(X509CertVerify, RsaCertificateAndUnusableKeys) {
  auto cert = wydtest::MakeCert({});
  auto data = Bytes("certificate-level");
  auto sig = wydtest::RsaSign(cert.key.get(), EVP_sha384(), data);
  int32_t kid = 0;
  EXPECT_EQ(xopl_x509cert_verify_byData(cert.x509.get(), nullptr, &kid, data.data(),
                                        static_cast<int32_t>(data.size()), sig.data(),
                                        static_cast<int32_t>(sig.size())),
            0);
  EXPECT_EQ(kid, 105);
  auto digest = wydtest::Digest(EVP_sha384(), data);
  EXPECT_EQ(xopl_x509cert_verify_byDigest(cert.x509.get(), digest.data(), 48, sig.data(),
                                          static_cast<int32_t>(sig.size())),
            0);

  auto dsa = DsaCert();
  ASSERT_NE(dsa, nullptr);
  EXPECT_EQ(
      xopl_x509cert_verify_byData(dsa.get(), nullptr, nullptr, data.data(), 3, sig.data(), 256),
      XOPL_ERR_CERT_NOKEY);
  EXPECT_EQ(xopl_x509cert_verify_byDigest(dsa.get(), digest.data(), 48, sig.data(), 256),
            XOPL_ERR_CERT_NOKEY);
  wydtest::CertOptions p256;
  p256.kind = KeyKind::kEcP256;
  // The temporary certificate lives until the end of the full expression, so the raw pointer stays
  // valid during the call.
  EXPECT_EQ(xopl_x509cert_verify_byData(wydtest::MakeCert(p256).x509.get(), nullptr, nullptr,
                                        data.data(), 3, sig.data(), 64),
            XOPL_ERR_CERT_NOKEY);
  EXPECT_EQ(xopl_x509cert_verify_byData(nullptr, nullptr, nullptr, data.data(), 3, sig.data(), 64),
            -10002);
}

}  // namespace
