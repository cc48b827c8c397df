/*
 * Drives the encoder with signatures made by OpenSSL where they must verify and with filler bytes
 * where just the layout matters, since the encoder takes a signature as given. Results are checked
 * two ways: OpenSSL parses, verifies and re-encodes them, and Child walks the DER by index so
 * single fields can be compared as hex. The two sample certificates are built once and shared by
 * the tests, so signing key and certificate match. The later tests cover failure codes, their
 * logged reports, and the two part builders called directly.
 */
#include "xasn1/xasn1_pkcs7.h"

#include <gtest/gtest.h>
#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pkcs7.h>
#include <openssl/x509.h>

#include <string>
#include <vector>

#include "tests/support/der_fixtures.h"
#include "tests/support/test_certs.h"
#include "xasn1/xasn1_algid.h"
#include "xasn1/xasn1_decode.h"
#include "xcore/codes.h"
#include "xcore/memory.h"

namespace {

using Bytes = std::vector<uint8_t>;
using wydtest::KeyKind;

// The encoder takes int32_t lengths. The cast loses nothing here, as the largest input is 70000
// content bytes plus a certificate.
int32_t Len(const Bytes& b) {
  return static_cast<int32_t>(b.size());
}
int32_t Len(const std::string& s) {
  return static_cast<int32_t>(s.size());
}
// Lets Base64 and PEM text go in through the certificate parameter, which takes bytes. The pointer
// is good just as long as the string lives unchanged.
const uint8_t* U8(const std::string& s) {
  return reinterpret_cast<const uint8_t*>(s.data());
}

// Default options give an RSA key. The static is built on first use, so the tests share one key
// pair and a signature from Sign matches the certificate embedded beside it.
const wydtest::TestCert& RsaCert() {
  static const wydtest::TestCert cert = wydtest::MakeCert({});
  return cert;
}

const wydtest::TestCert& Sm2Cert() {
  static const wydtest::TestCert cert = [] {
    wydtest::CertOptions o;
    o.kind = KeyKind::kSm2;
    return wydtest::MakeCert(o);
  }();
  return cert;
}

// The SignedData, or the error code in *rc.
Bytes Attach(const Bytes& content, const uint8_t* cert, int32_t certLen, const Bytes& sig,
             int32_t kid, int32_t* rc) {
  // Starts null so that a failed call, which hands over no buffer, leaves nothing to copy.
  uint8_t* out = nullptr;
  *rc = xasn1_p7sign_encode_attach(content.data(), Len(content), cert, certLen, sig.data(),
                                   Len(sig), kid, &out);
  Bytes p7;
  // Copies before the free below, since the buffer belongs to the caller. An error code is
  // negative, so a failure gives an empty vector and leaves its code in *rc.
  if (*rc > 0) p7.assign(out, out + *rc);
  xcore_free(out);
  return p7;
}

// Takes pointer and length rather than a vector, so a test can pass certificate text or expect an
// error through *rc.
Bytes Detach(const uint8_t* cert, int32_t certLen, const Bytes& sig, int32_t kid, int32_t* rc) {
  uint8_t* out = nullptr;
  *rc = xasn1_p7sign_encode_detach(cert, certLen, sig.data(), Len(sig), kid, &out);
  Bytes p7;
  if (*rc > 0) p7.assign(out, out + *rc);
  xcore_free(out);
  return p7;
}

// For calls that must succeed. The length check doubles as the success check: a failure such as
// -10002 comes with an empty vector, and -10002 differs from 0.
Bytes Attach(const Bytes& content, const Bytes& cert, const Bytes& sig, int32_t kid) {
  int32_t rc = 0;
  Bytes p7 = Attach(content, cert.data(), Len(cert), sig, kid, &rc);
  EXPECT_EQ(rc, Len(p7));
  return p7;
}

Bytes Detach(const Bytes& cert, const Bytes& sig, int32_t kid) {
  int32_t rc = 0;
  Bytes p7 = Detach(cert.data(), Len(cert), sig, kid, &rc);
  EXPECT_EQ(rc, Len(p7));
  return p7;
}

// The child at each index in turn, as a complete TLV.
Bytes Child(const Bytes& tlv, std::initializer_list<int32_t> path) {
  // Each step replaces the current TLV by one of its children. In a ContentInfo, {1, 0, 3} goes to
  // the [0] wrapper, then the SignedData inside it, then its certificates field. An empty path
  // returns the input itself.
  const uint8_t* data = tlv.data();
  int32_t len = Len(tlv);
  for (int32_t index : path) {
    xasn1_item item{};
    // A missing child ends the walk with an empty vector, so callers that index the result or
    // subtract from its end assert on it first.
    if (xasn1_sequence_decode_getTLV(data, len, index, &item) < 0) return {};
    data = item.data;
    len = item.len;
  }
  return Bytes(data, data + len);
}

// Signs the content directly. With no authenticated attributes in the SignerInfo, the signature
// has to cover the content's own digest, not that of an attribute set.
Bytes Sign(const wydtest::TestCert& cert, const EVP_MD* md, const Bytes& content) {
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  size_t n = 0;
  EXPECT_EQ(EVP_DigestSignInit(ctx, nullptr, md, nullptr, cert.key.get()), 1);
  // With a null buffer this call just reports the largest signature size in n. The second call
  // signs and sets n to the real length, to which the vector is then cut.
  EXPECT_EQ(EVP_DigestSign(ctx, nullptr, &n, content.data(), content.size()), 1);
  Bytes sig(n);
  EXPECT_EQ(EVP_DigestSign(ctx, sig.data(), &n, content.data(), content.size()), 1);
  sig.resize(n);
  EVP_MD_CTX_free(ctx);
  return sig;
}

// The caller owns the result and frees it with PKCS7_free; null when OpenSSL cannot read the
// input.
PKCS7* Parse(const Bytes& der) {
  const unsigned char* p = der.data();
  PKCS7* p7 = d2i_PKCS7(nullptr, &p, static_cast<long>(der.size()));
  // d2i_PKCS7 moves p past what it consumed, so p reaches the end just when one structure fills
  // the whole buffer. Trailing bytes would otherwise go unnoticed.
  EXPECT_EQ(p, der.data() + der.size()) << "OpenSSL reads every byte";
  return p7;
}

// OpenSSL's PKCS#7 verification with the signer's certificate as the one trust anchor.
bool OpenSslVerifies(const Bytes& der, const wydtest::TestCert& cert, const Bytes* detached) {
  PKCS7* p7 = Parse(der);
  if (p7 == nullptr) return false;
  X509_STORE* store = X509_STORE_new();
  // The store takes its own reference to the certificate, so freeing the store leaves the shared
  // one intact.
  X509_STORE_add_cert(store, cert.x509.get());
  // The memory BIO reads the vector in place, so the content must outlive it. For an attached
  // signature the BIO stays null and OpenSSL takes the content from inside the structure.
  BIO* in =
      detached ? BIO_new_mem_buf(detached->data(), static_cast<int>(detached->size())) : nullptr;
  // Flags of 0 leave both checks on: the certificate chain against the store and the signature
  // over the content. The signer's certificate is found in the SignedData itself.
  int ok = PKCS7_verify(p7, nullptr, store, in, nullptr, 0);
  BIO_free(in);
  X509_STORE_free(store);
  PKCS7_free(p7);
  return ok == 1;
}

// Round trip through OpenSSL's encoder: our DER is its canonical form.
Bytes OpenSslReencodes(const Bytes& der) {
  PKCS7* p7 = Parse(der);
  if (p7 == nullptr) return {};
  unsigned char* out = nullptr;
  int n = i2d_PKCS7(p7, &out);
  // i2d_PKCS7 returns a negative number on failure; counting that as 0 gives an empty vector,
  // which then differs from the input in the caller's comparison.
  Bytes again(out, out + (n > 0 ? n : 0));
  OPENSSL_free(out);
  PKCS7_free(p7);
  return again;
}

// The kid numbers do not follow digest size: 104 is SHA-512 and 105 is SHA-384. A swapped table
// entry would name the wrong digest and the verification would fail.
TEST(Asn1P7Sign, RsaVerifiesWithOpenSslForEveryDigest) {
  const wydtest::TestCert& cert = RsaCert();
  Bytes content(1000);
  for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<uint8_t>(i * 7);
  struct Case {
    int32_t kid;
    const EVP_MD* md;
  } cases[] = {{101, EVP_md5()},
               {102, EVP_sha1()},
               {103, EVP_sha256()},
               {105, EVP_sha384()},
               {104, EVP_sha512()}};
  for (const Case& c : cases) {
    Bytes sig = Sign(cert, c.md, content);
    Bytes attached = Attach(content, cert.der, sig, c.kid);
    EXPECT_TRUE(OpenSslVerifies(attached, cert, nullptr)) << c.kid;
    EXPECT_EQ(OpenSslReencodes(attached), attached) << c.kid;

    Bytes detached = Detach(cert.der, sig, c.kid);
    EXPECT_TRUE(OpenSslVerifies(detached, cert, &content)) << c.kid;
    EXPECT_EQ(OpenSslReencodes(detached), detached) << c.kid;

    Bytes other = content;
    // Changes one bit of the first byte, 0 to 1. The detached form must then be refused, which
    // shows that the earlier success depended on the content supplied.
    other[0] ^= 1;
    EXPECT_FALSE(OpenSslVerifies(detached, cert, &other)) << c.kid;
  }
}

// The field-by-field layout of the ContentInfo.
TEST(Asn1P7Sign, Layout) {
  const wydtest::TestCert& cert = RsaCert();
  Bytes content = {'h', 'i'};
  // Filler is enough, as nothing here verifies it. Its 256 bytes force a two-octet length, which
  // the header check at the end of this test relies on.
  Bytes sig(256, 0x5C);
  Bytes p7 = Attach(content, cert.der, sig, XCORE_KID_SHA256);
  auto hex = [](const Bytes& b) { return wydtest::Hex(b); };

  EXPECT_EQ(hex(Child(p7, {0})), "06092A864886F70D010702");
  Bytes explicit0 = Child(p7, {1});
  // Stops the test before the tag is read from an empty vector.
  ASSERT_FALSE(explicit0.empty());
  EXPECT_EQ(explicit0[0], 0xA0);
  EXPECT_EQ(xasn1_sequence_decode_getSize(p7.data(), Len(p7)), 2);
  EXPECT_EQ(xasn1_sequence_decode_getSize(Child(p7, {1, 0}).data(), Len(Child(p7, {1, 0}))), 5)
      << "version, digestAlgorithms, contentInfo, certificates, signerInfos; no CRLs";
  EXPECT_EQ(hex(Child(p7, {1, 0, 0})), "020101");
  EXPECT_EQ(hex(Child(p7, {1, 0, 1})), "310F300D06096086480165030402010500");
  // The last bytes are the content: A0 04 wraps 04 02 68 69, an OCTET STRING holding "hi".
  EXPECT_EQ(hex(Child(p7, {1, 0, 2})), "301106092A864886F70D010701A00404026869");
  Bytes certs = Child(p7, {1, 0, 3});
  // The certificate is compared with the tail of this field, after the wrapper's header. Were the
  // field no longer than the certificate, the subtraction below could step before its beginning.
  ASSERT_GT(certs.size(), cert.der.size());
  EXPECT_EQ(certs[0], 0xA0);
  EXPECT_EQ(Bytes(certs.end() - static_cast<long>(cert.der.size()), certs.end()), cert.der)
      << "exactly the signer's certificate";

  Bytes signerInfo = Child(p7, {1, 0, 4, 0});
  EXPECT_EQ(Child(p7, {1, 0, 4})[0], 0x31);
  EXPECT_EQ(xasn1_sequence_decode_getSize(signerInfo.data(), Len(signerInfo)), 5)
      << "no authenticated or unauthenticated attributes";
  EXPECT_EQ(hex(Child(signerInfo, {0})), "020101");
  Bytes issuerAndSn = Child(signerInfo, {1});
  // The indexes cross over. In tbsCertificate the version is 0, serialNumber 1, signature 2 and
  // issuer 3, while IssuerAndSerialNumber puts the issuer first and the serial second.
  EXPECT_EQ(Child(issuerAndSn, {0}), Child(cert.der, {0, 3})) << "issuer bytes unchanged";
  EXPECT_EQ(Child(issuerAndSn, {1}), Child(cert.der, {0, 1}));
  EXPECT_EQ(hex(Child(signerInfo, {2})), "300D06096086480165030402010500");
  // The signature algorithm is plain rsaEncryption with NULL parameters. The digest is named just
  // in the field before it, not in a combined identifier.
  EXPECT_EQ(hex(Child(signerInfo, {3})), "300D06092A864886F70D0101010500");
  Bytes encrypted = Child(signerInfo, {4});
  // 82 announces two length octets, and 01 00 is 256, so the signature starts after four header
  // bytes.
  EXPECT_EQ(hex(Bytes(encrypted.begin(), encrypted.begin() + 4)), "04820100");
  EXPECT_EQ(Bytes(encrypted.begin() + 4, encrypted.end()), sig);
}

// The sizes sit around the steps of DER length encoding: 127 is the last that fits one octet, 128
// needs 81 80, 256 needs 82 01 00, and 70000 is 0x011170, which takes three octets after 83.
TEST(Asn1P7Sign, ContentHeaderAndDetachedForm) {
  const wydtest::TestCert& cert = RsaCert();
  Bytes sig(256, 1);
  struct Case {
    size_t len;
    std::string header;
  } cases[] = {{1, "0401"},     {127, "047F"},     {128, "048180"},
               {200, "0481C8"}, {256, "04820100"}, {70000, "0483011170"}};
  for (const Case& c : cases) {
    Bytes content(c.len, 0xC7);
    Bytes inner = Child(Attach(content, cert.der, sig, 102), {1, 0, 2, 1});  // A0 L 04 L content
    ASSERT_FALSE(inner.empty()) << c.len;
    // Two hex digits make a byte, so "048180" is 3 bytes. For 128 content bytes the OCTET STRING
    // is then the last 131 bytes of inner; counting from the end avoids working out the size of
    // the A0 header in front.
    size_t headerLen = c.header.size() / 2;
    Bytes octets(inner.end() - static_cast<long>(c.len + headerLen), inner.end());
    EXPECT_EQ(wydtest::Hex(Bytes(octets.begin(), octets.begin() + static_cast<long>(headerLen))),
              c.header);
    EXPECT_EQ(Bytes(octets.begin() + static_cast<long>(headerLen), octets.end()), content);
  }
  Bytes detached = Detach(cert.der, sig, 102);
  EXPECT_EQ(wydtest::Hex(Child(detached, {1, 0, 2})), "300F06092A864886F70D010701A0020400");
  Bytes attached = Attach({0xAA, 0xBB}, cert.der, sig, 102);
  // The two forms differ only by the OCTET STRING content and the lengths around it.
  EXPECT_EQ(attached.size(), detached.size() + 2);
}

TEST(Asn1P7Sign, Sm2TakesSm3AndTheSm2SignatureId) {
  const wydtest::TestCert& cert = Sm2Cert();
  Bytes sig(64, 0x42);  // r || s as the CryptoAPI path hands it over, placed unchanged
  // 0 is refused as a digest kid for an RSA certificate in the Failures test, so its success here
  // shows that the key type settles the digest before the asked kid could be looked up.
  for (int32_t askedKid : {103, 102, 110, 0}) {
    Bytes p7 = Attach({'x'}, cert.der, sig, askedKid);
    EXPECT_EQ(wydtest::Hex(Child(p7, {1, 0, 1, 0})), "300C06082A811CCF550183110500") << askedKid;
    EXPECT_EQ(wydtest::Hex(Child(p7, {0})), "06092A864886F70D010702");
    EXPECT_EQ(wydtest::Hex(Child(p7, {1, 0, 2, 0})), "06092A864886F70D010701");

    PKCS7* parsed = Parse(p7);
    ASSERT_NE(parsed, nullptr);
    // The d member read below is a union; d.sign is the valid arm just when the type is
    // signedData.
    ASSERT_TRUE(PKCS7_type_is_signed(parsed));
    STACK_OF(PKCS7_SIGNER_INFO)* infos = PKCS7_get_signer_info(parsed);
    ASSERT_EQ(sk_PKCS7_SIGNER_INFO_num(infos), 1);
    X509_ALGOR* digest = nullptr;
    X509_ALGOR* signature = nullptr;
    // The algorithm pointers are borrowed from parsed, so it must not be freed until both have
    // been read.
    PKCS7_SIGNER_INFO_get0_algs(sk_PKCS7_SIGNER_INFO_value(infos, 0), nullptr, &digest, &signature);
    char oid[64];
    // The final 1 asks for the dotted number, so the result does not depend on whether OpenSSL has
    // a name for the identifier.
    OBJ_obj2txt(oid, sizeof oid, digest->algorithm, 1);
    EXPECT_STREQ(oid, "1.2.156.10197.1.401");
    OBJ_obj2txt(oid, sizeof oid, signature->algorithm, 1);
    EXPECT_STREQ(oid, "1.2.156.10197.1.301.1");
    EXPECT_EQ(PKCS7_type_is_data(parsed->d.sign->contents), 1);
    EXPECT_EQ(sk_X509_num(parsed->d.sign->cert), 1);
    EXPECT_EQ(X509_cmp(sk_X509_value(parsed->d.sign->cert, 0), cert.x509.get()), 0);
    PKCS7_free(parsed);
  }
  Bytes detached = Detach(cert.der, sig, 105);
  // The signature is filler, so the SM2 output is held against OpenSSL's own encoding instead of
  // being verified.
  EXPECT_EQ(OpenSslReencodes(detached), detached);
}

TEST(Asn1P7Sign, CertificateTextGivesTheSameBytes) {
  Bytes sig(256, 9);
  for (const wydtest::TestCert* cert : {&RsaCert(), &Sm2Cert()}) {
    // This overload requires success, so fromDer is not empty. A text form that failed to decode
    // would give an empty vector and differ from it, which is why rc needs no check of its own
    // below.
    Bytes fromDer = Attach({1, 2, 3}, cert->der, sig, 103);
    std::string base64 = wydtest::Base64(cert->der);
    for (const std::string& text : {base64, cert->pem}) {
      int32_t rc = 0;
      EXPECT_EQ(Attach({1, 2, 3}, U8(text), Len(text), sig, 103, &rc), fromDer);
      EXPECT_EQ(Detach(U8(text), Len(text), sig, 103, &rc), Detach(cert->der, sig, 103));
    }
  }
}

TEST(Asn1P7Sign, Failures) {
  const wydtest::TestCert& rsa = RsaCert();
  Bytes sig(256, 3);
  Bytes content = {1};
  int32_t rc = 0;
  for (int32_t kid : {108, 0, 106, 999}) {
    // A new capture for each kid, so the source file check below cannot be met by a report left
    // from an earlier round.
    wydtest::ReportCapture reports;
    Attach(content, rsa.der.data(), Len(rsa.der), sig, kid, &rc);
    EXPECT_EQ(rc, XASN1_ERR_SIGNER) << kid;
    EXPECT_TRUE(
        reports.Contains("xasn1_item_getByKid for " + std::to_string(kid) + " failed -210021"))
        << kid;
    EXPECT_TRUE(reports.Contains("(xasn1_pkcs7.cc ")) << kid;
    Detach(rsa.der.data(), Len(rsa.der), sig, kid, &rc);
    EXPECT_EQ(rc, XASN1_ERR_SIGNER) << kid;
  }

  wydtest::CertOptions p256;
  p256.kind = KeyKind::kEcP256;
  wydtest::CertOptions v1;
  v1.noVersion = true;
  // Both certificates are well-formed DER but unsuitable: one has a P-256 key, the other lacks the
  // version field. The code is the certificate's, not XASN1_ERR_SIGNER, so they are turned down
  // before a SignerInfo failure would be reported.
  for (const wydtest::CertOptions& o : {p256, v1}) {
    Bytes der = wydtest::MakeCert(o).der;
    Attach(content, der.data(), Len(der), sig, 103, &rc);
    EXPECT_EQ(rc, XASN1_ERR_CERT);
  }
  // The text opens as PEM but has no END line, which counts as a certificate error rather than a
  // Base64 one.
  std::string notPem = "-----BEGIN CERTIFICATE-----\nMIIB\n";
  Detach(U8(notPem), Len(notPem), sig, 103, &rc);
  EXPECT_EQ(rc, XASN1_ERR_CERT);
  // Four characters satisfy the Base64 decoder's multiple-of-4 rule, so it is the '*' that fails.
  // A wrong length would give XCORE_ERR_BUFSIZE instead.
  std::string badBase64 = "MI*B";
  Detach(U8(badBase64), Len(badBase64), sig, 103, &rc);
  EXPECT_EQ(rc, XCORE_ERR_BASE64) << "a decoding error is returned unchanged";

  // Each call below spoils one argument and keeps the others good, so the code can be traced to
  // that argument. Sharing one out lets the last check show that none of the failures wrote to it.
  uint8_t* out = nullptr;
  const uint8_t* c = rsa.der.data();
  int32_t n = Len(rsa.der);
  EXPECT_EQ(xasn1_p7sign_encode_attach(nullptr, 1, c, n, sig.data(), 256, 103, &out),
            XCORE_ERR_ARG);
  // Empty content is refused in the attached form rather than encoded as an empty OCTET STRING,
  // which is what the detached form carries.
  EXPECT_EQ(xasn1_p7sign_encode_attach(content.data(), 0, c, n, sig.data(), 256, 103, &out),
            XCORE_ERR_ARG);
  EXPECT_EQ(xasn1_p7sign_encode_attach(content.data(), 1, nullptr, n, sig.data(), 256, 103, &out),
            XCORE_ERR_ARG);
  EXPECT_EQ(xasn1_p7sign_encode_attach(content.data(), 1, c, n, sig.data(), 0, 103, &out),
            XCORE_ERR_ARG);
  EXPECT_EQ(xasn1_p7sign_encode_detach(c, 0, sig.data(), 256, 103, &out), XCORE_ERR_ARG);
  EXPECT_EQ(xasn1_p7sign_encode_detach(c, n, nullptr, 256, 103, &out), XCORE_ERR_ARG);
  EXPECT_EQ(xasn1_p7sign_encode_detach(c, n, sig.data(), 256, 103, nullptr), XCORE_ERR_ARG);
  EXPECT_EQ(out, nullptr);
}

TEST(Asn1P7Parts, IssuerAndSerialNumberAndSignerInfo) {
  wydtest::CertOptions o;
  o.subject = {{"C", "CN"}, {"O", "Org"}, {"OU", "Unit", true}, {"CN", "Issuer CA"}};
  // The serial is 0x8001, whose top bit is set; the leading 00 keeps the INTEGER positive and must
  // survive, giving 02 03 00 80 01.
  o.serial = {0x00, 0x80, 0x01};
  wydtest::TestCert cert = wydtest::MakeCert(o);
  xasn1_item* ias = xasn1_pkcs7_issuerAndSn_new(cert.der.data(), Len(cert.der));
  ASSERT_NE(ias, nullptr);
  Bytes bytes(ias->data, ias->data + ias->len);
  EXPECT_EQ(Child(bytes, {0}), Child(cert.der, {0, 3})) << "multi-valued RDN kept as it is";
  EXPECT_EQ(wydtest::Hex(Child(bytes, {1})), "0203008001");
  xasn1_item_free(ias);

  Bytes v1 = [] {
    wydtest::CertOptions n;
    n.noVersion = true;
    return wydtest::MakeCert(n).der;
  }();
  // Without the version field serialNumber would stand at index 0 and the rest one place earlier,
  // so this layout is refused instead of read from shifted places.
  EXPECT_EQ(xasn1_pkcs7_issuerAndSn_new(v1.data(), Len(v1)), nullptr);
  // Cutting the input to 40 bytes leaves the outer SEQUENCE claiming more than is there.
  EXPECT_EQ(xasn1_pkcs7_issuerAndSn_new(cert.der.data(), 40), nullptr);

  Bytes sig = {1, 2, 3};
  wydtest::ReportCapture reports;
  EXPECT_EQ(xasn1_pkcs7_signerInfo_new(v1.data(), Len(v1), sig.data(), 3, 103, 201), nullptr);
  EXPECT_TRUE(reports.Contains("xasn1_pkcs7_issuerAndSn_new failed -210021"));
  // Here the certificate is good and the signature kid is unknown, so the report names that kid
  // instead of the issuer step.
  EXPECT_EQ(xasn1_pkcs7_signerInfo_new(cert.der.data(), Len(cert.der), sig.data(), 3, 103, 999),
            nullptr);
  EXPECT_TRUE(reports.Contains("xasn1_item_getByKid for 999 failed -210021"));
  xasn1_item* si =
      xasn1_pkcs7_signerInfo_new(cert.der.data(), Len(cert.der), sig.data(), 3, 101, 201);
  ASSERT_NE(si, nullptr);
  // The three signature bytes come back as 04 03 01 02 03: the builder does not compare the
  // signature's length with the certificate's key.
  EXPECT_EQ(wydtest::Hex(Child(Bytes(si->data, si->data + si->len), {4})), "0403010203");
  xasn1_item_free(si);
}

// The fields are taken by their tags and the certificate's framing is checked:
// the index walk took whatever stood at the places of serialNumber and issuer,
// and did not look past tbsCertificate. A non-minimal length is read as before.
TEST(Asn1P7Parts, IssuerAndSerialNumberFieldsByTag) {
  const wydtest::TestCert& cert = RsaCert();
  struct Case {
    const char* name;
    std::vector<size_t> path;
    wydtest::DerEdit edit;
    bool made;
  } cases[] = {
      {"four-octet length of the issuer", {0, 3}, wydtest::FourOctetLength(), true},
      {"bytes after the certificate", {}, wydtest::AppendAfter({0x05, 0x00}), true},
      {"serialNumber not an INTEGER", {0, 1}, wydtest::Retag(0x04), false},
      {"issuer not a SEQUENCE", {0, 3}, wydtest::Retag(0x31), false},
      {"version not [0]", {0, 0}, wydtest::Retag(0xA1), false},
      {"bytes after signatureValue", {}, wydtest::AppendToContent({0x05, 0x00}), false},
  };
  for (const Case& c : cases) {
    // An empty path edits the outermost SEQUENCE. Adding 05 00 after it leaves the certificate
    // whole and is accepted; adding it to the content puts a fourth element behind signatureValue
    // and is refused.
    Bytes der = wydtest::EditDer(cert.der, c.path, c.edit);
    xasn1_item* ias = xasn1_pkcs7_issuerAndSn_new(der.data(), Len(der));
    EXPECT_EQ(ias != nullptr, c.made) << c.name;
    if (ias != nullptr) {
      Bytes bytes(ias->data, ias->data + ias->len);
      // Compares with the edited certificate, so the issuer's four-octet length must be carried
      // over as it stands, not shortened to the minimal form.
      EXPECT_EQ(Child(bytes, {0}), Child(der, {0, 3})) << c.name << ": issuer bytes unchanged";
    }
    xasn1_item_free(ias);
  }
}

}  // namespace
