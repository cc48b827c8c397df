/*
 * Gathers the certificates of one call and settles on a single one. Searches append items to the
 * list, records() makes an array to fit it, FillAll turns the items into records and closes the
 * gaps, and SelectOneOf puts a lone record into the DispatchState or runs the chooser.
 * PublishSelection copies from that state, so a selection must exist by then.
 */
#include "wyd_acx/src/candidates.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "wyd_acx/src/codes.h"
#include "wyd_acx/src/dispatch_state.h"
#include "wyd_acx/src/flow.h"
#include "wyd_acx/src/url_base64.h"

Candidates::Candidates() = default;

Candidates::~Candidates() {
  wyd_acx_certinfo_releaseAll(records_.get(), size_);
  xcore_ptrlist_free(list_);
}

wyd_acx_certinfo* Candidates::records() {
  // Sized to the list rather than to WYD_MAX_CERTS: zeroing and releasing
  // 128 records per call costs more than the signature.
  int32_t want = std::clamp(list_ == nullptr ? 0 : xcore_list_count(list_), 1, WYD_MAX_CERTS);
  if (want > size_) {
    std::unique_ptr<wyd_acx_certinfo[]> grown(new wyd_acx_certinfo[want]());
    // Records are moved bytewise (they are never copied while they hold references).
    if (size_ > 0) std::memcpy(grown.get(), records_.get(), sizeof(wyd_acx_certinfo) * size_);
    // The old array is freed without releasing its records, since their references now belong to
    // the copies.
    records_ = std::move(grown);
    size_ = want;
  }
  return records_.get();
}

int32_t Candidates::FillAll() {
  int32_t count = wyd_acx_certinfo_fromList(records(), list_);
  if (count < 0) return count;
  return Compact(count);
}

int32_t Candidates::Compact(int32_t count) {
  int32_t kept = 0;
  for (int32_t i = 0; i < count; ++i) {
    if (records_[i].certContext == nullptr) continue;
    // With slots 1 and 3 of four empty, record 2 moves to slot 1 and the result is 2. Clearing the
    // source slot keeps the destructor from releasing one reference twice.
    if (kept != i) {
      std::memcpy(&records_[kept], &records_[i], sizeof(wyd_acx_certinfo));
      std::memset(&records_[i], 0, sizeof(wyd_acx_certinfo));
    }
    ++kept;
  }
  return kept > 0 ? kept : WYD_ERR_NO_CERT;
}

int32_t SelectOneOf(Candidates* candidates, int32_t count) {
  if (count > WYD_MAX_CERTS) return WYD_ERR_TOO_MANY;
  if (count == 1) {
    DispatchState* state = GetDispatchState();
    // The previous selection is released first; overwriting the pointer would leak it.
    wyd_acx_releaseSelectedCert();
    state->selectedCert = wyd_acx_certinfo_move(&candidates->records()[0]);
    return 0;
  }
  return SelectCertFromList(candidates->records(), count);
}

void PublishSelection() {
  DispatchState* state = GetDispatchState();
  std::memset(state->signCert, 0, sizeof state->signCert);
  std::memcpy(state->signCert, state->selectedCert->certB64,
              strnlen(state->selectedCert->certB64, sizeof state->signCert - 1));
  Base64ToUrlSafe(state->signCert);
  state->signCertLength = static_cast<int32_t>(std::strlen(state->signCert));
  SetCertValidityTexts();
}
