/*
 * Runs the certificate decoder and readers over generated certificates, altered copies of them and
 * malformed text, and compares the return codes with expected ones. Cert makes a certificate from
 * a key kind and a few options, ToDer turns the decoder's raw buffer into a vector, and EditDer
 * changes one element of a DER tree, found by its path of child indexes. Log output is checked
 * through a ReportCapture, which has to exist before the call it watches. The tests share helper
 * functions but no variables, so their order does not matter.
 */
#include "xasn1/xasn1_misc.h"

#include <gtest/gtest.h>
#include <openssl/x509v3.h>

#include <string>
#include <vector>

#include "tests/support/der_fixtures.h"
#include "tests/support/test_certs.h"
#include "xasn1/xasn1_decode.h"
#include "xasn1/xasn1_item.h"
#include "xcore/base64.h"
#include "xcore/codes.h"
#include "xcore/memory.h"

namespace {

using Bytes = std::vector<uint8_t>;
using wydtest::KeyKind;

// The pointer borrows the string's bytes, so the string has to outlive the call that reads them.
const uint8_t* U8(const std::string& s) {
  return reinterpret_cast<const uint8_t*>(s.data());
}
int32_t Len(const std::string& s) {
  return static_cast<int32_t>(s.size());
}
int32_t Len(const Bytes& b) {
  return static_cast<int32_t>(b.size());
}

// A keyUsage of -1 asks for no keyUsage extension, and such a certificate has no extensions at
// all. Other values are OpenSSL KU_ bits joined with |.
wydtest::TestCert Cert(KeyKind kind, int keyUsage = -1, bool noVersion = false) {
  wydtest::CertOptions o;
  o.kind = kind;
  o.keyUsage = keyUsage;
  o.noVersion = noVersion;
  return wydtest::MakeCert(o);
}

// The DER that xasn1_cert_toDer makes of text, or the error code.
int32_t ToDer(const std::string& text, Bytes* der) {
  // The decoder writes its output pointer only on success, so on an error code there is nothing to
  // copy or free.
  uint8_t* out = nullptr;
  int32_t rc = xasn1_cert_toDer(U8(text), Len(text), &out);
  // A result of zero or more is the DER length, and only then does the caller own a buffer. It was
  // allocated with xcore_malloc, so it goes back through xcore_free.
  if (rc >= 0) {
    der->assign(out, out + rc);
    xcore_free(out);
  }
  return rc;
}

// The first byte picks the decoder's path: 0x30 is copied, 'M' is read as Base64, and anything
// else is searched for PEM markers. The last text starts with 'i', so it shows that words before
// and after the armour are ignored.
TEST(Asn1CertToDer, DerBase64AndPemGiveTheSameBytes) {
  wydtest::TestCert cert = Cert(KeyKind::kRsa2048);
  // Built from iterators because DER can hold zero bytes, which would end a C string early.
  std::string der(cert.der.begin(), cert.der.end());
  // The first DER byte is 0x30, whose top six bits are 001100, or 12, the Base64 letter 'M'. That
  // letter sends text without armour straight to the Base64 decoder.
  std::string base64 = wydtest::Base64(cert.der);
  std::string folded;  // Base64 with line breaks every 64 characters
  // A full line takes 66 characters with its break but stands for 48 bytes. The decoder's buffer,
  // sized from the text length, is then larger than needed, and the returned length must still be
  // the exact DER length.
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

// Text that fails before decoding gives XASN1_ERR_CERT, while the Base64 decoder's own codes come
// through unchanged. The end marker is searched for only after the begin marker, so the swapped
// pair counts as having no end.
TEST(Asn1CertToDer, BadText) {
  // The body starts with 'M', so the case without a begin marker puts an 'x' in front; otherwise
  // the text would go to the Base64 decoder and never reach the marker search.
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
  // Arguments are checked before the first byte is read, so a null pointer with a positive length
  // returns a code instead of being followed.
  EXPECT_EQ(xasn1_cert_toDer(nullptr, 4, &out), XCORE_ERR_ARG);
  EXPECT_EQ(xasn1_cert_toDer(U8(body), 0, &out), XCORE_ERR_ARG);
  EXPECT_EQ(xasn1_cert_toDer(U8(body), Len(body), nullptr), XCORE_ERR_ARG);
}

// The reader compares the key's whole AlgorithmIdentifier, parameters included, with the RSA and
// SM2 items.
TEST(Asn1CertKeyType, Table) {
  wydtest::TestCert rsa = Cert(KeyKind::kRsa2048);
  wydtest::TestCert sm2 = Cert(KeyKind::kSm2);
  // A P-256 key shares its algorithm identifier with other EC keys and differs in the curve
  // parameter, so it must not be taken for SM2.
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

  // Made after the table has run, so that the lines looked for below come from the single call
  // that follows.
  wydtest::ReportCapture reports;
  // Without the version field the children are serial, signature, issuer, validity, subject and
  // key. Skipping six of them passes the key as well, and the next read finds nothing left.
  Bytes v1 = Cert(KeyKind::kRsa2048, -1, true).der;
  EXPECT_EQ(xasn1_cert_getKeyType(v1.data(), Len(v1)), XASN1_ERR_CERT);
  // The log keeps the failed step's own code, here -10004, while the caller gets only
  // XASN1_ERR_CERT.
  EXPECT_TRUE(reports.Contains("xasn1_sequence_decode_getTLV failed -10004"));
  // A report names the source file it comes from, so moving the reader to another file breaks this
  // check.
  EXPECT_TRUE(reports.Contains("(xasn1_misc.cc "));
}

// Only bits 0x80 and 0x10 of the first keyUsage byte count. Key and data encipherment together
// give 0x30, so 0x10 is set, 0x80 is clear and the class is 2; decipherOnly lies in the second
// byte and leaves the first at 0. The key kind plays no part, so P-256 gets a class here although
// the key type reader refuses it.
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
  // The critical flag adds the optional BOOLEAN between extnID and extnValue, which the reader has
  // to step over. Extensions without a keyUsage give class 0, unlike a certificate with no
  // extensions, which is an error.
  Bytes noKeyUsage = wydtest::WithExtension(plain, NID_basic_constraints, "critical,CA:FALSE");
  EXPECT_EQ(xasn1_cert_getKeyUsageClass(noKeyUsage.data(), Len(noKeyUsage)), 0);

  // keyUsage found before another extension.
  wydtest::TestCert signing = Cert(KeyKind::kRsa2048, KU_DIGITAL_SIGNATURE);
  // The reader goes on through the extensions after keyUsage, and the added one must not change
  // the class already found.
  Bytes both = wydtest::WithExtension(signing, NID_basic_constraints, "CA:FALSE");
  EXPECT_EQ(xasn1_cert_getKeyUsageClass(both.data(), Len(both)), 1);
  Bytes extendedOnly = wydtest::WithExtension(plain, NID_ext_key_usage, "clientAuth");
  EXPECT_EQ(xasn1_cert_getKeyUsageClass(extendedOnly.data(), Len(extendedOnly)), 0);
}

TEST(Asn1CertKeyUsageClass, UnreadableCertificates) {
  wydtest::TestCert cert = Cert(KeyKind::kRsa2048, KU_DIGITAL_SIGNATURE);
  wydtest::ReportCapture reports;
  // Each cut keeps the leading 0x30, so the bytes are read as DER and not as text. One byte leaves
  // no length at all, and the longer cuts leave fewer bytes than the outer length announces.
  for (size_t cut : {size_t{1}, size_t{4}, size_t{100}, cert.der.size() - 300}) {
    Bytes part(cert.der.begin(), cert.der.begin() + static_cast<long>(cut));
    EXPECT_EQ(xasn1_cert_getKeyUsageClass(part.data(), Len(part)), XASN1_ERR_CERT) << cut;
  }
  EXPECT_EQ(xasn1_cert_getKeyUsageClass(nullptr, 1), XCORE_ERR_ARG);
  EXPECT_FALSE(reports.lines().empty());
}

// What the certificate questions read is checked as it is read: the tags of
// the fields, and nothing left over inside a value. The index walk took the
// children at their places whatever they were and answered 201 and 1 for
// every fixture here, but for a key AlgorithmIdentifier not a SEQUENCE (its
// bytes differ from item 201's), bytes after extnValue (taken for extnValue)
// and an extnID not an OBJECT IDENTIFIER (no keyUsage found: class 0). Bytes
// after the certificate within the caller's length are still not looked at.
TEST(Asn1CertReaders, StructureIsChecked) {
  const wydtest::TestCert cert = Cert(KeyKind::kRsa2048, KU_DIGITAL_SIGNATURE);
  // tbsCertificate: version, serial, signature, issuer, validity, subject,
  // subjectPublicKeyInfo (6), [3] (7) { Extensions { keyUsage (0) } }; the
  // keyUsage extension is critical: extnID, BOOLEAN, extnValue.
  const std::vector<size_t> keyUsage = {0, 7, 0, 0};
  // Takes the path by value, so keyUsage itself stays unchanged. For example, in(keyUsage, {2, 0})
  // gives {0, 7, 0, 0, 2, 0}, the BIT STRING inside extnValue.
  auto in = [](std::vector<size_t> path, std::initializer_list<size_t> more) {
    path.insert(path.end(), more);
    return path;
  };
  // A complete DER NULL element, so the readers must refuse it for its place and not because it is
  // unreadable.
  const Bytes extra = {0x05, 0x00};
  const int32_t err = XASN1_ERR_CERT;
  // The two results are separate because the readers share only the certificate-level checks.
  // Damage under child 6 stops the key type alone, and damage under child 7 the usage class alone.
  // An empty path means the certificate itself.
  struct Case {
    const char* name;
    std::vector<size_t> path;
    wydtest::DerEdit edit;
    int32_t keyType;
    int32_t usageClass;
  } cases[] = {
      {"bytes after the certificate", {}, wydtest::AppendAfter(extra), 201, 1},
      {"four-octet length of the certificate", {}, wydtest::FourOctetLength(), 201, 1},
      {"four-octet length of the key", {0, 6}, wydtest::FourOctetLength(), 201, 1},
      {"bytes after signatureValue", {}, wydtest::AppendToContent(extra), err, err},
      {"tbsCertificate not a SEQUENCE", {0}, wydtest::Retag(0x31), err, err},
      {"signatureValue not a BIT STRING", {2}, wydtest::Retag(0x04), err, err},
      {"subjectPublicKeyInfo not a SEQUENCE", {0, 6}, wydtest::Retag(0x31), err, 1},
      {"bytes after the key's BIT STRING", {0, 6}, wydtest::AppendToContent(extra), err, 1},
      {"key AlgorithmIdentifier not a SEQUENCE", {0, 6, 0}, wydtest::Retag(0x31), err, 1},
      {"bytes after the Extensions in [3]", {0, 7}, wydtest::AppendToContent(extra), 201, err},
      {"Extensions not a SEQUENCE", {0, 7, 0}, wydtest::Retag(0x31), 201, err},
      {"bytes after the last extension", {0, 7, 0}, wydtest::AppendToContent(extra), 201, err},
      {"bytes after extnValue", keyUsage, wydtest::AppendToContent(extra), 201, err},
      {"extnID not an OBJECT IDENTIFIER", in(keyUsage, {0}), wydtest::Retag(0x04), 201, err},
      {"extnValue not an OCTET STRING", in(keyUsage, {2}), wydtest::Retag(0x30), 201, err},
      {"keyUsage not a BIT STRING", in(keyUsage, {2, 0}), wydtest::Retag(0x04), 201, err},
      {"bytes after the keyUsage BIT STRING", in(keyUsage, {2}), wydtest::AppendToContent(extra),
       201, err},
      {"keyUsage with 8 unused bits", in(keyUsage, {2, 0}),
       [](Bytes bits) {
         // Byte 0 is the tag, byte 1 the length and byte 2 the count of unused bits, which may be
         // 0 to 7. Thus 03 02 07 80 becomes 03 02 08 80.
         bits[2] = 8;
         return bits;
       },
       201, err},
  };
  for (const Case& c : cases) {
    Bytes der = wydtest::EditDer(cert.der, c.path, c.edit);
    ASSERT_FALSE(der.empty()) << c.name;
    // An edit that changed nothing would leave the row testing the original certificate.
    ASSERT_NE(der, cert.der) << c.name;
    EXPECT_EQ(xasn1_cert_getKeyType(der.data(), Len(der)), c.keyType) << c.name;
    EXPECT_EQ(xasn1_cert_getKeyUsageClass(der.data(), Len(der)), c.usageClass) << c.name;
    // The edits leave the first byte at 0x30, so the Base64 form still starts with 'M' and takes
    // the decoding path.
    std::string base64 = wydtest::Base64(der);
    EXPECT_EQ(xasn1_cert_getKeyType(U8(base64), Len(base64)), c.keyType) << c.name << " Base64";
  }
}

TEST(Asn1CertReaders, TbsCertificate) {
  const wydtest::TestCert cert = Cert(KeyKind::kSm2, KU_DIGITAL_SIGNATURE);
  xasn1_cursor tbs{};
  ASSERT_EQ(xasn1_cert_getTbs(cert.der.data(), Len(cert.der), &tbs), 0);
  // The content of the certificate's first child.
  xasn1_item first{};
  ASSERT_EQ(xasn1_sequence_decode_getValue(cert.der.data(), Len(cert.der), 0, &first), 0);
  // Compares addresses, not bytes: the cursor must point into the caller's buffer.
  EXPECT_EQ(tbs.data, first.data);
  EXPECT_EQ(tbs.len, first.len);

  Bytes cut(cert.der.begin(), cert.der.end() - 1);
  // One byte is missing from what the outer length announces. This reader passes on the cursor's
  // code, where the key type and usage readers turn it into XASN1_ERR_CERT.
  EXPECT_EQ(xasn1_cert_getTbs(cut.data(), Len(cut), &tbs), XASN1_ERR_LENGTH);
  // The outer SEQUENCE is well formed but empty, so the failure comes from the read of its first
  // child.
  Bytes bare = {0x30, 0x00};
  EXPECT_EQ(xasn1_cert_getTbs(bare.data(), Len(bare), &tbs), XCORE_ERR_RANGE);
  EXPECT_EQ(xasn1_cert_getTbs(nullptr, 4, &tbs), XCORE_ERR_ARG);
  EXPECT_EQ(xasn1_cert_getTbs(bare.data(), 2, nullptr), XCORE_ERR_ARG);
}

}  // namespace
