// The PKCS#11 back-end against SoftHSM2 tokens, and against the forwarding
// test module for the answers SoftHSM2 never gives.

#include "xutil/pkcs11.h"

#include <openssl/x509v3.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/log_capture.h"
#include "tests/support/xutil_fixtures.h"
#include "xcore/codes.h"
#include "xcore/log.h"

namespace {

using wydtest::KeyKind;

// A keyUsage of -1 stands for a certificate without the key usage extension, as MakeTokens needs
// for id 04.
wydtest::TestCert Cert(KeyKind kind, int keyUsage, const std::string& cn) {
  wydtest::CertOptions o;
  o.kind = kind;
  o.keyUsage = keyUsage;
  o.subject = {{"CN", cn}};
  return wydtest::MakeCert(o);
}

std::vector<uint8_t> Bytes(const std::string& s) {
  return {s.begin(), s.end()};
}

// Each test gets its own SoftHSM token store and report capture, plus a vector that takes over the
// lists the module code allocates. PKCS11_FWD_MODE steers the forwarding module and is
// process-wide, so it is cleared on both sides of a test to keep one test's mode out of the next.
class Pkcs11Test : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure here skips the test body, but TearDown still runs.
    ASSERT_TRUE(wydtest::SoftHsmLoads());
    ::unsetenv("PKCS11_FWD_MODE");
  }
  void TearDown() override {
    // Modules are finalised while hsm_ still exists, since fixture members are destroyed only
    // after TearDown.
    xutil_pkcs11_unloadAll();
    ::unsetenv("PKCS11_FWD_MODE");
    // Entries can be null, because a query that finds no certificate makes no list.
    for (auto* list : lists_) xcore_ptrlist_free(list);
  }

  // Token "first": an RSA signing certificate with its key (id 01), an SM2
  // signing certificate (id 02, an RSA key object under the same id), an RSA
  // certificate for signing and encryption (03), one without key usage (04),
  // one whose key may not sign (05). Token "second": an RSA signing certificate (11).
  void MakeTokens() {
    hsm_.InitToken("first", "1111");
    hsm_.InitToken("second", "2222");
    rsa_ = Cert(KeyKind::kRsa2048, KU_DIGITAL_SIGNATURE, "rsa");
    sm2_ = Cert(KeyKind::kSm2, KU_DIGITAL_SIGNATURE, "sm2");
    hsm_.AddCert("first", {0x01}, rsa_.der);
    hsm_.AddRsaKey("first", {0x01}, rsa_.key.get());
    // The RSA key under the SM2 certificate's id makes sure that signing is refused because of the
    // certificate's kind and not because no key was found.
    hsm_.AddCert("first", {0x02}, sm2_.der);
    hsm_.AddRsaKey("first", {0x02}, rsa_.key.get());
    // Ids 03 and 04 are there to be left out: neither appears in an expected list below.
    hsm_.AddCert("first", {0x03},
                 Cert(KeyKind::kRsa2048, KU_DIGITAL_SIGNATURE | KU_DATA_ENCIPHERMENT, "both").der);
    hsm_.AddCert("first", {0x04}, Cert(KeyKind::kRsa2048, -1, "none").der);
    noSign_ = Cert(KeyKind::kRsa2048, KU_DIGITAL_SIGNATURE, "nosign");
    hsm_.AddCert("first", {0x05}, noSign_.der);
    // The certificate itself is fit for signing, so 05 is still listed; the bar on its key shows
    // only when a signature is asked for, as XUTIL_PKCS11_ERR_NOKEY.
    hsm_.AddRsaKey("first", {0x05}, noSign_.key.get(), false);
    hsm_.AddCert("second", {0x11}, rsa_.der);
    hsm_.AddRsaKey("second", {0x11}, rsa_.key.get());
  }

  // The list is handed to lists_ for TearDown to free, so callers must not free it and its records
  // stay valid for the whole test.
  PtrList* List(int32_t moduleId, int32_t keyAlg, int32_t* count) {
    PtrList* list = nullptr;
    *count = xutil_pkcs11_findAllCerts(moduleId, keyAlg, &list);
    lists_.push_back(list);
    return list;
  }

  // The record of the certificate with this CKA_ID, with the PIN set.
  xutil_pkcs11_cert* Find(PtrList* list, uint8_t id, const char* pin) {
    for (int32_t i = 0; i < xcore_list_count(list); ++i) {
      auto* c = static_cast<xutil_pkcs11_cert*>(xcore_list_get(list, i));
      // The length is compared first, so id[0] is not read from an empty CKA_ID.
      if (c->idLength == 1 && c->id[0] == id) {
        // The PIN is written into the shared record, so a later Find for the same id replaces it.
        // At most 63 characters fit, plus the terminator.
        std::snprintf(c->pin, sizeof c->pin, "%s", pin);
        return c;
      }
    }
    // A non-fatal failure: the caller goes on with a null pointer unless it asserts on the result.
    ADD_FAILURE() << "no certificate " << int{id};
    return nullptr;
  }

  wydtest::ReportCapture reports_;
  wydtest::SoftHsm hsm_;
  wydtest::TestCert rsa_, sm2_, noSign_;
  std::vector<PtrList*> lists_;
};

TEST_F(Pkcs11Test, LoadingOutcomes) {
  hsm_.InitToken("first", "1111");
  wydtest::TempDir dir;
  wydtest::WriteFile(dir.File("text.so"), "not a library");
  // A null path stands for the text file made at run time, and a null report means that the log
  // isn't checked. "No.12" counts from one: enum index 11, C_GetAttributeValue, is the last of the
  // twelve required functions.
  struct Case {
    const char* path;
    const char* mode;
    int32_t want;
    const char* report;
  } cases[] = {
      {"", "", XCORE_ERR_ARG, "arg path is NULL or length 0"},
      {"/nonexistent/module.so", "", XUTIL_PKCS11_ERR_NOFILE, nullptr},
      {nullptr, "", XUTIL_PKCS11_ERR_LOAD, "LoadLibrary"},
      {PKCS11_FWD_NOATTR_LIB, "", XUTIL_PKCS11_ERR_FUNCTION, "get func (No.12) addr failed "},
      {PKCS11_FWD_LIB, "init-fail", XUTIL_PKCS11_ERR_INITIALIZE,
       "[PKCS11] c_initialize failed       30"},
  };
  // Kept in a named string because the loop uses its c_str().
  std::string textSo = dir.File("text.so");
  for (const auto& c : cases) {
    // Without this a report left by an earlier row could satisfy the check of a later one.
    reports_.Clear();
    ::setenv("PKCS11_FWD_MODE", c.mode, 1);
    const char* path = c.path != nullptr ? c.path : textSo.c_str();
    EXPECT_EQ(xutil_pkcs11_load(path), c.want) << path;
    if (c.report != nullptr) {
      EXPECT_TRUE(reports_.Contains(c.report)) << path;
    }
  }
  // Loaded once per path; the next path takes the next id. A module that
  // another component initialised already loads normally.
  ::setenv("PKCS11_FWD_MODE", "init-already", 1);
  int32_t first = xutil_pkcs11_load(wydtest::SoftHsmLibrary());
  EXPECT_GE(first, 2000);
  // The repeated load must hand back the old id and use up no new one; the first + 1 expected for
  // the next path depends on that.
  EXPECT_EQ(xutil_pkcs11_load(wydtest::SoftHsmLibrary()), first);
  int32_t second = xutil_pkcs11_load(PKCS11_FWD_LIB);
  EXPECT_EQ(second, first + 1);
  EXPECT_STREQ(xutil_pkcs11_getModule(second)->path, PKCS11_FWD_LIB);
  EXPECT_EQ(xutil_pkcs11_getModule(second + 1), nullptr);
  // TearDown calls this again, so unloading with nothing loaded has to work as well.
  xutil_pkcs11_unloadAll();
  EXPECT_EQ(xutil_pkcs11_getModule(first), nullptr);
}

// A module path must be absolute: a relative one could load a planted file.
TEST_F(Pkcs11Test, RelativeModulePathsAreNotLoaded) {
  wydtest::TempDir dir;
  // The link leads to the real library, so loading it would succeed if the path were tried; only
  // the check on the path's form can produce the expected error.
  ASSERT_EQ(::symlink(wydtest::SoftHsmLibrary(), dir.File("planted.so").c_str()), 0);
  std::string saved = std::filesystem::current_path();
  ASSERT_EQ(::chdir(dir.path().c_str()), 0);
  for (const char* path : {"planted.so", "./planted.so"}) {
    reports_.Clear();
    EXPECT_EQ(xutil_pkcs11_load(path), XUTIL_PKCS11_ERR_LOAD) << path;
    EXPECT_TRUE(reports_.Contains("not an absolute path")) << path;
  }
  // The working directory belongs to the whole process. The loop uses EXPECT and not ASSERT, so a
  // failed check still gets here and the directory is restored.
  ASSERT_EQ(::chdir(saved.c_str()), 0);
}

TEST_F(Pkcs11Test, ListsSigningCertificatesBySlotAndKeyType) {
  MakeTokens();
  // Pairs of slot id and token label, in the order the module reports its slots.
  auto tokens = hsm_.Tokens();
  ASSERT_EQ(tokens.size(), 2u);
  int32_t id = xutil_pkcs11_load(wydtest::SoftHsmLibrary());
  ASSERT_GE(id, 2000);

  // The rows show that 0 and -1 both mean any key type, while 201 and 210 split the same set: 01
  // and 05 are RSA, 02 is SM2.
  struct Case {
    int32_t keyAlg;
    std::vector<uint8_t> first, second;  // CKA_IDs per token
  } cases[] = {
      {0, {0x01, 0x02, 0x05}, {0x11}},
      {-1, {0x01, 0x02, 0x05}, {0x11}},
      {201, {0x01, 0x05}, {0x11}},
      {210, {0x02}, {}},
  };
  for (const auto& c : cases) {
    int32_t count = 0;
    PtrList* list = List(id, c.keyAlg, &count);
    // Slots in the module's order; objects within a slot in any order.
    std::vector<uint8_t> inFirstSlot, inSecondSlot;
    size_t lastToken = 0;
    for (int32_t i = 0; i < xcore_list_count(list); ++i) {
      auto* cert = static_cast<xutil_pkcs11_cert*>(xcore_list_get(list, i));
      EXPECT_EQ(cert->moduleId, id);
      EXPECT_EQ(cert->references, 0);
      EXPECT_EQ(cert->pin[0], '\0');
      ASSERT_EQ(cert->idLength, 1);
      size_t token = 0;
      while (token < tokens.size() && tokens[token].first != cert->slotId) ++token;
      ASSERT_LT(token, tokens.size());
      // Equal positions are allowed because one slot can hold several certificates: 0, 0, 0, 1
      // passes, 0, 1, 0 does not.
      EXPECT_GE(token, lastToken) << "slot order";
      lastToken = token;
      (tokens[token].second == "first" ? inFirstSlot : inSecondSlot).push_back(cert->id[0]);
    }
    // Only the first token needs sorting, as the second holds a single certificate.
    std::sort(inFirstSlot.begin(), inFirstSlot.end());
    EXPECT_EQ(count, static_cast<int32_t>(c.first.size() + c.second.size())) << c.keyAlg;
    EXPECT_EQ(inFirstSlot, c.first) << c.keyAlg;
    EXPECT_EQ(inSecondSlot, c.second) << c.keyAlg;
  }
  // The certificate value is kept whole.
  int32_t count = 0;
  xutil_pkcs11_cert* rsa = Find(List(id, 201, &count), 0x01, "");
  ASSERT_NE(rsa, nullptr);
  EXPECT_EQ(std::vector<uint8_t>(rsa->certificate, rsa->certificate + rsa->certificateLength),
            rsa_.der);

  // No module has this id. The null entry added to lists_ gives the call a place for a list, which
  // TearDown would then free.
  EXPECT_EQ(xutil_pkcs11_findAllCerts(id + 100, 0, &lists_.emplace_back()),
            XUTIL_PKCS11_ERR_MODULE);
}

TEST_F(Pkcs11Test, SignaturesVerifyWithTheDigestAskedFor) {
  MakeTokens();
  int32_t id = xutil_pkcs11_load(wydtest::SoftHsmLibrary());
  int32_t count = 0;
  xutil_pkcs11_cert* cert = Find(List(id, 201, &count), 0x01, "1111");
  ASSERT_NE(cert, nullptr);
  std::vector<uint8_t> data = Bytes("data to be signed");
  // Digest id 0 is expected to fall back to SHA-1. The ids don't follow digest size: 104 is
  // SHA-512 and 105 is SHA-384.
  struct Case {
    int32_t digestId;
    const EVP_MD* md;
  } cases[] = {{101, EVP_md5()},    {102, EVP_sha1()},   {103, EVP_sha256()},
               {104, EVP_sha512()}, {105, EVP_sha384()}, {0, EVP_sha1()}};
  for (const auto& c : cases) {
    uint8_t out[1024];
    int32_t len =
        xutil_pkcs11_sign(cert, data.data(), static_cast<int32_t>(data.size()), 0, c.digestId, out);
    // A 2048-bit RSA key gives signatures of 2048 / 8 = 256 bytes, whatever the digest.
    ASSERT_EQ(len, 256) << c.digestId;
    EXPECT_TRUE(wydtest::RsaVerifyData(rsa_.key.get(), c.md, data, {out, out + len})) << c.digestId;
  }
  // A hash is padded and signed unchanged.
  std::vector<uint8_t> hash(32, 0xA5);
  uint8_t out[1024];
  int32_t len = xutil_pkcs11_sign(cert, hash.data(), 32, 1, 103, out);
  ASSERT_EQ(len, 256);
  // Checked against the 32 bytes themselves; RsaVerifyData would hash them once more and fail.
  EXPECT_TRUE(wydtest::RsaVerifyValue(rsa_.key.get(), hash, {out, out + len}));
}

TEST_F(Pkcs11Test, SigningFailures) {
  MakeTokens();
  int32_t id = xutil_pkcs11_load(wydtest::SoftHsmLibrary());
  int32_t count = 0;
  // Key type 0 brings the SM2 certificate into the list too, which the refusal below needs.
  PtrList* list = List(id, 0, &count);
  std::vector<uint8_t> data = Bytes("data");
  uint8_t out[1024];
  auto sign = [&](xutil_pkcs11_cert* cert) {
    return xutil_pkcs11_sign(cert, data.data(), static_cast<int32_t>(data.size()), 0, 102, out);
  };
  // A wrong PIN comes first; the same record signs at the end of the test once Find has put the
  // right PIN in.
  EXPECT_EQ(sign(Find(list, 0x01, "9999")), XUTIL_PKCS11_ERR_LOGIN);
  EXPECT_TRUE(reports_.Contains("[PKCS11] c_login failed       A0"));
  EXPECT_EQ(sign(Find(list, 0x02, "1111")), XUTIL_PKCS11_ERR_SM2);
  EXPECT_TRUE(reports_.Contains("[PKCS11] sm2 cert not supported"));
  EXPECT_EQ(sign(Find(list, 0x05, "1111")), XUTIL_PKCS11_ERR_NOKEY);

  xutil_pkcs11_cert* good = Find(list, 0x01, "1111");
  EXPECT_EQ(xutil_pkcs11_sign(nullptr, data.data(), 4, 0, 102, out), XCORE_ERR_ARG);
  EXPECT_EQ(xutil_pkcs11_sign(good, nullptr, 4, 0, 102, out), XCORE_ERR_ARG);
  EXPECT_EQ(xutil_pkcs11_sign(good, data.data(), 0, 0, 102, out), XCORE_ERR_ARG);
  EXPECT_EQ(xutil_pkcs11_sign(good, data.data(), 4, 0, 102, nullptr), XCORE_ERR_ARG);
  int32_t savedModule = good->moduleId;
  // Points the record at a module that isn't loaded. The id is put back afterwards, and the last
  // signature shows that the failures left the record usable.
  good->moduleId = 1;
  EXPECT_EQ(sign(good), XUTIL_PKCS11_ERR_MODULE);
  good->moduleId = savedModule;
  EXPECT_EQ(sign(good), 256);
}

// Records from the real module, signed through a forwarding module.
TEST_F(Pkcs11Test, ForwardedAnswers) {
  MakeTokens();
  int32_t real = xutil_pkcs11_load(wydtest::SoftHsmLibrary());
  int32_t fwd = xutil_pkcs11_load(PKCS11_FWD_LIB);
  int32_t noSign = xutil_pkcs11_load(PKCS11_FWD_NOSIGN_LIB);
  ASSERT_GE(noSign, 2000);
  int32_t count = 0;
  xutil_pkcs11_cert* cert = Find(List(real, 201, &count), 0x01, "1111");
  ASSERT_NE(cert, nullptr);
  std::vector<uint8_t> data = Bytes("data");
  uint8_t out[1024];

  // A module without C_Sign loads and lists, but does not sign.
  PtrList* viaNoSign = List(noSign, 201, &count);
  // Ids 01 and 05 on the first token and 11 on the second.
  EXPECT_EQ(count, 3);
  EXPECT_EQ(xutil_pkcs11_sign(Find(viaNoSign, 0x01, "1111"), data.data(), 4, 0, 102, out),
            XUTIL_PKCS11_ERR_NOSIGN);
  EXPECT_TRUE(reports_.Contains("[PKCS11] sign functions not supported"));

  // A token that says the user is logged in already still signs.
  cert->moduleId = fwd;
  ::setenv("PKCS11_FWD_MODE", "login-already", 1);
  int32_t len = xutil_pkcs11_sign(cert, data.data(), 4, 0, 103, out);
  ASSERT_EQ(len, 256);
  EXPECT_TRUE(wydtest::RsaVerifyData(rsa_.key.get(), EVP_sha256(), data, {out, out + len}));

  // Lengths beyond the buffers given are refused, not trusted.
  ::setenv("PKCS11_FWD_MODE", "long-lengths", 1);
  EXPECT_EQ(xutil_pkcs11_sign(cert, data.data(), 4, 0, 102, out), XUTIL_PKCS11_ERR_SIGN);
  EXPECT_TRUE(reports_.Contains("[PKCS11] c_sign length"));
  reports_.Clear();
  // Bad attribute lengths cost only the certificate concerned, so the call reports none found and
  // not an error.
  EXPECT_EQ(xutil_pkcs11_findAllCerts(fwd, 0, &lists_.emplace_back()), 0);
  EXPECT_TRUE(reports_.Contains("certificate attribute lengths"));

  ::setenv("PKCS11_FWD_MODE", "slots-fail", 1);
  EXPECT_EQ(xutil_pkcs11_findAllCerts(fwd, 0, &lists_.emplace_back()), XUTIL_PKCS11_ERR_SLOTLIST);
  // The 30 is hexadecimal, the value of CKR_DEVICE_ERROR.
  EXPECT_TRUE(reports_.Contains("[PKCS11] c_getSlotList failed       30"));
}

TEST_F(Pkcs11Test, ReleaseCountsReferences) {
  MakeTokens();
  int32_t id = xutil_pkcs11_load(wydtest::SoftHsmLibrary());
  int32_t count = 0;
  PtrList* list = List(id, 201, &count);
  auto* cert = static_cast<xutil_pkcs11_cert*>(xcore_list_get(list, 0));
  // Two extra holders: the two releases below only count down, so the record may still be read
  // afterwards.
  cert->references = 2;
  xutil_pkcs11_release(cert);
  xutil_pkcs11_release(cert);
  EXPECT_EQ(cert->references, 0);
  // The list's own release frees it (checked by the sanitizer build).
}

}  // namespace
