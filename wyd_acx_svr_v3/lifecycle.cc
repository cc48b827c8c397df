#include "wyd_acx_svr_v3/lifecycle.h"

#include "wyd_acx/src/consent.h"
#include "wyd_acx/src/dispatch_state.h"
#include "wyd_acx/src/log.h"
#include "xopl/sm2.h"
#include "xplat/key_store.h"
#include "xutil/pkcs11.h"
#include "xutil/skf.h"

int32_t ServiceCleanup() {
  // The selections hold token records: released before their modules go.
  DispatchState_releaseAll();
  wyd_acx_forgetConsents();
  xutil_skf_unloadAll();
  xutil_pkcs11_unloadAll();
  xplat_keys_forget();
  wyd_acx_unsetLog();
  xopl_sm2_cleanup();
  return 0;
}
