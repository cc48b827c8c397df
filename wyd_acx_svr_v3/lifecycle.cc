#include "wyd_acx_svr_v3/lifecycle.h"

#include "wyd_acx/src/certinfo.h"
#include "wyd_acx/src/consent.h"
#include "wyd_acx/src/dispatch_state.h"
#include "wyd_acx/src/log.h"
#include "xopl/sm2.h"
#include "xplat/key_store.h"
#include "xutil/pkcs11.h"
#include "xutil/skf.h"

int32_t ServiceCleanup() {
  // The selection holds token records: released before their modules go.
  wyd_acx_releaseSelectedCert();
  wyd_acx_forgetConsents();
  xutil_skf_unloadAll();
  xutil_pkcs11_unloadAll();
  xplat_keys_forget();
  wyd_acx_unsetLog();
  xopl_sm2_cleanup();
  DispatchState_freeHeapTexts(GetDispatchState());
  return 0;
}
