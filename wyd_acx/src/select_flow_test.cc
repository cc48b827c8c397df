// What the user sees and answers around a signature: the PIN dialog and its
// retries, the consent for keys without a PIN, the chooser, selections that
// serve one signature, and tokens that come and go between calls.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/engine_fixture.h"
#include "tests/support/log_capture.h"
#include "tests/support/scripted_ui.h"
#include "wyd_acx/src/certinfo.h"
#include "wyd_acx/src/codes.h"
#include "wyd_acx/src/consent.h"
#include "wyd_acx/src/dispatch_state.h"
#include "wyd_acx/src/flow.h"
#include "wyd_acx/src/log.h"
#include "wyd_acx/src/ui.h"
#include "xcore/kid.h"
#include "xutil/pkcs11.h"
#include "xutil/skf.h"
#include "xwcyt/certstore.h"

namespace {

namespace fs = std::filesystem;
using wydtest::KeyKind;
using wydtest::Prompt;
using wydtest::PromptKind;
using wydtest::ScriptedUi;
using wydtest::SigningCert;
using wydtest::TestCert;

// The tests compare this text with the origin of each PIN prompt and with the start of the consent
// question, so scheme, host and port must reach the dialogs unchanged.
constexpr char kOrigin[] = "https://shop.example:8443";
// Seven bytes without a zero. The log test expects both the count 7 and the text itself, so a
// change here has to be made there too.
const std::string kData = "sign me";

// Gives each test its own engine home and a scripted user. Answers are queued on ui_ before the
// call that will need them, and the prompts seen are kept for the whole test, so later
// expectations include the earlier calls.
class FlowTest : public ::testing::Test {
 protected:
  // LC_ALL and LC_MESSAGES outrank LANG, so both must go for the C locale to take effect. This
  // also undoes what the language test leaves in the environment.
  void SetUp() override {
    ::setenv("LANG", "C", 1);
    ::unsetenv("LC_ALL");
    ::unsetenv("LC_MESSAGES");
    wyd_acx_setRequestOrigin(kOrigin);
    ui_ = std::make_unique<ScriptedUi>();
  }
  // The user interface goes first, then the engine state. home_ is a member and is destroyed only
  // after this, so its files still exist during the reset.
  void TearDown() override {
    ui_.reset();
    wydtest::ResetEngine();
  }

  // Passes the length explicitly, so the engine doesn't have to measure the text. The filter and
  // signature type are optional because most tests want any key and a raw signature.
  int32_t SignData(const char* algFilter = nullptr, int32_t type = WYD_SIGN_RAW) {
    return Sign(reinterpret_cast<const uint8_t*>(kData.data()), algFilter,
                static_cast<int32_t>(kData.size()), type);
  }
  // The try count shown by each PIN dialog so far, oldest first, with consents and choosers left
  // out. The first dialog of a call shows -1, as no answer has been judged yet.
  std::vector<int32_t> PinTries() const {
    std::vector<int32_t> tries;
    for (const Prompt& p : ui_->Prompts()) {
      if (p.kind == PromptKind::kPin) tries.push_back(p.tries);
    }
    return tries;
  }
  // A signature counts as published when the shared state points to one. Failed and cancelled
  // calls are expected to leave this pointer null, even after an earlier success.
  bool Signed() const { return GetDispatchState()->signData != nullptr; }

  wydtest::EngineHome home_{SKF_SOFT_LIB, SKF_SOFT_TOOL};
  std::unique_ptr<ScriptedUi> ui_;
};

// The token starts with six tries. The count in a dialog is what the token reported after the
// previous answer.
TEST_F(FlowTest, SkfWrongPinTwiceThenRightCostsOneTryPerAnswer) {
  home_.RegisterSkf();
  home_.AddSkfCert(SigningCert(KeyKind::kRsa2048, "Token"), "t", "123456", 6);
  ui_->Pin("111111");
  ui_->Pin("222222");
  ui_->Pin("123456");
  ASSERT_EQ(SignData(), 0);
  EXPECT_TRUE(Signed());
  // Six tries less one wrong answer is 5, less a second is 4. The third answer is right, so no
  // further dialog follows.
  EXPECT_EQ(PinTries(), (std::vector<int32_t>{-1, 5, 4}));
  for (const Prompt& p : ui_->Prompts()) EXPECT_EQ(p.origin, kOrigin);
  // The right PIN restored the counter: one wrong answer costs one try again.
  ui_->Pin("111111");
  ui_->Cancel();
  EXPECT_EQ(SignData(), WYD_ERR_CANCELLED);
  // The first three values come from the first call. The final 5 is counted from a full six again;
  // without the reset it would be 3.
  EXPECT_EQ(PinTries(), (std::vector<int32_t>{-1, 5, 4, -1, 5}));
  EXPECT_FALSE(Signed());
  EXPECT_EQ(GetDispatchState()->selectedCert, nullptr);
}

// Uses one wrong and one right PIN, so that both the failure path and the signing path have had a
// chance to write them to the log.
TEST_F(FlowTest, TheLogNeverHoldsAPin) {
  home_.RegisterSkf();
  home_.AddSkfCert(SigningCert(KeyKind::kRsa2048, "Token"), "t", "123456", 6);
  wydtest::EngineLog log(1024);
  ui_->Pin("987654");
  ui_->Pin("123456");
  EXPECT_EQ(SignData(), 0);
  std::string text = log.Text();
  // The text that wyd_acx_verifyPin reports for a refused PIN, letter for letter. Finding it and
  // the origin data proves that the capture works, without which the two absence checks below
  // would pass on an empty log.
  EXPECT_NE(text.find("xutil_skf_verifyPin fial"), std::string::npos);
  EXPECT_NE(text.find("wyd_acx_sign origin data (7):\nsign me"), std::string::npos);
  EXPECT_EQ(text.find("987654"), std::string::npos);
  EXPECT_EQ(text.find("123456"), std::string::npos);
}

TEST_F(FlowTest, UnusableCertificatesAreNoCandidates) {
  // A certificate of neither key type fills no record: nothing to choose.
  wydtest::CertOptions dsaLike;
  // The key is RSA and only the CN is absent, so this certificate remains a candidate and is the
  // one selected below.
  dsaLike.kind = KeyKind::kRsa2048;
  dsaLike.subject = {{"O", "No CN here"}};
  dsaLike.keyUsage = 0x80;
  home_.AddStoreCert(wydtest::MakeCert(dsaLike), "nocn");
  // A token certificate that does not parse.
  home_.RegisterSkf();
  home_.AddSkfCert(SigningCert(KeyKind::kSm2, "Token"), "t");
  // Truncates the certificate file in place: the token still lists its container, but the content
  // can't be parsed and must drop out of the search.
  std::ofstream(home_.skfHome() + "/dev0/app0/t/sign.cer", std::ios::trunc) << "garbage";
  ASSERT_EQ(SelectCertFromAll(nullptr), 0);  // only the store's: no chooser
  // A missing CN is given as an empty string and not as null, so callers can read the field
  // without a check.
  EXPECT_STREQ(GetDispatchState()->selectedCert->subjectCn, "");
  EXPECT_STREQ(GetDispatchState()->selectedCert->subjectDn, "O=No CN here");
  wyd_acx_releaseSelectedCert();
  // Without CNs the entry shows both DNs, cut at 511 bytes on a character boundary.
  std::string unit;
  // The character takes three bytes in UTF-8, so unit has 120 bytes and each OU value 121. The
  // whole DN comes to 3 * 124 + 2 * 2 = 376 bytes, and subject and issuer together can't fit into
  // 511.
  for (int i = 0; i < 40; ++i) unit += "张";
  wydtest::CertOptions wide;
  wide.subject = {{"OU", "a" + unit}, {"OU", "b" + unit}, {"OU", "c" + unit}};
  wide.keyUsage = 0x80;
  home_.AddStoreCert(wydtest::MakeCert(wide), "wide");
  ui_->Cancel();
  EXPECT_EQ(SelectCertFromAll(nullptr), WYD_ERR_CANCELLED);
  const std::vector<WydChooserEntry> entries = ui_->Prompts().back().entries;
  ASSERT_EQ(entries.size(), 2u);
  const std::string dn = "OU=a" + unit + ", OU=b" + unit + ", OU=c" + unit;
  // The order of the store isn't fixed, so the wide certificate is found by its subject, which is
  // expected uncut.
  const WydChooserEntry& entry = entries[0].subject == dn ? entries[0] : entries[1];
  EXPECT_EQ(entry.alg, "RSA");
  // The issuer DN is cut where the text form reaches 511 bytes, on a character boundary.
  size_t length = std::to_string(entry.index).size() + 3 + 3 + dn.size() + entry.issuer.size();
  EXPECT_LE(length, 511u);
  // With a one-digit index the fixed part is 1 + 3 + 3 + 376 = 383 bytes, which leaves 128 for the
  // issuer. Backing off to a character boundary may cost at most two bytes of a three-byte
  // character, hence the lower bound.
  EXPECT_GT(length, 511u - 3);
  EXPECT_EQ(entry.issuer, dn.substr(0, entry.issuer.size()));
  // In UTF-8 a byte of the form 10xxxxxx continues a character. The first byte that was dropped
  // must not be one, or the cut would have split a character.
  EXPECT_NE(static_cast<unsigned char>(dn[entry.issuer.size()]) & 0xC0, 0x80);
}

// With a budget of two, the second wrong answer locks the token. The dialog that follows shows 0
// and has no PIN to accept.
TEST_F(FlowTest, LockedTokenShowsOnlyTheLockAndEndsCancelled) {
  home_.RegisterSkf();
  home_.AddSkfCert(SigningCert(KeyKind::kSm2, "Token"), "t", "123456", 2);
  ui_->Pin("111111");
  ui_->Pin("222222");
  ui_->Cancel();  // the locked message can only be closed
  EXPECT_EQ(SignData(), WYD_ERR_CANCELLED);
  EXPECT_EQ(PinTries(), (std::vector<int32_t>{-1, 1, 0}));
  // Even the right PIN is refused now, and the dialog says so at once.
  ui_->Pin("123456");
  ui_->Cancel();
  EXPECT_EQ(SignData(), WYD_ERR_CANCELLED);
  // Only the last value is checked, since the list still holds the three dialogs of the first
  // call.
  EXPECT_EQ(PinTries().back(), 0);
}

TEST_F(FlowTest, EmptyPinEndsTheCallWithoutATry) {
  home_.RegisterSkf();
  home_.AddSkfCert(SigningCert(KeyKind::kRsa2048, "Token"), "t", "123456", 6);
  ui_->Pin("");
  EXPECT_EQ(SignData(), WYD_ERR_PIN);
  ui_->Pin("111111");
  ui_->Cancel();
  EXPECT_EQ(SignData(), WYD_ERR_CANCELLED);
  // The 5 shows that the first call used up no try: had its answer been counted, the wrong PIN of
  // the second call would have left 4.
  EXPECT_EQ(PinTries(), (std::vector<int32_t>{-1, -1, 5}));
}

// wyd_acx_verifyPin accepts a PKCS#11 certificate without asking the token, so a wrong PIN shows
// up only when the signature is made, and as a signing error without a retry dialog.
TEST_F(FlowTest, Pkcs11WrongPinFailsAtSigning) {
  home_.RegisterPkcs11("654321");
  home_.AddPkcs11Cert(SigningCert(KeyKind::kRsa2048, "HSM"), "h");
  ui_->Pin("000000");
  EXPECT_EQ(SignData(), WYD_ERR_SIGN);
  EXPECT_FALSE(Signed());  // a failure publishes nothing
  // The published strings are empty and not null after a failure, so a page that reads them gets
  // no stale certificate.
  EXPECT_STREQ(GetDispatchState()->signCert, "");
  EXPECT_STREQ(GetDispatchState()->certDn, "");
  ui_->Pin("654321");
  EXPECT_EQ(SignData(), 0);
}

// Consent is kept per page and key, and only an approval is kept: the refusal in the first call
// doesn't stop the second from asking again.
TEST_F(FlowTest, StoreKeyAsksConsentNamingPageAndSubjectOnce) {
  home_.AddStoreCert(SigningCert(KeyKind::kRsa2048, "Soft Key"), "s");
  ui_->Confirm(false);
  EXPECT_EQ(SignData(), WYD_ERR_CANCELLED);
  EXPECT_FALSE(Signed());
  ASSERT_EQ(ui_->Prompts().size(), 1u);
  EXPECT_EQ(ui_->Prompts()[0].kind, PromptKind::kConfirm);
  EXPECT_EQ(ui_->Prompts()[0].text,
            std::string(kOrigin) + " asks to sign with C=CN, O=Test Org, CN=Soft Key");

  ui_->Confirm(true);
  EXPECT_EQ(SignData(), 0);
  EXPECT_EQ(SignData(), 0);  // remembered: no second question
  // One prompt for the refusal and one for the approval. The third call added none.
  EXPECT_EQ(ui_->Prompts().size(), 2u);

  // Another page is asked again.
  wyd_acx_setRequestOrigin("http://other.example");
  ui_->Confirm(false);
  EXPECT_EQ(SignData(), WYD_ERR_CANCELLED);
  EXPECT_EQ(ui_->Prompts().size(), 3u);
}

TEST_F(FlowTest, AllowedOriginsAreNotAskedAndHeadlessRefusesOthers) {
  home_.AddStoreCert(SigningCert(KeyKind::kRsa2048, "Soft Key"), "s");
  ui_.reset();  // headless
  EXPECT_EQ(SignData(), WYD_ERR_CANCELLED);
  // The file is written after a refused call and takes effect in the next one. Comment lines are
  // skipped, and blanks around an origin don't matter.
  std::ofstream(home_.home() + "/allowed-origins") << "# pages that sign silently\n"
                                                   << "  " << kOrigin << "  \n";
  EXPECT_EQ(SignData(), 0);
  wyd_acx_setRequestOrigin("");
  EXPECT_EQ(SignData(), WYD_ERR_CANCELLED);  // an unknown page is never listed
}

// Only the wording counts here, so the results of the calls are ignored. Both answers are
// refusals, because an approval would be remembered and the second question would never appear.
TEST_F(FlowTest, ConsentSpeaksTheInterfaceLanguage) {
  home_.AddStoreCert(SigningCert(KeyKind::kRsa2048, "Soft Key"), "s");
  ::setenv("LANG", "zh_TW.UTF-8", 1);
  ui_->Confirm(false);
  SignData();
  ::setenv("LC_ALL", "zh_CN.UTF-8", 1);
  ui_->Confirm(false);
  SignData();
  ASSERT_EQ(ui_->Prompts().size(), 2u);
  // LANG alone selects traditional characters. In the second prompt LC_ALL outranks it, although
  // LANG still names the other variant.
  EXPECT_NE(ui_->Prompts()[0].text.find("請求使用證書"), std::string::npos);
  EXPECT_NE(ui_->Prompts()[1].text.find("请求使用证书"), std::string::npos);
}

TEST_F(FlowTest, ChooserListsCandidatesAndCancelLeavesNoSelection) {
  home_.AddStoreCert(SigningCert(KeyKind::kRsa2048, "Alice"), "a");
  home_.AddStoreCert(SigningCert(KeyKind::kSm2, "Bob"), "b");
  // The store lists in its own order: learn it from a cancelled chooser.
  ui_->Cancel();
  EXPECT_EQ(SelectCertFromAll(nullptr), WYD_ERR_CANCELLED);
  EXPECT_EQ(GetDispatchState()->selectedCert, nullptr);
  ASSERT_EQ(ui_->Prompts().size(), 1u);
  // Copied by value, because the prompts of later calls are added to the same record.
  const std::vector<WydChooserEntry> entries = ui_->Prompts()[0].entries;
  // Either order is right, but the index must follow the position in the list, since it is what
  // the user's choice refers to.
  EXPECT_TRUE(entries == (std::vector<WydChooserEntry>{{0, "RSA", "Alice", "Alice"},
                                                       {1, "SM2", "Bob", "Bob"}}) ||
              entries == (std::vector<WydChooserEntry>{{0, "SM2", "Bob", "Bob"},
                                                       {1, "RSA", "Alice", "Alice"}}));
  int32_t bob = entries[0].subject == "Bob" ? 0 : 1;

  ui_->Choose(bob);
  ASSERT_EQ(SelectCertFromAll(nullptr), 0);
  EXPECT_STREQ(GetDispatchState()->selectedCert->subjectCn, "Bob");
  // Selecting already publishes the certificate details; no signature is needed for them.
  EXPECT_GT(GetDispatchState()->signCertLength, 0);
  EXPECT_EQ(std::strlen(GetDispatchState()->certValidTo), 14u);

  // An index outside the two entries ends like a cancelled chooser and must not reach the
  // candidate list.
  ui_->Choose(7);  // not a candidate
  EXPECT_EQ(SelectCertFromAll(nullptr), WYD_ERR_CANCELLED);
  // A filter that leaves one candidate needs no chooser.
  EXPECT_EQ(SelectCertFromAll("SM2"), 0);
  // The cancel, the choice of Bob and the invalid index make three. The filtered call selected its
  // only candidate without a prompt.
  EXPECT_EQ(ui_->Prompts().size(), 3u);
}

// The names contain the character that a text form of an entry could use as its separator, so
// splitting such a text would move parts into the wrong fields.
TEST_F(FlowTest, ChooserEntriesKeepColonsInTheirFields) {
  home_.AddStoreCert(SigningCert(KeyKind::kRsa2048, "Sales: Alice"), "a");
  home_.AddStoreCert(SigningCert(KeyKind::kSm2, "a:b:c"), "b");
  ui_->Cancel();
  EXPECT_EQ(SelectCertFromAll(nullptr), WYD_ERR_CANCELLED);
  const std::vector<Prompt> prompts = ui_->Prompts();
  ASSERT_EQ(prompts.size(), 1u);
  std::vector<std::string> subjects;
  for (const WydChooserEntry& entry : prompts[0].entries) {
    EXPECT_EQ(entry.issuer, entry.subject);  // self-signed
    EXPECT_EQ(entry.alg, entry.subject == "a:b:c" ? "SM2" : "RSA");
    subjects.push_back(entry.subject);
  }
  std::sort(subjects.begin(), subjects.end());
  // Sorting removes the store's order. Comparison is by byte, so the capital S comes before the
  // small a.
  EXPECT_EQ(subjects, (std::vector<std::string>{"Sales: Alice", "a:b:c"}));
}

TEST_F(FlowTest, ASelectionServesOneSignature) {
  home_.AddStoreCert(SigningCert(KeyKind::kRsa2048, "Alice"), "a");
  home_.AddStoreCert(SigningCert(KeyKind::kRsa2048, "Bob"), "b");
  // The DN is given with CN first, while the consent text lists C first, so matching can't depend
  // on that order. The kind is accepted in small letters here and in capitals below.
  ASSERT_EQ(SelectCertByDn("CN=Bob, O=Test Org, C=CN", nullptr, "dn"), 0);
  ui_->Confirm(true);
  ASSERT_EQ(SignData(), 0);  // no chooser
  EXPECT_EQ(GetDispatchState()->selectedCert, nullptr);
  // The signature drops the selection but keeps the published details, which the page reads after
  // the call.
  EXPECT_NE(std::string(GetDispatchState()->certDn), "");

  ASSERT_EQ(SelectCertByRdn("Bob", nullptr, "CN"), 0);
  EXPECT_EQ(SignData("SM2"), WYD_ERR_KEY_ALG);  // the RSA selection does not fit
  // A failed signature uses up the selection as well. If it survived, the next call would sign
  // with it and never show the chooser.
  EXPECT_EQ(GetDispatchState()->selectedCert, nullptr);
  EXPECT_FALSE(Signed());

  ui_->Cancel();  // no selection now: the chooser comes
  EXPECT_EQ(SignData(), WYD_ERR_CANCELLED);
  // The remaining calls each fail for their own reason: no match, two names for a single value,
  // nothing to search for, an unknown serial number and an unknown provider.
  EXPECT_EQ(SelectCertByDn("CN=Carol", nullptr, "DN"), WYD_ERR_NO_CERT);
  EXPECT_EQ(SelectCertByDn("x", nullptr, "CN,O"), WYD_ERR_RDN_COUNT);
  EXPECT_EQ(SelectCertByDn("", nullptr, "DN"), WYD_ERR_ARG);
  EXPECT_EQ(SelectCertBySn("FFFF", nullptr), WYD_ERR_NO_CERT);
  EXPECT_EQ(SelectCertByProvider("No Such CSP"), WYD_ERR_NOT_FOUND);
}

TEST_F(FlowTest, SignHashInputChecks) {
  TestCert cert = SigningCert(KeyKind::kRsa2048, "Alice");
  home_.AddStoreCert(cert, "a");
  // One approval is enough for the whole test, as it is remembered for this page and key.
  ui_->Confirm(true);
  std::string bad = "not*base64";
  // The provider is unknown too, yet the decoding error is the one returned: the input is decoded
  // before the provider is looked up.
  EXPECT_EQ(SignHash(bad.c_str(), nullptr, static_cast<int32_t>(bad.size()), XCORE_KID_SHA256,
                     "No Such CSP", WYD_SIGN_RAW),
            WYD_ERR_DECODE);
  std::string hash = wydtest::Base64(std::vector<uint8_t>(32, 7));
  // A hash length of zero is an error. Data signing would measure the text instead, which can't
  // work for a hash.
  EXPECT_EQ(SignHash(hash.c_str(), nullptr, 0, XCORE_KID_SHA256, nullptr, WYD_SIGN_RAW),
            WYD_ERR_ARG);
  EXPECT_EQ(SignHash(hash.c_str(), nullptr, static_cast<int32_t>(hash.size()), XCORE_KID_SM3,
                     nullptr, WYD_SIGN_RAW),
            WYD_ERR_HASH_KEY);
  // An attached PKCS#7 carries the signed content, and a hash alone can't supply it. The same hash
  // as a raw signature succeeds below.
  EXPECT_EQ(SignHash(hash.c_str(), nullptr, static_cast<int32_t>(hash.size()), XCORE_KID_SHA256,
                     nullptr, WYD_SIGN_P7_ATTACHED),
            WYD_ERR_ARG);
  EXPECT_EQ(SignHash(hash.c_str(), nullptr, static_cast<int32_t>(hash.size()), XCORE_KID_SHA256,
                     nullptr, WYD_SIGN_RAW),
            0);
  EXPECT_EQ(SignData(nullptr, 3), WYD_ERR_ARG);
}

TEST_F(FlowTest, TokensComeAndGoBetweenCalls) {
  home_.RegisterSkf();
  home_.AddSkfCert(SigningCert(KeyKind::kRsa2048, "Token"), "t", "123456", 6);
  std::string device = home_.skfHome() + "/dev0";
  // Renaming the device directory stands for pulling the token. Both names share a parent, so the
  // move is a single step and easily undone.
  std::string away = home_.skfHome() + "/.away";

  ASSERT_EQ(SelectCertFromAll(nullptr), 0);
  fs::rename(device, away);  // unplugged after the selection
  ui_->Pin("123456");
  // A missing token is no wrong PIN, so the call ends after one dialog and doesn't ask again.
  EXPECT_EQ(SignData(), WYD_ERR_PIN);
  EXPECT_EQ(PinTries(), (std::vector<int32_t>{-1}));  // no dialog loop for a missing token
  // A new selection searches the devices afresh and doesn't offer the certificate seen before.
  EXPECT_EQ(SelectCertFromAll(nullptr), WYD_ERR_NO_CERT);

  fs::rename(away, device);  // plugged in again
  ui_->Pin("123456");
  EXPECT_EQ(SignData(), 0);
}

TEST_F(FlowTest, HsmTokenRemovedAfterSelection) {
  home_.RegisterPkcs11("654321");
  home_.AddPkcs11Cert(SigningCert(KeyKind::kRsa2048, "HSM"), "h");
  ASSERT_EQ(SelectCertFromAll(nullptr), 0);
  // The variable must be set by now, since a std::string can't be built from a null pointer.
  std::string conf = std::getenv("SOFTHSM2_CONF");
  std::string tokens;
  std::ifstream in(conf);
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("directories.tokendir", 0) == 0) tokens = line.substr(line.find('=') + 1);
  }
  // Removes the blanks after the equals sign. A value that is missing or all blanks ends up empty
  // and is caught by the assertion before anything is renamed.
  tokens.erase(0, tokens.find_first_not_of(' '));
  ASSERT_FALSE(tokens.empty());
  fs::rename(tokens, tokens + ".away");
  ui_->Pin("654321");
  EXPECT_EQ(SignData(), WYD_ERR_SIGN);
  fs::rename(tokens + ".away", tokens);
}

// The PIN answer comes from another thread (as the desktop shell hands it
// over) while a third unplugs the token; then the service cleans up.
TEST_F(FlowTest, HandOverWhileTheTokenGoesAwayThenCleanup) {
  home_.RegisterSkf();
  home_.AddSkfCert(SigningCert(KeyKind::kSm2, "Token"), "t", "123456", 6);
  ui_->SetHandOver(true);
  // Waits up to about ten seconds for the first PIN dialog, then gives up, so a call that never
  // asks can't hang the helper threads.
  auto promptShown = [this] {
    for (int i = 0; i < 10000 && PinTries().empty(); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  };
  std::thread gui([this, promptShown] {
    promptShown();
    ui_->Pin("123456");
  });
  // Starts on the same signal as the answer, so the rename may fall before the PIN check, between
  // check and signature, or after both. These give the PIN error, the signing error and success.
  std::thread unplug([this, promptShown] {
    promptShown();
    fs::rename(home_.skfHome() + "/dev0", home_.skfHome() + "/.away");
  });
  int32_t rc = SignData();
  // Both threads are joined before the first assertion: leaving the test with a joinable
  // std::thread would end the whole program.
  gui.join();
  unplug.join();
  EXPECT_TRUE(rc == 0 || rc == WYD_ERR_PIN || rc == WYD_ERR_SIGN) << rc;  // never a second dialog
  EXPECT_EQ(GetDispatchState()->selectedCert, nullptr);
  // The selection goes before the modules.
  ASSERT_EQ(SelectCertFromAll(nullptr), WYD_ERR_NO_CERT);
  fs::rename(home_.skfHome() + "/.away", home_.skfHome() + "/dev0");
  ASSERT_EQ(SelectCertFromAll(nullptr), 0);
  wyd_acx_releaseSelectedCert();
  xutil_skf_unloadAll();
  EXPECT_EQ(GetDispatchState()->selectedCert, nullptr);
}

}  // namespace
