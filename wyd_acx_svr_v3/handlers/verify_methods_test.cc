// Xii_Verify and Xii_P7_Verify through the dispatcher.
#include "wyd_acx_svr_v3/handlers/verify_methods.h"

#include <gtest/gtest.h>
#include <openssl/x509v3.h>

#include <string>
#include <vector>

#include "tests/support/log_capture.h"
#include "tests/support/method_call.h"
#include "tests/support/registry_fixture.h"
#include "tests/support/run_command.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_certs.h"
#include "tests/support/xopl_fixtures.h"
#include "wyd_acx/src/codes.h"
#include "xopl/p7sign.h"
#include "xopl/sm2.h"

namespace wydtest {
namespace {

// A notAfter other than 0 gives a certificate valid for the one day that ends then: an hour ago
// means expired, but valid before. notBefore has to move along to stay earlier than notAfter. The
// tests pass -1 as keyUsage for a certificate without that extension.
TestCert Signer(KeyKind kind, int keyUsage = KU_DIGITAL_SIGNATURE, std::time_t notAfter = 0) {
  CertOptions o;
  o.kind = kind;
  o.keyUsage = keyUsage;
  o.notAfter = notAfter;
  if (notAfter != 0) o.notBefore = notAfter - 86400;
  return MakeCert(o);
}

// Signs with keys made for the test and sends the results through the dispatcher, while log_
// collects what the handlers write.
class VerifyMethodsTest : public testing::Test {
 protected:
  // Runs once before the tests of the suite, because one of them makes and verifies an SM2
  // signature.
  static void SetUpTestSuite() { ASSERT_EQ(xopl_sm2_init(), 0); }

  // `openssl cms -sign` over data (SHA-256), as URL-safe Base64.
  std::string Cms(const TestCert& signer, const std::string& data, bool detached) {
    WriteFile(dir_.File("s.pem"), signer.pem);
    WriteFile(dir_.File("s.key"), signer.keyPem);
    WriteFile(dir_.File("in"), data);
    // The signature comes from the openssl command, so the handler is checked against an
    // independent producer. -binary keeps the data byte for byte, and without -nodetach the
    // content is left out of the SignedData.
    CommandRun run = RunCommand(
        "openssl cms -sign -binary -md sha256 -outform DER -in " + ShellQuote(dir_.File("in")) +
        " -signer " + ShellQuote(dir_.File("s.pem")) + " -inkey " + ShellQuote(dir_.File("s.key")) +
        " -out " + ShellQuote(dir_.File("p7")) + (detached ? "" : " -nodetach"));
    EXPECT_EQ(run.status, 0) << run.output;
    std::string der = ReadFile(dir_.File("p7"));
    return UrlSafe(der);
  }

  RegistryFixture registry_;
  TempDir dir_;
  EngineLog log_;
};

// Combines good and spoiled certificates, data and signatures, and separates the codes for an
// unfit signer from other failures.
TEST_F(VerifyMethodsTest, RawSignature) {
  const TestCert rsa = Signer(KeyKind::kRsa2048);
  const TestCert sm2 = Signer(KeyKind::kSm2, KU_NON_REPUDIATION);
  const TestCert expired = Signer(KeyKind::kRsa2048, KU_DIGITAL_SIGNATURE, time(nullptr) - 3600);
  const TestCert noUsage = Signer(KeyKind::kRsa2048, -1);
  const TestCert caOnly = Signer(KeyKind::kRsa2048, KU_KEY_CERT_SIGN);
  const std::string data = "form data";
  // Each certificate's own key signs the same data, so for the expired and wrongly marked signers
  // the signature itself is good and only the certificate can cause the refusal.
  auto rsaSig = [&](const TestCert& c) {
    return UrlSafe(RsaSign(c.key.get(), EVP_sha256(), Bytes(data)));
  };
  const std::string goodRsa = rsaSig(rsa);
  // SM2 mixes a signer ID into what is signed, so the signature verifies only if both sides use
  // the same one.
  const std::string goodSm2 = UrlSafe(Sm2SignDer(sm2.key.get(), "1234567812345678", Bytes(data)));
  const std::string ori = UrlSafe(data);
  // Dropping the first character of goodRsa leaves a length that is no multiple of 4, while "ab*d"
  // keeps the length and spoils one character; the decoder has its own code for each, and the
  // handler returns it unchanged.
  struct Case {
    const char* what;
    std::string cert, oriData, signData;
    int32_t result;  // 1: any failure other than the fitness codes
  } cases[] = {
      {"RSA", UrlSafe(rsa.der), ori, goodRsa, 0},
      {"SM2", UrlSafe(sm2.der), ori, goodSm2, 0},
      {"tampered data", UrlSafe(rsa.der), UrlSafe("form dat4"), goodRsa, 1},
      {"another key", UrlSafe(sm2.der), ori, goodRsa, 1},
      {"expired signer", UrlSafe(expired.der), ori, rsaSig(expired), WYD_ERR_SIGNER_TIME},
      {"no key usage", UrlSafe(noUsage.der), ori, rsaSig(noUsage), WYD_ERR_SIGNER_USAGE},
      {"certificate signing only", UrlSafe(caOnly.der), ori, rsaSig(caOnly), WYD_ERR_SIGNER_USAGE},
      {"garbage certificate", UrlSafe("not a certificate"), ori, goodRsa, WYD_ERR_SIGNER_LOAD},
      {"signData length not a multiple of 4", UrlSafe(rsa.der), ori, goodRsa.substr(1), -10003},
      {"signData bad character", UrlSafe(rsa.der), ori, "ab*d" + goodRsa.substr(4), -110004},
      {"oriData not Base64", UrlSafe(rsa.der), "abc", goodRsa, WYD_ERR_DECODE},
      {"empty certData", "", ori, goodRsa, WYD_ERR_ARG},
      {"empty oriData", UrlSafe(rsa.der), "", goodRsa, WYD_ERR_ARG},
      {"empty signData", UrlSafe(rsa.der), ori, "", WYD_ERR_ARG},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A value that no row expects: a path that forgot to set lastError would return it and fail
    // the comparison.
    GetDispatchState()->lastError = 7;
    MethodReply r = CallMethod("method=Xii_Verify&certData=" + c.cert + "&oriData=" + c.oriData +
                               "&signData=" + c.signData + "&");
    EXPECT_EQ(r.fields, "");
    // Real outcomes are 0 or negative, so 1 is free to mark rows where the exact code does not
    // matter.
    if (c.result == 1) {
      EXPECT_LT(r.result, 0);
      EXPECT_NE(r.result, WYD_ERR_SIGNER_TIME);
      EXPECT_NE(r.result, WYD_ERR_SIGNER_USAGE);
    } else {
      EXPECT_EQ(r.result, c.result);
    }
    EXPECT_EQ(GetDispatchState()->lastError, r.result);
  }
  // Here certData is absent altogether, while the row above sends it empty; both get the same
  // code.
  EXPECT_EQ(CallMethod("method=Xii_Verify&oriData=" + ori + "&signData=" + goodRsa + "&").result,
            WYD_ERR_ARG);
  const std::string log = log_.Text();
  EXPECT_NE(log.find("------------Xii_Verify start-------------------\n"), std::string::npos);
  EXPECT_NE(log.find("------------Xii_Verify end-------------------\n"), std::string::npos);
  EXPECT_NE(log.find("scp_vs_Verify failed -3612 "), std::string::npos) << log;
}

// The data is taken up to its first zero byte, as every decoded value.
TEST_F(VerifyMethodsTest, DataEndsAtItsFirstZeroByte) {
  const TestCert rsa = Signer(KeyKind::kRsa2048);
  const std::string sig = UrlSafe(RsaSign(rsa.key.get(), EVP_sha256(), Bytes("ab")));
  // The explicit length 5 keeps the bytes after the zero in the request. The signature covers only
  // "ab", so it verifies only if the decoded data ends at the zero.
  MethodReply r = CallMethod("method=Xii_Verify&certData=" + UrlSafe(rsa.der) + "&oriData=" +
                             UrlSafe(std::string("ab\0cd", 5)) + "&signData=" + sig + "&");
  EXPECT_EQ(r.result, 0);
}

// Runs the attached and the detached form side by side, each with matching and with changed data.
TEST_F(VerifyMethodsTest, P7Signature) {
  const TestCert rsa = Signer(KeyKind::kRsa2048);
  const TestCert expired = Signer(KeyKind::kRsa2048, KU_DIGITAL_SIGNATURE, time(nullptr) - 3600);
  const TestCert noUsage = Signer(KeyKind::kRsa2048, -1);
  const std::string data = "p7 data";
  const std::string attached = Cms(rsa, data, false);
  const std::string detached = Cms(rsa, data, true);
  const std::string ori = UrlSafe(data);
  // In the attached rows oriData is sent as well and must agree with the embedded content. An
  // attached SignedData sent as detached has to fail, even though its data is right.
  struct Case {
    const char* what;
    std::string isDetached, oriData, p7;
    // The two unfit signers come with good signatures over the right data, so their rows expect
    // the exact code.
    int32_t result;  // 1: any failure other than the fitness codes
  } cases[] = {
      {"attached", "0", ori, attached, 0},
      {"detached", "1", ori, detached, 0},
      {"attached, other data", "0", UrlSafe("p7 dat4"), attached, 1},
      {"detached, other data", "1", UrlSafe("p7 dat4"), detached, 1},
      {"detached mode over embedded content", "1", ori, attached, 1},
      {"expired signer", "0", ori, Cms(expired, data, false), WYD_ERR_SIGNER_TIME},
      {"no key usage", "1", ori, Cms(noUsage, data, true), WYD_ERR_SIGNER_USAGE},
      {"garbage p7Data", "0", ori, UrlSafe("garbage"), XOPL_ERR_P7_ELEMENT},
      {"oriData not Base64", "0", "abc", attached, WYD_ERR_DECODE},
      {"empty isDetached", "", ori, attached, WYD_ERR_ARG},
      {"empty p7Data", "0", ori, "", WYD_ERR_ARG},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MethodReply r = CallMethod("method=Xii_P7_Verify&isDetached=" + c.isDetached +
                               "&oriData=" + c.oriData + "&p7Data=" + c.p7 + "&");
    EXPECT_EQ(r.fields, "");
    if (c.result == 1) {
      EXPECT_LT(r.result, 0);
      EXPECT_NE(r.result, WYD_ERR_SIGNER_TIME);
      EXPECT_NE(r.result, WYD_ERR_SIGNER_USAGE);
    } else {
      EXPECT_EQ(r.result, c.result);
    }
  }
  const std::string log = log_.Text();
  EXPECT_NE(log.find("------------Xii_P7_Verify start-------------------\n"), std::string::npos);
  // This name and the next one show that isDetached led to the matching function in both
  // directions.
  EXPECT_NE(log.find("scp_vs_pkcs7Verify failed -3612 "), std::string::npos) << log;
  EXPECT_NE(log.find("scp_vs_pkcs7DetachVerify failed -3613 "), std::string::npos) << log;
}

}  // namespace
}  // namespace wydtest
