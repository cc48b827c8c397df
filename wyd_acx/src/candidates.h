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
  // Room for one record per list item (at least one, at most WYD_MAX_CERTS),
  // zero-filled when first made; call it once the list is filled. Records
  // written before a longer list grows the room are kept.
  wyd_acx_certinfo* records();

  // Fills the records from the whole list, leaving out records whose fill
  // failed. Their count; WYD_ERR_NO_CERT when none is left; WYD_ERR_TOO_MANY for over 128 items.
  int32_t FillAll();
  // Drops zero records among the first count (matches), keeping order.
  int32_t Compact(int32_t count);

 private:
  PtrList* list_ = nullptr;
  std::unique_ptr<wyd_acx_certinfo[]> records_;
  int32_t size_ = 0;  // records in records_
};

// With one record, moves it into the DispatchState; with several, runs the
// chooser. 0, the chooser's code, or WYD_ERR_TOO_MANY for more than 128 records.
int32_t SelectOneOf(Candidates* candidates, int32_t count);

// Copies the selected certificate into signCert (URL-safe) and sets the
// validity texts.
void PublishSelection();
