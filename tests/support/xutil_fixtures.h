// Token fixtures for the token back-ends: SoftHSM2 tokens made in a temporary
// folder with their own configuration, containers of the software SKF token
// made through its tool, and OpenSSL checks of the signatures they produce.
#pragma once

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "tests/support/temp_dir.h"
#include "tests/support/test_certs.h"
#include "xgsp/src/xutil/pkcs11_defs.h"

namespace wydtest {

// The SoftHSM2 module: /usr/lib/softhsm/libsofthsm2.so, or the path in
// WYD_SOFTHSM2_MODULE (a missing path shows how the tests fail without it).
const char* SoftHsmLibrary();
// Success when the module loads; else one line saying which module does not
// load and how to install it. Tests that need SoftHSM2 ASSERT it first:
//   ASSERT_TRUE(wydtest::SoftHsmLoads());
::testing::AssertionResult SoftHsmLoads();
inline constexpr char kSm2DefaultId[] = "1234567812345678";

// SM2 with SM3 and the default identity over data; der is an ECDSA-Sig-Value.
bool Sm2VerifyDer(EVP_PKEY* key, const std::vector<uint8_t>& data, const std::vector<uint8_t>& der);
// PKCS#1 v1.5 over the value as given (no DigestInfo added).
bool RsaVerifyValue(EVP_PKEY* key, const std::vector<uint8_t>& value,
                    const std::vector<uint8_t>& sig);
// PKCS#1 v1.5 over the DigestInfo of md(data).
bool RsaVerifyData(EVP_PKEY* key, const EVP_MD* md, const std::vector<uint8_t>& data,
                   const std::vector<uint8_t>& sig);

// Runs a command with the given standard input; returns its exit status and,
// in *output, what it wrote to stdout and stderr.
int RunWithInput(const std::string& command, const std::string& input, std::string* output);

// Adds an SKF container holding cert's key and certificate through the token's
// tool (SKF_SOFT_HOME must name the token folder).
void AddSkfContainer(const std::string& tool, const std::string& device,
                     const std::string& application, const std::string& container,
                     const TestCert& cert, const std::string& pin, int retries = 6);

// SoftHSM2 with its own token folder: SOFTHSM2_CONF points here while it lives.
// When the module does not load, every step adds a failure and does nothing.
class SoftHsm {
 public:
  SoftHsm();
  ~SoftHsm();
  SoftHsm(const SoftHsm&) = delete;
  SoftHsm& operator=(const SoftHsm&) = delete;

  // A new token with this label and user PIN.
  void InitToken(const std::string& label, const std::string& pin);
  // Objects are stored through the module, logged in as the token's user.
  void AddCert(const std::string& label, const std::vector<uint8_t>& id,
               const std::vector<uint8_t>& der);
  void AddRsaKey(const std::string& label, const std::vector<uint8_t>& id, EVP_PKEY* key,
                 bool sign = true);
  // Slots with an initialised token, in the module's slot-list order, with their labels.
  std::vector<std::pair<CK_SLOT_ID, std::string>> Tokens();

 private:
  void Create(const std::string& label, std::vector<CK_ATTRIBUTE> attributes);

  TempDir dir_;
  std::map<std::string, std::string> pins_;  // user PIN by token label
};

}  // namespace wydtest
