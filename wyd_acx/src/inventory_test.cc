// The inventory and matching over real back-ends: the software store, the
// software SKF token and SoftHSM2, registered as users register them.
#include "wyd_acx/src/inventory.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "tests/support/engine_fixture.h"
#include "wyd_acx/src/certinfo.h"
#include "wyd_acx/src/codes.h"
#include "wyd_acx/src/match.h"
#include "xcore/memory.h"
#include "xutil/pkcs11.h"
#include "xutil/skf.h"
#include "xwcyt/certstore.h"

namespace {

using wydtest::KeyKind;
using wydtest::SigningCert;
using wydtest::TestCert;

// GoogleTest builds a new fixture object for each test, so every test starts with its own home_
// and a null list_.
class InventoryTest : public ::testing::Test {
 protected:
  // The items hold references to back-end objects, so the list is released before the engine is
  // reset.
  void TearDown() override {
    xcore_ptrlist_free(list_);
    wydtest::ResetEngine();
  }

  const wyd_acx_certitem* Item(int32_t i) const {
    return static_cast<const wyd_acx_certitem*>(xcore_list_get(list_, i));
  }
  std::vector<std::string> Types() const {
    std::vector<std::string> out;
    for (int32_t i = 0; i < xcore_list_count(list_); ++i) out.push_back(Item(i)->type);
    return out;
  }
  // Converts the item to a full record and copies the name out before the record is released. The
  // check is an EXPECT because a fatal ASSERT cannot be used in a function that returns a value.
  std::string Cn(int32_t i) const {
    wyd_acx_certinfo info{};
    EXPECT_EQ(wyd_acx_certinfo_fromItem(Item(i), &info), 0);
    std::string cn = info.subjectCn;
    wyd_acx_certinfo_release(&info);
    return cn;
  }

  wydtest::EngineHome home_{SKF_SOFT_LIB, SKF_SOFT_TOOL};
  PtrList* list_ = nullptr;
};

// Five certificates are added but only four are distinct. The SKF search runs before the store
// search, so the token's copy of the twin stays and the store's is removed, although the store's
// was added first.
TEST_F(InventoryTest, OrderIsSkfStorePkcs11AndTheFirstOfTwinsStays) {
  TestCert both = SigningCert(KeyKind::kRsa2048, "On token and in store");
  TestCert skfSm2 = SigningCert(KeyKind::kSm2, "SKF SM2");
  TestCert store = SigningCert(KeyKind::kRsa2048, "Store RSA");
  TestCert p11 = SigningCert(KeyKind::kRsa2048, "HSM RSA");
  home_.AddStoreCert(both, "both");
  home_.AddStoreCert(store, "store");
  home_.RegisterSkf();
  home_.AddSkfCert(both, "c-both");
  home_.AddSkfCert(skfSm2, "c-sm2");
  home_.RegisterPkcs11();
  home_.AddPkcs11Cert(p11, "p11");

  ASSERT_EQ(wyd_acx_getAllSignCerts(nullptr, &list_), 4);
  EXPECT_EQ(Types(), (std::vector<std::string>{"SKF", "SKF", "CSP", "PKCS11"}));
  EXPECT_EQ(Cn(0), "On token and in store");
  EXPECT_EQ(Cn(2), "Store RSA");
  EXPECT_EQ(Cn(3), "HSM RSA");
  // Items from a module carry its path as provider; the store's item below has an empty one.
  EXPECT_EQ(std::string(Item(0)->provider), home_.skfLibrary());
  EXPECT_STREQ(Item(1)->alg, "SM2");
  EXPECT_STREQ(Item(2)->provider, "");
}

// The same five certificates are searched under two filters, with the first filter in lower case
// to show that letter case does not matter.
TEST_F(InventoryTest, FiltersChooseTheBackEnds) {
  TestCert both = SigningCert(KeyKind::kRsa2048, "Twin");
  TestCert skfSm2 = SigningCert(KeyKind::kSm2, "SKF SM2");
  TestCert storeSm2 = SigningCert(KeyKind::kSm2, "Store SM2");
  TestCert p11 = SigningCert(KeyKind::kRsa2048, "HSM RSA");
  home_.AddStoreCert(both, "both");
  home_.AddStoreCert(storeSm2, "sm2");
  home_.RegisterSkf();
  home_.AddSkfCert(both, "c-both");
  home_.AddSkfCert(skfSm2, "c-sm2");
  home_.RegisterPkcs11();
  home_.AddPkcs11Cert(p11, "p11");

  // RSA: no SKF module is searched at all, so the twin stays as the store's.
  ASSERT_EQ(wyd_acx_getAllSignCerts("rsa", &list_), 2);
  // The store's SM2 certificate is dropped by the filter, which leaves the twin and the HSM key.
  EXPECT_EQ(Types(), (std::vector<std::string>{"CSP", "PKCS11"}));
  EXPECT_EQ(Cn(0), "Twin");
  // The searches append to a list that already exists, so without this reset the second count
  // would include the first result.
  xcore_ptrlist_free(list_);
  list_ = nullptr;

  // SM2: SKF SM2 keys and the store's, never PKCS#11.
  ASSERT_EQ(wyd_acx_getAllSignCerts("SM2", &list_), 2);
  // The token's RSA twin is skipped inside the SKF search, so one SKF item and one store item
  // remain.
  EXPECT_EQ(Types(), (std::vector<std::string>{"SKF", "CSP"}));
  EXPECT_EQ(Cn(1), "Store SM2");
}

// With nothing registered, the full search logs the store's WYD_ERR_NOT_FOUND and answers
// WYD_ERR_NO_CERT; the direct call returns the store's own code.
TEST_F(InventoryTest, NothingFoundIsNoCertAndNoList) {
  EXPECT_EQ(wyd_acx_getAllSignCerts(nullptr, &list_), WYD_ERR_NO_CERT);
  EXPECT_EQ(list_, nullptr);
  EXPECT_EQ(wyd_acx_getCSPSignCert(nullptr, nullptr, &list_), WYD_ERR_NOT_FOUND);
  EXPECT_EQ(wyd_acx_removeDuplicateCerts(nullptr), WYD_ERR_ARG);
}

// Each call fails before anything is appended, which is why one list_ can serve them all and must
// still be null at the end.
TEST_F(InventoryTest, SingleBackEndsAndTheirCodes) {
  EXPECT_EQ(wyd_acx_getSKFSignCert("", nullptr, &list_), WYD_ERR_ARG);
  EXPECT_EQ(wyd_acx_getSKFSignCert("/nonexistent/libskf.so", nullptr, &list_), WYD_ERR_MODULE);
  // The library is a real one, so the code shows that the filter is refused rather than the
  // module.
  EXPECT_EQ(wyd_acx_getP11SignCert("SM2", wydtest::SoftHsmLibrary(), &list_), WYD_ERR_KEY_ALG);
  EXPECT_EQ(wyd_acx_getP11SignCert(nullptr, "/nonexistent/p11.so", &list_), WYD_ERR_MODULE);
  EXPECT_EQ(wyd_acx_getSignCertsByType(nullptr, "LDAP", "x", &list_), WYD_ERR_TYPE);
  EXPECT_EQ(list_, nullptr);
}

// Both outcomes are accepted: the module search may list the certificate or leave it out. If
// listed, its item is labelled RSA, and the conversion to a record must then refuse it.
TEST_F(InventoryTest, Pkcs11EcCertificateNeverFillsARecord) {
  home_.RegisterPkcs11();
  home_.AddPkcs11Cert(SigningCert(KeyKind::kSm2, "HSM SM2"), "sm2");
  int32_t n = wyd_acx_getP11SignCert(nullptr, wydtest::SoftHsmLibrary(), &list_);
  if (n == 1) {
    wyd_acx_certinfo info{};
    EXPECT_EQ(wyd_acx_certinfo_fromItem(Item(0), &info), WYD_ERR_KEY_ALG);
    // A refused conversion leaves no context behind, so this branch has nothing to release.
    EXPECT_EQ(info.certContext, nullptr);
  } else {
    EXPECT_EQ(n, 0);  // the module left the key-less certificate out
  }
}

TEST_F(InventoryTest, RecordFieldsFromAStoreCertificate) {
  TestCert cert = SigningCert(KeyKind::kRsa2048, "Zhang San");
  home_.AddStoreCert(cert, "zs");
  ASSERT_EQ(wyd_acx_getAllSignCerts(nullptr, &list_), 1);
  wyd_acx_certinfo info{};
  ASSERT_EQ(wyd_acx_certinfo_fromItem(Item(0), &info), 0);
  EXPECT_STREQ(info.type, "CSP");
  EXPECT_STREQ(info.alg, "RSA");
  EXPECT_STREQ(info.subjectDn, "C=CN, O=Test Org, CN=Zhang San");
  EXPECT_STREQ(info.subjectCn, "Zhang San");
  EXPECT_STREQ(info.issuerCn, "Zhang San");
  EXPECT_EQ(std::strlen(info.notBefore), 14u);
  EXPECT_EQ(std::string(info.certB64), wydtest::Base64(cert.der));
  // Moving hands the context to the new record and clears it in the old one, so only moved is
  // released. The structure itself is a separate allocation and is freed afterwards.
  wyd_acx_certinfo* moved = wyd_acx_certinfo_move(&info);
  EXPECT_EQ(info.certContext, nullptr);
  EXPECT_NE(moved->certContext, nullptr);
  wyd_acx_certinfo_release(moved);
  xcore_free(moved);
}

TEST_F(InventoryTest, MoreThan128EntriesAreRefused) {
  // Every entry points at the same local item, so the list must have no release function.
  PtrList* many = xcore_ptrlist_new(nullptr);
  wyd_acx_certitem item{};
  // 129 entries are one more than the limit of 128.
  for (int i = 0; i < 129; ++i) xcore_ptrlist_append(many, &item);
  auto infos = std::make_unique<wyd_acx_certinfo[]>(WYD_MAX_CERTS);
  EXPECT_EQ(wyd_acx_certinfo_fromList(infos.get(), many), WYD_ERR_TOO_MANY);
  EXPECT_EQ(wyd_acx_certinfo_fromList(infos.get(), nullptr), 0);
  xcore_ptrlist_free(many);
}

// Adds two store certificates that differ in name and serial, already collected in list_, so that
// the tests below exercise only the matching.
class MatchTest : public InventoryTest {
 protected:
  void SetUp() override {
    wydtest::CertOptions a;
    a.subject = {{"C", "CN"}, {"O", "Retail"}, {"OU", "Shop"}, {"CN", "Zhang San"}};
    a.serial = {0x00, 0xA1};
    a.keyUsage = 0x80;
    wydtest::CertOptions b;
    b.subject = {{"C", "CN"}, {"O", "Bank"}, {"CN", "Li Si"}};
    b.serial = {0x12, 0x34};
    b.keyUsage = 0x80;
    home_.AddStoreCert(wydtest::MakeCert(a), "a");
    home_.AddStoreCert(wydtest::MakeCert(b), "b");
    // A failed ASSERT in SetUp makes GoogleTest skip the test body, so no match runs on an
    // incomplete list.
    ASSERT_EQ(wyd_acx_getAllSignCerts(nullptr, &list_), 2);
    out_ = std::make_unique<wyd_acx_certinfo[]>(WYD_MAX_CERTS);
  }
  // The override replaces the base version, which therefore has to be called explicitly to free
  // list_ and reset the engine.
  void TearDown() override {
    wyd_acx_certinfo_releaseAll(out_.get(), WYD_MAX_CERTS);
    InventoryTest::TearDown();
  }
  // make_unique zeroes the whole array, so unused slots can be passed to the release call as well.
  std::unique_ptr<wyd_acx_certinfo[]> out_;
};

TEST_F(MatchTest, ByDnIgnoresOrderAndBlanksButNotCase) {
  EXPECT_EQ(wyd_acx_findCertByDn(out_.get(), list_, "CN=Zhang San,OU=Shop, C=CN,  O=Retail"), 1);
  EXPECT_STREQ(out_[0].subjectCn, "Zhang San");
  EXPECT_EQ(wyd_acx_findCertByDn(out_.get(), list_, "CN=zhang san, OU=Shop, C=CN, O=Retail"),
            WYD_ERR_NO_CERT);
  // The full name is required: a single attribute that fits is not enough.
  EXPECT_EQ(wyd_acx_findCertByDn(out_.get(), list_, "CN=Zhang San"), WYD_ERR_NO_CERT);
  EXPECT_EQ(wyd_acx_findCertByDn(out_.get(), list_, ""), WYD_ERR_ARG);
}

// The result is the number of matching certificates. Both have country CN, hence 2 for "C".
// "Zhang" and "Bank" each fit a different certificate, and since one certificate must satisfy
// every pair, nothing matches.
TEST_F(MatchTest, ByRdnMatchesSubstringsOfEveryNamedAttribute) {
  struct Case {
    const char* names;
    const char* values;
    int32_t rc;
  } cases[] = {
      {"CN", "Zhang", 1},
      {"C", "CN", 2},
      {"CN,O", "Zhang,Retail", 1},
      {"CN,O", "Zhang,Bank", WYD_ERR_NO_CERT},
      {"CN,O", "Zhang", WYD_ERR_RDN_COUNT},
      {"cn", "Zhang", WYD_ERR_NO_CERT},
      {"CN", "", WYD_ERR_ARG},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(wyd_acx_findCertByRdn(c.names, list_, c.values, out_.get()), c.rc)
        << c.names << "=" << c.values;
    // Clears the records of this case so that the next one starts with empty slots.
    wyd_acx_certinfo_releaseAll(out_.get(), WYD_MAX_CERTS);
  }
}

// Serials as people copy them: any letter case, and the high-bit serial 00A1
// with or without its sign byte (`openssl x509 -serial` prints A1).
TEST_F(MatchTest, BySerialInAnyCaseWithOrWithoutTheSignByte) {
  // One leading zero byte is tolerated, so 1234 and 001234 both match, but 0000A1 has two before
  // A1 and does not. 0A1 has half a byte too many, and 12 is only the start of a serial.
  struct Case {
    const char* hexSn;
    const char* cn;  // null: no match
  } cases[] = {
      {"00A1", "Zhang San"}, {"00a1", "Zhang San"}, {"A1", "Zhang San"}, {"a1", "Zhang San"},
      {"1234", "Li Si"},     {"001234", "Li Si"},   {"0000A1", nullptr}, {"A100", nullptr},
      {"0A1", nullptr},      {"12", nullptr},
  };
  for (const Case& c : cases) {
    wyd_acx_certinfo one{};
    int32_t rc = wyd_acx_findCertBySn(list_, c.hexSn, &one);
    if (c.cn == nullptr) {
      EXPECT_EQ(rc, WYD_ERR_NO_CERT) << c.hexSn;
      continue;
    }
    // Any result from zero up counts as a match here, so the subject name is what proves that the
    // right certificate was found.
    EXPECT_GE(rc, 0) << c.hexSn;
    EXPECT_STREQ(one.subjectCn, c.cn) << c.hexSn;
    wyd_acx_certinfo_release(&one);
  }
  wyd_acx_certinfo one{};
  EXPECT_EQ(wyd_acx_findCertBySn(list_, "", &one), WYD_ERR_ARG);
}

}  // namespace
