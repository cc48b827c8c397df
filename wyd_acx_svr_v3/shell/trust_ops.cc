/*
 * Supplies one constant table of the tls_trust.h functions, shared by its callers.
 */
#include "wyd_acx_svr_v3/shell/trust_ops.h"

#include "wyd_acx_svr_v3/tls/tls_trust.h"

const TrustOps& SystemTrustOps() {
  static const TrustOps ops = {CheckCertChain, InstallCertChain, CheckFirefoxPrefs,
                               RepairFirefoxPrefs};
  return ops;
}
