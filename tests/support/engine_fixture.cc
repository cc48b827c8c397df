#include "tests/support/engine_fixture.h"

#include <openssl/x509v3.h>

#include <cstdlib>

#include "wyd_acx/src/consent.h"
#include "wyd_acx/src/dispatch_state.h"
#include "wyd_acx/src/ui.h"
#include "xutil/pkcs11.h"
#include "xutil/skf.h"
#include "xwcyt/certstore.h"

namespace wydtest {

namespace {

std::string RegString(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '\\' || c == '"') out += '\\';
    out += c;
  }
  return out;
}

}  // namespace

EngineHome::EngineHome(std::string skfLibrary, std::string skfTool)
    : skfLibrary_(std::move(skfLibrary)), skfTool_(std::move(skfTool)) {
  ::setenv("SKF_SOFT_HOME", skfHome_.path().c_str(), 1);
  RegisterCsp(kSm2Csp);
}

EngineHome::~EngineHome() {
  ::unsetenv("SKF_SOFT_HOME");
}

void EngineHome::AddStoreCert(const TestCert& cert, const std::string& container) const {
  if (EVP_PKEY_get_base_id(cert.key.get()) == EVP_PKEY_RSA) {
    PutInContainer(kEnhancedAes, container, cert, AT_KEYEXCHANGE, PROV_RSA_AES);
    PutInStore("MY", cert, kEnhancedAes, container, AT_KEYEXCHANGE, PROV_RSA_AES);
  } else {
    PutInContainer(kSm2Csp, container, cert, AT_SIGNATURE, PROV_RSA_FULL);
    PutInStore("MY", cert, kSm2Csp, container, AT_SIGNATURE, PROV_RSA_FULL);
  }
}

void EngineHome::RegisterSkf(const std::string& name) const {
  User("skf-" + name + ".reg",
       "[HKEY_LOCAL_MACHINE\\SOFTWARE\\XORV_II\\Cryptography\\SKF\\Provider\\" + name +
           "]\r\n\"SKFImagePath\"=\"" + RegString(skfLibrary_) + "\"\r\n");
}

void EngineHome::AddSkfCert(const TestCert& cert, const std::string& container,
                            const std::string& pin, int retries) const {
  AddSkfContainer(skfTool_, "dev0", "app0", container, cert, pin, retries);
}

void EngineHome::RegisterPkcs11(const std::string& pin, const std::string& name) {
  ASSERT_TRUE(SoftHsmLoads());
  hsm().InitToken("token", pin);
  User("p11-" + name + ".reg",
       "[HKEY_LOCAL_MACHINE\\SOFTWARE\\XORV_II\\Cryptography\\PKCS11\\Provider\\" + name +
           "]\r\n\"P11ImagePath\"=\"" + RegString(SoftHsmLibrary()) + "\"\r\n");
}

void EngineHome::AddPkcs11Cert(const TestCert& cert, const std::string& label) {
  std::vector<uint8_t> id(label.begin(), label.end());
  hsm().AddCert("token", id, cert.der);
  if (EVP_PKEY_get_base_id(cert.key.get()) == EVP_PKEY_RSA) {
    hsm().AddRsaKey("token", id, cert.key.get());
  }
}

SoftHsm& EngineHome::hsm() {
  if (hsm_ == nullptr) hsm_ = std::make_unique<SoftHsm>();
  return *hsm_;
}

TestCert SigningCert(KeyKind kind, const std::string& cn) {
  CertOptions options;
  options.kind = kind;
  options.subject = {{"C", "CN"}, {"O", "Test Org"}, {"CN", cn}};
  options.keyUsage = KU_DIGITAL_SIGNATURE;
  static uint8_t next = 1;
  options.serial = {0x11, next++};
  return MakeCert(options);
}

void ResetEngine() {
  DispatchState* state = GetDispatchState();
  DispatchState_reset(state);  // the selection with it
  state->signHashAlg = DISPATCH_DEFAULT_SIGN_HASH_ALG;
  state->lastError = 0;
  wyd_acx_forgetConsents();
  wyd_acx_setRequestOrigin("");
  xutil_skf_unloadAll();
  xutil_pkcs11_unloadAll();
  xwcyt_certstore_resetStores();
}

}  // namespace wydtest
