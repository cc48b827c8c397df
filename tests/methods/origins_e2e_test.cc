// Pages of different origins through the built program over real sockets:
// each keeps its own selection, signing digest and result texts, so two pages
// selecting and signing in turns each sign with their own certificate
// (checked by OpenSSL with each certificate's key), while one page's calls
// still behave as before.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/x509v3.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/engine_fixture.h"
#include "tests/support/method_values.h"
#include "tests/support/service_program.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_certs.h"
#include "tests/support/xopl_fixtures.h"
#include "tests/support/xutil_fixtures.h"

namespace {

using wydtest::Bytes;
using wydtest::FromUrlSafe;
using wydtest::KeyKind;
using wydtest::TestCert;
using wydtest::UrlSafe;

constexpr char kPageA[] = "https://a.example";
constexpr char kPageB[] = "http://127.0.0.1:8090";

// A signing certificate with a key of its own and the given serial.
TestCert OwnCert(const std::string& cn, std::vector<uint8_t> serial) {
  wydtest::CertOptions options;
  options.key = wydtest::NewKey(KeyKind::kRsa2048);
  options.subject = {{"C", "CN"}, {"O", "Test Org"}, {"CN", cn}};
  options.keyUsage = KU_DIGITAL_SIGNATURE;
  options.serial = std::move(serial);
  return wydtest::MakeCert(options);
}

class OriginsE2eTest : public testing::Test {
 protected:
  OriginsE2eTest() {
    home_.AddStoreCert(a_, "a");
    home_.AddStoreCert(b_, "b");
    // The store keys need no PIN: both pages may use them without a dialog.
    wydtest::WriteFile(home_.home() + "/allowed-origins",
                       std::string(kPageA) + "\n" + kPageB + "\n");
    program_ = std::make_unique<wydtest::ServiceProgram>(
        SVR_PROGRAM, home_.home(), std::vector<std::string>{wydtest::FreePortsVariable()},
        dir_.File("stderr"));
  }

  std::map<std::string, std::string> Post(const std::string& origin, const std::string& body) {
    return wydtest::ReplyFields(program_->Post(body, origin));
  }
  std::string Err(const std::string& origin, const std::string& body) {
    return Post(origin, body)["err"];
  }

  // Signs text for origin with Xii_Sign; the signature must verify with
  // cert's key under md, and the reply name cert as the signer.
  void ExpectSignedBy(const std::string& origin, const std::string& text, const TestCert& cert,
                      const EVP_MD* md, const std::string& what) {
    auto reply = Post(origin, "method=Xii_Sign&oriData=" + UrlSafe(text) + "&algType=ALL&");
    ASSERT_EQ(reply["err"], "0") << what;
    EXPECT_EQ(FromUrlSafe(reply["signCert"]), std::string(cert.der.begin(), cert.der.end()))
        << what;
    EXPECT_TRUE(wydtest::RsaVerifyData(cert.key.get(), md, Bytes(text),
                                       Bytes(FromUrlSafe(reply["signData"]))))
        << what;
  }

  std::string Select(const std::string& origin, const std::string& sn) {
    return Err(origin, "method=Xii_SelectCertBySn&SN=" + sn + "&algType=ALL&");
  }

  wydtest::EngineHome home_{SKF_SOFT_LIB, SKF_SOFT_TOOL};
  wydtest::TempDir dir_;
  // A high-bit serial (DER 00 9A 01) and an ordinary one.
  TestCert a_ = OwnCert("Page A Signer", {0x9A, 0x01});
  TestCert b_ = OwnCert("Page B Signer", {0x22, 0x02});
  std::unique_ptr<wydtest::ServiceProgram> program_;
};

TEST_F(OriginsE2eTest, TwoPagesSelectAndSignInTurnsEachWithItsOwnCertificate) {
  ASSERT_EQ(Err(kPageA, "method=Xii_SetSignHash&algType=SHA256&"), "0");
  ASSERT_EQ(Err(kPageB, "method=Xii_SetAlgType&algType=4&"), "0");  // SHA-512
  for (int round = 0; round < 4; ++round) {
    const std::string what = "round " + std::to_string(round);
    // A names its serial as `openssl x509 -serial` prints it, B in lower case.
    ASSERT_EQ(Select(kPageA, round % 2 == 0 ? "9A01" : "009a01"), "0") << what;
    ASSERT_EQ(Select(kPageB, "2202"), "0") << what;
    if (round % 2 == 0) {
      ExpectSignedBy(kPageA, "A " + what, a_, EVP_sha256(), what);
      ExpectSignedBy(kPageB, "B " + what, b_, EVP_sha512(), what);
    } else {
      ExpectSignedBy(kPageB, "B " + what, b_, EVP_sha512(), what);
      ExpectSignedBy(kPageA, "A " + what, a_, EVP_sha256(), what);
    }
  }

  // A third page sees nothing of theirs: no validity text, no error, SHA-1.
  const char kPageC[] = "https://c.example";
  auto reply = Post(kPageC, "method=Xii_GetTimeNotAfter&");
  EXPECT_EQ(reply["err"], "-1005");
  EXPECT_EQ(reply.count("certValidTo"), 0u);
  // B fails; A's last error stays its own.
  EXPECT_EQ(Err(kPageB, "method=Xii_Sign&oriData=YWJj&"), "-1001");
  EXPECT_EQ(Post(kPageA, "method=Xii_GetLastError&")["errCode"], "0");
  EXPECT_EQ(Post(kPageB, "method=Xii_GetLastError&")["errCode"], "-1001");
}

// One page alone behaves as before: a selection serves one signature, a reset
// clears it and the digest goes back to SHA-1; requests without an origin
// share one state.
TEST_F(OriginsE2eTest, OnePageAsBeforeAndRequestsWithoutAnOriginShareOne) {
  ASSERT_EQ(Select(kPageA, "2202"), "0");
  EXPECT_EQ(Post(kPageA, "method=Xii_GetTimeNotAfter&")["certValidTo"].size(), 14u);
  ExpectSignedBy(kPageA, "once", b_, EVP_sha1(), "selected");
  // The selection is used up: two certificates and no one to choose.
  EXPECT_EQ(Err(kPageA, "method=Xii_Sign&oriData=YWJj&algType=ALL&"), "-1005");

  ASSERT_EQ(Err(kPageA, "method=Xii_SetSignHash&algType=SHA384&"), "0");
  ASSERT_EQ(Select(kPageA, "9a01"), "0");
  ASSERT_EQ(Err(kPageA, "method=Xii_Init&"), "0");
  EXPECT_EQ(Err(kPageA, "method=Xii_Sign&oriData=YWJj&algType=ALL&"), "-1005");
  ASSERT_EQ(Select(kPageA, "9a01"), "0");
  ExpectSignedBy(kPageA, "after init", a_, EVP_sha1(), "after Xii_Init");

  // No Origin header: one shared state across connections. The store keys
  // then ask for consent, which the headless program refuses.
  ASSERT_EQ(Select("", "009A01"), "0");
  EXPECT_EQ(Post("", "method=Xii_GetTimeNotAfter&")["err"], "0");
  EXPECT_EQ(Post(kPageA, "method=Xii_GetTimeNotAfter&")["err"], "0");  // A's own, from before
  EXPECT_EQ(Err("", "method=Xii_Sign&oriData=YWJj&algType=ALL&"), "-1005");
  EXPECT_EQ(Post("", "method=Xii_GetLastError&")["errCode"], "-1005");
}

}  // namespace
