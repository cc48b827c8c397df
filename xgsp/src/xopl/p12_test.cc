/*
 * Checks PKCS#12 loading and the PKCS#8 conversions beneath it against RSA, SM2 and P-256 keys.
 * Stores come either from the openssl command, which must be on the path, or from Assemble, which
 * builds layouts out of a BagPlan. Both yield DER that FromDer decodes and ExpectParsed runs
 * through xopl_p12_parse, comparing public keys and certificate bytes. The P12Test fixture
 * initialises SM2 before each test and holds the log capture that Logged searches.
 */
#include "xopl/p12.h"

#include <gtest/gtest.h>
#include <openssl/pem.h>
#include <openssl/pkcs12.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/der_fixtures.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_certs.h"
#include "xcore/unique_free.h"
#include "xopl/owners.h"
#include "xopl/pkcs8.h"
#include "xopl/sm2.h"

namespace {

using Bytes = std::vector<uint8_t>;
using wydtest::KeyKind;
using wydtest::TestCert;

// Gives an empty owner when the bytes do not decode. d2i_PKCS12 advances the pointer it is given,
// hence the separate p.
Pkcs12Ptr FromDer(const Bytes& der) {
  const unsigned char* p = der.data();
  return Pkcs12Ptr(d2i_PKCS12(nullptr, &p, static_cast<long>(der.size())));
}

// Returns empty bytes when encoding fails, because a negative length is taken as 0.
Bytes DerOf(X509* cert) {
  unsigned char* der = nullptr;
  int len = i2d_X509(cert, &der);
  Bytes out(der, der + (len > 0 ? len : 0));
  OPENSSL_free(der);
  return out;
}

// A certificate with the shared key of its kind, or with a key of its own.
TestCert CertOf(KeyKind kind, bool freshKey) {
  wydtest::CertOptions options;
  options.kind = kind;
  if (freshKey) options.key = wydtest::NewKey(kind);
  return wydtest::MakeCert(options);
}

// A key store written by the openssl command, as users make them.
Bytes ExportWithCommand(const TestCert& cert, const std::string& password,
                        const std::vector<TestCert>& extra = {}) {
  wydtest::TempDir dir;
  wydtest::WriteFile(dir.File("cert.pem"), cert.pem);
  wydtest::WriteFile(dir.File("key.pem"), cert.keyPem);
  std::string extraPems;
  for (const TestCert& c : extra) extraPems += c.pem;
  // The -name value becomes the friendlyName that CertificateKeepsLocalKeyIdAndFriendlyName looks
  // for. Password and paths go into the shell command unquoted, so callers pass plain text such as
  // 123456.
  std::string command = "openssl pkcs12 -export -name signer -in " + dir.File("cert.pem") +
                        " -inkey " + dir.File("key.pem") + " -passout pass:" + password + " -out " +
                        dir.File("store.p12");
  if (!extra.empty()) {
    wydtest::WriteFile(dir.File("extra.pem"), extraPems);
    command += " -certfile " + dir.File("extra.pem");
  }
  EXPECT_EQ(0, std::system(command.c_str())) << command;
  std::string der = wydtest::ReadFile(dir.File("store.p12"));
  return Bytes(der.begin(), der.end());
}

// A key store assembled bag by bag, for layouts the command does not write.
struct BagPlan {
  // The pointers are borrowed: the TestCert objects they come from must live until Assemble
  // returns.
  std::vector<EVP_PKEY*> shroudedKeys;
  std::vector<EVP_PKEY*> plainKeys;  // keyBag, unencrypted
  std::vector<X509*> certs;
};

Bytes Assemble(const BagPlan& plan, const char* password) {
  STACK_OF(PKCS12_SAFEBAG)* certBags = nullptr;
  STACK_OF(PKCS12_SAFEBAG)* keyBags = nullptr;
  for (X509* cert : plan.certs) EXPECT_NE(nullptr, PKCS12_add_cert(&certBags, cert));
  // Plain keys are added before shrouded ones, and each list keeps its order. This decides which
  // key the parser meets first, and so which one it returns.
  for (EVP_PKEY* key : plan.plainKeys)
    EXPECT_NE(nullptr, PKCS12_add_key(&keyBags, key, 0, 0, -1, nullptr));
  for (EVP_PKEY* key : plan.shroudedKeys)
    EXPECT_NE(nullptr,
              PKCS12_add_key(&keyBags, key, 0, PKCS12_DEFAULT_ITER, NID_aes_256_cbc, password));
  STACK_OF(PKCS7)* safes = nullptr;
  // The certificate safe goes in ahead of the key safe, so the parser reads certificates while it
  // has no key yet and must match them afterwards.
  if (certBags) {
    EXPECT_TRUE(PKCS12_add_safe(&safes, certBags, NID_aes_256_cbc, 0, password));
  }
  if (keyBags) {
    // The NID -1 leaves this safe unencrypted. Shrouded key bags carry their own encryption, and
    // plain ones are meant to be readable.
    EXPECT_TRUE(PKCS12_add_safe(&safes, keyBags, -1, 0, nullptr));
  }
  Pkcs12Ptr p12(PKCS12_add_safes(safes, 0));
  // The MAC is computed over the finished safes, with the same password the parser will verify it
  // with.
  EXPECT_TRUE(p12 && PKCS12_set_mac(p12.get(), password, -1, nullptr, 0, 0, EVP_sha256()));
  // Packing a safe leaves the bag stacks with the caller, so they are freed here. A stack that was
  // never created is null, which pop_free accepts.
  sk_PKCS12_SAFEBAG_pop_free(certBags, PKCS12_SAFEBAG_free);
  sk_PKCS12_SAFEBAG_pop_free(keyBags, PKCS12_SAFEBAG_free);
  sk_PKCS7_pop_free(safes, PKCS7_free);
  unsigned char* der = nullptr;
  int len = i2d_PKCS12(p12.get(), &der);
  Bytes out(der, der + (len > 0 ? len : 0));
  OPENSSL_free(der);
  return out;
}

class P12Test : public testing::Test {
 protected:
  // A failed assertion here makes gtest skip the test body, so no test runs without SM2 set up.
  void SetUp() override { ASSERT_EQ(0, xopl_sm2_init()); }
  bool Logged(const std::string& text) const { return log_.Contains(text); }

  // Parses and checks that the key is the expected one and the certificate
  // (when expected) is exactly that certificate.
  void ExpectParsed(const Bytes& der, const char* password, EVP_PKEY* wantKey, X509* wantCert) {
    // The assertions return from this helper only; the calling test goes on with its next case.
    Pkcs12Ptr p12 = FromDer(der);
    ASSERT_TRUE(p12);
    EVP_PKEY* key = nullptr;
    X509* cert = nullptr;
    ASSERT_EQ(0, xopl_p12_parse(p12.get(), password, &key, &cert));
    ASSERT_NE(nullptr, key);
    // The public halves are enough to tell keys apart, and comparing them avoids differences in
    // how the private keys are encoded.
    Bytes wantPub = PublicOf(wantKey), gotPub = PublicOf(key);
    EXPECT_EQ(wantPub, gotPub);
    if (wantCert == nullptr) {
      EXPECT_EQ(nullptr, cert);
    } else {
      ASSERT_NE(nullptr, cert);
      EXPECT_EQ(DerOf(wantCert), DerOf(cert));
    }
    EVP_PKEY_free(key);
    X509_free(cert);
  }

  // The public half of a key: RSA as SubjectPublicKeyInfo, EC as the point
  // (keys on the library's SM2 group carry explicit curve parameters).
  static Bytes PublicOf(EVP_PKEY* key) {
    unsigned char* der = nullptr;
    size_t len = 0;
    if (EVP_PKEY_get_base_id(key) == EVP_PKEY_RSA) {
      int n = i2d_PUBKEY(key, &der);
      len = n > 0 ? static_cast<size_t>(n) : 0;
    } else {
      // Allocates the buffer and returns 0 on failure, which gives empty bytes, as the RSA branch
      // does.
      len = EVP_PKEY_get1_encoded_public_key(key, &der);
    }
    Bytes out(der, der + len);
    OPENSSL_free(der);
    return out;
  }

 private:
  // gtest builds a new fixture for each test, so each test has a capture of its own.
  wydtest::ReportCapture log_;
};

TEST_F(P12Test, CommandMadeStoresLoadKeyAndItsCertificate) {
  struct Case {
    KeyKind kind;
    bool extraCert;
  };
  for (Case c : {Case{KeyKind::kRsa2048, false}, Case{KeyKind::kSm2, false},
                 Case{KeyKind::kRsa2048, true}, Case{KeyKind::kSm2, true}}) {
    // The trace number joins both settings: a kind of value 1 with an extra certificate shows as
    // 11.
    SCOPED_TRACE(static_cast<int>(c.kind) * 10 + c.extraCert);
    TestCert signer = CertOf(c.kind, false);
    std::vector<TestCert> extra;
    // The extra certificate has a fresh key, so a parser that took just any certificate from the
    // store would fail this case.
    if (c.extraCert) extra.push_back(CertOf(c.kind, true));
    Bytes der = ExportWithCommand(signer, "123456", extra);
    ExpectParsed(der, "123456", signer.key.get(), signer.x509.get());
  }
}

TEST_F(P12Test, CertificateKeepsLocalKeyIdAndFriendlyName) {
  TestCert signer = wydtest::MakeCert({});
  Pkcs12Ptr p12 = FromDer(ExportWithCommand(signer, "123456"));
  xopl_store* store = xopl_store_new_fromP12(p12.get(), "123456");
  ASSERT_NE(nullptr, store);
  ASSERT_NE(nullptr, store->pCert);
  int len = 0;
  const unsigned char* alias = X509_alias_get0(store->pCert, &len);
  EXPECT_EQ("signer", std::string(reinterpret_cast<const char*>(alias), len));
  EXPECT_NE(nullptr, X509_keyid_get0(store->pCert, &len));
  // The openssl command sets localKeyID to the SHA-1 digest of the certificate, which is 20 bytes
  // long.
  EXPECT_EQ(20, len);
  xopl_store_free(store);
}

TEST_F(P12Test, WrongPasswordFailsAndIsLogged) {
  TestCert signer = wydtest::MakeCert({});
  Pkcs12Ptr p12 = FromDer(ExportWithCommand(signer, "123456"));
  // Non-null markers, never dereferenced, prove that a failing parse clears both outputs itself.
  EVP_PKEY* key = reinterpret_cast<EVP_PKEY*>(1);
  X509* cert = reinterpret_cast<X509*>(1);
  EXPECT_EQ(XOPL_ERR_P12, xopl_p12_parse(p12.get(), "654321", &key, &cert));
  EXPECT_EQ(nullptr, key);
  EXPECT_EQ(nullptr, cert);
  EXPECT_EQ(nullptr, xopl_store_new_fromP12(p12.get(), "654321"));
  // The report comes from xopl_store_new_fromP12, and the number in it is XOPL_ERR_P12.
  EXPECT_TRUE(Logged("xopl_p12_parse failed -152103"));
}

TEST_F(P12Test, AssembledLayouts) {
  TestCert rsa = wydtest::MakeCert({});
  TestCert other = CertOf(KeyKind::kRsa2048, true);
  TestCert sm2 = CertOf(KeyKind::kSm2, false);
  struct Case {
    const char* name;
    BagPlan plan;
    EVP_PKEY* wantKey;
    X509* wantCert;
  };
  // In the first case a parser that let the last key win would return the other key and its
  // certificate. In the last case the SM2 certificate is tried first against the RSA key, then the
  // other RSA one; neither fits, yet the parse returns 0.
  const Case cases[] = {
      {"two shrouded keys: the first wins",
       {{rsa.key.get(), other.key.get()}, {}, {other.x509.get(), rsa.x509.get()}},
       rsa.key.get(),
       rsa.x509.get()},
      {"plain key bag", {{}, {sm2.key.get()}, {sm2.x509.get()}}, sm2.key.get(), sm2.x509.get()},
      {"no certificate matches: key without certificate",
       {{rsa.key.get()}, {}, {other.x509.get(), sm2.x509.get()}},
       rsa.key.get(),
       nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ExpectParsed(Assemble(c.plan, "pw"), "pw", c.wantKey, c.wantCert);
  }
}

TEST_F(P12Test, FromBase64) {
  TestCert signer = wydtest::MakeCert({});
  Bytes der = ExportWithCommand(signer, "123456");
  std::string text = wydtest::Base64(der);
  Pkcs12Ptr p12(xopl_p12_fromBase64(text.c_str(), static_cast<int32_t>(text.size())));
  ASSERT_TRUE(p12);
  xopl_store* store = xopl_store_new_fromP12(p12.get(), "123456");
  ASSERT_NE(nullptr, store);
  EXPECT_NE(nullptr, store->pKey);
  EXPECT_EQ(DerOf(signer.x509.get()), DerOf(store->pCert));
  xopl_store_free(store);

  // Three ways to fail: text that is not Base64, valid Base64 of a certificate instead of a key
  // store, and a store cut in half. The cut is rounded down to a multiple of 4, for example 3004 /
  // 2 = 1502 becomes 1500, so the Base64 stays whole and it is the DER that breaks off.
  const std::string bad[] = {"not base64 at all!", wydtest::Base64(signer.der),
                             text.substr(0, text.size() / 2 / 4 * 4)};
  for (const std::string& t : bad)
    EXPECT_EQ(nullptr, xopl_p12_fromBase64(t.c_str(), static_cast<int32_t>(t.size()))) << t;
  EXPECT_EQ(nullptr, xopl_p12_fromBase64(nullptr, 4));
}

TEST_F(P12Test, MissingArguments) {
  EVP_PKEY* key = nullptr;
  X509* cert = nullptr;
  // The literal pins the numeric value of XCORE_ERR_ARG, which callers see as a plain number.
  EXPECT_EQ(-10002, xopl_p12_parse(nullptr, "pw", &key, &cert));
  EXPECT_EQ(nullptr, xopl_store_new_fromP12(nullptr, "pw"));
  EXPECT_EQ(-10002, xopl_pkcs8_toPkey(nullptr, &key));
  EXPECT_EQ(-10002, xopl_pkcs8_toSm2Pkey(nullptr, &key));
}

Pkcs8Ptr P8Of(const TestCert& cert) {
  const unsigned char* p = cert.pkcs8.data();
  return Pkcs8Ptr(d2i_PKCS8_PRIV_KEY_INFO(nullptr, &p, static_cast<long>(cert.pkcs8.size())));
}

TEST_F(P12Test, Pkcs8Conversions) {
  struct Case {
    KeyKind kind;
    // What xopl_pkcs8_toSm2Pkey must return. xopl_pkcs8_toPkey has to accept all three kinds,
    // while the SM2 conversion refuses RSA and P-256 with different codes.
    int32_t sm2Result;
  };
  for (Case c : {Case{KeyKind::kRsa2048, XOPL_ERR_PKCS8_PARAM}, Case{KeyKind::kSm2, 0},
                 Case{KeyKind::kEcP256, XOPL_ERR_PKCS8_NOT_SM2}}) {
    SCOPED_TRACE(static_cast<int>(c.kind));
    TestCert cert = CertOf(c.kind, false);
    auto p8 = P8Of(cert);
    ASSERT_TRUE(p8);
    EVP_PKEY* key = nullptr;
    ASSERT_EQ(0, xopl_pkcs8_toPkey(p8.get(), &key));
    EXPECT_EQ(PublicOf(cert.key.get()), PublicOf(key));
    // SM2 keys come out as EC keys on the library's SM2 group.
    EXPECT_EQ(c.kind == KeyKind::kRsa2048 ? EVP_PKEY_RSA : EVP_PKEY_EC, EVP_PKEY_get_base_id(key));
    EVP_PKEY_free(key);

    // Reset after the free, so that the null check on the refused kinds tests the conversion and
    // not a leftover pointer.
    key = nullptr;
    EXPECT_EQ(c.sm2Result, xopl_pkcs8_toSm2Pkey(p8.get(), &key));
    if (c.sm2Result == 0) {
      ASSERT_NE(nullptr, key);
      // Ties the converted key to its certificate: 0 means that the two belong together.
      EXPECT_EQ(0, xopl_sm2key_setPubKey(cert.x509.get(), key));
    } else {
      EXPECT_EQ(nullptr, key);
    }
    EVP_PKEY_free(key);
  }
}

}  // namespace
