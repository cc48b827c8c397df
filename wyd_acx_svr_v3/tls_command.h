// wyd_acx_svr_v3 tls: the installation's HTTPS identity and the browsers' trust.
//
//   tls setup [--force]   make the identity when there is none usable or it has
//                         fewer than 30 days left (--force: always), taking any
//                         old CA out of every store; then trust its CA
//   tls status            the identity's validity and each store's state
//   tls trust [--system]  trust the CA in the NSS database and Firefox
//                         profiles; --system also in the system CA store (as
//                         root; anyone else gets the commands to run)
//   tls remove            take the CA out of every store, then delete the files
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// argv holds the arguments after "tls". Returns the exit code: 0 done,
// 1 refused or failed (a message on stderr), 2 bad usage.
int RunTlsCommand(int argc, char** argv);

// One store's trust of the CA of tls/chain.txt, as tls status shows it.
struct TlsStoreTrust {
  const char* store;    // "NSS database (Chromium)", "Firefox profiles", "system CA store"
  int32_t code;         // the check's code: 0 trusts
  std::string meaning;  // what the code means for the user
  bool coded;           // tls status shows the code beside the meaning
};

// The user's NSS database, the Firefox profiles and, when chain.txt holds a
// CA, the system CA store, in that order.
std::vector<TlsStoreTrust> TlsStoresTrust();
