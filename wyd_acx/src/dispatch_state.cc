#include "wyd_acx/src/dispatch_state.h"

#include <cstring>

#include "wyd_acx/src/certinfo.h"
#include "xcore/memory.h"

namespace {

DispatchState MakeInitial() {
  DispatchState state{};
  state.signHashAlg = DISPATCH_DEFAULT_SIGN_HASH_ALG;
  return state;
}

DispatchState g_state = MakeInitial();

void FreeText(char*& text) {
  xcore_free(text);
  text = nullptr;
}

}  // namespace

DispatchState* GetDispatchState() {
  return &g_state;
}

void DispatchState_freeHeapTexts(DispatchState* state) {
  FreeText(state->p7OriData);
  FreeText(state->signData);
  state->signDataLength = 0;
  FreeText(state->inputCopy);
  FreeText(state->p7B64OriData);
  FreeText(state->cspList);
}

void DispatchState_reset(DispatchState* state) {
  wyd_acx_releaseSelectedCert();
  DispatchState_freeHeapTexts(state);
  std::memset(state->signCert, 0, sizeof state->signCert);
  state->signCertLength = 0;
  std::memset(state->certDn, 0, sizeof state->certDn);
  std::memset(state->certSn, 0, sizeof state->certSn);
  std::memset(state->certRdn, 0, sizeof state->certRdn);
  std::memset(state->hashData, 0, sizeof state->hashData);
  std::memset(state->p7CertData, 0, sizeof state->p7CertData);
  std::memset(state->serverValidFrom, 0, sizeof state->serverValidFrom);
  std::memset(state->serverValidTo, 0, sizeof state->serverValidTo);
}
