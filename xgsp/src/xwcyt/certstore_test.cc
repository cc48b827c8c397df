/*
 * Tests the searches that collect certificates from system stores and CSP key containers into one
 * PtrList. Each test sets up stores or containers, runs searches on the shared list_ and checks
 * the return value, which counts what that one call added or gives an error code. list_ carries
 * over from call to call, so the order of searches within a test matters: a container search
 * leaves out a certificate that an earlier search already took.
 */
#include "xwcyt/certstore.h"

#include <gtest/gtest.h>
#include <openssl/x509v3.h>

#include <filesystem>
#include <string>

#include "tests/support/capi_fixture.h"
#include "xwcyt/cert.h"

namespace wydtest {
namespace {

class XwcytSearch : public ::testing::Test {
 protected:
  void TearDown() override { xcore_ptrlist_free(list_); }

  static TestCert Cert(KeyKind kind, uint8_t serial, int keyUsage = -1) {
    CertOptions o;
    o.kind = kind;
    o.serial = {serial};
    o.keyUsage = keyUsage;
    return MakeCert(o);
  }
  // Reads from the first list entry. A container search stores the provider name as property 0 and
  // the container name as property 1, each with its terminator, so out can be read as a C string.
  std::string Property(int index) const {
    uint8_t out[256];
    auto* cert = static_cast<PCCERT_CONTEXT>(xcore_list_get(list_, 0));
    return xwcyt_cert_getProperty(cert, index, out) > 0 ? reinterpret_cast<char*>(out) : "";
  }

  CapiHome home_;
  PtrList* list_ = nullptr;
};

TEST_F(XwcytSearch, SystemStoreFilters) {
  CapiHome::PutInStore("MY", Cert(KeyKind::kRsa2048, 1));
  CapiHome::PutInStore("MY", Cert(KeyKind::kRsa2048, 2, KU_KEY_ENCIPHERMENT));
  CapiHome::PutInStore("MY", Cert(KeyKind::kRsa2048, 3, KU_NON_REPUDIATION));

  EXPECT_EQ(xwcyt_certstore_findBySysStore("MY", 210, &list_), 0);
  EXPECT_EQ(list_, nullptr);  // no certificate, no list
  // Two of the three pass: key encipherment alone is no signing usage, while non-repudiation and
  // the default usage are accepted.
  EXPECT_EQ(xwcyt_certstore_findBySysStore("MY", 201, &list_), 2);
  ASSERT_NE(list_, nullptr);
  EXPECT_EQ(list_->count, 2);
  // The store search appends without looking for duplicates: from three certificates the list
  // reaches 2 + 2 = 4 entries.
  EXPECT_EQ(xwcyt_certstore_findAll(0, &list_), 2);
  EXPECT_EQ(list_->count, 4);

  EXPECT_EQ(xwcyt_certstore_findBySysStore("NoSuchStore", 0, &list_), 0);
  EXPECT_EQ(xwcyt_certstore_findBySysStore("MY", 0, nullptr), -10002);
  EXPECT_EQ(xwcyt_certstore_findBySysStore("", 0, &list_), -10002);
  EXPECT_EQ(xwcyt_certstore_findBySysStore(nullptr, 0, &list_), -10002);
}

TEST_F(XwcytSearch, KeyContainersOfMatchingProviders) {
  home_.RegisterCsp("Microsoft Token CSP", 1, "1.reg");
  home_.RegisterCsp("HT Token CSP", 1, "2.reg");
  home_.RegisterCsp("Other CSP", 1, "3.reg");
  TestCert sm2 = Cert(KeyKind::kSm2, 7);
  // Matches the piece "Token" below but must not be found, since names holding "Microsoft " are
  // passed over.
  CapiHome::PutInContainer("Microsoft Token CSP", "m", Cert(KeyKind::kRsa2048, 8));
  CapiHome::PutInContainer("HT Token CSP", "a", sm2);
  CapiHome::PutInContainer("HT Token CSP", "b", sm2);  // the same certificate twice
  CapiHome::PutInContainer("HT Token CSP", "c", Cert(KeyKind::kRsa2048, 9, KU_KEY_ENCIPHERMENT));
  CapiHome::PutInContainer("Other CSP", "o", Cert(KeyKind::kRsa2048, 10));

  // Of the HT containers, a is taken, b holds the same certificate and c fails the signing filter,
  // so 1 is added.
  EXPECT_EQ(xwcyt_keycontainer_fuzzyFind("Token:Nothing", 0, &list_), 1);
  ASSERT_NE(list_, nullptr);
  EXPECT_EQ(list_->count, 1);
  EXPECT_EQ(Property(0), "HT Token CSP");
  EXPECT_EQ(Property(1), "a");
  auto* found = static_cast<PCCERT_CONTEXT>(xcore_list_get(list_, 0));
  EXPECT_EQ(xwcyt_cert_getKeyAlg(found), 210);

  // Already in the list: not taken again, by whatever context it comes.
  EXPECT_EQ(xwcyt_keycontainer_findInProvider("HT Token CSP", 210, 1, &list_), 0);
  EXPECT_EQ(xwcyt_keycontainer_findInProvider("Other CSP", 210, 0, &list_), 0);
  EXPECT_EQ(xwcyt_keycontainer_findInProvider("Other CSP", 201, 0, &list_), 1);
  EXPECT_EQ(xwcyt_keycontainer_findInProvider("Unknown CSP", 0, 0, &list_),
            XWCYT_ERR_ACQUIRECONTEXT);
  EXPECT_EQ(xwcyt_keycontainer_fuzzyFind("", 0, &list_), -10002);
  EXPECT_EQ(xwcyt_keycontainer_fuzzyFind("Microsoft", 0, &list_), 0);
  EXPECT_EQ(xwcyt_keycontainer_fuzzyFind(":", 0, &list_), 0);  // empty pieces name no CSP

  // A fresh list has no earlier entries, and usage 0 lifts the signing filter: a and c count, b is
  // still a duplicate.
  PtrList* usageAll = nullptr;
  EXPECT_EQ(xwcyt_keycontainer_findInProvider("HT Token CSP", 0, 0, &usageAll), 2);
  xcore_ptrlist_free(usageAll);
}

TEST_F(XwcytSearch, BrokenContainersAreSkipped) {
  home_.RegisterCsp("HT Token CSP");
  TestCert good = Cert(KeyKind::kRsa2048, 1);
  CapiHome::PutInContainer("HT Token CSP", "1good", good);
  CapiHome::PutInContainer("HT Token CSP", "2nokey", Cert(KeyKind::kRsa2048, 2));
  CapiHome::PutInContainer("HT Token CSP", "3badcert", Cert(KeyKind::kRsa2048, 3));
  CapiHome::PutInContainer("HT Token CSP", "4badkey", Cert(KeyKind::kRsa2048, 4));
  std::string base = home_.home() + "/capi/csp/HT Token CSP/";
  // The damage hits different steps of reading a container: a missing key, an undecodable
  // certificate, an unreadable key and, last, a container with nothing in it.
  std::filesystem::remove(base + "2nokey/sig.key");
  WriteFile(base + "3badcert/sig.cer", "broken");
  WriteFile(base + "4badkey/sig.key", "broken");
  std::filesystem::create_directory(base + "5empty");

  EXPECT_EQ(xwcyt_keycontainer_findInProvider("HT Token CSP", 0, 0, &list_), 1);
  EXPECT_EQ(Property(1), "1good");
  // The search must leave a broken container's files in place.
  EXPECT_TRUE(std::filesystem::exists(base + "3badcert/sig.cer"));
}

TEST_F(XwcytSearch, StoreCertificateIsNotTakenAgainFromItsContainer) {
  home_.RegisterCsp("HT Token CSP");
  TestCert cert = Cert(KeyKind::kRsa2048, 5);
  CapiHome::PutInStore("MY", cert, "HT Token CSP", "k", AT_SIGNATURE, PROV_RSA_FULL);
  CapiHome::PutInContainer("HT Token CSP", "k", cert);
  EXPECT_EQ(xwcyt_certstore_findAll(0, &list_), 1);
  EXPECT_EQ(xwcyt_keycontainer_fuzzyFind("HT", 0, &list_), 0);
  auto* first = static_cast<PCCERT_CONTEXT>(xcore_list_get(list_, 0));
  // A second context decoded from the same bytes: the lookup goes by content and returns the
  // list's own entry, not the argument.
  PCCERT_CONTEXT loaded = xwcyt_cert_load(static_cast<int32_t>(cert.der.size()),
                                          reinterpret_cast<const char*>(cert.der.data()));
  EXPECT_EQ(xwcyt_certlist_find(list_, loaded), first);
  EXPECT_EQ(xwcyt_certlist_find(list_, first), first);
  EXPECT_EQ(xwcyt_certlist_find(nullptr, loaded), nullptr);
  // loaded belongs to the test, while first belongs to the list and goes with it in TearDown.
  CertFreeCertificateContext(loaded);
}

}  // namespace
}  // namespace wydtest
