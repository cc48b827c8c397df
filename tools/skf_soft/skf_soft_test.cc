// The software token through its tool binary and its exported functions.

#include <dlfcn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <openssl/evp.h>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "tests/support/temp_dir.h"
#include "tests/support/test_certs.h"
#include "tests/support/xutil_fixtures.h"
#include "tools/skf_soft/store.h"
#include "xutil/skf_defs.h"

namespace {

using wydtest::KeyKind;
using wydtest::TempDir;

// Secrets go in through input, one line each in the order password, user PIN, administrator PIN.
// output may stay null when a test needs just the exit status.
int RunTool(const std::string& args, const std::string& input, std::string* output = nullptr) {
  return wydtest::RunWithInput(std::string(SKF_SOFT_TOOL) + " " + args, input, output);
}

// The password is fixed to p12pass, so tests must send that as the first input line. The name
// keeps several files apart within one folder.
std::string WriteP12(const TempDir& dir, const wydtest::TestCert& cert, const std::string& name) {
  std::vector<uint8_t> p12 = wydtest::MakePkcs12(cert, "p12pass");
  std::string path = dir.File(name);
  wydtest::WriteFile(path, std::string(p12.begin(), p12.end()));
  return path;
}

// Holds the loaded token library. RTLD_LOCAL keeps its symbols out of the test's own lookup, so
// they are reached through Get. Function pointers taken from it dangle once the module is
// destroyed.
class Module {
 public:
  Module() : handle_(::dlopen(SKF_SOFT_LIB, RTLD_NOW | RTLD_LOCAL)) {}
  ~Module() {
    if (handle_ != nullptr) ::dlclose(handle_);
  }
  template <typename Fn>
  Fn Get(const char* name) {
    // The cast is unchecked: Fn must match the exported function's real signature, and a name that
    // is not exported gives a null pointer.
    return reinterpret_cast<Fn>(::dlsym(handle_, name));
  }
  bool ok() const { return handle_ != nullptr; }

 private:
  void* handle_;
};

class SkfSoftTest : public ::testing::Test {
 protected:
  // The variable is set in this process's environment, so the library sees it here and the tool
  // inherits it as a child. The library was already loaded when the fixture was constructed, so a
  // home read at load time would miss it.
  void SetUp() override {
    ::setenv("SKF_SOFT_HOME", home_.path().c_str(), 1);
    // A fatal failure in SetUp makes gtest skip the test body, so no test calls through a pointer
    // looked up in a missing library.
    ASSERT_TRUE(module_.ok()) << ::dlerror();
    enumDev = module_.Get<SKF_EnumDev_fn>("SKF_EnumDev");
    connect = module_.Get<SKF_ConnectDev_fn>("SKF_ConnectDev");
    disconnect = module_.Get<SKF_DisConnectDev_fn>("SKF_DisConnectDev");
    openApp = module_.Get<SKF_OpenApplication_fn>("SKF_OpenApplication");
    openCtr = module_.Get<SKF_OpenContainer_fn>("SKF_OpenContainer");
    verifyPin = module_.Get<SKF_VerifyPIN_fn>("SKF_VerifyPIN");
    exportPub = module_.Get<SKF_ExportPublicKey_fn>("SKF_ExportPublicKey");
    digestInit = module_.Get<SKF_DigestInit_fn>("SKF_DigestInit");
    digest = module_.Get<SKF_Digest_fn>("SKF_Digest");
    eccSign = module_.Get<SKF_ECCSignData_fn>("SKF_ECCSignData");
    rsaSign = module_.Get<SKF_RSASignData_fn>("SKF_RSASignData");
  }

  // Imports a fresh certificate of the kind into dev/app/ctr with user PIN 111111.
  wydtest::TestCert Import(KeyKind kind, const std::string& ctr, int retries = 3) {
    wydtest::CertOptions o;
    o.kind = kind;
    wydtest::TestCert cert = wydtest::MakeCert(o);
    std::string out;
    // The third line sets the administrator PIN. Only the first import into dev/app writes PIN
    // records; a later one has its user PIN checked, and its retries value has no effect.
    EXPECT_EQ(RunTool("--retries " + std::to_string(retries) + " import dev app " + ctr + " " +
                          WriteP12(files_, cert, ctr),
                      "p12pass\n111111\n222222\n", &out),
              0)
        << out;
    return cert;
  }

  // Tries left in the user PIN record of dev/app.
  uint32_t TriesLeft() const {
    // Reads the record from disk rather than asking the library, so it shows what was really
    // persisted. 999 cannot be mistaken for a count, as the tool accepts at most 100 retries.
    auto record = skfsoft::LoadPin(home_.File("dev/app/user.pin"));
    EXPECT_TRUE(record.has_value());
    return record ? record->retriesLeft : 999;
  }

  // Runs body in a child process and returns its exit status (-1: killed).
  static int InChild(const std::function<int()>& body) {
    // Resource limits and signal settings made by body end with the child and do not leak into
    // later tests.
    pid_t child = ::fork();
    // _exit skips destructors, so the child's copies of the fixture's temporary folders are not
    // cleaned up under the parent.
    if (child == 0) ::_exit(body());
    int status = 0;
    // -2 marks a failed fork or wait, distinct from -1 for a child ended by a signal.
    if (child < 0 || ::waitpid(child, &status, 0) != child) return -2;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  // Connects and opens dev/app/ctr.
  void Open(const std::string& ctr) {
    // A failed ASSERT here returns from Open but not from the test that called it.
    ASSERT_EQ(connect("dev", &dev_), SAR_OK);
    ASSERT_EQ(openApp(dev_, "app", &app_), SAR_OK);
    ASSERT_EQ(openCtr(app_, ctr.c_str(), &ctr_), SAR_OK);
  }

  // Plain digests pass a null key and an empty id. For SM3 with a signer's key and id, the token
  // hashes the Z value in front of the data.
  std::vector<uint8_t> Digest(SKF_ULONG alg, const SKF_ECCPUBLICKEYBLOB* key, const std::string& id,
                              const std::string& data) {
    SKF_HANDLE h = nullptr;
    EXPECT_EQ(digestInit(dev_, alg, key, reinterpret_cast<const SKF_BYTE*>(id.data()),
                         static_cast<SKF_ULONG>(id.size()), &h),
              SAR_OK);
    std::vector<uint8_t> out(64);
    // len goes in as the buffer's capacity and comes back as the digest's length, for example 64
    // in and 32 out for SM3. The resize below depends on that.
    SKF_ULONG len = 64;
    EXPECT_EQ(digest(h, reinterpret_cast<const SKF_BYTE*>(data.data()),
                     static_cast<SKF_ULONG>(data.size()), out.data(), &len),
              SAR_OK);
    out.resize(len);
    return out;
  }

  // Members are destroyed in reverse order, so the library is unloaded before the home folder
  // object goes away.
  TempDir home_;
  TempDir files_;
  Module module_;
  SKF_DEVHANDLE dev_ = nullptr;
  SKF_HAPPLICATION app_ = nullptr;
  SKF_HCONTAINER ctr_ = nullptr;
  SKF_EnumDev_fn enumDev;
  SKF_ConnectDev_fn connect;
  SKF_DisConnectDev_fn disconnect;
  SKF_OpenApplication_fn openApp;
  SKF_OpenContainer_fn openCtr;
  SKF_VerifyPIN_fn verifyPin;
  SKF_ExportPublicKey_fn exportPub;
  SKF_DigestInit_fn digestInit;
  SKF_Digest_fn digest;
  SKF_ECCSignData_fn eccSign;
  SKF_RSASignData_fn rsaSign;
};

TEST_F(SkfSoftTest, ToolImportsKeysWithPrivateModes) {
  Import(KeyKind::kRsa2048, "rsa");
  Import(KeyKind::kSm2, "sm2");
  std::string out;
  ASSERT_EQ(RunTool("list", "", &out), 0);
  // The second import checked the PIN of the existing application, taking the count from 3 to 2
  // and back to 3. Containers come out in sorted order, whatever the order of import.
  EXPECT_EQ(out, "dev\n  app (PIN tries left 3)\n    rsa RSA\n    sm2 SM2\n");
  for (const char* f : {"app/user.pin", "app/admin.pin", "app/rsa/sign.key", "app/sm2/sign.key"}) {
    struct stat st {};
    ASSERT_EQ(::stat(home_.File(std::string("dev/") + f).c_str(), &st), 0) << f;
    EXPECT_EQ(st.st_mode & 0777, 0600u) << f;
  }
  // The PIN is not kept in clear.
  EXPECT_EQ(wydtest::ReadFile(home_.File("dev/app/user.pin")).find("111111"), std::string::npos);
}

TEST_F(SkfSoftTest, ToolRefusesBadInput) {
  // This import supplies the existing application, its PIN and the container that the cases below
  // collide with.
  wydtest::TestCert cert = Import(KeyKind::kRsa2048, "one");
  std::string p12 = WriteP12(files_, cert, "again");
  struct Case {
    // The cases stop at different stages. A bad name fails before any secret is read, an empty PIN
    // before the file is opened, and an existing container before the PIN is compared. Only 999999
    // costs a try, and the short argument list ends in the usage text.
    std::string args, input, message;
  } cases[] = {
      {"import dev app two " + p12, "wrong\n111111\n", "cannot open the PKCS#12 file"},
      {"import dev app two " + p12, "p12pass\n999999\n", "differs from the application's PIN"},
      {"import dev app one " + p12, "p12pass\n111111\n", "the container exists already"},
      {"import dev app two " + p12, "p12pass\n\n", "the user PIN must have"},
      {"import dev ../x two " + p12, "p12pass\n111111\n", "bad name"},
      {"import dev app", "", "usage:"},
  };
  for (const auto& c : cases) {
    std::string out;
    EXPECT_NE(RunTool(c.args, c.input, &out), 0) << c.args;
    EXPECT_NE(out.find(c.message), std::string::npos) << c.args << ": " << out;
  }
}

TEST_F(SkfSoftTest, PinRetriesPersistAndLockAtZero) {
  Import(KeyKind::kSm2, "c");
  Open("c");
  SKF_ULONG retry = 99;
  // Three tries are set at import, so the first wrong guess leaves 2 and the right PIN restores 3.
  EXPECT_EQ(verifyPin(app_, SKF_USER_TYPE, "000000", &retry), SAR_PIN_INCORRECT);
  EXPECT_EQ(retry, 2u);
  EXPECT_EQ(verifyPin(app_, SKF_USER_TYPE, "111111", &retry), SAR_OK);
  EXPECT_EQ(retry, 3u);
  // The count survives a reconnect.
  EXPECT_EQ(verifyPin(app_, SKF_USER_TYPE, "000000", &retry), SAR_PIN_INCORRECT);
  ASSERT_EQ(disconnect(dev_), SAR_OK);
  Open("c");
  // Two tries were left before the reconnect, so this guess leaves 1. A count kept per connection
  // would leave 2.
  EXPECT_EQ(verifyPin(app_, SKF_USER_TYPE, "000000", &retry), SAR_PIN_INCORRECT);
  EXPECT_EQ(retry, 1u);
  // The guess that uses up the last try already reports the lock, not a plain mismatch.
  EXPECT_EQ(verifyPin(app_, SKF_USER_TYPE, "000000", &retry), SAR_PIN_LOCKED);
  EXPECT_EQ(retry, 0u);
  // The right PIN is refused too, because the lock is tested before the PIN is compared.
  EXPECT_EQ(verifyPin(app_, SKF_USER_TYPE, "111111", &retry), SAR_PIN_LOCKED);
  // Signing needs a login.
  SKF_ECCSIGNATUREBLOB sig;
  uint8_t e[32] = {};
  EXPECT_EQ(eccSign(ctr_, e, 32, &sig), SAR_USER_NOT_LOGGED_IN);
  // The administrator unblocks with a new user PIN.
  auto unblock = module_.Get<SKF_UnblockPIN_fn>("SKF_UnblockPIN");
  // 222222 is the administrator PIN written by Import. Unblocking replaces the user PIN, so the
  // next login uses 333333.
  EXPECT_EQ(unblock(app_, "222222", "333333", &retry), SAR_OK);
  EXPECT_EQ(verifyPin(app_, SKF_USER_TYPE, "333333", &retry), SAR_OK);
  // Closing the device invalidates everything opened through it.
  ASSERT_EQ(disconnect(dev_), SAR_OK);
  // ctr_ still holds its old value here; the library must recognise a stale handle and answer with
  // an error.
  EXPECT_EQ(eccSign(ctr_, e, 32, &sig), SAR_INVALIDHANDLEERR);
  EXPECT_EQ(disconnect(dev_), SAR_INVALIDHANDLEERR);
}

// Guesses made at the same time by several processes each cost one try.
TEST_F(SkfSoftTest, ParallelWrongGuessesCostOneTryEach) {
  // 40 tries for 16 guessers leave 24, so no child meets the lock and each can expect
  // SAR_PIN_INCORRECT.
  Import(KeyKind::kSm2, "c", 40);
  constexpr int kGuessers = 16;
  int gate[2];
  // The pipe serves as a starting gate. Children block in read until no write end is open, which
  // happens when the parent closes its own after the last fork.
  ASSERT_EQ(::pipe(gate), 0);
  std::vector<pid_t> children;
  for (int i = 0; i < kGuessers; ++i) {
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // Each child must close its inherited write end first, or its own copy would keep read from
    // ever reaching end of file.
    if (child == 0) {
      ::close(gate[1]);
      char byte;
      (void)!::read(gate[0], &byte, 1);  // all start together when the gate closes
      SKF_DEVHANDLE dev = nullptr;
      SKF_HAPPLICATION app = nullptr;
      SKF_ULONG retry = 0;
      // The child reports through its exit status, since gtest failures recorded in a forked
      // process would not reach the parent.
      bool ok = connect("dev", &dev) == SAR_OK && openApp(dev, "app", &app) == SAR_OK &&
                verifyPin(app, SKF_USER_TYPE, "000000", &retry) == SAR_PIN_INCORRECT;
      ::_exit(ok ? 0 : 1);
    }
    children.push_back(child);
  }
  ::close(gate[0]);
  ::close(gate[1]);
  // All children are reaped before the count is read, so no guess is still in progress.
  for (pid_t child : children) {
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  // If two processes read the same count and both stored one less, more than 24 tries would
  // remain.
  EXPECT_EQ(TriesLeft(), 40u - kGuessers);
}

// A caller killed while the PIN is compared has spent its try. The record's
// costly derivation keeps the compare going until the CPU limit kills it.
TEST_F(SkfSoftTest, AKilledCallerHasSpentItsTry) {
  Import(KeyKind::kSm2, "c");
  // The record must still pass LoadPin: 10000000 is the highest iteration count it accepts, and 64
  // hex digits decode to the 32 bytes it requires. The final numbers are 3 tries left of 3.
  wydtest::WriteFile(
      home_.File("dev/app/user.pin"),
      "pbkdf2-sha256 10000000 00112233445566778899aabbccddeeff " + std::string(64, '0') + " 3 3\n");
  int status = InChild([this] {
    // After one second of CPU time the soft limit raises SIGXCPU, which ends the process by
    // default; the hard limit at two seconds kills it regardless.
    rlimit cpu{1, 2};
    // The default action of SIGXCPU also dumps core, so a zero core size keeps a dump from being
    // written.
    rlimit core{0, 0};
    ::setrlimit(RLIMIT_CORE, &core);
    ::setrlimit(RLIMIT_CPU, &cpu);
    SKF_DEVHANDLE dev = nullptr;
    SKF_HAPPLICATION app = nullptr;
    SKF_ULONG retry = 0;
    if (connect("dev", &dev) != SAR_OK || openApp(dev, "app", &app) != SAR_OK) return 1;
    verifyPin(app, SKF_USER_TYPE, "guess", &retry);
    return 2;  // not reached: the compare outlasts the limit
  });
  // -1 proves death by signal. 1 would mean the device or application did not open, and 2 that the
  // compare finished in time.
  EXPECT_EQ(status, -1);
  // The count fell from 3 to 2 although the call never returned, which needs the lower count on
  // disk before the compare starts.
  EXPECT_EQ(TriesLeft(), 2u);
}

// A record that cannot be written makes every PIN fail, the right one too, so
// guesses cannot go on uncounted.
TEST_F(SkfSoftTest, UnwritableRecordFailsForRightAndWrongPin) {
  Import(KeyKind::kSm2, "c");
  std::string before = wydtest::ReadFile(home_.File("dev/app/user.pin"));
  for (const char* pin : {"111111", "000000"}) {
    int status = InChild([this, pin] {
      // Going over the file size limit raises SIGXFSZ, which would kill the child. Ignored, it
      // lets write fail with an error that the library can report.
      std::signal(SIGXFSZ, SIG_IGN);
      rlimit size{0, 0};  // every write fails, even root's
      ::setrlimit(RLIMIT_FSIZE, &size);
      SKF_DEVHANDLE dev = nullptr;
      SKF_HAPPLICATION app = nullptr;
      SKF_ULONG retry = 0;
      if (connect("dev", &dev) != SAR_OK || openApp(dev, "app", &app) != SAR_OK) return 1;
      // Even the right PIN gives the write error, because the spent try has to be stored before
      // the PIN is compared. 1 stands for a failed open and 3 for some other result.
      return verifyPin(app, SKF_USER_TYPE, pin, &retry) == SAR_WRITEFILEERR ? 0 : 3;
    });
    EXPECT_EQ(status, 0) << pin;
  }
  // The failed save must leave the old record whole, not truncated or partly written.
  EXPECT_EQ(wydtest::ReadFile(home_.File("dev/app/user.pin")), before);
}

// Importing into an existing application checks its PIN as the token does:
// counted, and not at all once locked.
TEST_F(SkfSoftTest, ToolPinCheckIsCounted) {
  wydtest::TestCert cert = Import(KeyKind::kSm2, "c");
  std::string p12 = WriteP12(files_, cert, "again");
  std::string out;
  // The count runs 3 to 2 here, back to 3 with the right PIN, then down to 0 through three wrong
  // ones.
  EXPECT_NE(RunTool("import dev app d " + p12, "p12pass\n999999\n", &out), 0);
  EXPECT_NE(out.find("differs from the application's PIN (2 tries left)"), std::string::npos)
      << out;
  EXPECT_EQ(TriesLeft(), 2u);
  EXPECT_EQ(RunTool("import dev app d " + p12, "p12pass\n111111\n", &out), 0) << out;
  EXPECT_EQ(TriesLeft(), 3u);
  for (int i = 0; i < 3; ++i) RunTool("import dev app e " + p12, "p12pass\n999999\n", &out);
  EXPECT_EQ(TriesLeft(), 0u);
  EXPECT_NE(RunTool("import dev app e " + p12, "p12pass\n111111\n", &out), 0);
  EXPECT_NE(out.find("locked"), std::string::npos) << out;
  // The container folder is created after the PIN check, so refused imports leave nothing behind.
  EXPECT_FALSE(skfsoft::IsFolder(home_.File("dev/app/e")));
}

TEST_F(SkfSoftTest, DigestsMatchOpenSsl) {
  Import(KeyKind::kSm2, "c");
  Open("c");
  std::string data = "abc";
  struct Case {
    SKF_ULONG alg;
    const EVP_MD* md;
  } cases[] = {{SGD_SM3, EVP_sm3()}, {SGD_SHA1, EVP_sha1()}, {SGD_SHA256, EVP_sha256()}};
  for (const auto& c : cases) {
    // Sized by OpenSSL for each algorithm, so the vector comparison checks the token's digest
    // length as well as its bytes.
    std::vector<uint8_t> want(EVP_MD_get_size(c.md));
    unsigned int len = 0;
    ASSERT_EQ(EVP_Digest(data.data(), data.size(), want.data(), &len, c.md, nullptr), 1);
    EXPECT_EQ(Digest(c.alg, nullptr, "", data), want) << c.alg;
  }
  SKF_HANDLE h = nullptr;
  // An algorithm number the token does not know must be refused at init, before any data is
  // passed.
  EXPECT_EQ(digestInit(dev_, 3, nullptr, nullptr, 0, &h), SAR_HASHOBJERR);
}

TEST_F(SkfSoftTest, Sm2SignatureOverZDigestVerifiesWithOpenSsl) {
  wydtest::TestCert cert = Import(KeyKind::kSm2, "c");
  Open("c");
  SKF_ULONG retry = 0;
  ASSERT_EQ(verifyPin(app_, SKF_USER_TYPE, "111111", &retry), SAR_OK);
  SKF_ECCPUBLICKEYBLOB pub{};
  // len carries the blob's capacity into the call.
  SKF_ULONG len = sizeof pub;
  // The 1 selects the signing key pair of the container, not the encryption pair.
  ASSERT_EQ(exportPub(ctr_, 1, reinterpret_cast<SKF_BYTE*>(&pub), &len), SAR_OK);
  std::string data = "message to sign";
  // The id and the public key both enter Z, so the signature verifies only if the verifier uses
  // the same id.
  std::vector<uint8_t> e = Digest(SGD_SM3, &pub, "1234567812345678", data);
  ASSERT_EQ(e.size(), 32u);
  SKF_ECCSIGNATUREBLOB blob{};
  ASSERT_EQ(eccSign(ctr_, e.data(), 32, &blob), SAR_OK);
  // One byte short of an SM3 digest is refused. The blob is decoded below, so this call must leave
  // the earlier signature in it intact.
  EXPECT_EQ(eccSign(ctr_, e.data(), 31, &blob), SAR_INDATALENERR);

  ECDSA_SIG* sig = ECDSA_SIG_new();
  // r and s are 64-byte fields with the 32-byte number right-aligned, hence the offset of 32. set0
  // hands both numbers to sig, which frees them.
  ECDSA_SIG_set0(sig, BN_bin2bn(blob.r + 32, 32, nullptr), BN_bin2bn(blob.s + 32, 32, nullptr));
  unsigned char* der = nullptr;
  // With a null pointer i2d allocates the output, which the caller must release with OPENSSL_free.
  int derLen = i2d_ECDSA_SIG(sig, &der);
  ECDSA_SIG_free(sig);
  std::vector<uint8_t> derSig(der, der + derLen);
  OPENSSL_free(der);
  EXPECT_TRUE(wydtest::Sm2VerifyDer(cert.key.get(), std::vector<uint8_t>(data.begin(), data.end()),
                                    derSig));
}

TEST_F(SkfSoftTest, RsaSignatureIsPkcs1OverTheGivenValue) {
  wydtest::TestCert cert = Import(KeyKind::kRsa2048, "c");
  Open("c");
  SKF_ULONG retry = 0;
  ASSERT_EQ(verifyPin(app_, SKF_USER_TYPE, "111111", &retry), SAR_OK);
  // The value is a plain 20-byte string; the token must pad and sign it as given, without hashing
  // it.
  std::vector<uint8_t> value(20, 0x5A);
  std::vector<uint8_t> sig(256);
  // A 2048-bit key gives a 256-byte signature, so 255 is one byte short.
  SKF_ULONG len = 255;
  EXPECT_EQ(rsaSign(ctr_, value.data(), 20, sig.data(), &len), SAR_BUFFER_TOO_SMALL);
  // Set again because the refused call may have changed it.
  len = 256;
  ASSERT_EQ(rsaSign(ctr_, value.data(), 20, sig.data(), &len), SAR_OK);
  ASSERT_EQ(len, 256u);
  sig.resize(len);
  EXPECT_TRUE(wydtest::RsaVerifyValue(cert.key.get(), value, sig));
  // PKCS#1 v1.5 padding takes at least 11 bytes, so a 256-byte modulus holds at most 245 bytes of
  // input and 246 is the first length refused.
  std::vector<uint8_t> tooLong(246);
  len = 256;
  EXPECT_EQ(rsaSign(ctr_, tooLong.data(), 246, sig.data(), &len), SAR_INDATALENERR);
}

TEST_F(SkfSoftTest, OfflineDeviceIsListedButCannotConnect) {
  Import(KeyKind::kSm2, "c");
  ::mkdir(home_.File("gone").c_str(), 0700);
  // A file named offline inside the device folder marks the device as removed; its content is
  // empty.
  wydtest::WriteFile(home_.File("gone/offline"), "");
  char names[64] = {};
  SKF_ULONG size = 3;
  EXPECT_EQ(enumDev(1, names, &size), SAR_BUFFER_TOO_SMALL);
  // The size needed is 4 bytes for dev, 5 for gone, each with its terminator, and 1 for the
  // closing NUL: 10 in all.
  EXPECT_EQ(size, 10u);
  ASSERT_EQ(enumDev(1, names, &size), SAR_OK);
  // The explicit length keeps the embedded NULs, at which a plain C string would end.
  EXPECT_EQ(std::string(names, size), std::string("dev\0gone\0\0", 10));
  SKF_DEVHANDLE h = nullptr;
  EXPECT_EQ(connect("gone", &h), SAR_DEVICE_REMOVED);
  // A name that would leave the home folder is a bad parameter, not an absent device.
  EXPECT_EQ(connect("../dev", &h), SAR_INVALIDPARAMERR);
}

}  // namespace
