/*
 * Tests encoding, parsing and verifying of SignedData for RSA and SM2 signers. Input comes from
 * three sources: OpenSSL's PKCS7_sign and CMS_sign, the two encoders under test, and Build, which
 * assembles a SignedData from single DER pieces so that one detail at a time can be altered. Most
 * checks run through the local Verify wrapper and compare exact codes. P7Test makes one RSA and
 * one SM2 certificate for the suite, and xopl_sm2_init has to succeed before the SM2 one is made.
 * Signature functions are passed in as SignFn, so the same shapes can carry real or altered
 * signatures.
 */
#include "xopl/p7sign.h"

#include <gtest/gtest.h>
#include <openssl/cms.h>
#include <openssl/pkcs7.h>

#include <ctime>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/der_fixtures.h"
#include "tests/support/rsa_forgery.h"
#include "tests/support/test_certs.h"
#include "tests/support/xopl_fixtures.h"
#include "xasn1/xasn1_algid.h"
#include "xasn1/xasn1_item.h"
#include "xasn1/xasn1_pkcs7.h"
#include "xcore/memory.h"
#include "xopl/def.h"
#include "xopl/p7attr.h"
#include "xopl/sm2.h"

namespace {

using Bytes = std::vector<uint8_t>;
using wydtest::KeyKind;
using wydtest::TestCert;

// The SM2 signer ID these tests sign with; verifications that are given no options accept such
// signatures.
constexpr char kDefaultId[] = "1234567812345678";
constexpr char kOidData[] = "1.2.840.113549.1.7.1";
constexpr char kOidContentType[] = "1.2.840.113549.1.9.3";

// --- DER pieces, written with the library's own DER toolkit -------------

Bytes Encode(const xasn1_item& item) {
  // The size is asked for first, and the encoder must then write exactly that many bytes. EXPECT
  // is used because ASSERT macros cannot return from a function that has a result.
  Bytes out(static_cast<size_t>(xasn1_item_size(&item)));
  EXPECT_EQ(static_cast<int32_t>(out.size()),
            xasn1_item_encode(&item, out.data(), static_cast<int32_t>(out.size())));
  return out;
}

// isTlv stays 0, so the encoder puts tag and length in front of the content: Prim(0x02, {1}) gives
// 02 01 01.
Bytes Prim(uint8_t tag, const Bytes& content) {
  xasn1_item item{};
  item.data = content.data();
  item.len = static_cast<int32_t>(content.size());
  item.tag = tag;
  return Encode(item);
}

// [0] around (explicit) or in place of the tag of (implicit) a TLV.
Bytes Context0(const Bytes& tlv, int32_t tagMode) {
  xasn1_item item{};
  item.data = tlv.data();
  item.len = static_cast<int32_t>(tlv.size());
  item.isTlv = 1;
  // For the SET 31 03 02 01 05, explicit gives A0 05 31 03 02 01 05 and implicit A0 03 02 01 05.
  item.tagMode = tagMode;
  return Encode(item);
}

// SET or SEQUENCE around parts that are complete TLVs already. With no parts it is the bare
// header, such as 31 00.
Bytes List(bool isSet, const std::vector<Bytes>& parts) {
  xasn1_list* list = xasn1_list_new(isSet ? 1 : 0);
  for (const Bytes& part : parts) {
    xasn1_item item{};
    item.data = part.data();
    item.len = static_cast<int32_t>(part.size());
    item.isTlv = 1;
    xasn1_list_add(&item, list);
  }
  Bytes out(static_cast<size_t>(xasn1_list_size(list)));
  xasn1_list_encode(list, out.data(), static_cast<int32_t>(out.size()));
  xasn1_list_free(list);
  return out;
}

Bytes Oid(const char* text) {
  ASN1_OBJECT* object = OBJ_txt2obj(text, 1);
  unsigned char* der = nullptr;
  int len = i2d_ASN1_OBJECT(object, &der);
  Bytes out(der, der + len);
  OPENSSL_free(der);
  ASN1_OBJECT_free(object);
  return out;
}

// Algorithm with an explicit NULL parameter, for OIDs that are to be written by hand.
Bytes AlgId(const char* oid) {
  return List(false, {Oid(oid), Bytes{0x05, 0x00}});
}
// The library's own AlgorithmIdentifier for the identifier. The item is not freed here; only its
// bytes are copied.
Bytes KidAlgId(int32_t kid) {
  const xasn1_item* item = xasn1_item_getByKid(kid);
  return Bytes(item->data, item->data + item->len);
}

// An attribute is a SEQUENCE of its OID and a SET of values, here with exactly one value.
Bytes Attr(const char* oid, const Bytes& value) {
  return List(false, {Oid(oid), List(true, {value})});
}
Bytes MessageDigestAttr(const Bytes& md) {
  return Attr(XOPL_OID_MESSAGE_DIGEST, Prim(0x04, md));
}
// 0x17 is UTCTime, which writes the year with two digits.
Bytes SigningTimeAttr(const std::string& utc) {
  return Attr(XOPL_OID_SIGNING_TIME, Prim(0x17, Bytes(utc.begin(), utc.end())));
}

Bytes DerOf(X509* cert) {
  unsigned char* der = nullptr;
  int len = i2d_X509(cert, &der);
  Bytes out(der, der + len);
  OPENSSL_free(der);
  return out;
}

// A SignedData with one SignerInfo, assembled piece by piece.
struct P7Layout {
  // Supplies the issuer and serial number and the signing key. Its certificate is included only if
  // it is listed in certs too.
  const TestCert* signer;
  // Written twice by Build, once in digestAlgorithms and once in the SignerInfo.
  Bytes digestAlg;
  Bytes sigAlg;
  // No value leaves the [0] field out, while an empty vector writes it with nothing inside. The
  // two lead to different results in the parser.
  std::optional<std::vector<Bytes>> attrs;  // authenticated attributes
  Bytes content;                            // empty: detached
  std::vector<const TestCert*> certs;       // in order; empty: none
};

// Picks the scheme by the key. RSA always signs with SHA-256, whatever digestAlg a layout names,
// so a layout naming another digest cannot verify by its signature.
Bytes Sign(const TestCert& signer, const Bytes& tbs) {
  if (EVP_PKEY_is_a(signer.key.get(), "SM2"))
    return wydtest::Sm2SignDer(signer.key.get(), kDefaultId, tbs);
  return wydtest::RsaSign(signer.key.get(), EVP_sha256(), tbs);
}

// Makes the signer's signature over the bytes signed.
using SignFn = std::function<Bytes(const TestCert& signer, const Bytes& tbs)>;

// The signature is made over the attributes' SET, or over signedData.
Bytes Build(const P7Layout& layout, const Bytes& signedData, const SignFn& sign = Sign) {
  // The issuer and serial number come from the signer's certificate, which is how the parser can
  // match the two later.
  xasn1_item* ias = xasn1_pkcs7_issuerAndSn_new(layout.signer->der.data(),
                                                static_cast<int32_t>(layout.signer->der.size()));
  std::vector<Bytes> si = {Prim(0x02, {1}), Bytes(ias->data, ias->data + ias->len),
                           layout.digestAlg};
  xasn1_item_free(ias);
  Bytes signature;
  if (layout.attrs) {
    // The signature covers the attributes with their SET tag 0x31, but the SignerInfo stores them
    // with tag [0] in its place. That is why the set is built once, signed, and only then
    // retagged.
    Bytes set = List(true, *layout.attrs);
    signature = sign(*layout.signer, set);
    si.push_back(Context0(set, XASN1_TAG_IMPLICIT));
  } else {
    signature = sign(*layout.signer, signedData);
  }
  si.push_back(layout.sigAlg);
  si.push_back(Prim(0x04, signature));

  std::vector<Bytes> encap = {Oid(kOidData)};
  if (!layout.content.empty())
    encap.push_back(Context0(Prim(0x04, layout.content), XASN1_TAG_EXPLICIT));
  // The fields go in encoding order: version, digestAlgorithms, encapContentInfo, then the
  // certificates if there are any, then signerInfos.
  std::vector<Bytes> sd = {Prim(0x02, {1}), List(true, {layout.digestAlg}), List(false, encap)};
  if (!layout.certs.empty()) {
    std::vector<Bytes> certs;
    for (const TestCert* c : layout.certs) certs.push_back(c->der);
    // Certificates are stored as a SET whose tag is replaced by [0].
    sd.push_back(Context0(List(true, certs), XASN1_TAG_IMPLICIT));
  }
  sd.push_back(List(true, {List(false, si)}));
  return List(false, {Oid("1.2.840.113549.1.7.2"), Context0(List(false, sd), XASN1_TAG_EXPLICIT)});
}

// --- OpenSSL's own SignedData -------------------------------------------

Bytes OpenSslPkcs7(const TestCert& signer, const Bytes& data, bool detached, bool cms) {
  // The flags are passed to CMS_sign as well, where the binary and detached flags have the same
  // values.
  int flags = PKCS7_BINARY | (detached ? PKCS7_DETACHED : 0);
  BIO* in = BIO_new_mem_buf(data.data(), static_cast<int>(data.size()));
  unsigned char* der = nullptr;
  int len = -1;
  if (cms) {
    CMS_ContentInfo* ci =
        CMS_sign(signer.x509.get(), signer.key.get(), nullptr, in, static_cast<unsigned>(flags));
    len = i2d_CMS_ContentInfo(ci, &der);
    CMS_ContentInfo_free(ci);
  } else {
    PKCS7* p7 = PKCS7_sign(signer.x509.get(), signer.key.get(), nullptr, in, flags);
    len = i2d_PKCS7(p7, &der);
    PKCS7_free(p7);
  }
  BIO_free(in);
  EXPECT_GT(len, 0);
  // A failed encoding gives an empty result here, after the EXPECT above has recorded it, rather
  // than a range with a negative length.
  Bytes out(der, der + (len > 0 ? len : 0));
  OPENSSL_free(der);
  return out;
}

// Empty data is handed over as a null pointer with length 0, which means no data given. For an
// attached SignedData the content inside is then used.
int32_t Verify(const Bytes& p7, const Bytes& data, int32_t mode,
               const xopl_p7_verifyOpts* opts = nullptr) {
  return xopl_p7sign_verify(static_cast<int32_t>(p7.size()), p7.data(),
                            data.empty() ? nullptr : data.data(), static_cast<int32_t>(data.size()),
                            opts, mode);
}

// Holds the certificates that the tests share and only read. Making them once saves generating
// keys for each test.
class P7Test : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    ASSERT_EQ(0, xopl_sm2_init());
    rsa_ = new TestCert(wydtest::MakeCert({}));
    wydtest::CertOptions sm2;
    sm2.kind = KeyKind::kSm2;
    sm2_ = new TestCert(wydtest::MakeCert(sm2));
  }
  static void TearDownTestSuite() {
    delete rsa_;
    delete sm2_;
  }
  static const TestCert& Rsa() { return *rsa_; }
  static const TestCert& Sm2() { return *sm2_; }

  // 32 bytes long, which the encodings built from it depend on for their lengths but no check
  // relies on.
  const Bytes data_ = wydtest::Bytes("the quick brown fox signs a form");

 private:
  static TestCert* rsa_;
  static TestCert* sm2_;
};
TestCert* P7Test::rsa_ = nullptr;
TestCert* P7Test::sm2_ = nullptr;

// Flips one bit in the middle and keeps the length, so that a refusal is due to the value and not
// to a length check. The input must not be empty.
Bytes OneByteChanged(Bytes b) {
  b[b.size() / 2] ^= 0x01;
  return b;
}

// --- Peers ---------------------------------------------------------------

TEST_F(P7Test, OpenSslSignedDataVerifies) {
  for (bool cms : {false, true}) {
    for (bool detached : {false, true}) {
      SCOPED_TRACE(std::string(cms ? "CMS_sign" : "PKCS7_sign") + (detached ? " detached" : ""));
      Bytes p7 = OpenSslPkcs7(Rsa(), data_, detached, cms);
      int32_t mode = detached ? XOPL_P7_DETACHED : XOPL_P7_ATTACHED;
      // Filled in by the verification through opts. Only the year is compared with the clock, as
      // the exact second of signing is not known here.
      struct tm signingTime {};
      xopl_p7_verifyOpts opts{nullptr, 0, nullptr, &signingTime};
      // The attached form is verified from its own content, while the detached form needs the data
      // passed in.
      EXPECT_EQ(0, Verify(p7, detached ? data_ : Bytes{}, mode, &opts));
      std::time_t now = std::time(nullptr);
      struct tm utc {};
      gmtime_r(&now, &utc);
      EXPECT_EQ(utc.tm_year, signingTime.tm_year);
      // Data given along with an attached SignedData is compared with the content, so equal data
      // passes.
      EXPECT_EQ(0, Verify(p7, data_, mode));
      // Attached: the content differs from the data; detached: the digest does.
      EXPECT_EQ(detached ? XOPL_ERR_ATTR_MD : XOPL_ERR_P7_CONTENT,
                Verify(p7, OneByteChanged(data_), mode));
      // The data is right here and only the mode is wrong, so the code shows that the mode is
      // checked by itself.
      EXPECT_EQ(XOPL_ERR_P7_MODE,
                Verify(p7, data_, detached ? XOPL_P7_ATTACHED : XOPL_P7_DETACHED));
    }
  }
}

TEST_F(P7Test, OpenSslSignedDataGivenAsBase64) {
  Bytes p7 = OpenSslPkcs7(Rsa(), data_, false, false);
  // The text starts with 'M', by which the input is taken for Base64 and decoded before parsing.
  std::string text = wydtest::Base64(p7);
  EXPECT_EQ(0, xopl_p7sign_verify(static_cast<int32_t>(text.size()),
                                  reinterpret_cast<const uint8_t*>(text.data()), nullptr, 0,
                                  nullptr, XOPL_P7_ATTACHED));
}

// Both encoders, RSA and SM2, attached and detached, verified in the right
// mode and refused in the other.
TEST_F(P7Test, OwnEncodersVerifyInTheirMode) {
  for (const TestCert* signer : {&Rsa(), &Sm2()}) {
    // The signature is made over the data directly, as neither encoder writes authenticated
    // attributes.
    Bytes sig = Sign(*signer, data_);
    for (bool detached : {false, true}) {
      uint8_t* der = nullptr;
      // The xasn1 builder takes the certificate as DER, and xopl_p7sign_encode below takes it as
      // an X509. Both get the same signature and must give a SignedData that verifies alike.
      int32_t len = detached ? xasn1_p7sign_encode_detach(
                                   signer->der.data(), static_cast<int32_t>(signer->der.size()),
                                   sig.data(), static_cast<int32_t>(sig.size()), 103, &der)
                             : xasn1_p7sign_encode_attach(
                                   data_.data(), static_cast<int32_t>(data_.size()),
                                   signer->der.data(), static_cast<int32_t>(signer->der.size()),
                                   sig.data(), static_cast<int32_t>(sig.size()), 103, &der);
      ASSERT_GT(len, 0);
      Bytes builder(der, der + len);
      xcore_free(der);
      // For the detached form only the content pointer is null while the length stays positive, so
      // the null pointer alone decides.
      len = xopl_p7sign_encode(sig.data(), static_cast<int32_t>(sig.size()), signer->x509.get(),
                               detached ? nullptr : data_.data(),
                               static_cast<int32_t>(data_.size()), 103, &der);
      ASSERT_GT(len, 0);
      Bytes ours(der, der + len);
      xcore_free(der);
      for (const Bytes* p7 : {&builder, &ours}) {
        SCOPED_TRACE(std::string(signer == &Rsa() ? "RSA" : "SM2") + (detached ? " detached" : "") +
                     (p7 == &builder ? " builder" : " encoder"));
        int32_t right = detached ? XOPL_P7_DETACHED : XOPL_P7_ATTACHED;
        int32_t wrong = detached ? XOPL_P7_ATTACHED : XOPL_P7_DETACHED;
        EXPECT_EQ(0, Verify(*p7, data_, right));
        // The same bytes and data in the other mode must give the mode error, not a signature
        // error.
        EXPECT_EQ(XOPL_ERR_P7_MODE, Verify(*p7, data_, wrong));
        if (!detached) {
          EXPECT_EQ(XOPL_ERR_P7_CONTENT, Verify(*p7, OneByteChanged(data_), right));
        }
      }
    }
  }
}

// --- The encoder's bytes ------------------------------------------------------

TEST_F(P7Test, EncoderBytes) {
  struct Case {
    const TestCert* signer;
    int32_t kid;
    const char* digestOid;
    const char* dataOid;
    const char* signedDataOid;
    int32_t sigAlgKid;
  };
  // The second row uses an identifier the RSA table does not list, which gives the SHA-1 OID. The
  // third passes 103 as the first does, but an SM2 key takes the SM3 OID regardless.
  const Case cases[] = {
      {&Rsa(), 103, "2.16.840.1.101.3.4.2.1", kOidData, "1.2.840.113549.1.7.2", 201},
      {&Rsa(), 110, "1.3.14.3.2.26", kOidData, "1.2.840.113549.1.7.2", 201},
      {&Sm2(), 103, "1.2.156.10197.1.401", "1.2.156.10197.6.1.4.2.1", "1.2.156.10197.6.1.4.2.2",
       211},
  };
  // Not a real signature: neither encoding nor parsing verifies it, so any bytes must come back
  // unchanged.
  const Bytes sig = {1, 2, 3, 4, 5, 6, 7, 8};
  for (const Case& c : cases) {
    for (bool detached : {false, true}) {
      SCOPED_TRACE(std::string(c.digestOid) + (detached ? " detached" : ""));
      uint8_t* der = nullptr;
      int32_t len =
          xopl_p7sign_encode(sig.data(), 8, c.signer->x509.get(), detached ? nullptr : data_.data(),
                             static_cast<int32_t>(data_.size()), c.kid, &der);
      ASSERT_GT(len, 0);
      Bytes p7(der, der + len);
      xcore_free(der);
      // The expected OIDs of the encoder's own family all match.
      xopl_p7_oids oids = c.signer == &Rsa() ? xopl_def_rsaOids(c.kid) : xopl_def_sm2Oids();
      EXPECT_STREQ(c.digestOid, oids.digestOid);
      auto parsed = std::make_unique<xopl_p7_parsed>();
      // Passing the OIDs makes the parser check content types, digest and signature algorithm as
      // well as the structure.
      ASSERT_EQ(0, xopl_p7sign_parse(&oids, len, p7.data(), parsed.get()));
      EXPECT_EQ(sig, Bytes(parsed->signature, parsed->signature + parsed->signatureLen));
      EXPECT_EQ(c.signer->der,
                Bytes(parsed->signerCert, parsed->signerCert + parsed->signerCertLen));
      EXPECT_EQ(0, parsed->otherCertCount);
      EXPECT_EQ(xopl_def_oid2kid(c.digestOid), parsed->digestKid);
      EXPECT_EQ(c.sigAlgKid, parsed->sigAlgKid);
      // The encoder writes no authenticated attributes, so the field must stay null.
      EXPECT_EQ(nullptr, parsed->authAttrs);
      if (detached) {
        EXPECT_EQ(nullptr, parsed->content);
      } else {
        EXPECT_EQ(data_, Bytes(parsed->content, parsed->content + parsed->contentLen));
      }
      // contentInfo: the data OID alone when detached; no empty OCTET STRING.
      Bytes encap = List(false, {Oid(c.dataOid)});
      // The version, INTEGER 1.
      Bytes head = {0x02, 0x01, 0x01};
      // The length octet makes the search exact. For the RSA rows, the data OID alone gives 30 0B
      // 06 09 and so on, while 32 bytes of content add 36 to the length, so the attached form
      // starts with 30 2F and is not found.
      EXPECT_EQ(detached,
                std::search(p7.begin(), p7.end(), encap.begin(), encap.end()) != p7.end());
      EXPECT_NE(p7.end(), std::search(p7.begin(), p7.end(), head.begin(), head.end()));
    }
  }
}

TEST_F(P7Test, EncoderArguments) {
  uint8_t* der = nullptr;
  const Bytes sig = {1, 2};
  // Kept for the whole test, so the messages of both failing calls can be looked up in it.
  wydtest::ReportCapture log;
  EXPECT_EQ(-10002, xopl_p7sign_encode(sig.data(), 2, nullptr, nullptr, 0, 103, &der));
  EXPECT_TRUE(log.Contains("xopl_p7sign_encode arg cert is NULL"));
  // The certificate and the signature pointer are valid here, so the length is what gets refused.
  EXPECT_EQ(-10002, xopl_p7sign_encode(sig.data(), 0, Rsa().x509.get(), nullptr, 0, 103, &der));
  EXPECT_TRUE(log.Contains("xopl_p7sign_encode arg nSignData is <= 0"));
  EXPECT_EQ(-10002, xopl_p7sign_encode(nullptr, 2, Rsa().x509.get(), nullptr, 0, 103, &der));
}

// --- Parsing ------------------------------------------------------------------

TEST_F(P7Test, SignerCertificateAmongOthers) {
  wydtest::CertOptions o;
  // Both extra certificates share a key and differ in their serial number, which is what the
  // parser tells the signer by.
  o.key = wydtest::NewKey(KeyKind::kRsa2048);
  o.serial = {0x7F, 0x01};
  TestCert first = wydtest::MakeCert(o);
  o.serial = {0x7F, 0x02};
  TestCert second = wydtest::MakeCert(o);
  // The signer comes last, so the parser has to go past the two others to find it.
  P7Layout layout{&Rsa(),       KidAlgId(103), KidAlgId(201),
                  std::nullopt, data_,         {&first, &second, &Rsa()}};
  Bytes p7 = Build(layout, data_);
  auto parsed = std::make_unique<xopl_p7_parsed>();
  ASSERT_EQ(0,
            xopl_p7sign_parse(nullptr, static_cast<int32_t>(p7.size()), p7.data(), parsed.get()));
  EXPECT_EQ(Rsa().der, Bytes(parsed->signerCert, parsed->signerCert + parsed->signerCertLen));
  // The signer's own certificate is not counted among the others, which keep the order they were
  // written in.
  ASSERT_EQ(2, parsed->otherCertCount);
  EXPECT_EQ(first.der,
            Bytes(parsed->otherCerts[0], parsed->otherCerts[0] + parsed->otherCertLens[0]));
  EXPECT_EQ(second.der,
            Bytes(parsed->otherCerts[1], parsed->otherCerts[1] + parsed->otherCertLens[1]));
  EXPECT_EQ(0, Verify(p7, {}, XOPL_P7_ATTACHED));

  // Only the first 256 certificates are looked at: a signer in place 258 is
  // not found and the SignedData has no certificate to verify with.
  std::vector<const TestCert*> many(257, &first);
  many.push_back(&Rsa());
  layout.certs = many;
  p7 = Build(layout, data_);
  ASSERT_EQ(0,
            xopl_p7sign_parse(nullptr, static_cast<int32_t>(p7.size()), p7.data(), parsed.get()));
  // The parse still succeeds; that no signer was found shows only in the null pointer, and the
  // verification turns it into a code of its own.
  EXPECT_EQ(nullptr, parsed->signerCert);
  EXPECT_EQ(256, parsed->otherCertCount);
  EXPECT_EQ(XOPL_ERR_P7_NOCERT, Verify(p7, {}, XOPL_P7_ATTACHED));
}

TEST_F(P7Test, WithoutCertificatesOnlyTheOptionsCertificateVerifies) {
  P7Layout layout{&Rsa(), KidAlgId(103), KidAlgId(201), std::nullopt, data_, {}};
  Bytes p7 = Build(layout, data_);
  EXPECT_EQ(XOPL_ERR_P7_NOCERT, Verify(p7, {}, XOPL_P7_ATTACHED));
  // The third option is the certificate to verify with, used here in place of the one the
  // SignedData lacks.
  xopl_p7_verifyOpts opts{nullptr, 0, Rsa().x509.get(), nullptr};
  EXPECT_EQ(0, Verify(p7, {}, XOPL_P7_ATTACHED, &opts));
}

TEST_F(P7Test, ParseDataAndSignerCertificate) {
  Bytes p7 = OpenSslPkcs7(Rsa(), data_, false, false);
  std::string text = wydtest::Base64(p7);
  for (bool base64 : {false, true}) {
    SCOPED_TRACE(base64);
    const uint8_t* in = base64 ? reinterpret_cast<const uint8_t*>(text.data()) : p7.data();
    int32_t len = base64 ? static_cast<int32_t>(text.size()) : static_cast<int32_t>(p7.size());
    // With a null buffer the call returns just the length needed.
    ASSERT_EQ(static_cast<int32_t>(data_.size()), xopl_p7sign_parseData(len, in, nullptr, 0));
    // Four bytes too long and filled with 0xEE, so that bytes left untouched after the content
    // would be noticed.
    Bytes out(data_.size() + 4, 0xEE);
    // One byte less than the content needs must be refused with the buffer size code.
    EXPECT_EQ(-10003,
              xopl_p7sign_parseData(len, in, out.data(), static_cast<int32_t>(data_.size()) - 1));
    EXPECT_EQ(static_cast<int32_t>(data_.size()),
              xopl_p7sign_parseData(len, in, out.data(), static_cast<int32_t>(out.size())));
    Bytes expected = data_;
    expected.resize(out.size(), 0);  // the whole buffer is zero-filled first
    EXPECT_EQ(expected, out);

    std::string certText = wydtest::Base64(Rsa().der);
    // The padded Base64 length, worked out as the function does it: each group of up to 3 bytes
    // takes 4 characters.
    int32_t n = static_cast<int32_t>((Rsa().der.size() + 2) / 3 * 4);
    ASSERT_EQ(n, xopl_p7sign_parseSignCert(len, in, nullptr, 0));
    std::string got(static_cast<size_t>(n), '\0');
    EXPECT_EQ(-10003, xopl_p7sign_parseSignCert(len, in, got.data(), n - 1));
    // A buffer of exactly n characters is enough, as no terminating zero is counted.
    EXPECT_EQ(n, xopl_p7sign_parseSignCert(len, in, got.data(), n));
    EXPECT_EQ(certText, got);

    // The certificate belongs to the caller, who frees it.
    X509* cert = xopl_p7sign_getSignCert(len, in);
    ASSERT_NE(nullptr, cert);
    EXPECT_EQ(Rsa().der, DerOf(cert));
    X509_free(cert);
  }
  // Detached: no content; without certificates: no signer certificate.
  Bytes detached = OpenSslPkcs7(Rsa(), data_, true, false);
  EXPECT_EQ(
      0, xopl_p7sign_parseData(static_cast<int32_t>(detached.size()), detached.data(), nullptr, 0));
  Bytes bare = Build({&Rsa(), KidAlgId(103), KidAlgId(201), std::nullopt, data_, {}}, data_);
  // A missing signer certificate is no error here but a length of 0, which xopl_p7sign_getSignCert
  // turns into null.
  EXPECT_EQ(0,
            xopl_p7sign_parseSignCert(static_cast<int32_t>(bare.size()), bare.data(), nullptr, 0));
  EXPECT_EQ(nullptr, xopl_p7sign_getSignCert(static_cast<int32_t>(bare.size()), bare.data()));
}

TEST_F(P7Test, BuilderDetachedFormHasNoContent) {
  Bytes sig = Sign(Rsa(), data_);
  uint8_t* der = nullptr;
  int32_t len = xasn1_p7sign_encode_detach(Rsa().der.data(), static_cast<int32_t>(Rsa().der.size()),
                                           sig.data(), static_cast<int32_t>(sig.size()), 103, &der);
  ASSERT_GT(len, 0);
  auto parsed = std::make_unique<xopl_p7_parsed>();
  EXPECT_EQ(0, xopl_p7sign_parse(nullptr, len, der, parsed.get()));
  // Without the [0] field both the pointer and the length must stay unset, not point to an empty
  // string.
  EXPECT_EQ(nullptr, parsed->content);
  EXPECT_EQ(0, parsed->contentLen);
  xcore_free(der);
}

TEST_F(P7Test, ExpectedAlgorithms) {
  // XOPL_P7_CHECK_ALGS makes the verification compare the OIDs too; without the flag they are left
  // alone, as the SM2 case below shows.
  xopl_p7_verifyOpts check{nullptr, XOPL_P7_CHECK_ALGS, nullptr, nullptr};
  // RSA: the PKCS#7 content types and the parsed digest pass.
  Bytes p7 = OpenSslPkcs7(Rsa(), data_, false, false);
  EXPECT_EQ(0, Verify(p7, {}, XOPL_P7_ATTACHED, &check));
  // SM2 from the builder carries the PKCS#7 content types, not the SM2 ones.
  Bytes sig = Sign(Sm2(), data_);
  uint8_t* der = nullptr;
  int32_t len = xasn1_p7sign_encode_attach(data_.data(), static_cast<int32_t>(data_.size()),
                                           Sm2().der.data(), static_cast<int32_t>(Sm2().der.size()),
                                           sig.data(), static_cast<int32_t>(sig.size()), 110, &der);
  ASSERT_GT(len, 0);
  EXPECT_EQ(0, Verify(Bytes(der, der + len), {}, XOPL_P7_ATTACHED));
  // The same bytes that verified without the flag fail with it, because the content type OIDs
  // differ from the expected SM2 ones.
  EXPECT_EQ(XOPL_ERR_P7_ELEMENT, Verify(Bytes(der, der + len), {}, XOPL_P7_ATTACHED, &check));
  xcore_free(der);

  auto parsed = std::make_unique<xopl_p7_parsed>();
  // The structure and content types agree and only the digest differs: SHA-1 is expected and
  // SHA-256 was used.
  xopl_p7_oids sha1 = xopl_def_rsaOids(102);
  EXPECT_EQ(XOPL_ERR_P7_DIGEST_ALG,
            xopl_p7sign_parse(&sha1, static_cast<int32_t>(p7.size()), p7.data(), parsed.get()));
  // Only the signature OID is swapped. The digest is checked first and must match for this
  // comparison to be reached.
  xopl_p7_oids sm2Sig = xopl_def_rsaOids(103);
  sm2Sig.sigAlgOid = "1.2.156.10197.1.301.1";
  EXPECT_EQ(XOPL_ERR_P7_SIG_ALG,
            xopl_p7sign_parse(&sm2Sig, static_cast<int32_t>(p7.size()), p7.data(), parsed.get()));
}

// --- Authenticated attributes ---------------------------------------------------

Bytes Sm3(const Bytes& data) {
  return wydtest::Digest(EVP_sm3(), data);
}

TEST_F(P7Test, Sm2AttributesWithBothMessageDigestForms) {
  uint8_t e[32];
  // The digest call takes the signer's certificate through store. The call sets pKey in it, which
  // is freed below, while pCert is only borrowed from the fixture.
  xopl_store store{};
  store.pCert = Sm2().x509.get();
  ASSERT_EQ(32, xopl_sm3WithSm2_digest(&store, static_cast<int32_t>(data_.size()), data_.data(),
                                       nullptr, 0, e, 32));
  EVP_PKEY_free(store.pKey);
  // Two values are accepted as messageDigest for SM2: the plain SM3 digest of the data, and the
  // one computed together with the signer's certificate.
  for (const Bytes& md : {Sm3(data_), Bytes(e, e + 32)}) {
    std::vector<Bytes> attrs = {Attr(kOidContentType, Oid(kOidData)), MessageDigestAttr(md),
                                SigningTimeAttr("250102030405Z")};
    // Without content this is a detached signature, so the data has to be passed to Verify.
    P7Layout layout{&Sm2(), KidAlgId(110), KidAlgId(211), attrs, {}, {&Sm2()}};
    Bytes p7 = Build(layout, data_);
    struct tm t {};
    xopl_p7_verifyOpts opts{nullptr, 0, nullptr, &t};
    EXPECT_EQ(0, Verify(p7, data_, XOPL_P7_DETACHED, &opts));
    // tm_year counts from 1900 and tm_mon from 0, so 250102030405Z gives 125, 0 and, for the
    // seconds, 5.
    EXPECT_EQ(125, t.tm_year);
    EXPECT_EQ(0, t.tm_mon);
    EXPECT_EQ(5, t.tm_sec);
    // The attributes and their signature are untouched, so it is the messageDigest comparison that
    // fails.
    EXPECT_EQ(XOPL_ERR_ATTR_MD, Verify(p7, OneByteChanged(data_), XOPL_P7_DETACHED));
  }
}

TEST_F(P7Test, AttributeChecks) {
  const Bytes sha256 = wydtest::Digest(EVP_sha256(), data_);
  // Shares the start 1.2.840.113549.1.9 with the messageDigest OID and comes first, so a lookup
  // that compared too little would take its two-byte value for the digest.
  const Bytes longerOidFirst = Attr("1.2.840.113549.1.9.16.2.47", Prim(0x04, {9, 9}));
  struct Case {
    const char* name;
    const TestCert* signer;
    Bytes digestAlg;
    std::vector<Bytes> attrs;
    int32_t expected;
  };
  // Each signature is made properly over the attributes, so the refusals come from the attributes
  // or the digest algorithm. The last two rows use the same digest OID and show that the code
  // depends on the signer's key type.
  const Case cases[] = {
      {"RSA messageDigest after a longer OID",
       &Rsa(),
       KidAlgId(103),
       {longerOidFirst, MessageDigestAttr(sha256)},
       0},
      {"no messageDigest",
       &Rsa(),
       KidAlgId(103),
       {Attr(kOidContentType, Oid(kOidData))},
       XOPL_ERR_ATTR_ABSENT},
      {"messageDigest of another length",
       &Rsa(),
       KidAlgId(103),
       {MessageDigestAttr(Bytes(20, 1))},
       XOPL_ERR_ATTR_MDLEN},
      {"SM2 digest OID without a digest",
       &Sm2(),
       AlgId("1.2.156.10197.1.401.1"),
       {MessageDigestAttr(Sm3(data_))},
       -152401},
      {"RSA digest OID refused by the RSA verification",
       &Rsa(),
       AlgId("1.2.156.10197.1.401.1"),
       {MessageDigestAttr(sha256)},
       -150064},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // 201 is the signature algorithm written for RSA signers and 211 the one for SM2.
    P7Layout layout{c.signer, c.digestAlg, KidAlgId(c.signer == &Rsa() ? 201 : 211),
                    c.attrs,  data_,       {c.signer}};
    EXPECT_EQ(c.expected, Verify(Build(layout, data_), {}, XOPL_P7_ATTACHED));
  }
}

TEST_F(P7Test, EmptyAuthenticatedAttributes) {
  // The vector is there but empty, so Build writes A0 00. With std::nullopt the field would be
  // left out and the parse would succeed.
  P7Layout layout{&Rsa(), KidAlgId(103), KidAlgId(201), std::vector<Bytes>{}, data_, {&Rsa()}};
  Bytes p7 = Build(layout, data_);
  auto parsed = std::make_unique<xopl_p7_parsed>();
  EXPECT_EQ(XOPL_ERR_P7_EMPTY_ATTRS,
            xopl_p7sign_parse(nullptr, static_cast<int32_t>(p7.size()), p7.data(), parsed.get()));
}

TEST_F(P7Test, DigestGiven) {
  const Bytes sha256 = wydtest::Digest(EVP_sha256(), data_);
  // With this flag the data argument is taken as the finished digest and not hashed again.
  xopl_p7_verifyOpts digest{nullptr, XOPL_P7_DIGEST_GIVEN, nullptr, nullptr};
  // With attributes: against messageDigest.
  Bytes detached = OpenSslPkcs7(Rsa(), data_, true, false);
  EXPECT_EQ(0, Verify(detached, sha256, XOPL_P7_DETACHED, &digest));
  EXPECT_EQ(XOPL_ERR_ATTR_MD, Verify(detached, OneByteChanged(sha256), XOPL_P7_DETACHED, &digest));
  // 20 bytes cannot match the 32 of a SHA-256 messageDigest, and the length is refused before the
  // bytes are compared.
  EXPECT_EQ(XOPL_ERR_ATTR_MDLEN, Verify(detached, Bytes(20, 1), XOPL_P7_DETACHED, &digest));
  // With the flag set the digest is required, so passing none is an error of its own.
  EXPECT_EQ(-10004, Verify(detached, {}, XOPL_P7_DETACHED, &digest));
  // A given digest cannot be compared with content that is present, so an attached SignedData is
  // refused.
  EXPECT_EQ(XOPL_ERR_P7_MODE, Verify(OpenSslPkcs7(Rsa(), data_, false, false), sha256, 0, &digest));
  // Without attributes: the signature itself over the digest.
  P7Layout layout{&Rsa(), KidAlgId(103), KidAlgId(201), std::nullopt, {}, {&Rsa()}};
  Bytes bare = Build(layout, data_);
  EXPECT_EQ(0, Verify(bare, sha256, XOPL_P7_DETACHED, &digest));
  EXPECT_NE(0, Verify(bare, OneByteChanged(sha256), XOPL_P7_DETACHED, &digest));
}

TEST_F(P7Test, AttributeLookup) {
  const Bytes md = {1, 2, 3};
  Bytes attrs = Context0(List(true, {Attr("1.2.840.113549.1.9.16.2.47", Prim(0x04, {9})),
                                     MessageDigestAttr(md), SigningTimeAttr("491231235959Z")}),
                         XASN1_TAG_IMPLICIT);
  const int32_t n = static_cast<int32_t>(attrs.size());
  uint8_t* out = nullptr;
  Bytes mdAttr = MessageDigestAttr(md);
  // The result is the length of the whole attribute, SEQUENCE header included, and out receives a
  // buffer that the caller frees.
  ASSERT_EQ(static_cast<int32_t>(mdAttr.size()),
            xopl_p7_getAttribute(attrs.data(), n, XOPL_OID_MESSAGE_DIGEST, &out));
  EXPECT_EQ(mdAttr, Bytes(out, out + mdAttr.size()));
  xcore_free(out);
  // This OID is only the beginning of the ones in the list, so it must count as not found.
  EXPECT_EQ(-1, xopl_p7_getAttribute(attrs.data(), n, "1.2.840.113549.1.9", &out));
  // Here only the content of the OCTET STRING comes back, without attribute or string header.
  ASSERT_EQ(3, xopl_p7_getMessageDigest(n, attrs.data(), &out));
  EXPECT_EQ(md, Bytes(out, out + 3));
  xcore_free(out);
  struct tm t {};
  EXPECT_EQ(0, xopl_p7_getSigningTime(n, &t, attrs.data()));
  // UTCTime years below 50 belong to 20xx, so 49 is 2049 and tm_year 149.
  EXPECT_EQ(149, t.tm_year);
  EXPECT_EQ(59, t.tm_sec);

  Bytes empty = {0xA0, 0x00};
  // An empty list is valid: the lookup answers not found with -1, which xopl_p7_getMessageDigest
  // turns into its own code for an absent attribute.
  EXPECT_EQ(-1, xopl_p7_getAttribute(empty.data(), 2, XOPL_OID_MESSAGE_DIGEST, &out));
  EXPECT_EQ(XOPL_ERR_ATTR_ABSENT, xopl_p7_getMessageDigest(2, empty.data(), &out));
  // The attribute is there with the right OID, but its SET of values is empty, which must differ
  // from an absent attribute.
  Bytes noValue =
      Context0(List(true, {List(false, {Oid(XOPL_OID_MESSAGE_DIGEST), List(true, {})})}),
               XASN1_TAG_IMPLICIT);
  EXPECT_EQ(XOPL_ERR_ATTR_NOVALUE,
            xopl_p7_getMessageDigest(static_cast<int32_t>(noValue.size()), noValue.data(), &out));
  Bytes notAttr = Context0(List(true, {Prim(0x02, {1})}), XASN1_TAG_IMPLICIT);
  EXPECT_EQ(XOPL_ERR_ATTR_DECODE,
            xopl_p7_getAttribute(notAttr.data(), static_cast<int32_t>(notAttr.size()),
                                 XOPL_OID_MESSAGE_DIGEST, &out));
}

// The attribute list's framing: good lists give what they always gave, and a
// list that is not one [0] or SET of attribute SEQUENCEs, nothing after it,
// is refused rather than read as far as it goes.
TEST(P7Attributes, ListFraming) {
  const Bytes md = {1, 2, 3};
  const Bytes mdAttr = MessageDigestAttr(md);
  const Bytes other = Attr("1.2.840.113549.1.9.16.2.47", Prim(0x04, {9}));
  auto implicit0 = [](const std::vector<Bytes>& attrs) {
    return Context0(List(true, attrs), XASN1_TAG_IMPLICIT);
  };
  auto join = [](Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  // The same attribute between an indefinite-length header and the two end octets, valid as BER
  // but not as DER.
  Bytes indefinite = join(join({0xA0, 0x80}, mdAttr), {0x00, 0x00});
  // The second element announces 5 bytes and has 1. The outer length is right, so the error shows
  // only when the elements are walked.
  Bytes cutInside = implicit0({mdAttr, {0x30, 0x05, 0x06}});
  Bytes longer = implicit0({mdAttr});
  // Added after encoding, so the outer length does not cover the extra byte.
  longer.push_back(0x00);
  Bytes shorter = implicit0({mdAttr});
  shorter.pop_back();
  // Stands for a match in the table; it cannot be mistaken for an expected code, as those are
  // negative.
  constexpr int32_t kFound = 1;
  // In the rows with a non-SEQUENCE before or after the match, the whole list has to be checked: a
  // match must not be returned if an element behind it is malformed.
  struct Case {
    const char* what;
    Bytes attrs;
    int32_t result;  // kFound: mdAttr
  } cases[] = {
      {"[0] of three", implicit0({other, mdAttr, SigningTimeAttr("491231235959Z")}), kFound},
      {"SET, as signed", List(true, {mdAttr}), kFound},
      {"the first of two", implicit0({mdAttr, MessageDigestAttr({4, 5})}), kFound},
      {"empty", Bytes{0xA0, 0x00}, -1},
      {"others only", implicit0({other}), -1},
      {"a byte after the list", longer, XOPL_ERR_ATTR_DECODE},
      {"the list cut short", shorter, XOPL_ERR_ATTR_DECODE},
      {"a SEQUENCE", List(false, {mdAttr}), XOPL_ERR_ATTR_DECODE},
      {"an OCTET STRING", Prim(0x04, mdAttr), XOPL_ERR_ATTR_DECODE},
      {"indefinite length", indefinite, XOPL_ERR_ATTR_DECODE},
      {"an element cut inside the list", cutInside, XOPL_ERR_ATTR_DECODE},
      {"no SEQUENCE after the match", implicit0({mdAttr, Prim(0x02, {1})}), XOPL_ERR_ATTR_DECODE},
      {"no SEQUENCE before the match", implicit0({Prim(0x02, {1}), mdAttr}), XOPL_ERR_ATTR_DECODE},
  };
  for (const Case& c : cases) {
    const auto n = static_cast<int32_t>(c.attrs.size());
    uint8_t* out = nullptr;
    int32_t got = xopl_p7_getAttribute(c.attrs.data(), n, XOPL_OID_MESSAGE_DIGEST, &out);
    if (c.result == kFound) {
      EXPECT_EQ(got, static_cast<int32_t>(mdAttr.size())) << c.what;
      // After a failed lookup out is null, so the bytes are compared only when there are some.
      if (got > 0) {
        EXPECT_EQ(Bytes(out, out + got), mdAttr) << c.what;
      }
    } else {
      EXPECT_EQ(got, c.result) << c.what;
      // A failure must leave no buffer with the caller.
      EXPECT_EQ(out, nullptr) << c.what;
    }
    xcore_free(out);
    out = nullptr;
    int32_t digest = xopl_p7_getMessageDigest(n, c.attrs.data(), &out);
    // The digest lookup gives the 3 bytes of md on a match and its absent code where the attribute
    // lookup gives -1; the decode error passes through unchanged.
    EXPECT_EQ(digest, c.result == kFound ? 3
                      : c.result == -1   ? XOPL_ERR_ATTR_ABSENT
                                         : c.result)
        << c.what;
    xcore_free(out);
  }
}

// --- Signature encodings ---------------------------------------------------------

// The SignedData shapes that reach the signer's signature: over the content,
// over a given digest, and over authenticated attributes.
struct Shapes {
  Bytes overContent, overDigest, overAttributes;
};

Shapes BuildShapes(const TestCert& signer, const Bytes& data, const std::string& signingTime,
                   const SignFn& sign) {
  const Bytes md = wydtest::Digest(EVP_sha256(), data);
  // The messageDigest is right in every call, so for this shape the signature over the attributes
  // is what decides.
  std::vector<Bytes> attrs = {Attr(kOidContentType, Oid(kOidData)), MessageDigestAttr(md),
                              SigningTimeAttr(signingTime)};
  // The second shape leaves out the content but is signed over the same data, so the verifier
  // needs the digest from outside.
  return {
      Build({&signer, KidAlgId(103), KidAlgId(201), std::nullopt, data, {&signer}}, data, sign),
      Build({&signer, KidAlgId(103), KidAlgId(201), std::nullopt, {}, {&signer}}, data, sign),
      Build({&signer, KidAlgId(103), KidAlgId(201), attrs, data, {&signer}}, data, sign),
  };
}

// The verification of each shape; 0 for all three when the signature holds.
void ExpectShapes(const Shapes& shapes, const Bytes& data, int32_t expected) {
  // Needed for the second shape only, where the digest is passed in place of the data.
  xopl_p7_verifyOpts digestGiven{nullptr, XOPL_P7_DIGEST_GIVEN, nullptr, nullptr};
  EXPECT_EQ(expected, Verify(shapes.overContent, {}, XOPL_P7_ATTACHED)) << "over the content";
  EXPECT_EQ(expected, Verify(shapes.overDigest, wydtest::Digest(EVP_sha256(), data),
                             XOPL_P7_DETACHED, &digestGiven))
      << "over a given digest";
  EXPECT_EQ(expected, Verify(shapes.overAttributes, {}, XOPL_P7_ATTACHED)) << "over the attributes";
}

// RSA signatures whose DigestInfo a DER parser would accept but which are not
// the encoding a signer writes are refused in every shape.
TEST_F(P7Test, RsaSignaturesWithALenientDigestInfoAreRefused) {
  // The encoded OID by itself, for algorithms written without the NULL parameter or with something
  // else in its place.
  const Bytes oid = Oid("2.16.840.1.101.3.4.2.1");
  // digestInfo builds what goes into the RSA signature. The first two rows are the encodings that
  // signers do write, with and without the NULL, and must verify.
  struct Case {
    const char* name;
    std::function<Bytes(const Bytes& digest)> digestInfo;
    int32_t expected;
  } cases[] = {
      {"DER, NULL parameters",
       [&](const Bytes& d) {
         return List(false, {AlgId("2.16.840.1.101.3.4.2.1"), Prim(0x04, d)});
       },
       0},
      {"DER, no parameters",
       [&](const Bytes& d) {
         return List(false, {List(false, {oid}), Prim(0x04, d)});
       },
       0},
      {"long-form length",
       [&](const Bytes& d) {
         Bytes info = List(false, {AlgId("2.16.840.1.101.3.4.2.1"), Prim(0x04, d)});
         // Turns the header 30 31 into 30 81 31: the same length of 49 in a longer form, which DER
         // does not allow.
         info.insert(info.begin() + 1, 0x81);
         return info;
       },
       -150302},
      {"free bytes in the parameters",
       [&](const Bytes& d) {
         // An OCTET STRING of 40 arbitrary bytes takes the place of the NULL; the digest after it
         // is still right.
         Bytes alg = List(false, {oid, Prim(0x04, Bytes(40, 0xA5))});
         return List(false, {alg, Prim(0x04, d)});
       },
       -150302},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SignFn sign = [&](const TestCert& signer, const Bytes& tbs) {
      // The DigestInfo of the case is signed as it stands, with the digest of the real bytes
      // inside, so its form is the one thing that differs.
      return wydtest::RsaSignBare(signer.key.get(),
                                  c.digestInfo(wydtest::Digest(EVP_sha256(), tbs)));
    };
    ExpectShapes(BuildShapes(Rsa(), data_, "250102030405Z", sign), data_, c.expected);
  }
}

// A certificate with public exponent 3 and signatures forged for it without
// its private key: refused in every shape, while its real signatures verify.
TEST_F(P7Test, ExponentThreeForgeryIsRefused) {
  wydtest::CertOptions options;
  options.key = wydtest::NewRsaKeyE3(2048);
  const TestCert signer = wydtest::MakeCert(options);
  // Real signatures by this key pass first, so the later refusals are not due to the exponent or
  // the certificate.
  ExpectShapes(BuildShapes(signer, data_, "250102030405Z", Sign), data_, 0);

  // The forger varies the data and the signing time until each digest signed
  // is odd, which the cube root needs.
  bool forged = true;
  SignFn forge = [&](const TestCert& s, const Bytes& tbs) {
    auto forgery =
        wydtest::ForgeRsaE3(s.key.get(), EVP_sha256(), wydtest::Digest(EVP_sha256(), tbs));
    // Stays true only if it worked for all three shapes, as the function is called once for each.
    forged = forged && forgery.has_value();
    // Build needs some signature to go on; the shapes made with an empty one are thrown away
    // below.
    return forgery ? forgery->signature : Bytes{};
  };
  for (int i = 0;; ++i) {
    ASSERT_LT(i, 100);
    // The last digit of i varies the data and the tens vary the seconds: i = 37 gives order 7 and
    // the time 250102030413Z. The 100 rounds are thus all different, and the seconds keep two
    // digits.
    Bytes data = wydtest::Bytes("transfer order " + std::to_string(i % 10));
    std::string signingTime = "2501020304" + std::to_string(10 + i / 10) + "Z";
    // Reset for each round, or one failure would spoil all later ones.
    forged = true;
    Shapes shapes = BuildShapes(signer, data, signingTime, forge);
    if (!forged) continue;
    ExpectShapes(shapes, data, -150302);
    break;
  }
}

// SM2 signatures are read as DER with a short-form SEQUENCE length or as raw
// r || s; every other encoding of the same r and s is refused.
TEST_F(P7Test, Sm2SignaturesOnlyInDerOrRaw) {
  // The minimal DER content of a positive INTEGER.
  auto integer = [](Bytes v) {
    while (v.size() > 1 && v[0] == 0 && v[1] < 0x80) v.erase(v.begin());
    // A set top bit would make the INTEGER negative, so 90 becomes 00 90. A zero that is already
    // needed, as in 00 90, was kept by the loop and is not doubled.
    if (v[0] >= 0x80) v.insert(v.begin(), 0x00);
    return v;
  };
  auto concat = [](std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& part : parts) out.insert(out.end(), part.begin(), part.end());
    return out;
  };
  auto tlv = [&](uint8_t tag, const Bytes& content) {
    // One length octet is enough: two INTEGERs of at most 33 content bytes take 2 * 35 = 70, below
    // the short-form limit of 128.
    return concat({{tag, static_cast<uint8_t>(content.size())}, content});
  };
  // Each encode function gets r and s as 32 bytes each. The values are right in every row, so the
  // refusals are due to the encoding alone.
  struct Case {
    const char* name;
    std::function<Bytes(const Bytes& r, const Bytes& s)> encode;
    bool verifies;
  } cases[] = {
      {"DER",
       [&](const Bytes& r, const Bytes& s) {
         return tlv(0x30, concat({tlv(0x02, integer(r)), tlv(0x02, integer(s))}));
       },
       true},
      {"raw r || s",
       [&](const Bytes& r, const Bytes& s) {
         // Fixed width without any header, so leading zeros stay in.
         return concat({r, s});
       },
       true},
      {"a byte after the SEQUENCE",
       [&](const Bytes& r, const Bytes& s) {
         // The SEQUENCE is complete and correct, and the extra byte lies outside it.
         return concat({tlv(0x30, concat({tlv(0x02, integer(r)), tlv(0x02, integer(s))})), {0}});
       },
       false},
      {"an element after s",
       [&](const Bytes& r, const Bytes& s) {
         // Here the extra element lies inside, and the outer length covers it.
         return tlv(0x30, concat({tlv(0x02, integer(r)), tlv(0x02, integer(s)), {0x05, 0x00}}));
       },
       false},
      {"long-form SEQUENCE length",
       [&](const Bytes& r, const Bytes& s) {
         Bytes content = concat({tlv(0x02, integer(r)), tlv(0x02, integer(s))});
         // 0x81 announces one length octet, although the length would fit the short form.
         return concat({{0x30, 0x81, static_cast<uint8_t>(content.size())}, content});
       },
       false},
      {"long-form INTEGER length",
       [&](const Bytes& r, const Bytes& s) {
         Bytes ir = integer(r);
         return tlv(
             0x30,
             concat({{0x02, 0x81, static_cast<uint8_t>(ir.size())}, ir, tlv(0x02, integer(s))}));
       },
       false},
      {"INTEGER with a superfluous leading zero",
       [&](const Bytes& r, const Bytes& s) {
         // integer already gives the shortest form, so one more zero is superfluous whether or not
         // r has its top bit set.
         return tlv(0x30, concat({tlv(0x02, concat({{0x00}, integer(r)})), tlv(0x02, integer(s))}));
       },
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SignFn sign = [&](const TestCert& signer, const Bytes& tbs) {
      // Signed normally first and then split into r and s, so every row starts from a valid
      // signature.
      Bytes raw = wydtest::Sm2DerToRaw(wydtest::Sm2SignDer(signer.key.get(), kDefaultId, tbs));
      return c.encode(Bytes(raw.begin(), raw.begin() + 32), Bytes(raw.begin() + 32, raw.end()));
    };
    P7Layout layout{&Sm2(), KidAlgId(110), KidAlgId(211), std::nullopt, data_, {&Sm2()}};
    int32_t ret = Verify(Build(layout, data_, sign), {}, XOPL_P7_ATTACHED);
    if (c.verifies) {
      EXPECT_EQ(0, ret);
    } else {
      // No particular code is asked for, since the encodings may be refused at different points.
      EXPECT_NE(0, ret);
    }
  }
}

// --- Bad input --------------------------------------------------------------

TEST_F(P7Test, BadInputGivesCodes) {
  Bytes good = OpenSslPkcs7(Rsa(), data_, false, false);
  auto parsed = std::make_unique<xopl_p7_parsed>();
  // Base64 text is refused by the parser itself, before any DER is read; decoding it is left to
  // the functions that load the input first.
  EXPECT_EQ(-10004,
            xopl_p7sign_parse(nullptr, 4, reinterpret_cast<const uint8_t*>("MIIB"), parsed.get()));
  EXPECT_EQ(-10002, xopl_p7sign_parse(nullptr, 0, good.data(), parsed.get()));
  EXPECT_EQ(-10002, Verify({}, data_, XOPL_P7_ATTACHED));
  // Every truncation, and a wrong outer tag, fail with a code.
  for (size_t cut = 1; cut < good.size(); cut += 7) {
    Bytes part(good.begin(), good.begin() + static_cast<long>(cut));
    EXPECT_LT(xopl_p7sign_parse(nullptr, static_cast<int32_t>(cut), part.data(), parsed.get()), 0)
        << cut;
    EXPECT_LT(Verify(part, data_, XOPL_P7_ATTACHED), 0) << cut;
  }
  Bytes wrongTag = good;
  // The content is untouched, so the outer tag alone must be enough for the refusal.
  wrongTag[0] = 0x04;
  EXPECT_EQ(XOPL_ERR_P7_ELEMENT, xopl_p7sign_parse(nullptr, static_cast<int32_t>(wrongTag.size()),
                                                   wrongTag.data(), parsed.get()));
  // Announces 0x7FFFFFFF content bytes, the largest int32_t, with two present. Adding the header
  // length to that would overflow, so the length has to be compared with what is left.
  Bytes absurd = {0x30, 0x84, 0x7F, 0xFF, 0xFF, 0xFF, 0x06, 0x00};
  EXPECT_EQ(XOPL_ERR_P7_ELEMENT, xopl_p7sign_parse(nullptr, static_cast<int32_t>(absurd.size()),
                                                   absurd.data(), parsed.get()));
}

}  // namespace
