// One NSS certificate database (a folder holding cert9.db, as Chromium and
// each Firefox profile keep), read and changed with certutil from
// libnss3-tools: run from an argument vector with the certificate on its
// standard input, killed after CERTUTIL_TIMEOUT_MS.
#pragma once

#include <cstdint>
#include <string>

#include "wyd_acx_svr_v3/tls/chain_text.h"

inline constexpr int CERTUTIL_TIMEOUT_MS = 10000;
inline constexpr char NSS_NICKNAME_PREFIX[] = "wyd_acx local CA ";

// "wyd_acx local CA " and the first 8 digits of the certificate's thumbprint.
std::string NssNickname(const CertDer& der);

enum class NssHold {
  kTrusted,     // the database holds der with SSL trust C
  kMissing,     // no cert9.db, der not there, or not trusted for SSL servers
  kUnreadable,  // certutil cannot read the database, or cannot run (logged)
};

// Where der stands in the database of folder.
NssHold NssDbCheck(const std::string& folder, const CertDer& der);

// Gives der SSL trust C in the database of folder (adding it under
// NssNickname when it is not there; once however often this runs). With
// create, a missing folder and database are made first (mode 0700, empty
// password). Returns 0; 1 when certutil refuses the certificate; 2 when the
// database is missing (without create), cannot be made, read or written, or
// certutil cannot run. The reason is logged.
int32_t NssDbAdd(const std::string& folder, const CertDer& der, bool create);

// Takes der out of the database of folder, under whatever nickname it has.
// 1 removed, 0 it was not there (or there is no database), -1 failed (logged).
int32_t NssDbRemove(const std::string& folder, const CertDer& der);
