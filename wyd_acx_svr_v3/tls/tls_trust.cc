/*
 * Checks, adds and removes the local CA's certificates in the NSS databases of Chromium and of the
 * user's Firefox profiles. Checks and installs read the chain text afresh on each call, then take
 * the databases one by one; removal gets its certificate from the caller. ChainHold reduces the
 * chain's state in one database to a single value, from which the checks form their codes. Nothing
 * is kept between calls, so the repair learns its outcome by running the Firefox check again.
 */
#include "wyd_acx_svr_v3/tls/tls_trust.h"

#include <sys/stat.h>

#include "wyd_acx/src/log.h"
#include "wyd_acx_svr_v3/tls/firefox_profiles.h"
#include "wyd_acx_svr_v3/tls/nss_db.h"
#include "xplat/datahome.h"

namespace {

bool IsFolder(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The profiles whose folder exists, opened or not: a profile Firefox has
// never started has no certificate database yet. Listed profiles whose
// folder is gone are passed over.
std::vector<std::string> ExistingProfiles(const FirefoxProfiles& profiles) {
  std::vector<std::string> found;
  for (const std::string& folder : profiles.folders)
    if (IsFolder(folder)) found.push_back(folder);
  return found;
}

// The worst state of the chain in one database.
NssHold ChainHold(const std::string& folder, const std::vector<CertDer>& chain) {
  NssHold worst = NssHold::kTrusted;
  for (const CertDer& der : chain) {
    NssHold hold = NssDbCheck(folder, der);
    // Missing outranks unreadable, so it ends the search, while an unreadable state only lasts
    // until a later certificate proves missing.
    if (hold == NssHold::kMissing) return hold;
    if (hold == NssHold::kUnreadable) worst = hold;
  }
  return worst;
}

}  // namespace

std::vector<std::string> ChromiumNssDbs() {
  std::string home = xplat_userHome();
  std::vector<std::string> dbs = {home + "/.pki/nssdb"};
  struct stat st {};
  if (::stat((home + "/snap/chromium").c_str(), &st) == 0 && S_ISDIR(st.st_mode))
    dbs.push_back(home + "/snap/chromium/current/.pki/nssdb");
  return dbs;
}

int32_t CheckCertChain() {
  std::vector<CertDer> chain;
  if (ReadChainFile(&chain) < 0) return 1;
  bool unreadable = false;
  for (const std::string& db : ChromiumNssDbs()) {
    NssHold hold = ChainHold(db, chain);
    if (hold == NssHold::kMissing) return 1;
    // Remembered rather than returned, since a later database may still lack the CA and 1 outranks
    // 2.
    unreadable |= hold == NssHold::kUnreadable;
  }
  return unreadable ? 2 : 0;
}

int32_t InstallCertChain() {
  std::vector<CertDer> chain;
  if (ReadChainFile(&chain) < 0) {
    wyd_acx_logError("InstallCertChain: %s is missing or damaged\n", TLS_CHAIN_FILE);
    return 1;
  }
  int32_t result = 0;
  for (const std::string& db : ChromiumNssDbs()) {
    for (const CertDer& der : chain) {
      int32_t r = NssDbAdd(db, der, true);
      // Keeps the first failure's code while the remaining databases are still tried.
      if (r != 0 && result == 0) result = r;
    }
  }
  return result;
}

int32_t CheckFirefoxPrefs() {
  FirefoxProfiles profiles = ListUserFirefoxProfiles();
  std::vector<std::string> folders = ExistingProfiles(profiles);
  // When a profile list could not be read, finding no folder does not prove there is no Firefox,
  // so that case goes on to the access error.
  if (folders.empty() && !profiles.unreadable) return TRUST_ERR_NO_FIREFOX;
  std::vector<CertDer> chain;
  // A count of 0 is treated like a failed read: every profile then counts as lacking the CA.
  bool chainRead = ReadChainFile(&chain) > 0;
  bool lacks = false, unreadable = profiles.unreadable;
  // A profile without a database lacks the CA: Firefox makes an empty one.
  for (const std::string& folder : folders) {
    NssHold hold = chainRead ? ChainHold(folder, chain) : NssHold::kMissing;
    lacks |= hold == NssHold::kMissing;
    unreadable |= hold == NssHold::kUnreadable;
  }
  if (lacks) return TRUST_ERR_PROFILE_LACKS_CA;
  return unreadable ? TRUST_ERR_PROFILE_ACCESS : 0;
}

int32_t RepairFirefoxPrefs() {
  FirefoxProfiles profiles = ListUserFirefoxProfiles();
  std::vector<std::string> folders = ExistingProfiles(profiles);
  if (folders.empty() && !profiles.unreadable) return TRUST_ERR_NO_FIREFOX;
  std::vector<CertDer> chain;
  if (ReadChainFile(&chain) < 0) {
    wyd_acx_logError("RepairFirefoxPrefs: %s is missing or damaged\n", TLS_CHAIN_FILE);
    return TRUST_ERR_PROFILE_ACCESS;
  }
  // A profile never started gets its database now (empty password, as
  // Firefox makes it), so its first start already trusts the CA.
  for (const std::string& folder : folders) {
    for (const CertDer& der : chain) {
      // Only logged; the check below decides the result.
      if (NssDbAdd(folder, der, true) != 0)
        wyd_acx_logError("RepairFirefoxPrefs: profile %s not repaired\n", folder.c_str());
    }
  }
  int32_t check = CheckFirefoxPrefs();
  // A profile that still lacks the CA after the attempt was not writable, so -4001 becomes -4002
  // here.
  return check == 0 || check == TRUST_ERR_NO_FIREFOX ? check : TRUST_ERR_PROFILE_ACCESS;
}

int32_t RemoveFromBrowsers(const CertDer& der) {
  std::vector<std::string> dbs = ChromiumNssDbs();
  for (std::string& folder : ExistingProfiles(ListUserFirefoxProfiles()))
    dbs.push_back(std::move(folder));
  int32_t removed = 0;
  bool failed = false;
  for (const std::string& db : dbs) {
    int32_t r = NssDbRemove(db, der);
    if (r > 0) ++removed;
    // One failure hides the count: results of 1, 0 and 1 give 2, but 1, 0 and a negative one give
    // -1.
    failed |= r < 0;
  }
  return failed ? -1 : removed;
}
