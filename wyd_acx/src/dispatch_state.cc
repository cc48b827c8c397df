#include "wyd_acx/src/dispatch_state.h"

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
