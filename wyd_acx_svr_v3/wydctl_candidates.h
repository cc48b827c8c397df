// The candidates of one selection or signing call: the inventory list and
// the certificate records filled from it, released together.
#pragma once

#include <cstdint>
#include <memory>

#include "wyd_acx/src/certinfo.h"
#include "xcore/list.h"

class Candidates {
 public:
  Candidates();
  ~Candidates();
  Candidates(const Candidates&) = delete;
  Candidates& operator=(const Candidates&) = delete;

  // The inventory list searches append to.
  PtrList** list() { return &list_; }
  // Room for WYD_MAX_CERTS records, all zero until filled.
  wyd_acx_certinfo* records() {
    Prepare(WYD_MAX_CERTS);
    return records_.get();
  }
  // The records as FillAll or a search through records() left them, without
  // zeroing the rest.
  wyd_acx_certinfo* filled() { return records_.get(); }

  // Fills the records from the whole list, leaving out records whose fill
  // failed. Their count; -3011 when none is left; -1003 for over 128 items.
  int32_t FillAll();
  // Drops zero records among the first count (matches), keeping order.
  int32_t Compact(int32_t count);

 private:
  // Zeroes the records from prepared_ up to count: most calls fill one or two
  // of the 128, and zeroing them all cost as much as a quarter of a signature.
  void Prepare(int32_t count);

  PtrList* list_ = nullptr;
  std::unique_ptr<wyd_acx_certinfo[]> records_;
  int32_t prepared_ = 0;
};

// With one record, moves it into the DispatchState; with several, runs the
// chooser. 0 or the chooser's code.
int32_t SelectOneOf(Candidates* candidates, int32_t count);

// Copies the selected certificate into signCert (URL-safe) and sets the
// validity texts.
void PublishSelection();
