// Browser trust of the installation's local CA. Chromium reads the user's NSS
// database (~/.pki/nssdb), Firefox the cert9.db of each of its profiles; both
// are changed with certutil, run from an argument vector, never a shell.
// Without certutil no database can be read: the codes say "cannot be read".
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "wyd_acx_svr_v3/tls/chain_text.h"

// Codes of the Firefox check and repair.
inline constexpr int32_t TRUST_ERR_PROFILE_LACKS_CA = -4001;  // a profile does not trust the CA
inline constexpr int32_t TRUST_ERR_PROFILE_ACCESS =
    -4002;  // a profile's database cannot be read or written
inline constexpr int32_t TRUST_ERR_NO_FIREFOX = -4003;  // no Firefox profile

// Whether the user's NSS databases (ChromiumNssDbs) trust every certificate
// of tls/chain.txt for TLS servers (trust C): 0 yes, 1 one is missing from
// one (a missing database or chain counts as missing), else 2 when a
// database cannot be read.
int32_t CheckCertChain();

// Adds every certificate of tls/chain.txt to the user's NSS databases with
// trust C, creating a database when there is none; a certificate already
// there is kept (its trust set). Every database is tried; the first failure
// gives the result: 0 done, 1 the chain text is bad or certutil refused a
// certificate, 2 a database cannot be made, read or written.
int32_t InstallCertChain();

// 0 when every Firefox profile trusts the CA; TRUST_ERR_PROFILE_LACKS_CA when
// any lacks it (a profile never started, without a cert9.db, does),
// else TRUST_ERR_PROFILE_ACCESS when one could not be read;
// TRUST_ERR_NO_FIREFOX when there is no profile (listed profiles whose
// folder is gone do not count).
int32_t CheckFirefoxPrefs();

// Adds the CA to every profile's cert9.db (once, however often it runs),
// making the database of a profile never started, then checks again: 0 once every profile holds it;
// TRUST_ERR_NO_FIREFOX when there is no profile; else TRUST_ERR_PROFILE_ACCESS (a database could
// not be written, or the chain text is missing; the reason is logged).
int32_t RepairFirefoxPrefs();

// Takes der out of the user's NSS databases and every Firefox profile.
// Returns the number of databases it was removed from, or -1 when one could
// not be changed (logged; the others are still done).
int32_t RemoveFromBrowsers(const CertDer& der);

// The user's NSS databases: ~/.pki/nssdb, and the Chromium snap's when the
// snap has a folder.
std::vector<std::string> ChromiumNssDbs();
