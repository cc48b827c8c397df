/*
 * Checks certificate loading, field reading, private properties and DN text handling against
 * certificates generated at run time. Load and LoadWith turn a generated certificate into an owned
 * context, which each test then passes to the functions under test. One test takes its
 * certificates from the openssl command line instead, so that command must be installed. Expected
 * error numbers are mostly written out, which pins the values callers see.
 */
#include "xwcyt/cert.h"

#include <gtest/gtest.h>
#include <openssl/x509v3.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "tests/support/temp_dir.h"
#include "tests/support/test_certs.h"
#include "xcore/unique_free.h"
#include "xwcyt/dn.h"

namespace wydtest {
namespace {

// The owner frees the context at the end of its scope; it holds null when loading fails.
CertContextOwner Load(const TestCert& cert) {
  return CertContextOwner(xwcyt_cert_load(static_cast<int32_t>(cert.der.size()),
                                          reinterpret_cast<const char*>(cert.der.data())));
}

CertContextOwner LoadWith(CertOptions options) {
  return Load(MakeCert(options));
}

TEST(XwcytCertLoad, DerBase64AndPemGiveEqualContexts) {
  TestCert cert = MakeCert(CertOptions{});
  std::string base64 = Base64(cert.der);
  std::vector<CertContextOwner> loaded;
  loaded.push_back(Load(cert));
  loaded.emplace_back(xwcyt_cert_load(static_cast<int32_t>(base64.size()), base64.c_str()));
  loaded.emplace_back(xwcyt_cert_load(static_cast<int32_t>(cert.pem.size()), cert.pem.c_str()));
  // Whatever the input form, the context must hold the original DER byte for byte, not just an
  // equal issuer and serial number.
  for (const CertContextOwner& c : loaded) {
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(std::vector<uint8_t>(c->pbCertEncoded, c->pbCertEncoded + c->cbCertEncoded),
              cert.der);
    EXPECT_TRUE(CertCompareCertificate(X509_ASN_ENCODING, c->pCertInfo, loaded[0]->pCertInfo));
  }
  // The last text starts with 0x30 and so takes the DER path: a well-formed SEQUENCE holding one
  // INTEGER, yet no certificate. Its explicit length of 5 keeps the bytes as given.
  for (const std::string& bad : {std::string("not a certificate"), std::string("MIIBad!!"),
                                 std::string("0\x03\x02\x01\x01", 5)}) {
    EXPECT_EQ(xwcyt_cert_load(static_cast<int32_t>(bad.size()), bad.c_str()), nullptr) << bad;
  }
  EXPECT_EQ(xwcyt_cert_load(0, base64.c_str()), nullptr);
  EXPECT_EQ(xwcyt_cert_load(10, nullptr), nullptr);

  // Room for the 4095 characters the function may write, plus the terminator.
  char out[4096];
  // Both calls return the length without the terminator, unlike the DN functions, which count it.
  EXPECT_EQ(xwcyt_cert_toBase64(nullptr, loaded[0].get()), static_cast<int32_t>(base64.size()));
  EXPECT_EQ(xwcyt_cert_toBase64(out, loaded[0].get()), static_cast<int32_t>(base64.size()));
  EXPECT_EQ(std::string(out), base64);
  EXPECT_EQ(xwcyt_cert_toBase64(out, nullptr), -10002);
}

TEST(XwcytCertFields, SerialInCryptoApiOrder) {
  CertOptions options;
  // The serial is 0x0102, most significant byte first here. CryptoAPI keeps it reversed, so 02 01
  // comes out, and the two spare 0xFF bytes must be zeroed.
  options.serial = {0x01, 0x02};
  CertContextOwner cert = LoadWith(options);
  uint8_t out[4] = {0xFF, 0xFF, 0xFF, 0xFF};
  EXPECT_EQ(xwcyt_cert_getSnData(cert.get(), out, 4), 2);
  EXPECT_EQ(std::vector<uint8_t>(out, out + 4), (std::vector<uint8_t>{0x02, 0x01, 0, 0}));
  // Two serial bytes do not fit a one-byte buffer.
  EXPECT_EQ(xwcyt_cert_getSnData(cert.get(), out, 1), -10003);
  EXPECT_EQ(xwcyt_cert_getSnData(nullptr, out, 4), -10002);
  EXPECT_EQ(xwcyt_cert_getSnData(cert.get(), nullptr, 4), -10002);
}

TEST(XwcytCertFields, NamesAndAttributes) {
  CertOptions options;
  // The comma in O forces quotes in the name text, and the two CN entries show that repeated
  // attributes are kept in order.
  options.subject = {{"C", "CN"}, {"O", "Bank, Inc."}, {"CN", "张三"}, {"CN", "Second"}};
  CertContextOwner cert = LoadWith(options);
  const std::string dn = "C=CN, O=\"Bank, Inc.\", CN=张三, CN=Second";
  char out[512];
  // Without out the size is not checked, so 0 is fine for asking the length.
  EXPECT_EQ(xwcyt_cert_getDn(cert.get(), 0, nullptr), static_cast<int32_t>(dn.size() + 1));
  EXPECT_EQ(xwcyt_cert_getDn(cert.get(), sizeof out, out), static_cast<int32_t>(dn.size() + 1));
  EXPECT_EQ(std::string(out), dn);
  // A size equal to the text length leaves no byte for the terminator and must fail.
  EXPECT_EQ(xwcyt_cert_getDn(cert.get(), static_cast<int32_t>(dn.size()), out), -10003);
  EXPECT_EQ(xwcyt_cert_getIssuerDn(cert.get(), out), static_cast<int32_t>(dn.size() + 1));
  EXPECT_EQ(std::string(out), dn);  // self-signed

  StringList* values = xcore_strlist_new();
  EXPECT_EQ(xwcyt_cert_getRdnValues(cert.get(), values, "CN"), 2);
  EXPECT_STREQ(xcore_list_get(values, 0), "张三");
  EXPECT_STREQ(xcore_list_get(values, 1), "Second");
  xcore_strlist_free(values);

  char rdn[256];
  // Lengths count UTF-8 bytes, not characters: the two Chinese characters make 6. Of two CN values
  // the first is returned.
  EXPECT_EQ(xwcyt_cert_getRdn("CN", cert.get(), rdn), static_cast<int32_t>(strlen("张三")));
  EXPECT_STREQ(rdn, "张三");
  EXPECT_EQ(xwcyt_cert_getRdn("OU", cert.get(), rdn), 0);
  EXPECT_EQ(xwcyt_cert_getRdn("cn", cert.get(), rdn), 0);  // attribute names count case
  EXPECT_EQ(xwcyt_cert_rdnContains("CN", cert.get(), "cond"), 1);
  EXPECT_EQ(xwcyt_cert_rdnContains("O", cert.get(), "Inc"), 1);
  EXPECT_EQ(xwcyt_cert_rdnContains("CN", cert.get(), "Third"), 0);
  EXPECT_EQ(xwcyt_cert_rdnContains("CN", nullptr, "x"), 0);

  CertOptions longOptions;
  // 255 characters and the terminator exactly fill the 256-byte buffer; one more character must
  // give -10002 rather than a cut value.
  longOptions.subject = {{"street", std::string(255, 'a')}, {"CN", "x"}};
  CertContextOwner longCert = LoadWith(longOptions);
  EXPECT_EQ(xwcyt_cert_getRdn("STREET", longCert.get(), rdn), 255);
  longOptions.subject = {{"street", std::string(256, 'a')}, {"CN", "x"}};
  longCert = LoadWith(longOptions);
  EXPECT_EQ(xwcyt_cert_getRdn("STREET", longCert.get(), rdn), -10002);

  CertOptions emptyOptions;
  emptyOptions.subject = {};
  CertContextOwner empty = LoadWith(emptyOptions);
  EXPECT_EQ(xwcyt_cert_getDn(empty.get(), sizeof out, out), XWCYT_ERR_EMPTYNAME);
}

// Wraps the argument in single quotes for the shell. A quote inside closes the string, adds an
// escaped quote and reopens it: a'b becomes 'a'\''b'.
std::string ShellQuote(const std::string& arg) {
  std::string out = "'";
  for (char c : arg) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// Certificates made by the openssl command line; the expected texts follow the
// X.500 form: key names, encoded order (a multi-valued RDN is a DER SET, sorted
// by encoding, so the shorter OU entry comes first), quoting of special values.
TEST(XwcytCertFields, NamesOfCertificatesMadeByTheOpensslCommand) {
  TempDir dir;
  struct Case {
    std::string subject;
    std::string expected;
  } cases[] = {
      {"/C=CN/O=Org, Inc./CN=Tester", "C=CN, O=\"Org, Inc.\", CN=Tester"},
      {"/CN=Zhang San+OU=Dev", "OU=Dev + CN=Zhang San"},
      {"/CN=say \"hi\"/O=x;y", "CN=\"say \"\"hi\"\"\", O=\"x;y\""},
      {"/C=CN/ST=北京/CN=张三", "C=CN, S=北京, CN=张三"},
      {"/emailAddress=a@b.cn/CN=mail user", "E=a@b.cn, CN=mail user"},
  };
  // The expected texts use CryptoAPI's key names, so ST turns into S and emailAddress into E.
  // Quotes inside a value are doubled, and the whole value is then quoted.
  for (const Case& c : cases) {
    std::string pem = dir.File("c.pem");
    // The private key is thrown away because only the certificate is read. -utf8 is needed for the
    // Chinese subject, and -multivalue-rdn lets + join two attributes into one RDN.
    std::string command =
        "openssl req -x509 -newkey rsa:1024 -nodes -keyout /dev/null -days 2 -utf8"
        " -multivalue-rdn -subj " +
        ShellQuote(c.subject) + " -out " + ShellQuote(pem) + " 2>/dev/null";
    // Stops the test at once when the command fails, since c.pem could otherwise still hold the
    // previous case's certificate.
    ASSERT_EQ(std::system(command.c_str()), 0) << c.subject;
    std::string text = ReadFile(pem);
    CertContextOwner cert(xwcyt_cert_load(static_cast<int32_t>(text.size()), text.c_str()));
    ASSERT_NE(cert, nullptr);
    char dn[512];
    ASSERT_GT(xwcyt_cert_getDn(cert.get(), sizeof dn, dn), 0);
    EXPECT_EQ(std::string(dn), c.expected);
  }
}

TEST(XwcytCertFields, Validity) {
  CertOptions options;
  options.notBefore = 1709280000;  // 2024-03-01 08:00:00 UTC
  options.notAfter = 4102444799;   // 2099-12-31 23:59:59 UTC
  CertContextOwner cert = LoadWith(options);
  char notBefore[63], notAfter[63];
  EXPECT_EQ(xwcyt_cert_getValidity(cert.get(), notBefore, notAfter), 0);
  EXPECT_STREQ(notBefore, "20240301080000");
  EXPECT_STREQ(notAfter, "20991231235959");
  // Each output is optional, so a null one is skipped and the other still filled.
  EXPECT_EQ(xwcyt_cert_getValidity(cert.get(), nullptr, notAfter), 0);
  EXPECT_EQ(xwcyt_cert_getValidity(nullptr, notBefore, notAfter), -10002);

  // The periods are set around the current time, with at least 100 seconds to the nearest limit,
  // so a slow run does not change the result.
  std::time_t now = std::time(nullptr);
  struct Case {
    std::time_t from, to;
    int32_t expected;
  } cases[] = {{now - 100, now + 86400, 0},
               {now + 86400, now + 2 * 86400, XWCYT_ERR_NOTYETVALID},
               {now - 2 * 86400, now - 86400, XWCYT_ERR_EXPIRED}};
  for (const Case& c : cases) {
    CertOptions o;
    o.notBefore = c.from;
    o.notAfter = c.to;
    // The temporary owner lives until the whole statement ends, so the context stays valid during
    // the check.
    EXPECT_EQ(xwcyt_cert_checkValidity(LoadWith(o).get()), c.expected);
  }
}

TEST(XwcytCertFields, KeyAlgorithmAndUsage) {
  struct Case {
    KeyKind kind;
    int keyUsage;
    int32_t keyAlg;
    int32_t sign;
  } cases[] = {
      {KeyKind::kRsa2048, -1, 201, 1},
      {KeyKind::kRsa2048, KU_KEY_ENCIPHERMENT, 201, 0},
      {KeyKind::kRsa2048, KU_DIGITAL_SIGNATURE, 201, 1},
      {KeyKind::kRsa2048, KU_NON_REPUDIATION, 201, 1},
      {KeyKind::kSm2, KU_DIGITAL_SIGNATURE | KU_KEY_ENCIPHERMENT, 210, 1},
      {KeyKind::kSm2, KU_DATA_ENCIPHERMENT, 210, 0},
      {KeyKind::kEcP256, -1, 210, 1},  // any id-ecPublicKey counts as SM2
  };
  // One signing bit is enough, even beside key encipherment; encipherment bits alone make the
  // certificate no signing certificate. The rows with -1 expect 1, as the rule gives without key
  // usage.
  for (const Case& c : cases) {
    CertOptions o;
    o.kind = c.kind;
    o.keyUsage = c.keyUsage;
    CertContextOwner cert = LoadWith(o);
    EXPECT_EQ(xwcyt_cert_getKeyAlg(cert.get()), c.keyAlg);
    EXPECT_EQ(xwcyt_cert_isRsa(cert.get()), c.keyAlg == 201 ? 1 : 0);
    EXPECT_EQ(xwcyt_cert_isSm2(cert.get()), c.keyAlg == 210 ? 1 : 0);
    EXPECT_EQ(xwcyt_cert_isSignCert(cert.get()), c.sign) << c.keyUsage;
  }
}

TEST(XwcytCertProperties, NumberedFrom0x8000) {
  CertContextOwner cert = LoadWith(CertOptions{});
  EXPECT_EQ(xwcyt_cert_countProperties(cert.get()), 0);
  // The size 10 includes the terminator of the 9-character text; the bytes are stored as given.
  // The return value is the new count, so this property has index 0.
  EXPECT_EQ(xwcyt_cert_addProperty(cert.get(), "Token CSP", 10), 1);
  DWORD size = 0;
  // Asks CryptoAPI directly, to prove that index 0 really is id 0x8000.
  EXPECT_TRUE(CertGetCertificateContextProperty(cert.get(), 0x8000, nullptr, &size));
  EXPECT_EQ(xwcyt_cert_addProperty(cert.get(), "ctr", 4), 2);
  EXPECT_EQ(xwcyt_cert_countProperties(cert.get()), 2);
  uint8_t out[256];
  EXPECT_EQ(xwcyt_cert_getProperty(cert.get(), 1, nullptr), 4);
  EXPECT_EQ(xwcyt_cert_getProperty(cert.get(), 1, out), 4);
  EXPECT_STREQ(reinterpret_cast<char*>(out), "ctr");
  // With two properties the valid indexes are 0 and 1.
  EXPECT_EQ(xwcyt_cert_getProperty(cert.get(), 2, out), XWCYT_ERR_GETPROP);
  // Storing has no 256-byte limit, but reading into the 256-byte buffer does: 300 bytes are stored
  // as the third property and then refused with -10003.
  std::string big(300, 'x');
  EXPECT_EQ(xwcyt_cert_addProperty(cert.get(), big.data(), 300), 3);
  EXPECT_EQ(xwcyt_cert_getProperty(cert.get(), 2, out), -10003);
  EXPECT_EQ(xwcyt_cert_addProperty(cert.get(), nullptr, 3), -10002);
  EXPECT_EQ(xwcyt_cert_addProperty(cert.get(), "x", 0), -10002);
}

TEST(XwcytDn, SplitAndValues) {
  StringList* items = xcore_strlist_new();
  // A comma ends an item only if a new key with = follows, so ", Inc." stays part of O. Within an
  // item the first = separates key and value, so a=b stays whole.
  EXPECT_EQ(xwcyt_dn_split("O=Bank, Inc., OU=x,CN=a=b", items), 3);
  ASSERT_EQ(items->count, 3);
  EXPECT_STREQ(xcore_list_get(items, 0), "O=Bank, Inc.");
  EXPECT_STREQ(xcore_list_get(items, 1), "OU=x");
  EXPECT_STREQ(xcore_list_get(items, 2), "CN=a=b");
  EXPECT_EQ(xwcyt_dn_split("no items here", items), 0);
  xcore_strlist_free(items);

  StringList* values = xcore_strlist_new();
  EXPECT_EQ(xwcyt_dn_getValues("CN=a, O=b, CN=c", "CN", values), 2);
  EXPECT_STREQ(xcore_list_get(values, 1), "c");
  // The key must match as a whole: C does not find CN.
  EXPECT_EQ(xwcyt_dn_getValues("CN=a, O=b", "C", values), 0);
  xcore_strlist_free(values);
}

// Item order and the spaces after commas do not count. Repeated items do: "CN=a, CN=a" differs
// from "CN=a, O=b" although both have two items and every item of the first occurs in the second.
// Two texts without items are equal, while an empty or null text is an argument error.
TEST(XwcytDn, Compare) {
  struct Case {
    const char* a;
    const char* b;
    int32_t expected;
  } cases[] = {
      {"CN=a, O=b", "O=b,CN=a", 0},    {"CN=a, O=b", "CN=a", -1},
      {"CN=a, O=b", "CN=a, O=c", -1},  {"no equals", "none either", 0},
      {"CN=a, CN=a", "CN=a, O=b", -1}, {"", "CN=a", -10002},
      {"CN=a", nullptr, -10002},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(xwcyt_dn_compare(c.a, c.b), c.expected) << c.a;
    EXPECT_EQ(xwcyt_cert_compareDn(c.a, c.b), c.expected) << c.a;
  }
}

}  // namespace
}  // namespace wydtest
