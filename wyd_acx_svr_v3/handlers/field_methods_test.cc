// The certificate-field and PKCS#7 part methods through the dispatcher.
#include "wyd_acx_svr_v3/handlers/field_methods.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "tests/support/log_capture.h"
#include "tests/support/method_call.h"
#include "tests/support/registry_fixture.h"
#include "tests/support/run_command.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_certs.h"
#include "wyd_acx/src/codes.h"
#include "wyd_acx_svr_v3/handlers/p7_methods.h"

namespace wydtest {
namespace {

// Supplies signed messages and certificates of a chosen size to the tests below, which send them
// through CallMethod. The engine log is captured for the whole test, so its lines can be checked
// after the last request.
class FieldMethodsTest : public testing::Test {
 protected:
  // `openssl cms -sign` over content (SHA-256), as URL-safe Base64.
  std::string Cms(const TestCert& signer, const std::string& content, bool detached) {
    // The same file names are reused by each call. That works because the result is read back into
    // a string before the function returns.
    WriteFile(dir_.File("s.pem"), signer.pem);
    WriteFile(dir_.File("s.key"), signer.keyPem);
    WriteFile(dir_.File("in"), content);
    // -binary keeps openssl from translating line endings, so the content comes back byte for
    // byte. openssl cms leaves the content out unless -nodetach is given.
    CommandRun run = RunCommand(
        "openssl cms -sign -binary -md sha256 -outform DER -in " + ShellQuote(dir_.File("in")) +
        " -signer " + ShellQuote(dir_.File("s.pem")) + " -inkey " + ShellQuote(dir_.File("s.key")) +
        " -out " + ShellQuote(dir_.File("p7")) + (detached ? "" : " -nodetach"));
    EXPECT_EQ(run.status, 0) << run.output;
    return UrlSafe(ReadFile(dir_.File("p7")));
  }

  // A signer whose certificate is issued by a CA and has exactly size bytes of
  // DER: 40 OU values of 1 to 64 characters pad its subject (a character
  // more, a byte more).
  static TestCert SignerOfSize(size_t size) {
    // A separate issuer keeps the padded subject from appearing a second time as the issuer name,
    // as it would in a self-signed certificate.
    const TestCert ca = MakeCert(CertOptions{});
    CertOptions o;
    o.keyUsage = 0x80;  // digitalSignature
    o.issuer = ca.x509;
    o.issuerKey = ca.key;
    constexpr int64_t kValues = 40;
    // Starts in the middle, 1280 characters at 32 per value, to leave room for correction both
    // ways within 40 to 2560.
    int64_t padding = kValues * 32;
    // Builds, measures and corrects. DER length prefixes can change size themselves, so one
    // correction need not hit the target; the bounds keep each value between 1 and 64 characters.
    for (int attempt = 0; attempt < 4 && padding >= kValues && padding <= kValues * 64; ++attempt) {
      o.subject = {{"CN", "Long signer"}};
      // The remainder goes to the first values, one character each: a padding of 1290 gives 10
      // values of 33 and 30 of 32, together 1290.
      for (int64_t i = 0; i < kValues; ++i)
        o.subject.push_back(
            {"OU",
             std::string(static_cast<size_t>(padding / kValues + (i < padding % kValues)), 'o')});
      TestCert cert = MakeCert(o);
      if (cert.der.size() == size) return cert;
      // The difference is taken in signed arithmetic because the certificate may be too large:
      // 2900 bytes for a wanted 3070 adds 170 characters, 3100 bytes takes 30 away.
      padding += static_cast<int64_t>(size) - static_cast<int64_t>(cert.der.size());
    }
    // Records the failure without a fatal assertion, which a function returning a value cannot
    // use; the caller goes on with an empty certificate.
    ADD_FAILURE() << "no certificate of " << size << " bytes";
    return {};
  }

  RegistryFixture registry_;
  TempDir dir_;
  EngineLog log_;
};

TEST_F(FieldMethodsTest, CertificateFields) {
  CertOptions o;
  o.subject = {{"C", "CN"}, {"O", "测试单位"}, {"CN", "张三"}};
  // The top bit of 0xA1 is set, so DER puts a zero byte before it to keep the number positive.
  // That byte is part of the expected text "00A1".
  o.serial = {0xA1};
  const TestCert cert = MakeCert(o);
  const std::string der = UrlSafe(cert.der);
  // An attribute in the wrong letter case fails just like one the subject lacks, while a missing
  // rdnName is an argument error. The serial row with a cut certificate sends 200 Base64
  // characters, which is 150 bytes of valid DER that end too early.
  struct Case {
    std::string body;
    std::string fields;
    int32_t result;
  } cases[] = {
      {"method=Xii_GetCertSubject&certData=" + der + "&",
       ReplyFieldText("certDn", UrlSafe("C=CN, O=测试单位, CN=张三")), 0},
      {"method=Xii_GetSerialNumber&certData=" + der + "&",
       ReplyFieldText("certSn", UrlSafe("00A1")), 0},
      {"method=Xii_GetCertSubjectInfo&certData=" + der + "&rdnName=CN&",
       ReplyFieldText("certRdn", UrlSafe("张三")), 0},
      {"method=Xii_GetCertSubjectInfo&certData=" + der + "&rdnName=O&",
       ReplyFieldText("certRdn", UrlSafe("测试单位")), 0},
      {"method=Xii_GetCertSubjectInfo&certData=" + der + "&rdnName=cn&", "", WYD_ERR_RDN},
      {"method=Xii_GetCertSubjectInfo&certData=" + der + "&rdnName=OU&", "", WYD_ERR_RDN},
      {"method=Xii_GetCertSubjectInfo&certData=" + der + "&", "", WYD_ERR_ARG},
      {"method=Xii_GetCertSubject&certData=&", "", WYD_ERR_ARG},
      {"method=Xii_GetSerialNumber&", "", WYD_ERR_ARG},
      {"method=Xii_GetCertSubject&certData=" + UrlSafe("garbage") + "&", "", WYD_ERR_CERT_PARSE},
      {"method=Xii_GetSerialNumber&certData=" + der.substr(0, 200) + "&", "", WYD_ERR_CERT_PARSE},
      {"method=Xii_GetCertSubjectInfo&certData=" + UrlSafe("x") + "&rdnName=CN&", "",
       WYD_ERR_CERT_PARSE},
  };
  for (const Case& c : cases) {
    // 40 characters are enough to tell the method without printing the whole certificate.
    SCOPED_TRACE(c.body.substr(0, 40));
    MethodReply r = CallMethod(c.body);
    EXPECT_EQ(r.fields, c.fields);
    EXPECT_EQ(r.result, c.result);
  }
  const std::string log = log_.Text();
  EXPECT_NE(log.find("------------Xii_GetCertSubjectInfo start-------------------\n"),
            std::string::npos);
  // The code stands twice because the handler's format takes it twice.
  EXPECT_NE(log.find("Xii_GetCertSubjectInfo wyd_acx_cert_getSubjectRdn failed -2008 (-2008)"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("Xii_GetCertSubject wyd_acx_cert_getSubjectDn failed -1016 (-1016)"),
            std::string::npos);
  EXPECT_NE(log.find("Xii_GetSerialNumber wyd_acx_cert_getHexSn failed -1016 (-1016)"),
            std::string::npos);
}

// Results whose URL-safe Base64 does not fit their member: WYD_ERR_ENCODE, the member
// emptied, no field, nothing written past the member.
TEST_F(FieldMethodsTest, ResultsTooLongForTheirMember) {
  DispatchState* s = GetDispatchState();
  // A serial of 95 bytes: 190 hex digits fit the engine, their Base64 (256
  // characters and the terminator) does not fit certSn.
  CertOptions longSerial;
  // The top bit of 0x11 is clear, so DER adds no zero byte and the hexadecimal text is exactly two
  // digits per byte. The 0x22 serial below relies on the same.
  longSerial.serial = std::vector<uint8_t>(95, 0x11);
  const TestCert sn = MakeCert(longSerial);
  // A DN of 1000 characters: 16 OU values.
  CertOptions longDn;
  longDn.subject.clear();
  // The letters run from a to p, so the 16 values differ from one another.
  for (int i = 0; i < 16; ++i) longDn.subject.push_back({"OU", std::string(57, 'a' + i)});
  const TestCert dn = MakeCert(longDn);
  // Filled with non-zero bytes so that the comparisons below show the whole member was cleared,
  // not just its first byte. certRdn serves as a guard: neither method called here writes to it.
  std::memset(s->certSn, 'x', sizeof s->certSn);
  std::memset(s->certDn, 'x', sizeof s->certDn);
  std::memset(s->certRdn, '#', sizeof s->certRdn);
  MethodReply r = CallMethod("method=Xii_GetSerialNumber&certData=" + UrlSafe(sn.der) + "&");
  EXPECT_EQ(r.result, WYD_ERR_ENCODE);
  EXPECT_EQ(r.fields, "");
  // The explicit length matters: built from the pointer alone, the string would end at the first
  // zero byte and hide leftovers behind it.
  EXPECT_EQ(std::string(s->certSn, sizeof s->certSn), std::string(sizeof s->certSn, '\0'));
  EXPECT_EQ(s->certRdn[0], '#') << "the next member is untouched";
  r = CallMethod("method=Xii_GetCertSubject&certData=" + UrlSafe(dn.der) + "&");
  EXPECT_EQ(r.result, WYD_ERR_ENCODE);
  EXPECT_EQ(r.fields, "");
  EXPECT_EQ(std::string(s->certDn, sizeof s->certDn), std::string(sizeof s->certDn, '\0'));
  EXPECT_EQ(s->certRdn[0], '#') << "the next member is untouched";
  // The encoding failure of the preceding request must be stored in lastError, not merely
  // returned.
  EXPECT_EQ(CallMethod("method=Xii_GetLastError&").fields, ReplyFieldText("errCode", "-1010"));

  // The longest serial that fits: 94 bytes, 188 hex digits, 252 characters.
  longSerial.serial = std::vector<uint8_t>(94, 0x22);
  const TestCert fits = MakeCert(longSerial);
  r = CallMethod("method=Xii_GetSerialNumber&certData=" + UrlSafe(fits.der) + "&");
  EXPECT_EQ(r.result, 0);
  EXPECT_EQ(r.fields, ReplyFieldText("certSn", UrlSafe(std::string(188, '2'))));
}

TEST_F(FieldMethodsTest, SignedDataParts) {
  CertOptions o;
  o.keyUsage = 0x80;  // digitalSignature
  const TestCert signer = MakeCert(o);
  const std::string attached = Cms(signer, "content 1", false);
  const std::string detached = Cms(signer, "content 1", true);
  // The length 5 keeps the zero byte and what follows it; from the literal alone the string would
  // be "ab".
  const std::string zero = Cms(signer, std::string("ab\0cd", 5), false);
  // p7CertData holds 4095 characters and the terminator: the Base64 of 3069
  // bytes (4092 characters) fits, that of 3070 bytes (4096) does not.
  const TestCert longest = SignerOfSize(3069), tooLong = SignerOfSize(3070);
  // A detached message still carries the signer's certificate, so Xii_P7_GetCert succeeds on it
  // while the content methods have nothing to return. A certificate too long for its member gives
  // the same code as unreadable data. The cut message keeps 100 characters, 75 bytes.
  struct Case {
    std::string body;
    std::string fields;
    int32_t result;
  } cases[] = {
      {"method=Xii_P7_GetCert&p7Data=" + attached + "&",
       ReplyFieldText("certData", UrlSafe(signer.der)), 0},
      {"method=Xii_P7_GetCert&p7Data=" + detached + "&",
       ReplyFieldText("certData", UrlSafe(signer.der)), 0},
      {"method=Xii_P7_GetOriData&p7Data=" + attached + "&",
       ReplyFieldText("p7oriData", UrlSafe("content 1")), 0},
      {"method=Xii_P7_GetB64OriData&p7Data=" + attached + "&",
       ReplyFieldText("p7B64oriData", UrlSafe("content 1")), 0},
      // Content is returned up to its first zero byte.
      {"method=Xii_P7_GetOriData&p7Data=" + zero + "&", ReplyFieldText("p7oriData", UrlSafe("ab")),
       0},
      {"method=Xii_P7_GetB64OriData&p7Data=" + zero + "&",
       ReplyFieldText("p7B64oriData", UrlSafe("ab")), 0},
      // No content: success without a field.
      {"method=Xii_P7_GetOriData&p7Data=" + detached + "&", "", 0},
      {"method=Xii_P7_GetB64OriData&p7Data=" + detached + "&", "", 0},
      {"method=Xii_P7_GetCert&p7Data=" + Cms(longest, "x", true) + "&",
       ReplyFieldText("certData", UrlSafe(longest.der)), 0},
      {"method=Xii_P7_GetCert&p7Data=" + Cms(tooLong, "x", false) + "&", "", WYD_ERR_P7_CERT},
      {"method=Xii_P7_GetCert&p7Data=" + UrlSafe("garbage") + "&", "", WYD_ERR_P7_CERT},
      {"method=Xii_P7_GetOriData&p7Data=" + UrlSafe("garbage") + "&", "", WYD_ERR_P7_CONTENT},
      {"method=Xii_P7_GetB64OriData&p7Data=" + attached.substr(0, 100) + "&", "",
       WYD_ERR_P7_CONTENT},
      {"method=Xii_P7_GetCert&p7Data=&", "", WYD_ERR_ARG},
      {"method=Xii_P7_GetOriData&", "", WYD_ERR_ARG},
      {"method=Xii_P7_GetB64OriData&", "", WYD_ERR_ARG},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body.substr(0, 40));
    // Seeds a code no row expects, so a zero left by the row before cannot pass for this row's
    // success.
    GetDispatchState()->lastError = 7;
    MethodReply r = CallMethod(c.body);
    EXPECT_EQ(r.fields, c.fields);
    EXPECT_EQ(r.result, c.result);
  }
  // The empty content is logged by one of the two methods only.
  const std::string log = log_.Text();
  // The detached message has a content length of 0, which this method logs in its failure wording
  // although the request succeeds.
  EXPECT_NE(log.find("Xii_P7_GetOriData wyd_acx_p7_getOriDataLen failed 0 (0)"), std::string::npos)
      << log;
  // The search text ends in "failed 0", so the -2003 line this method does write for the cut
  // message does not match it.
  EXPECT_EQ(log.find("Xii_P7_GetB64OriData wyd_acx_p7_getOriDataLen failed 0"), std::string::npos);
  EXPECT_NE(log.find("Xii_P7_GetB64OriData wyd_acx_p7_getOriDataLen failed -2003 (-2003)"),
            std::string::npos);
  EXPECT_NE(log.find("Xii_P7_GetCert wyd_acx_p7_getCertData failed -2004 (-2004)"),
            std::string::npos);
  EXPECT_NE(log.find("------------Xii_P7_GetB64OriData end-------------------\n"),
            std::string::npos);
}

}  // namespace
}  // namespace wydtest
