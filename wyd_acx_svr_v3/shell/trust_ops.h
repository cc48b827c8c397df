// The browser trust operations the shell calls (tls_trust.h), gathered so the
// configuration dialog and the tray menu can be given other ones in tests.
#pragma once

#include <cstdint>

struct TrustOps {
  int32_t (*checkCertChain)();      // 0 intact, 1 missing, 2 no access
  int32_t (*installCertChain)();    // 0 done, 1 bad chain or refused, 2 no access
  int32_t (*checkFirefoxPrefs)();   // 0, -4001, -4002 or -4003
  int32_t (*repairFirefoxPrefs)();  // 0 done, else the code of the check
};

// The operations of tls_trust.h on the user's own stores.
const TrustOps& SystemTrustOps();
