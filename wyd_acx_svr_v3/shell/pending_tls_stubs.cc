// TEMPORARY: stand-ins for the HTTPS identity and trust functions so the
// shell links until their implementation arrives. No identity, no trust.
#include <string>

#include "wyd_acx_svr_v3/server_identity.h"
#include "wyd_acx_svr_v3/tls_identity.h"
#include "wyd_acx_svr_v3/tls_trust.h"

int32_t CheckServerCert() {
  return 0;
}

int32_t TlsIdentityDaysLeft() {
  return -1;
}

int32_t TlsSetup(bool, std::string*, std::string* error) {
  if (error != nullptr) *error = "HTTPS setup is not available in this build";
  return -1;
}

int32_t CheckCertChain() {
  return 1;
}

int32_t InstallCertChain() {
  return 1;
}

int32_t CheckFirefoxPrefs() {
  return TRUST_ERR_NO_FIREFOX;
}

int32_t RepairFirefoxPrefs() {
  return TRUST_ERR_NO_FIREFOX;
}
