// The SignedData parser reads every field with its tag and leaves nothing
// over inside a value; what real signers write is still read.
#include <gtest/gtest.h>
#include <openssl/cms.h>
#include <openssl/pkcs7.h>

#include <memory>
#include <string>
#include <vector>

#include "tests/support/der_fixtures.h"
#include "tests/support/test_certs.h"
#include "tests/support/xopl_fixtures.h"
#include "xopl/p7sign.h"

namespace {

using Bytes = std::vector<uint8_t>;
using Path = std::vector<size_t>;

// Places in OpenSSL's attached SignedData with signed attributes.
const Path kSignedData = {1, 0};
// Child 2 of SignedData, after version and digestAlgorithms. The certificates are child 3, which
// makes signerInfos child 4 as long as there are no crls.
const Path kEncap = {1, 0, 2};
const Path kSignerInfos = {1, 0, 4};
const Path kSignerInfo = {1, 0, 4, 0};

// path is taken by value, so the constants passed in stay as they are.
Path In(Path path, std::initializer_list<size_t> more) {
  path.insert(path.end(), more);
  return path;
}

// Makes one certificate and one OpenSSL SignedData for the whole suite. The tests edit copies of
// p7_, never p7_ itself, so they do not depend on their order.
class P7Parse : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    cert_ = new wydtest::TestCert(wydtest::MakeCert({}));
    BIO* in = BIO_new_mem_buf(kData.data(), static_cast<int>(kData.size()));
    // Without PKCS7_DETACHED the content is included, and by default OpenSSL adds signed
    // attributes. PKCS7_BINARY keeps it from changing the content to MIME text form.
    PKCS7* p7 = PKCS7_sign(cert_->x509.get(), cert_->key.get(), nullptr, in, PKCS7_BINARY);
    unsigned char* der = nullptr;
    int len = i2d_PKCS7(p7, &der);
    p7_ = new Bytes(der, der + (len > 0 ? len : 0));
    OPENSSL_free(der);
    PKCS7_free(p7);
    BIO_free(in);
  }
  static void TearDownTestSuite() {
    delete cert_;
    delete p7_;
  }

  static int32_t Parse(const Bytes& der, xopl_p7_parsed* out) {
    return xopl_p7sign_parse(nullptr, static_cast<int32_t>(der.size()), der.data(), out);
  }
  // No data is passed, so the content inside the SignedData is what gets verified.
  static int32_t Verify(const Bytes& der) {
    return xopl_p7sign_verify(static_cast<int32_t>(der.size()), der.data(), nullptr, 0, nullptr,
                              XOPL_P7_ATTACHED);
  }

  static inline const Bytes kData = wydtest::Bytes("content signed by OpenSSL");
  static wydtest::TestCert* cert_;
  static Bytes* p7_;
};
wydtest::TestCert* P7Parse::cert_ = nullptr;
Bytes* P7Parse::p7_ = nullptr;

// The cursor refuses each fixture. The index walk parsed, and even verified,
// all but "bytes after signerInfos" (the extra bytes became the last child
// and were taken for signerInfos); "bytes after encryptedDigest" gave an empty
// signature that failed in verification.
TEST_F(P7Parse, FieldsAreCheckedAsTheyAreRead) {
  // A well-formed NULL element. It is refused for standing where nothing may follow, not for being
  // broken itself.
  const Bytes extra = {0x05, 0x00};
  struct Case {
    const char* name;
    Path path;
    wydtest::DerEdit edit;
    const char* element;  // named in the report line
  } cases[] = {
      {"contentType not an OBJECT IDENTIFIER", {0}, wydtest::Retag(0x04), "contentInfo"},
      {"bytes after SignedData in [0]", {1}, wydtest::AppendToContent(extra), "encapContentInfo"},
      {"version not an INTEGER", In(kSignedData, {0}), wydtest::Retag(0x04), "encapContentInfo"},
      {"digestAlgorithms not a SET", In(kSignedData, {1}), wydtest::Retag(0x30),
       "encapContentInfo"},
      {"eContentType not an OBJECT IDENTIFIER", In(kEncap, {0}), wydtest::Retag(0x04),
       "encapContentInfo"},
      {"eContent not an OCTET STRING", In(kEncap, {1, 0}), wydtest::Retag(0x30), "eContent"},
      {"bytes after the OCTET STRING in eContent", In(kEncap, {1}), wydtest::AppendToContent(extra),
       "eContent"},
      {"bytes after eContent", kEncap, wydtest::AppendToContent(extra), "eContent"},
      {"an unknown field before signerInfos", In(kSignedData, {3}),
       wydtest::AppendAfter({0xA2, 0x00}), "signerInfos"},
      {"bytes after signerInfos", kSignedData, wydtest::AppendToContent(extra), "signerInfos"},
      {"a second SignerInfo that is no SEQUENCE", kSignerInfos, wydtest::AppendToContent(extra),
       "signerInfos"},
      {"SignerInfo version not an INTEGER", In(kSignerInfo, {0}), wydtest::Retag(0x04),
       "signerInfo"},
      {"issuer not a SEQUENCE", In(kSignerInfo, {1, 0}), wydtest::Retag(0x31),
       "issuerAndSerialNumber"},
      {"bytes after serialNumber", In(kSignerInfo, {1}), wydtest::AppendToContent(extra),
       "issuerAndSerialNumber"},
      {"digestAlgorithm with a third element", In(kSignerInfo, {2}),
       wydtest::AppendToContent(extra), "digestAlgorithm"},
      {"digestEncryptionAlgorithm not a SEQUENCE", In(kSignerInfo, {4}), wydtest::Retag(0x31),
       "digestEncryptionAlgorithm"},
      {"encryptedDigest not an OCTET STRING", In(kSignerInfo, {5}), wydtest::Retag(0x03),
       "encryptedDigest"},
      {"bytes after encryptedDigest", kSignerInfo, wydtest::AppendToContent(extra), "signerInfo"},
  };
  auto parsed = std::make_unique<xopl_p7_parsed>();
  // The unedited SignedData must parse, so each refusal below comes from the edit alone.
  ASSERT_EQ(0, Parse(*p7_, parsed.get()));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes der = wydtest::EditDer(*p7_, c.path, c.edit);
    ASSERT_FALSE(der.empty());
    // A new capture for each case, so that a report of an earlier case cannot satisfy the check.
    wydtest::ReportCapture reports;
    EXPECT_EQ(XOPL_ERR_P7_ELEMENT, Parse(der, parsed.get()));
    EXPECT_TRUE(reports.Contains(std::string("xopl_p7sign_parse ") + c.element + " error -151101"));
    // Verification must stop with the parser's code as well, not go on to a signature or digest
    // error.
    EXPECT_EQ(XOPL_ERR_P7_ELEMENT, Verify(der));
  }
}

// Optional fields, further SignerInfos and long-form lengths, as signers
// write them, are read and verify.
TEST_F(P7Parse, WhatSignersWriteIsRead) {
  Bytes unauthenticated = wydtest::DerTlv(
      0xA1, wydtest::DerTlv(0x30, {0x06, 0x03, 0x2A, 0x03, 0x04, 0x31, 0x02, 0x05, 0x00}));
  Bytes signerInfo;
  // The edit is used only to read: it saves the TLV at the path and returns it unchanged, and the
  // edited copy is dropped.
  wydtest::EditDer(*p7_, kSignerInfo, [&signerInfo](const Bytes& tlv) { return signerInfo = tlv; });
  // The edits stay outside the bytes that are signed, or change only how a length is written, so
  // the signature still holds for each of them.
  struct Case {
    const char* name;
    Path path;
    wydtest::DerEdit edit;
  } cases[] = {
      {"as made", {}, [](const Bytes& tlv) { return tlv; }},
      {"unauthenticated attributes", kSignerInfo, wydtest::AppendToContent(unauthenticated)},
      {"crls before signerInfos", In(kSignedData, {3}), wydtest::AppendAfter({0xA1, 0x00})},
      {"a second SignerInfo", kSignerInfo, wydtest::AppendAfter(signerInfo)},
      {"four-octet length of ContentInfo", {}, wydtest::FourOctetLength()},
      {"four-octet length of SignedData", kSignedData, wydtest::FourOctetLength()},
      {"four-octet length of the content", In(kEncap, {1, 0}), wydtest::FourOctetLength()},
      {"four-octet length of the certificates", In(kSignedData, {3}), wydtest::FourOctetLength()},
      {"four-octet length of encryptedDigest", In(kSignerInfo, {5}), wydtest::FourOctetLength()},
  };
  auto parsed = std::make_unique<xopl_p7_parsed>();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes der = wydtest::EditDer(*p7_, c.path, c.edit);
    ASSERT_EQ(0, Parse(der, parsed.get()));
    // Compared by value, since an edit in front of a field moves its place in the encoding. The
    // second SignerInfo must not disturb the first, which is the one read.
    EXPECT_EQ(kData, Bytes(parsed->content, parsed->content + parsed->contentLen));
    EXPECT_EQ(cert_->der, Bytes(parsed->signerCert, parsed->signerCert + parsed->signerCertLen));
    // A 2048-bit RSA signature has 2048 / 8 = 256 bytes; the number does not include the OCTET
    // STRING header.
    EXPECT_EQ(256, parsed->signatureLen);
    EXPECT_NE(nullptr, parsed->authAttrs);
    EXPECT_EQ(0, Verify(der));
  }
}

// Indefinite lengths (BER, as streaming signers write) were not read by the
// index walk either: the ContentInfo counted no children.
TEST_F(P7Parse, IndefiniteLengthsAreRefused) {
  BIO* in = BIO_new_mem_buf(kData.data(), static_cast<int>(kData.size()));
  // CMS_STREAM puts the reading of the content off until the output is written, which is why
  // i2d_CMS_bio_stream is given in as well.
  unsigned flags = CMS_BINARY | CMS_STREAM;
  CMS_ContentInfo* cms = CMS_sign(cert_->x509.get(), cert_->key.get(), nullptr, in, flags);
  BIO* out = BIO_new(BIO_s_mem());
  ASSERT_EQ(1, i2d_CMS_bio_stream(out, cms, in, static_cast<int>(flags)));
  char* data = nullptr;
  long len = BIO_get_mem_data(out, &data);
  // data belongs to the memory BIO, so the bytes are copied before out is freed.
  Bytes ber(data, data + len);
  BIO_free(out);
  CMS_ContentInfo_free(cms);
  BIO_free(in);
  // 0x80 as the length octet right after the tag marks the indefinite form. Without it the test
  // would prove nothing about BER.
  ASSERT_EQ(0x80, ber[1]) << "the streaming encoder writes the indefinite form";

  auto parsed = std::make_unique<xopl_p7_parsed>();
  // The parser itself takes DER only. Functions such as xopl_p7sign_parseData reach it through
  // P7Input, which converts BER first.
  EXPECT_EQ(XOPL_ERR_P7_ELEMENT, Parse(ber, parsed.get()));
}

}  // namespace
