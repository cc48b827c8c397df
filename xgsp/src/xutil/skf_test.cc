// The SKF back-end against the software SKF token.

#include "xutil/skf.h"

#include <sys/stat.h>
#include <unistd.h>

#include <openssl/evp.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "tests/support/log_capture.h"
#include "tests/support/xutil_fixtures.h"
#include "xcore/codes.h"
#include "xcore/log.h"

namespace {

using wydtest::KeyKind;

// Hashes the data in one call, as the software reference the token's signatures are checked
// against. The vector gets the algorithm's own size first (20 bytes for SHA-1, 32 for SM3, 64 for
// SHA-512), because EVP_Digest writes straight into it.
std::vector<uint8_t> Digest(const EVP_MD* md, const std::vector<uint8_t>& data) {
  std::vector<uint8_t> out(EVP_MD_get_size(md));
  unsigned int len = 0;
  EVP_Digest(data.data(), data.size(), out.data(), &len, md, nullptr);
  return out;
}

// Gives each test its own empty token directory, in which devices, applications and containers are
// nested directories such as dev/app/c. A test fills it with Add, lists it with Search, takes a
// record with Cert and signs with it. The records stay owned by list_, so pointers from Cert end
// with the fixture.
class SkfTest : public ::testing::Test {
 protected:
  // The trace file lies in the token's home directory, so it goes away with home_ and no test sees
  // the calls of another.
  void SetUp() override {
    ::setenv("SKF_SOFT_HOME", home_.path().c_str(), 1);
    ::setenv("SKF_SOFT_TRACE", home_.File(".trace").c_str(), 1);
  }
  // Runs after a failed ASSERT in the test body too, so cleanup belongs here and not at the end of
  // a test.
  void TearDown() override {
    // The records go before the modules, since each names its module by id. A test that never
    // searched passes a null list here.
    xcore_ptrlist_free(list_);
    xutil_skf_unloadAll();
    ::unsetenv("SKF_SOFT_TRACE");
    ::unsetenv("SKF_SOFT_HOME");
  }

  // Puts a container with a fresh key on the token. The returned certificate keeps the key, so a
  // test can compare the DER or verify a signature without asking the token. The container has to
  // exist before Search for a record of it to be listed.
  wydtest::TestCert Add(KeyKind kind, const std::string& dev, const std::string& app,
                        const std::string& ctr, int retries = 6) {
    wydtest::CertOptions o;
    o.kind = kind;
    o.subject = {{"CN", ctr}};
    wydtest::TestCert cert = wydtest::MakeCert(o);
    // The PIN set here is the default one of Cert; the two must stay the same or each signing test
    // fails at the PIN.
    wydtest::AddSkfContainer(SKF_SOFT_TOOL, dev, app, ctr, cert, "123456", retries);
    return cert;
  }

  // Loads the token and lists its certificates into list_.
  int32_t Search() {
    // The checks here are EXPECT because a gtest ASSERT cannot be used in a function that returns
    // a value. After a failed load the search still runs, with the negative code as its id.
    moduleId_ = xutil_skf_load(SKF_SOFT_LIB);
    EXPECT_GE(moduleId_, 1000);
    return xutil_skf_findAllCerts(moduleId_, &list_);
  }

  // Borrows a record from list_ and writes the PIN into it, which is where xutil_skf_verifyPin and
  // xutil_skf_sign take it from. Passing "" leaves the record without a PIN.
  xutil_skf_cert* Cert(int32_t index, const char* pin = "123456") {
    auto* cert = static_cast<xutil_skf_cert*>(xcore_list_get(list_, index));
    if (cert != nullptr) std::snprintf(cert->pin, sizeof cert->pin, "%s", pin);
    return cert;
  }

  // A positive *rc is the signature's length and the size of the returned vector. Zero or a
  // negative code gives an empty vector, so callers look at *rc to learn why.
  std::vector<uint8_t> Sign(xutil_skf_cert* cert, const std::vector<uint8_t>& data, int32_t isHash,
                            int32_t digestId, int32_t* rc) {
    // Ample for both key kinds: an RSA-2048 signature takes 256 bytes and an SM2 one at most 72.
    uint8_t out[1024];
    *rc =
        xutil_skf_sign(cert, data.data(), static_cast<int32_t>(data.size()), isHash, digestId, out);
    return *rc > 0 ? std::vector<uint8_t>(out, out + *rc) : std::vector<uint8_t>();
  }

  // Reads the file anew on each call, so two equal results mean that the token was not called in
  // between.
  std::string Trace() { return wydtest::ReadFile(home_.File(".trace")); }

  wydtest::ReportCapture reports_;
  wydtest::TempDir home_;
  PtrList* list_ = nullptr;
  // Zero is no module's id: loaded modules are numbered from 1000.
  int32_t moduleId_ = 0;
};

// Covers the failing paths first, then how ids are given out. The third library is one that loads
// but lacks a needed function, which has an error code of its own.
TEST_F(SkfTest, LoadingOutcomes) {
  wydtest::TempDir dir;
  wydtest::WriteFile(dir.File("text.so"), "not a library");
  ASSERT_EQ(::symlink(SKF_SOFT_LIB, dir.File("link.so").c_str()), 0);
  struct Case {
    std::string path;
    int32_t want;
    const char* report;
  } cases[] = {
      {"", XCORE_ERR_ARG, "arg path is NULL or length 0"},
      {dir.File("text.so"), XUTIL_SKF_ERR_LOAD, "LoadLibrary"},
      {"/nonexistent/skf.so", XUTIL_SKF_ERR_LOAD, "LoadLibrary"},
      {SKF_SOFT_NORSA_LIB, XUTIL_SKF_ERR_FUNCTION, "get func (No.13) addr failed "},
  };
  for (const auto& c : cases) {
    // Two neighbouring cases expect the same "LoadLibrary" text; without clearing, the first one's
    // report would satisfy the second.
    reports_.Clear();
    EXPECT_EQ(xutil_skf_load(c.path.c_str()), c.want) << c.path;
    EXPECT_TRUE(reports_.Contains(c.report)) << c.path;
  }
  // Null stands outside the table because the table's std::string cannot hold it.
  EXPECT_EQ(xutil_skf_load(nullptr), XCORE_ERR_ARG);
  int32_t first = xutil_skf_load(SKF_SOFT_LIB);
  EXPECT_GE(first, 1000);
  // A module is known by the text of its path. The same path gives the same id again, while the
  // link gets the next number although it leads to the same library.
  EXPECT_EQ(xutil_skf_load(SKF_SOFT_LIB), first);
  EXPECT_EQ(xutil_skf_load(dir.File("link.so").c_str()), first + 1);
  EXPECT_STREQ(xutil_skf_getModule(first)->path, SKF_SOFT_LIB);
  xutil_skf_unloadAll();
  // Unloading also forgets the ids. TearDown then unloads once more with nothing loaded.
  EXPECT_EQ(xutil_skf_getModule(first), nullptr);
}

// A module path must be absolute: a relative one could load a planted file.
TEST_F(SkfTest, RelativeModulePathsAreNotLoaded) {
  wydtest::TempDir dir;
  // The link leads to a working library, so only the form of the path can make the loads below
  // fail.
  ASSERT_EQ(::symlink(SKF_SOFT_LIB, dir.File("planted.so").c_str()), 0);
  // The working directory belongs to the whole process and has to be restored before dir is
  // removed.
  std::string saved = std::filesystem::current_path();
  ASSERT_EQ(::chdir(dir.path().c_str()), 0);
  // Both forms matter because the loader treats them differently: it looks up a bare name in its
  // search path, and resolves one with a slash against the working directory.
  for (const char* path : {"planted.so", "./planted.so"}) {
    reports_.Clear();
    EXPECT_EQ(xutil_skf_load(path), XUTIL_SKF_ERR_LOAD) << path;
    EXPECT_TRUE(reports_.Contains("not an absolute path")) << path;
    EXPECT_TRUE(reports_.Contains("LoadLibrary")) << path;
  }
  ASSERT_EQ(::chdir(saved.c_str()), 0);
  // The same file loads by its absolute path, which proves that the refusals above were about the
  // path alone.
  EXPECT_GE(xutil_skf_load(dir.File("planted.so").c_str()), 1000);
}

// Builds five containers of which three can be used, and checks that a failure at one container or
// device does not end the search for the rest.
TEST_F(SkfTest, SearchSkipsWhatCannotBeUsed) {
  wydtest::TestCert a = Add(KeyKind::kRsa2048, "devA", "app", "rsa");
  wydtest::TestCert b = Add(KeyKind::kSm2, "devA", "app", "sm2");
  Add(KeyKind::kSm2, "devA", "app", "nocert");
  // Only the certificate goes; the container itself still opens, which is why it counts among the
  // four opened below.
  std::remove(home_.File("devA/app/nocert/sign.cer").c_str());
  Add(KeyKind::kSm2, "devB", "app", "c");
  wydtest::WriteFile(home_.File("devB/offline"), "");
  wydtest::TestCert c = Add(KeyKind::kSm2, "devC", "app2", "c");

  // Five containers, less nocert and the one on the offline devB.
  ASSERT_EQ(Search(), 3);
  struct Want {
    const char* dev;
    const char* app;
    const char* ctr;
    // 1 for an RSA container, 2 for an SM2 one.
    int32_t type;
    const wydtest::TestCert* cert;
  } want[] = {
      {"devA", "app", "rsa", 1, &a}, {"devA", "app", "sm2", 2, &b}, {"devC", "app2", "c", 2, &c}};
  for (int i = 0; i < 3; ++i) {
    // The PIN is left empty on purpose: xutil_skf_check accepts a record without one.
    xutil_skf_cert* cert = Cert(i, "");
    ASSERT_NE(cert, nullptr);
    EXPECT_STREQ(cert->deviceName, want[i].dev);
    EXPECT_STREQ(cert->applicationName, want[i].app);
    EXPECT_STREQ(cert->containerName, want[i].ctr);
    EXPECT_EQ(cert->containerType, want[i].type);
    EXPECT_EQ(cert->signFlag, 1);
    EXPECT_EQ(cert->moduleId, moduleId_);
    EXPECT_EQ(std::vector<uint8_t>(cert->certificate, cert->certificate + cert->certificateLength),
              want[i].cert->der);
    // A listed record holds names but no open handles; those appear once it is opened.
    EXPECT_EQ(cert->device, nullptr);
    EXPECT_EQ(cert->container, nullptr);
    EXPECT_EQ(xutil_skf_check(cert), 0);
  }
  EXPECT_TRUE(reports_.Contains("skf_connectDev devB failed  a000023, continue"));
  EXPECT_TRUE(reports_.Contains("skf_exportCertificate sign nocert failed  a00001c, continue"));
  // Every container opened was closed again.
  std::string trace = Trace();
  // Counts occurrences of a text in the trace. The status is part of each text searched for, so
  // calls that failed are left out.
  auto count = [&](const std::string& what) {
    size_t n = 0;
    for (size_t p = trace.find(what); p != std::string::npos; p = trace.find(what, p + 1)) ++n;
    return n;
  };
  // Four opened containers: rsa, sm2 and nocert on devA, and c on devC. Two disconnects, for devA
  // and devC, since devB never connected.
  EXPECT_EQ(count("SKF_OpenContainer 00000000"), 4u);
  EXPECT_EQ(count("SKF_CloseContainer 00000000"), 4u);
  EXPECT_EQ(count("SKF_DisConnectDev 00000000"), 2u);
  // An id that was never given out is an error, not an empty result.
  EXPECT_EQ(xutil_skf_findAllCerts(moduleId_ + 50, &list_), XUTIL_SKF_ERR_MODULE);
}

// Shows the two levels of failure: an application whose containers cannot be listed is skipped,
// but a failing device list ends the search with an error. Three names of 100 characters take 303
// bytes with their terminators, over the 256; five of 250 take 1255, over the 1024.
TEST_F(SkfTest, NameListsLongerThanTheBuffersAreReported) {
  Add(KeyKind::kSm2, "dev", "app", "c");
  // Containers whose names fill more than 256 bytes: the application is skipped.
  for (int i = 0; i < 3; ++i) {
    ::mkdir(home_.File("dev/app/" + std::string(100, static_cast<char>('a' + i))).c_str(), 0700);
  }
  // The good container c is lost with its application, hence zero and not one.
  EXPECT_EQ(Search(), 0);
  EXPECT_TRUE(reports_.Contains("skf_enumContainer failed  a000020"));
  EXPECT_TRUE(reports_.Contains("xutil_skf_findAppCerts  app failed -160143, continue"));
  // Device names beyond 1024 bytes fail the search.
  for (int i = 0; i < 5; ++i) {
    ::mkdir(home_.File(std::string(250, static_cast<char>('a' + i))).c_str(), 0700);
  }
  EXPECT_EQ(xutil_skf_findAllCerts(moduleId_, &list_), XUTIL_SKF_ERR_ENUMDEV);
  EXPECT_TRUE(reports_.Contains("skf_enumDev failed  a000020"));
}

// Separates a PIN check that could not be made from a PIN that was refused, which have different
// codes.
TEST_F(SkfTest, AFailedCheckThatIsNoRefusalHasNoRetryCount) {
  Add(KeyKind::kRsa2048, "dev", "app", "c", 5);
  ASSERT_EQ(Search(), 1);
  xutil_skf_cert* cert = Cert(0, "123456");
  // Opening beforehand makes the later failure come from the PIN check itself and not from opening
  // the application.
  ASSERT_EQ(xutil_skf_open(cert), 0);
  // The PIN record goes away while the application is open (the token is pulled).
  ASSERT_EQ(::rename(home_.File("dev/app/user.pin").c_str(), home_.File("user.pin").c_str()), 0);
  // No real count is negative, so finding -1 afterwards shows that the value was not written.
  int32_t retry = -1;
  EXPECT_EQ(xutil_skf_verifyPin(cert, &retry), XUTIL_SKF_ERR_PINCHECK);
  EXPECT_EQ(retry, -1);
  EXPECT_EQ(cert->device, nullptr);
}

// Follows one record through refusal, reconnection, reuse and closing. The container starts with 5
// tries, so one wrong PIN leaves 4.
TEST_F(SkfTest, WrongPinReportsRetriesClosesAndReconnects) {
  Add(KeyKind::kRsa2048, "dev", "app", "c", 5);
  ASSERT_EQ(Search(), 1);
  xutil_skf_cert* cert = Cert(0, "000000");
  int32_t retry = -1;
  EXPECT_EQ(xutil_skf_verifyPin(cert, &retry), XUTIL_SKF_ERR_PIN);
  EXPECT_EQ(retry, 4);
  EXPECT_TRUE(reports_.Contains("skf_verifyPin c failed  a000024, left retry 4"));
  EXPECT_EQ(cert->device, nullptr);
  EXPECT_EQ(cert->application, nullptr);
  // The retry count is optional: a null pointer does not change the result.
  EXPECT_EQ(xutil_skf_verifyPin(cert, nullptr), XUTIL_SKF_ERR_PIN);

  // The refusals closed the handles, so the right PIN has to connect again from the names in the
  // record.
  std::snprintf(cert->pin, sizeof cert->pin, "123456");
  EXPECT_EQ(xutil_skf_verifyPin(cert, &retry), 0);
  EXPECT_NE(cert->device, nullptr);
  EXPECT_NE(cert->container, nullptr);
  // The open record is reused; closing forgets the handles.
  SKF_DEVHANDLE device = cert->device;
  EXPECT_EQ(xutil_skf_open(cert), 0);
  // An unchanged handle shows that opening an open record does not connect a second time.
  EXPECT_EQ(cert->device, device);
  EXPECT_EQ(xutil_skf_close(cert), 0);
  EXPECT_EQ(cert->device, nullptr);

  cert->pin[0] = '\0';
  EXPECT_EQ(xutil_skf_verifyPin(cert, &retry), XCORE_ERR_ARG);
  EXPECT_EQ(xutil_skf_verifyPin(nullptr, &retry), XCORE_ERR_ARG);
}

// An empty PIN is refused before any token call, as xutil_skf_verifyPin
// refuses it, so signing with one spends no try.
TEST_F(SkfTest, EmptyPinNeverReachesTheToken) {
  Add(KeyKind::kSm2, "dev", "app", "c", 5);
  ASSERT_EQ(Search(), 1);
  xutil_skf_cert* cert = Cert(0, "");
  // Taken after the search, which calls the token itself, so any later difference comes from
  // signing.
  std::string trace = Trace();
  reports_.Clear();
  int32_t rc = 0;
  Sign(cert, {1, 2, 3}, 0, 110, &rc);
  EXPECT_EQ(rc, XCORE_ERR_ARG);
  EXPECT_TRUE(reports_.Contains("xutil_skf_sign arg pin is NULL or length 0"));
  EXPECT_EQ(Trace(), trace) << "no token call";
  std::snprintf(cert->pin, sizeof cert->pin, "000000");
  // A wrong PIN is spent on purpose to read the counter: 5 less 1 is 4, and 3 would mean that the
  // empty PIN had counted too.
  int32_t retry = -1;
  EXPECT_EQ(xutil_skf_verifyPin(cert, &retry), XUTIL_SKF_ERR_PIN);
  EXPECT_EQ(retry, 4) << "the empty PIN spent no try";
}

// Opens a real record first, so each case has valid handles and lacks just the one argument its
// report names.
TEST_F(SkfTest, MissingArgumentsOfTheSearchAreRefused) {
  Add(KeyKind::kSm2, "dev", "app", "c");
  ASSERT_EQ(Search(), 1);
  xutil_skf_cert* cert = Cert(0);
  ASSERT_EQ(xutil_skf_open(cert), 0);
  const xutil_skf_module* m = xutil_skf_getModule(moduleId_);
  SKF_DEVHANDLE dev = cert->device;
  SKF_HAPPLICATION app = cert->application;
  PtrList* found = nullptr;
  struct Case {
    const char* report;
    std::function<int32_t()> call;
  } cases[] = {
      {"xutil_skf_findDevCerts arg device is NULL",
       [&] { return xutil_skf_findDevCerts(nullptr, m, "dev", &found); }},
      {"xutil_skf_findDevCerts arg module is NULL",
       [&] { return xutil_skf_findDevCerts(dev, nullptr, "dev", &found); }},
      {"xutil_skf_findDevCerts arg deviceName is NULL",
       [&] { return xutil_skf_findDevCerts(dev, m, nullptr, &found); }},
      {"xutil_skf_findDevCerts arg list is NULL",
       [&] { return xutil_skf_findDevCerts(dev, m, "dev", nullptr); }},
      {"xutil_skf_findAppCerts arg application is NULL",
       [&] { return xutil_skf_findAppCerts(nullptr, m, "dev", "app", &found); }},
      {"xutil_skf_findAppCerts arg module is NULL",
       [&] { return xutil_skf_findAppCerts(app, nullptr, "dev", "app", &found); }},
      {"xutil_skf_findAppCerts arg deviceName is NULL",
       [&] { return xutil_skf_findAppCerts(app, m, nullptr, "app", &found); }},
      {"xutil_skf_findAppCerts arg applicationName is NULL",
       [&] { return xutil_skf_findAppCerts(app, m, "dev", nullptr, &found); }},
      {"xutil_skf_findAppCerts arg list is NULL",
       [&] { return xutil_skf_findAppCerts(app, m, "dev", "app", nullptr); }},
      {"xutil_skf_findAllCerts arg list is NULL",
       [&] { return xutil_skf_findAllCerts(moduleId_, nullptr); }},
  };
  for (const auto& c : cases) {
    reports_.Clear();
    EXPECT_EQ(c.call(), XCORE_ERR_ARG) << c.report;
    EXPECT_TRUE(reports_.Contains(c.report)) << c.report;
  }
  // A refused call must not leave a list behind.
  EXPECT_EQ(found, nullptr);
  // With every argument the same calls find the certificate.
  EXPECT_EQ(xutil_skf_findDevCerts(dev, m, "dev", &found), 1);
  // The result is this call's own count and not a running total, so it is 1 again.
  EXPECT_EQ(xutil_skf_findAppCerts(app, m, "dev", "app", &found), 1);
  // TearDown knows only list_, so this one is freed here.
  xcore_ptrlist_free(found);
}

// Checks which digests the token computes and which are computed before it is called. Id 0 gives
// SHA-1, the same as 102. Whichever side hashed, the signature must verify against the same
// software digest.
TEST_F(SkfTest, RsaDigestPaths) {
  wydtest::TestCert key = Add(KeyKind::kRsa2048, "dev", "app", "c");
  ASSERT_EQ(Search(), 1);
  xutil_skf_cert* cert = Cert(0);
  std::vector<uint8_t> data(3000, 0x3C);
  struct Case {
    int32_t digestId;
    const EVP_MD* md;
    bool onToken;
  } cases[] = {{102, EVP_sha1(), true},   {103, EVP_sha256(), true}, {110, EVP_sm3(), true},
               {0, EVP_sha1(), true},     {101, EVP_md5(), false},   {104, EVP_sha512(), false},
               {105, EVP_sha384(), false}};
  for (const auto& c : cases) {
    // Starts the trace afresh, or the SKF_Digest line of an earlier case would be found in one
    // that hashes off the token.
    std::remove(home_.File(".trace").c_str());
    int32_t rc = 0;
    std::vector<uint8_t> sig = Sign(cert, data, 0, c.digestId, &rc);
    // 2048 bits of modulus are 256 bytes of signature.
    ASSERT_EQ(rc, 256) << c.digestId;
    // PKCS#1 v1.5 over the bare digest the token was given.
    EXPECT_TRUE(wydtest::RsaVerifyValue(key.key.get(), Digest(c.md, data), sig)) << c.digestId;
    EXPECT_EQ(Trace().find("SKF_Digest 3000 00000000") != std::string::npos, c.onToken)
        << c.digestId;
    EXPECT_NE(cert->container, nullptr) << "stays open after a signature";
  }
}

TEST_F(SkfTest, HashInputIsCutAt1024Bytes) {
  Add(KeyKind::kRsa2048, "dev", "app", "c");
  ASSERT_EQ(Search(), 1);
  xutil_skf_cert* cert = Cert(0);
  int32_t rc = 0;
  // The 1 marks the data as a hash already made, so it goes to the token without being digested.
  Sign(cert, std::vector<uint8_t>(2000, 0x11), 1, 102, &rc);
  // The token refuses 1024 bytes for an RSA-2048 key, which shows what it was given.
  EXPECT_EQ(rc, XUTIL_SKF_ERR_SIGN);
  EXPECT_NE(Trace().find("SKF_RSASignData 1024 0A000010"), std::string::npos) << Trace();
  EXPECT_TRUE(reports_.Contains("skf_rsaSignData c failed  a000010"));
  EXPECT_EQ(cert->device, nullptr) << "closed after a failure";
}

TEST_F(SkfTest, Sm2SignaturesAreMinimalDerAndVerify) {
  wydtest::TestCert key = Add(KeyKind::kSm2, "dev", "app", "c");
  ASSERT_EQ(Search(), 1);
  xutil_skf_cert* cert = Cert(0);
  std::vector<uint8_t> data = {'a', 'b', 'c'};
  // Each INTEGER is minimal: a leading zero only before a high bit. Short values are
  // covered by the encoding table below; waiting for one here would make the test random.
  auto minimal = [](const std::vector<uint8_t>& der, size_t at) {
    // The argument at is the offset of the INTEGER's tag, and the byte after it is the length. One
    // length byte is enough because no value exceeds 33 bytes.
    size_t len = der[at + 1];
    if (der[at] != 0x02 || len == 0 || at + 2 + len > der.size()) return false;
    const uint8_t* v = der.data() + at + 2;
    return len == 1 || !(v[0] == 0x00 && v[1] < 0x80);
  };
  // SM2 signatures use a fresh random number each time, so repeated rounds give different r and s
  // and, with them, different lengths.
  for (int i = 0; i < 32; ++i) {
    int32_t rc = 0;
    std::vector<uint8_t> der = Sign(cert, data, 0, 110, &rc);
    // The bounds follow from the layout: 2 + 2 * (2 + 1) = 8 with one-byte values, and 2 + 2 * (2
    // + 33) = 72 when both need a leading zero.
    ASSERT_GE(rc, 8);
    ASSERT_LE(rc, 72);
    ASSERT_EQ(der.size(), static_cast<size_t>(rc));
    ASSERT_TRUE(wydtest::Sm2VerifyDer(key.key.get(), data, der)) << wydtest::Hex(der);
    ASSERT_EQ(der[0], 0x30);
    ASSERT_EQ(der[1] + 2u, der.size());
    ASSERT_TRUE(minimal(der, 2)) << wydtest::Hex(der);
    // The second INTEGER starts after two headers and the first value: with der[3] at 33 that is
    // offset 37.
    ASSERT_TRUE(minimal(der, 4 + der[3])) << wydtest::Hex(der);
  }
}

TEST_F(SkfTest, Sm2SignatureEncoding) {
  // Fills a value up to 32 bytes with 0x42, so a case spells out only the leading bytes that
  // decide the encoding.
  auto value = [](std::vector<uint8_t> head) {
    head.resize(32, 0x42);
    return head;
  };
  struct Case {
    std::vector<uint8_t> r, s;
    // In the first case r has its high bit set and takes 33 bytes, s takes 32: 2 + 2 + 33 + 2 + 32
    // = 71, with s at 2 + 2 + 33 = 37. In the fourth r loses its leading zero and takes 31, which
    // gives 69 and 35.
    size_t length;
    std::vector<uint8_t> prefix;  // up to the first value byte of r
    size_t sOffset;               // where s's INTEGER starts
  } cases[] = {
      {value({0x85}), value({0x12}), 71, {0x30, 0x45, 0x02, 0x21, 0x00, 0x85}, 37},
      {value({0x12}), value({0x12}), 70, {0x30, 0x44, 0x02, 0x20, 0x12}, 36},
      {value({0x85}), value({0xF0}), 72, {0x30, 0x46, 0x02, 0x21, 0x00, 0x85}, 37},
      {value({0x00, 0x7F}), value({0x12}), 69, {0x30, 0x43, 0x02, 0x1F, 0x7F}, 35},
      {value({0x00, 0x85}), value({0x12}), 70, {0x30, 0x44, 0x02, 0x20, 0x00, 0x85}, 36},
      {value({0x00, 0x00, 0x01}), value({0x00, 0x90}), 68, {0x30, 0x42, 0x02, 0x1E, 0x01}, 34},
  };
  for (const auto& c : cases) {
    uint8_t out[72];
    int32_t len = xutil_skf_sm2SignatureDer(c.r.data(), c.s.data(), out);
    ASSERT_EQ(static_cast<size_t>(len), c.length) << wydtest::Hex(c.r);
    EXPECT_EQ(std::vector<uint8_t>(out, out + c.prefix.size()), c.prefix);
    EXPECT_EQ(out[c.sOffset], 0x02);
    // OpenSSL reads it back to the same numbers.
    const uint8_t* p = out;
    ECDSA_SIG* sig = d2i_ECDSA_SIG(nullptr, &p, len);
    ASSERT_NE(sig, nullptr) << wydtest::Hex({out, out + len});
    uint8_t r[32], s[32];
    // Padding to 32 bytes restores the leading zeros that the encoding dropped, so the numbers
    // compare with the input byte for byte.
    BN_bn2binpad(ECDSA_SIG_get0_r(sig), r, 32);
    BN_bn2binpad(ECDSA_SIG_get0_s(sig), s, 32);
    EXPECT_EQ(std::vector<uint8_t>(r, r + 32), c.r);
    EXPECT_EQ(std::vector<uint8_t>(s, s + 32), c.s);
    ECDSA_SIG_free(sig);
  }
}

// Damages one field at a time and expects xutil_skf_sign to refuse the record with the very code
// xutil_skf_check gives.
TEST_F(SkfTest, RecordChecksAndArguments) {
  Add(KeyKind::kSm2, "dev", "app", "c");
  ASSERT_EQ(Search(), 1);
  xutil_skf_cert* cert = Cert(0);
  struct Case {
    void (*change)(xutil_skf_cert*);
    int32_t want;
  } cases[] = {
      {[](xutil_skf_cert* c) { c->moduleId = 0; }, XUTIL_SKF_ERR_RECORD},
      {[](xutil_skf_cert* c) { c->certificateLength = 0; }, XUTIL_SKF_ERR_RECORD},
      {[](xutil_skf_cert* c) { c->deviceName[0] = '\0'; }, XUTIL_SKF_ERR_RECORD},
      {[](xutil_skf_cert* c) { c->applicationName[0] = '\0'; }, XUTIL_SKF_ERR_RECORD},
      {[](xutil_skf_cert* c) { c->containerName[0] = '\0'; }, XUTIL_SKF_ERR_RECORD},
      {[](xutil_skf_cert* c) { c->containerType = 3; }, XUTIL_SKF_ERR_CONTAINERTYPE},
  };
  std::vector<uint8_t> data = {1, 2, 3};
  for (const auto& c : cases) {
    // Each case works on a copy, so the damage does not carry over and the record in list_ stays
    // usable for the steps after the loop.
    xutil_skf_cert copy = *cert;
    c.change(&copy);
    EXPECT_EQ(xutil_skf_check(&copy), c.want);
    int32_t rc = 0;
    Sign(&copy, data, 0, 110, &rc);
    EXPECT_EQ(rc, c.want);
  }
  int32_t rc = 0;
  uint8_t out[1024];
  EXPECT_EQ(xutil_skf_sign(cert, nullptr, 3, 0, 110, out), XCORE_ERR_ARG);
  EXPECT_EQ(xutil_skf_sign(cert, data.data(), 0, 0, 110, out), XCORE_ERR_ARG);
  EXPECT_EQ(xutil_skf_sign(cert, data.data(), 3, 0, 110, nullptr), XCORE_ERR_ARG);
  xutil_skf_cert other = *cert;
  // Not zero, so the record check passes, but below 1000, so no module can have it: the failure
  // comes one step later, at the module lookup.
  other.moduleId = 999;
  Sign(&other, data, 0, 110, &rc);
  EXPECT_EQ(rc, XUTIL_SKF_ERR_MODULE);

  // References: each holder releases once; the list's release frees the record.
  EXPECT_EQ(xutil_skf_verifyPin(cert, nullptr), 0);
  // Stands for one extra holder besides the list. Its release only takes the count to 0; the
  // handles stay open and the record stays valid for TearDown.
  cert->references = 1;
  xutil_skf_release(cert);
  EXPECT_EQ(cert->references, 0);
  EXPECT_NE(cert->device, nullptr);
}

}  // namespace
