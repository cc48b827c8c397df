// For tests of the signing engine and everything above it: one private data
// home holding all three back-ends, filled the way users fill them. The
// software store (RSA keys in the Enhanced RSA and AES provider, SM2 keys in a
// registered CSP, both linked from the "MY" store), the software SKF token
// (registered by a .reg file) and SoftHSM2 (registered likewise).
#pragma once

#include <memory>
#include <string>

#include "tests/support/capi_fixture.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_certs.h"
#include "tests/support/xutil_fixtures.h"

namespace wydtest {

// The registered CSP that holds SM2 store keys.
inline constexpr char kSm2Csp[] = "Test SM2 CSP";

class EngineHome : public CapiHome {
 public:
  // skfLibrary and skfTool: the software SKF token's module and tool.
  EngineHome(std::string skfLibrary, std::string skfTool);
  ~EngineHome();

  // The key and certificate into a container and the "MY" store.
  void AddStoreCert(const TestCert& cert, const std::string& container) const;

  // Registers the software SKF token module under name; its files live in skfHome().
  void RegisterSkf(const std::string& name = "SoftSKF") const;
  void AddSkfCert(const TestCert& cert, const std::string& container,
                  const std::string& pin = "123456", int retries = 6) const;
  std::string skfHome() const { return skfHome_.path(); }
  const std::string& skfLibrary() const { return skfLibrary_; }

  // Registers SoftHSM2 under name and makes its token (label "token", user PIN pin).
  void RegisterPkcs11(const std::string& pin = "654321", const std::string& name = "SoftHSM");
  // The certificate and, for RSA, its key on the SoftHSM2 token.
  void AddPkcs11Cert(const TestCert& cert, const std::string& label);
  SoftHsm& hsm();

 private:
  std::string skfLibrary_, skfTool_;
  TempDir skfHome_;
  std::unique_ptr<SoftHsm> hsm_;
};

// A certificate for signing tests: digitalSignature key usage, subject CN.
TestCert SigningCert(KeyKind kind, const std::string& cn);

// Leaves the engine as a fresh process finds it, for the next test: no
// selection, no heap or result texts, the default signing digest, lastError 0,
// no consent remembered, no request origin, token modules unloaded and the
// store caches dropped. The UI and the data home are the test's own.
void ResetEngine();

}  // namespace wydtest
