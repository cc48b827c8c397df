/*
 * Holds one record per origin in a bounded list, one shared record for the empty origin, and a
 * pointer to whichever is current. DispatchState_useOrigin moves that pointer and GetDispatchState
 * hands it out, so work done before the switch lands in the previous origin's record. Records own
 * raw pointers and have no destructor, so the release functions must run before one is dropped.
 */
#include "wyd_acx/src/dispatch_state.h"

#include <algorithm>
#include <cstring>
#include <list>
#include <memory>
#include <utility>

#include "wyd_acx/src/certinfo.h"
#include "xcore/memory.h"

namespace {

// Value initialization zeroes the record, so its owned pointers start null and the release
// functions can run on one never used.
DispatchState MakeInitial() {
  DispatchState state{};
  state.signHashAlg = DISPATCH_DEFAULT_SIGN_HASH_ALG;
  return state;
}

// The state of requests without an origin, never dropped.
DispatchState g_shared = MakeInitial();
// The origins' states, most recently used first.
std::list<std::pair<std::string, std::unique_ptr<DispatchState>>> g_origins;
DispatchState* g_current = &g_shared;

void FreeText(char*& text) {
  xcore_free(text);
  text = nullptr;
}

}  // namespace

DispatchState* GetDispatchState() {
  return g_current;
}

void DispatchState_useOrigin(const std::string& origin) {
  if (origin.empty()) {
    g_current = &g_shared;
    return;
  }
  auto found = std::find_if(g_origins.begin(), g_origins.end(),
                            [&](const auto& entry) { return entry.first == origin; });
  if (found != g_origins.end()) {
    // Relinks the node without moving the record, so pointers to it stay valid; the wanted entry
    // is then at the front, as after an insertion.
    g_origins.splice(g_origins.begin(), g_origins, found);
  } else {
    if (g_origins.size() >= static_cast<size_t>(DISPATCH_ORIGIN_ENTRIES)) {
      DispatchState* dropped = g_origins.back().second.get();
      DispatchState_releaseSelection(dropped);
      DispatchState_freeHeapTexts(dropped);
      g_origins.pop_back();
    }
    g_origins.emplace_front(origin, std::make_unique<DispatchState>(MakeInitial()));
  }
  g_current = g_origins.front().second.get();
}

void DispatchState_releaseSelection(DispatchState* state) {
  // The null check, with the clearing below, makes a second call do nothing.
  if (state->selectedCert == nullptr) return;
  wyd_acx_certinfo_release(state->selectedCert);
  xcore_free(state->selectedCert);
  state->selectedCert = nullptr;
}

// The records stay in the list with their owned pointers cleared, so g_current remains usable
// after the stop.
void DispatchState_releaseAll() {
  DispatchState_releaseSelection(&g_shared);
  DispatchState_freeHeapTexts(&g_shared);
  for (auto& [origin, state] : g_origins) {
    DispatchState_releaseSelection(state.get());
    DispatchState_freeHeapTexts(state.get());
  }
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
  DispatchState_releaseSelection(state);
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
