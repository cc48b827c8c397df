// The resets, selections and digest settings through the dispatcher.
#include "wyd_acx_svr_v3/handlers/select_methods.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "tests/support/engine_fixture.h"
#include "tests/support/method_call.h"
#include "tests/support/scripted_ui.h"
#include "wyd_acx/src/certinfo.h"
#include "wyd_acx/src/codes.h"
#include "wyd_acx/src/consent.h"
#include "wyd_acx/src/dispatch_state.h"
#include "wyd_acx/src/ui.h"
#include "wyd_acx_svr_v3/handlers/create_response.h"
#include "xcore/memory.h"
#include "xutil/pkcs11.h"
#include "xutil/skf.h"
#include "xwcyt/certstore.h"

namespace {

using wydtest::KeyKind;
using wydtest::PromptKind;
using wydtest::ScriptedUi;
using wydtest::UrlSafe;

// Runs body through CreateResponse; returns the reply fields, sets result.
std::string Call(const std::string& body, int32_t* result) {
  // A parse failure is reported here, apart from result, so a malformed body in a table is not
  // mistaken for a method's own error.
  wydtest::MethodReply reply = wydtest::RunMethod(body);
  EXPECT_EQ(reply.parsed, 0);
  *result = reply.result;
  return reply.fields;
}

// Sets up a store with two RSA certificates (Alice, Bob) and one SM2 certificate (Carol), so that
// filters by name, serial number and algorithm each have something to leave out.
class SelectMethodsTest : public testing::Test {
 protected:
  void SetUp() override {
    wyd_acx_setRequestOrigin("https://a.example");
    home_.AddStoreCert(wydtest::SigningCert(KeyKind::kRsa2048, "Alice"), "alice");
    wydtest::CertOptions bob;
    bob.subject = {{"C", "CN"}, {"O", "Other Org"}, {"CN", "Bob"}};
    // A1 has its top bit set, so DER needs the leading zero byte to keep the number positive. The
    // table below searches with and without that byte.
    bob.serial = {0x00, 0xA1, 0x02};
    bob.keyUsage = 0x80;  // digitalSignature
    home_.AddStoreCert(wydtest::MakeCert(bob), "bob");
    home_.AddStoreCert(wydtest::SigningCert(KeyKind::kSm2, "Carol"), "carol");
  }
  void TearDown() override { wydtest::ResetEngine(); }
  // The leading :: is needed: inside the class the plain name would find this member, which takes
  // one argument.
  std::string Call(const std::string& body) { return ::Call(body, &result_); }
  // The subject CN of the selected certificate, or "" without one.
  std::string Selected() const {
    // Copies the name out, so the result stays valid after the certificate is released.
    wyd_acx_certinfo* cert = GetDispatchState()->selectedCert;
    return cert == nullptr ? "" : cert->subjectCn;
  }

  wydtest::EngineHome home_{SKF_SOFT_LIB, SKF_SOFT_TOOL};
  ScriptedUi ui_;
  int32_t result_ = 0;
};

// Each row is a whole request with the code and the selected certificate it must give. Rows do not
// depend on each other, because the selection is released at the end of each round.
TEST_F(SelectMethodsTest, SelectionsAndTheirCodes) {
  const std::string alice = UrlSafe("Alice"), bob = UrlSafe("Bob");
  struct Case {
    std::string body;
    int32_t result;
    std::string selected;  // CN of the certificate selected; "*": the chosen one
    int32_t choose = -2;   // answer to a chooser; -2: none expected
  } cases[] = {
      {"method=Xii_SelectCertByDn&oidName=CN&oidval=" + alice + "&algType=ALL&", 0, "Alice"},
      {"method=Xii_SelectCertByDn&oidName=CN&oidval=" + bob + "&algType=rsa&", 0, "Bob"},
      {"method=Xii_SelectCertByDn&oidName=CN&oidval=" + bob + "&algType=SM2&", WYD_ERR_NO_CERT, ""},
      {"method=Xii_SelectCertByDn&oidName=cn&oidval=" + alice + "&algType=ALL&", WYD_ERR_OID_NAME,
       ""},
      {"method=Xii_SelectCertByDn&oidName=&oidval=" + alice + "&algType=ALL&", WYD_ERR_OID_NAME,
       ""},
      // From all RSA certificates: the chooser shows Alice and Bob.
      {"method=Xii_SelectCertByDn&oidName=&oidval=&algType=rsa&", 0, "*", 1},
      {"method=Xii_SelectCertByDn&oidName=&oidval=&algType=ALL&", WYD_ERR_CANCELLED, "", -1},
      {"method=Xii_SelectCertByDn&oidName=CN&oidval=" + alice + "&", WYD_ERR_ARG, ""},
      {"method=Xii_SelectCertByDn&oidName=CN&oidval=" + alice + "&algType=&", WYD_ERR_ARG, ""},
      {"method=Xii_SelectCertByDn&oidval=" + alice + "&algType=ALL&", WYD_ERR_ARG, ""},
      {"method=Xii_SelectCertByDn&oidName=CN&oidval=QWxp*2U~&algType=ALL&", WYD_ERR_DECODE, ""},
      {"method=Xii_SelectCertByRdn&oidName=CN&oidval=" + alice + "&algType=ALL&", 0, "Alice"},
      {"method=Xii_SelectCertByRdn&oidName=O,CN&oidval=" + UrlSafe("Other,Bob") + "&algType=ALL&",
       0, "Bob"},
      {"method=Xii_SelectCertByRdn&oidName=&oidval=" + alice + "&algType=ALL&", WYD_ERR_ARG, ""},
      {"method=Xii_SelectCertByRdn&oidName=CN&oidval=QWx&algType=ALL&", WYD_ERR_DECODE, ""},
      {"method=Xii_SelectCertBySn&SN=00a102&algType=all&", 0, "Bob"},
      {"method=Xii_SelectCertBySn&SN=a102&algType=ALL&", 0, "Bob"},  // the sign byte left out
      {"method=Xii_SelectCertBySn&SN=&algType=ALL&", WYD_ERR_ARG, ""},
      {"method=Xii_SelectCertBySn&SN=00A102&", WYD_ERR_ARG, ""},
      {"method=Xii_SelectCertByCspProvider&provName=" + UrlSafe("No Such:SM2 CSP") + "&", 0,
       "Carol"},
      {"method=Xii_SelectCertByCspProvider&provName=" + UrlSafe("No Such") + "&", WYD_ERR_NOT_FOUND,
       ""},
      {"method=Xii_SelectCertByCspProvider&provName=&", WYD_ERR_ARG, ""},
      {"method=Xii_SelectCertByCspProvider&provName=a&", WYD_ERR_DECODE, ""},
  };
  for (const Case& c : cases) {
    // Answers are queued before the call because the chooser is answered while the method runs.
    // The default of -2 queues nothing, so Cancel and Choose apply just to rows that expect a
    // dialog.
    if (c.choose >= 0) ui_.Choose(c.choose);
    if (c.choose == -1) ui_.Cancel();
    std::string fields = Call(c.body);
    EXPECT_EQ(result_, c.result) << c.body;
    EXPECT_EQ(GetDispatchState()->lastError, c.result) << c.body;
    if (c.selected == "*") {
      ASSERT_FALSE(ui_.Prompts().empty());
      // Two entries are expected since Carol's SM2 key does not pass the rsa filter. The selection
      // is compared with entry 1, the one chosen, so the test does not depend on the order of
      // Alice and Bob.
      const wydtest::Prompt chooser = ui_.Prompts().back();
      ASSERT_EQ(chooser.entries.size(), 2u) << c.body;
      EXPECT_EQ(chooser.entries[1].subject, Selected());
    } else {
      EXPECT_EQ(Selected(), c.selected) << c.body;
    }
    // A successful selection sends signCert back, with the trailing comma that lets more fields
    // follow. A failed one must send nothing.
    if (c.result == 0) {
      EXPECT_EQ(fields, "\"signCert\":\"" + std::string(GetDispatchState()->signCert) + "\",")
          << c.body;
      EXPECT_STRNE(GetDispatchState()->certValidTo, "");
    } else {
      EXPECT_EQ(fields, "") << c.body;
    }
    // An answer left over would mean that the expected dialog never came, and it would be taken by
    // a later row.
    EXPECT_EQ(ui_.Pending(), 0u) << c.body;
    // Without this, a failing row could still see the certificate of the row before it.
    wyd_acx_releaseSelectedCert();
  }
}

// The rows run in order on one shared state, and signHashAlg carries over: "9" fails and must
// leave the 110 that "5" set. Moving or inserting a row changes what the following failures, Clean
// and the unknown InitEx name have to show.
TEST_F(SelectMethodsTest, DigestSettings) {
  struct Case {
    std::string body;
    int32_t result;
    int32_t signHashAlg;
  } cases[] = {
      {"method=Xii_SetAlgType&algType=1&", 0, 103},
      {"method=Xii_SetAlgType&algType=abc&", 0, 102},
      {"method=Xii_SetAlgType&algType=5&", 0, 110},
      {"method=Xii_SetAlgType&algType=9&", WYD_ERR_DIGEST, 110},
      {"method=Xii_SetAlgType&algType=-1&", WYD_ERR_DIGEST, 110},
      {"method=Xii_SetAlgType&algType=99999999999999999999&", WYD_ERR_DIGEST, 110},
      {"method=Xii_SetAlgType&algType= 3&", 0, 105},
      {"method=Xii_SetAlgType&algType=4x&", 0, 104},
      {"method=Xii_SetAlgType&algType=&", WYD_ERR_ARG, 104},
      {"method=Xii_SetSignHash&algType=sha256&", 0, 103},
      {"method=Xii_SetSignHash&algType=SHA-256&", WYD_ERR_DIGEST, 103},
      {"method=Xii_SetSignHash&algType=Md5&", 0, 101},
      {"method=Xii_SetSignHash&", WYD_ERR_ARG, 101},
      {"method=Xii_Clean&", 0, 101},
      {"method=Xii_InitEx&algType=XYZ&", 0, 101},
      {"method=Xii_InitEx&algType=sm3&", 0, 110},
      {"method=Xii_Init&", 0, 102},
      {"method=Xii_InitEx&algType=SHA512&", 0, 104},
      {"method=Xii_InitEx&algType=&", 0, 102},
  };
  for (const Case& c : cases) {
    // A value that no row expects, so a method that forgot to store its outcome would be caught,
    // even where the outcome is 0.
    GetDispatchState()->lastError = 7;
    // Digest settings and resets send no fields back, whether they succeed or fail.
    EXPECT_EQ(Call(c.body), "") << c.body;
    EXPECT_EQ(result_, c.result) << c.body;
    EXPECT_EQ(GetDispatchState()->lastError, c.result) << c.body;
    EXPECT_EQ(GetDispatchState()->signHashAlg, c.signHashAlg) << c.body;
  }
}

TEST_F(SelectMethodsTest, ResetsClearResultsButKeepValidityAndFilePath) {
  for (const char* reset : {"method=Xii_Init&", "method=Xii_InitEx&", "method=Xii_Clean&"}) {
    // A real selection fills selectedCert, signCert and certValidTo, which the checks below rely
    // on.
    Call("method=Xii_SelectCertBySn&SN=00A102&algType=ALL&");
    ASSERT_EQ(result_, 0);
    DispatchState* s = GetDispatchState();
    // A copy, because a pointer into the state would be compared with itself and pass whatever the
    // reset did.
    std::string validTo = s->certValidTo;
    // The reset is expected to give up these buffers, so they come from the engine's own
    // allocator. Their content is never read.
    s->signData = static_cast<char*>(xcore_malloc(4));
    s->signDataLength = 3;
    s->cspList = static_cast<char*>(xcore_malloc(4));
    // Each text is made non-empty first; otherwise the checks for an empty one would pass without
    // any clearing.
    for (char* text : {s->certDn, s->certSn, s->certRdn, s->hashData, s->p7CertData,
                       s->serverValidFrom, s->serverValidTo, s->filePath})
      std::strcpy(text, "x");
    // Stands for an earlier failure, which a reset must replace with 0.
    s->lastError = -5;
    Call(reset);
    EXPECT_EQ(result_, 0) << reset;
    EXPECT_EQ(s->selectedCert, nullptr) << reset;
    EXPECT_EQ(s->signData, nullptr) << reset;
    EXPECT_EQ(s->signDataLength, 0) << reset;
    EXPECT_EQ(s->cspList, nullptr) << reset;
    EXPECT_STREQ(s->signCert, "") << reset;
    // The length must go back to 0 along with the text, as signDataLength does with signData.
    EXPECT_EQ(s->signCertLength, 0) << reset;
    for (char* text : {s->certDn, s->certSn, s->certRdn, s->hashData, s->p7CertData,
                       s->serverValidFrom, s->serverValidTo})
      EXPECT_STREQ(text, "") << reset;
    // These two survive on purpose of the contract tested here: a reset ends the selection and its
    // results, but filePath and certValidTo keep their values.
    EXPECT_STREQ(s->filePath, "x") << reset;
    EXPECT_EQ(s->certValidTo, validTo) << reset;
  }
}

}  // namespace
