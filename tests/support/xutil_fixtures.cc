/*
 * Drives a SoftHSM2 module and command-line token tools to set up test tokens, and checks
 * signatures with OpenSSL. SoftHsm points SOFTHSM2_CONF at its own folder, InitToken makes a token
 * and keeps its PIN, and AddCert and AddRsaKey build attribute lists that Create stores after a
 * login with that PIN. InitToken must therefore come before objects are added under its label.
 * Module calls go through Sym into one process-wide library handle, inside a Cryptoki scope.
 */
#include "tests/support/xutil_fixtures.h"

#include <dlfcn.h>
#include <sys/wait.h>

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

#include "tests/support/run_command.h"
#include "xgsp/src/xcore/unique_free.h"
#include "xopl/owners.h"

namespace wydtest {

namespace {

// SoftHSM2, loaded once for the whole test process and never unloaded; null
// when it does not load, with the loader's text in *LoadError().
std::string* LoadError() {
  static std::string text;
  return &text;
}
void* SoftHsmModule() {
  // The first call fixes the result for the process, a failed load included, so
  // WYD_SOFTHSM2_MODULE must be set before it. RTLD_LOCAL keeps the module's C_ names out of other
  // libraries' lookups. dlerror is read at once because a later dl call may replace its text.
  static void* module = [] {
    void* m = ::dlopen(SoftHsmLibrary(), RTLD_NOW | RTLD_LOCAL);
    if (m == nullptr) *LoadError() = ::dlerror();
    return m;
  }();
  return module;
}

// The name must be one the module exports, and the module must have loaded, which Tokens and
// Create test before their first call.
template <typename Fn>
Fn Sym(const char* name) {
  return reinterpret_cast<Fn>(::dlsym(SoftHsmModule(), name));
}

// C_Initialize for the span of one fixture step.
class Cryptoki {
 public:
  Cryptoki() {
    CK_RV rv = Sym<CK_C_Initialize>("C_Initialize")(nullptr);
    EXPECT_TRUE(rv == CKR_OK || rv == CKR_CRYPTOKI_ALREADY_INITIALIZED) << rv;
    // Only the object whose C_Initialize succeeded finalizes. Create holds one Cryptoki while
    // Tokens makes another: the inner one gets CKR_CRYPTOKI_ALREADY_INITIALIZED and leaves the
    // module running for the outer.
    owned_ = rv == CKR_OK;
  }
  ~Cryptoki() {
    if (owned_) Sym<CK_C_Finalize>("C_Finalize")(nullptr);
  }

 private:
  bool owned_;
};

std::vector<uint8_t> Bn(EVP_PKEY* key, const char* name) {
  BIGNUM* bn = nullptr;
  EXPECT_EQ(EVP_PKEY_get_bn_param(key, name, &bn), 1) << name;
  // The bytes are big-endian without leading zeros, so an exponent of 65537 becomes 01 00 01.
  std::vector<uint8_t> out(BN_num_bytes(bn));
  BN_bn2bin(bn, out.data());
  BN_free(bn);
  return out;
}

}  // namespace

bool Sm2VerifyDer(EVP_PKEY* key, const std::vector<uint8_t>& data,
                  const std::vector<uint8_t>& der) {
  PkeyCtxPtr pctx(EVP_PKEY_CTX_new(key, nullptr));
  MdCtxPtr ctx(EVP_MD_CTX_new());
  // The length 16 leaves out the terminating NUL, which is not part of the identity.
  if (!pctx || !ctx || EVP_PKEY_CTX_set1_id(pctx.get(), kSm2DefaultId, 16) <= 0) return false;
  // ctx borrows pctx without owning it; being declared later, ctx is destroyed first.
  EVP_MD_CTX_set_pkey_ctx(ctx.get(), pctx.get());
  return EVP_DigestVerifyInit(ctx.get(), nullptr, EVP_sm3(), nullptr, key) == 1 &&
         EVP_DigestVerify(ctx.get(), der.data(), der.size(), data.data(), data.size()) == 1;
}

bool RsaVerifyValue(EVP_PKEY* key, const std::vector<uint8_t>& value,
                    const std::vector<uint8_t>& sig) {
  PkeyCtxPtr ctx(EVP_PKEY_CTX_new(key, nullptr));
  // No digest is named, so the recovered bytes must equal value itself: a bare 32-byte digest
  // fails against a signature that wraps it in a DigestInfo.
  return ctx && EVP_PKEY_verify_init(ctx.get()) == 1 &&
         EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) == 1 &&
         EVP_PKEY_verify(ctx.get(), sig.data(), sig.size(), value.data(), value.size()) == 1;
}

bool RsaVerifyData(EVP_PKEY* key, const EVP_MD* md, const std::vector<uint8_t>& data,
                   const std::vector<uint8_t>& sig) {
  MdCtxPtr ctx(EVP_MD_CTX_new());
  return ctx && EVP_DigestVerifyInit(ctx.get(), nullptr, md, nullptr, key) == 1 &&
         EVP_DigestVerify(ctx.get(), sig.data(), sig.size(), data.data(), data.size()) == 1;
}

const char* SoftHsmLibrary() {
  const char* path = std::getenv("WYD_SOFTHSM2_MODULE");
  return path != nullptr ? path : "/usr/lib/softhsm/libsofthsm2.so";
}

::testing::AssertionResult SoftHsmLoads() {
  if (SoftHsmModule() != nullptr) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "SoftHSM2 is missing: " << *LoadError()
                                       << " (scripts/install-deps.sh test installs softhsm2)";
}

int RunWithInput(const std::string& command, const std::string& input, std::string* output) {
  TempDir dir;
  std::string in = dir.File("stdin");
  WriteFile(in, input);
  // popen gives a pipe in one direction only, so the input comes from a file. The redirections are
  // added at the end, and in a pipeline would apply to its last command alone.
  FILE* p = ::popen((command + " <" + ShellQuote(in) + " 2>&1").c_str(), "r");
  if (p == nullptr) return -1;
  std::string out;
  char buf[512];
  while (size_t n = std::fread(buf, 1, sizeof buf, p)) out.append(buf, n);
  int status = ::pclose(p);
  if (output != nullptr) *output = out;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void AddSkfContainer(const std::string& tool, const std::string& device,
                     const std::string& application, const std::string& container,
                     const TestCert& cert, const std::string& pin, int retries) {
  TempDir dir;
  std::vector<uint8_t> p12 = MakePkcs12(cert, "p12pass");
  WriteFile(dir.File("c.p12"), std::string(p12.begin(), p12.end()));
  std::string out;
  EXPECT_EQ(RunWithInput(ShellQuote(tool) + " --retries " + std::to_string(retries) + " import " +
                             ShellQuote(device) + " " + ShellQuote(application) + " " +
                             ShellQuote(container) + " " + ShellQuote(dir.File("c.p12")),
                         "p12pass\n" + pin + "\n" + pin + "-admin\n", &out),
            0)
      << out;
}

// The setting reaches both the module in this process and the tools started from it, which inherit
// the environment.
SoftHsm::SoftHsm() {
  WriteFile(dir_.File("softhsm2.conf"), "directories.tokendir = " + dir_.File("tokens") +
                                            "\nobjectstore.backend = file\nlog.level = ERROR\n");
  EXPECT_EQ(::system(("mkdir -p " + ShellQuote(dir_.File("tokens"))).c_str()), 0);
  ::setenv("SOFTHSM2_CONF", dir_.File("softhsm2.conf").c_str(), 1);
}

// The variable is unset, not put back to an earlier value, so two objects should not overlap.
SoftHsm::~SoftHsm() {
  ::unsetenv("SOFTHSM2_CONF");
}

void SoftHsm::InitToken(const std::string& label, const std::string& pin) {
  ASSERT_TRUE(SoftHsmLoads());
  pins_[label] = pin;
  std::string out;
  // --free takes a slot that has no token yet, so the slot is not known here and Create looks it
  // up by label.
  EXPECT_EQ(RunWithInput("softhsm2-util --init-token --free --label " + ShellQuote(label) +
                             " --so-pin 12345678 --pin " + ShellQuote(pin),
                         "", &out),
            0)
      << out;
}

std::vector<std::pair<CK_SLOT_ID, std::string>> SoftHsm::Tokens() {
  if (SoftHsmModule() == nullptr) {
    ADD_FAILURE() << SoftHsmLoads().message();
    return {};
  }
  Cryptoki cryptoki;
  CK_ULONG count = 0;
  EXPECT_EQ(Sym<CK_C_GetSlotList>("C_GetSlotList")(CK_TRUE, nullptr, &count), CKR_OK);
  std::vector<CK_SLOT_ID> slots(count);
  EXPECT_EQ(Sym<CK_C_GetSlotList>("C_GetSlotList")(CK_TRUE, slots.data(), &count), CKR_OK);
  std::vector<std::pair<CK_SLOT_ID, std::string>> tokens;
  for (CK_ULONG i = 0; i < count; ++i) {
    CK_TOKEN_INFO info{};
    // SoftHSM2 also lists a slot whose token is not initialised yet; the flag keeps it out.
    if (Sym<CK_C_GetTokenInfo>("C_GetTokenInfo")(slots[i], &info) != CKR_OK ||
        (info.flags & CKF_TOKEN_INITIALIZED) == 0) {
      continue;
    }
    std::string label(reinterpret_cast<char*>(info.label), sizeof info.label);
    // The field is 32 bytes padded with blanks and has no terminator: "test" is cut at 3 + 1 = 4.
    // For an all-blank label npos + 1 is 0, which leaves an empty string.
    label.erase(label.find_last_not_of(' ') + 1);
    tokens.emplace_back(slots[i], label);
  }
  return tokens;
}

void SoftHsm::Create(const std::string& label, std::vector<CK_ATTRIBUTE> attributes) {
  ASSERT_TRUE(SoftHsmLoads());
  Cryptoki cryptoki;
  // ~0UL stands for no match; of several tokens with the same label the last is used.
  CK_SLOT_ID slot = ~0UL;
  for (const auto& [id, name] : Tokens()) {
    if (name == label) slot = id;
  }
  ASSERT_NE(slot, ~0UL) << "no token " << label;
  CK_SESSION_HANDLE session = 0;
  ASSERT_EQ(Sym<CK_C_OpenSession>("C_OpenSession")(slot, CKF_SERIAL_SESSION | CKF_RW_SESSION,
                                                   nullptr, nullptr, &session),
            CKR_OK);
  std::string pin = pins_[label];
  CK_RV rv = Sym<CK_C_Login>("C_Login")(session, CKU_USER,
                                        reinterpret_cast<CK_UTF8CHAR*>(pin.data()), pin.size());
  // A login counts for the token across this process's sessions, so one made elsewhere is
  // accepted.
  EXPECT_TRUE(rv == CKR_OK || rv == CKR_USER_ALREADY_LOGGED_IN) << rv;
  CK_OBJECT_HANDLE object = 0;
  EXPECT_EQ(Sym<CK_C_CreateObject>("C_CreateObject")(session, attributes.data(), attributes.size(),
                                                     &object),
            CKR_OK);
  Sym<CK_C_CloseSession>("C_CloseSession")(session);
}

void SoftHsm::AddCert(const std::string& label, const std::vector<uint8_t>& id,
                      const std::vector<uint8_t>& der) {
  CK_OBJECT_CLASS cls = CKO_CERTIFICATE;
  CK_CERTIFICATE_TYPE type = CKC_X_509;
  // CKA_TOKEN set to true keeps the object after Create closes its session; CKA_PRIVATE set to
  // false lets it be read without a login.
  CK_BBOOL yes = CK_TRUE;
  CK_BBOOL no = CK_FALSE;
  // SoftHSM2 wants the subject of an X.509 certificate object.
  const uint8_t* p = der.data();
  X509* x509 = d2i_X509(nullptr, &p, static_cast<long>(der.size()));
  ASSERT_NE(x509, nullptr);
  unsigned char* subjectDer = nullptr;
  int subjectLen = i2d_X509_NAME(X509_get_subject_name(x509), &subjectDer);
  OpensslBytesPtr owner(subjectDer);
  std::vector<uint8_t> subject(subjectDer, subjectDer + subjectLen);
  X509_free(x509);
  Create(label, {{CKA_CLASS, &cls, sizeof cls},
                 {CKA_CERTIFICATE_TYPE, &type, sizeof type},
                 {CKA_TOKEN, &yes, 1},
                 {CKA_PRIVATE, &no, 1},
                 {CKA_SUBJECT, subject.data(), subject.size()},
                 {CKA_ID, const_cast<uint8_t*>(id.data()), id.size()},
                 {CKA_VALUE, const_cast<uint8_t*>(der.data()), der.size()}});
}

void SoftHsm::AddRsaKey(const std::string& label, const std::vector<uint8_t>& id, EVP_PKEY* key,
                        bool sign) {
  CK_OBJECT_CLASS cls = CKO_PRIVATE_KEY;
  CK_KEY_TYPE type = CKK_RSA;
  CK_BBOOL yes = CK_TRUE;
  CK_BBOOL signFlag = sign ? CK_TRUE : CK_FALSE;
  // p goes with dp, q with dq, and qi is the inverse of q mod p, so swapping the primes alone
  // would break the key.
  std::vector<uint8_t> n = Bn(key, OSSL_PKEY_PARAM_RSA_N), e = Bn(key, OSSL_PKEY_PARAM_RSA_E),
                       d = Bn(key, OSSL_PKEY_PARAM_RSA_D), p = Bn(key, OSSL_PKEY_PARAM_RSA_FACTOR1),
                       q = Bn(key, OSSL_PKEY_PARAM_RSA_FACTOR2),
                       dp = Bn(key, OSSL_PKEY_PARAM_RSA_EXPONENT1),
                       dq = Bn(key, OSSL_PKEY_PARAM_RSA_EXPONENT2),
                       qi = Bn(key, OSSL_PKEY_PARAM_RSA_COEFFICIENT1);
  // The attribute stores a pointer into v, so v must outlive the Create call; the non-const
  // reference rejects temporaries, and idCopy exists because id is const.
  auto attr = [](CK_ATTRIBUTE_TYPE t, std::vector<uint8_t>& v) {
    return CK_ATTRIBUTE{t, v.data(), v.size()};
  };
  std::vector<uint8_t> idCopy = id;
  Create(label, {{CKA_CLASS, &cls, sizeof cls},
                 {CKA_KEY_TYPE, &type, sizeof type},
                 {CKA_TOKEN, &yes, 1},
                 {CKA_PRIVATE, &yes, 1},
                 {CKA_SENSITIVE, &yes, 1},
                 {CKA_SIGN, &signFlag, 1},
                 attr(CKA_ID, idCopy),
                 attr(CKA_MODULUS, n),
                 attr(CKA_PUBLIC_EXPONENT, e),
                 attr(CKA_PRIVATE_EXPONENT, d),
                 attr(CKA_PRIME_1, p),
                 attr(CKA_PRIME_2, q),
                 attr(CKA_EXPONENT_1, dp),
                 attr(CKA_EXPONENT_2, dq),
                 attr(CKA_COEFFICIENT, qi)});
}

}  // namespace wydtest
