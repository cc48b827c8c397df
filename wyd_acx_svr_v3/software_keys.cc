#include "wyd_acx_svr_v3/software_keys.h"

#include <cstdio>
#include <string>

#include "wyd_acx/src/log.h"
#include "xplat/key_store.h"

void PrepareSoftwareKeys(bool desktop) {
  xplat_keySecret_allowPrompt(desktop);
  xplat_keysPass pass;
  int32_t rc = xplat_keys_sealAll(&pass);
  xplat_keyProtection kind = xplat_keyProtection::kNone;
  xplat_keySecret_get(false, nullptr, &kind);
  std::string protection = xplat_keyProtection_text(kind);
  // The engine's log is open only once a page asks for it: stderr tells too,
  // once there are keys to protect.
  wyd_acx_logInfo("software keys: %s", protection.c_str());
  if (kind != xplat_keyProtection::kNone) {
    std::fprintf(stderr, "wyd_acx_svr_v3: software keys: %s\n", protection.c_str());
  }
  if (pass.sealed > 0) {
    wyd_acx_logInfo("software keys: %d plain key(s) encrypted", pass.sealed);
    std::fprintf(stderr, "wyd_acx_svr_v3: %d plain software key(s) encrypted\n", pass.sealed);
  }
  if (rc != 0 || pass.failed > 0) {
    // The keys stay as they were and usable; the next start tries again.
    wyd_acx_logError("software keys: %d key(s) left as they were (%s)", pass.failed,
                     rc != 0 ? protection.c_str() : "see the reports before");
    std::fprintf(stderr, "wyd_acx_svr_v3: software keys not encrypted: %s\n",
                 rc != 0 ? protection.c_str() : "see the log");
  }
}
