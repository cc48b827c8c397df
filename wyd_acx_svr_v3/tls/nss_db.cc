/*
 * Looks up, adds and removes one certificate in an NSS database by running certutil for each step.
 * The three public functions first ask HasDatabase, then let FindEntry list the entries and
 * compare certificates byte for byte; changes go through Certutil, which logs a failure. Nothing
 * is remembered between calls, so each one sees the database as it is at that moment.
 */
#include "wyd_acx_svr_v3/tls/nss_db.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string_view>
#include <system_error>
#include <vector>

#include "wyd_acx/src/log.h"
#include "wyd_acx_svr_v3/tls/child_process.h"

namespace {

// Most database entries compared with the certificate in one search.
constexpr size_t kMaxEntries = 256;

// One row of the certutil listing, as split by ListEntries.
struct NssEntry {
  std::string nickname;
  std::string trust;  // "SSL,S/MIME,JAR/XPI" flags, as "C,,"
};

// Runs certutil on the database of folder. args starts with the command option, such as "-L", and
// must not be empty: the log line below reads it back.
bool Certutil(const std::string& folder, std::vector<std::string> args, std::string_view input,
              std::string* output) {
  args.insert(args.begin(), {"certutil", "-d", "sql:" + folder});
  int32_t status = RunProgram(args, input, CERTUTIL_TIMEOUT_MS, output);
  if (status == 0) return true;
  // For other failures the first line of the output is the reason; without a line break, find
  // gives npos and substr takes the whole text.
  std::string reason = status == RUN_ERR_NOT_FOUND ? "certutil not found (package libnss3-tools)"
                       : status == RUN_ERR_TIMEOUT ? "certutil stopped after its time limit"
                                                   : output->substr(0, output->find('\n'));
  // Three items were put in front, so args[3] is the caller's command option.
  wyd_acx_logError("certutil %s on %s failed: %s\n", args[3].c_str(), folder.c_str(),
                   reason.c_str());
  return false;
}

// Only ENOENT counts as absent. Another error, such as a folder that may not be searched, counts
// as present, so NssDbAdd does not try to create a database there. lstat makes a dangling link
// count as present too.
bool HasDatabase(const std::string& folder) {
  struct stat st {};
  return ::lstat((folder + "/cert9.db").c_str(), &st) == 0 || errno != ENOENT;
}

// The entries of the database; false when certutil cannot list them.
bool ListEntries(const std::string& folder, std::vector<NssEntry>* entries) {
  std::string output;
  if (!Certutil(folder, {"-L"}, {}, &output)) return false;
  std::string_view text = output;
  while (!text.empty()) {
    size_t eol = text.find('\n');
    std::string_view line = text.substr(0, eol);
    // The last line may lack a break; then the whole rest is consumed, which ends the loop.
    text.remove_prefix(eol == std::string_view::npos ? text.size() : eol + 1);
    size_t end = line.find_last_not_of(" \t\r");
    if (end == std::string_view::npos) continue;
    line = line.substr(0, end + 1);
    // Splitting at the last blank keeps blanks inside nicknames: "My CA   C,," gives trust "C,,"
    // and, after the blanks before it are dropped, nickname "My CA".
    size_t gap = line.find_last_of(" \t");
    if (gap == std::string_view::npos) continue;
    std::string_view trust = line.substr(gap + 1);
    size_t nameEnd = line.find_last_not_of(" \t", gap);
    // An entry is a nickname, blanks, and trust flags holding two commas; each
    // heading line lacks one or the other.
    if (nameEnd == std::string_view::npos || trust.find(',') == std::string_view::npos ||
        trust.find(',', trust.find(',') + 1) == std::string_view::npos) {
      continue;
    }
    entries->push_back({std::string(line.substr(0, nameEnd + 1)), std::string(trust)});
  }
  return true;
}

// -r prints the certificate as raw DER. The exit status is not consulted: only output equal to der
// byte for byte is a match.
bool EntryIs(const std::string& folder, const std::string& nickname, const CertDer& der) {
  std::string output;
  std::string expected(der.begin(), der.end());
  RunProgram({"certutil", "-d", "sql:" + folder, "-L", "-n", nickname, "-r"}, {},
             CERTUTIL_TIMEOUT_MS, &output);
  return output == expected;
}

// Only the flags before the first comma concern SSL: "CT,C," counts, ",C," does not, nor does
// "c,,", as the case matters.
bool TrustedForSsl(const NssEntry& entry) {
  return entry.trust.substr(0, entry.trust.find(',')).find('C') != std::string::npos;
}

// The entry holding der: our nickname first, then the others (with
// trustedOnly, only those trusted for SSL servers: a profile keeps many
// certificates, and each look costs a certutil run). 1 found, 0 not there,
// -1 the database cannot be listed.
int32_t FindEntry(const std::string& folder, const CertDer& der, bool trustedOnly,
                  NssEntry* found) {
  std::vector<NssEntry> entries;
  if (!ListEntries(folder, &entries)) return -1;
  std::string ours = NssNickname(der);
  for (const NssEntry& e : entries) {
    // The nickname is compared first, so certutil runs only for entries that carry it; the bytes
    // decide, as the nickname holds just 8 digits of the thumbprint.
    if (e.nickname == ours && EntryIs(folder, e.nickname, der)) {
      *found = e;
      return 1;
    }
  }
  size_t looked = 0;
  for (const NssEntry& e : entries) {
    // The order of the tests matters: looked grows only for entries that get past the first two,
    // so skipped ones do not use up the limit. Those under our nickname were compared above.
    if (e.nickname == ours || (trustedOnly && !TrustedForSsl(e)) || ++looked > kMaxEntries)
      continue;
    if (EntryIs(folder, e.nickname, der)) {
      *found = e;
      return 1;
    }
  }
  return 0;
}

}  // namespace

std::string NssNickname(const CertDer& der) {
  return NSS_NICKNAME_PREFIX + Thumbprint(der).substr(0, 8);
}

NssHold NssDbCheck(const std::string& folder, const CertDer& der) {
  if (!HasDatabase(folder)) return NssHold::kMissing;
  NssEntry entry;
  int32_t found = FindEntry(folder, der, true, &entry);
  if (found < 0) return NssHold::kUnreadable;
  // The trust is tested again because the search by our own nickname ignores trustedOnly and may
  // return an untrusted entry.
  return found == 1 && TrustedForSsl(entry) ? NssHold::kTrusted : NssHold::kMissing;
}

int32_t NssDbAdd(const std::string& folder, const CertDer& der, bool create) {
  std::string output;
  if (!HasDatabase(folder)) {
    if (!create) {
      wyd_acx_logError("NSS database %s is missing\n", folder.c_str());
      return 2;
    }
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    // ec is not examined: if the folder could not be made, certutil -N fails below and the call
    // returns 2.
    std::filesystem::permissions(folder, std::filesystem::perms::owner_all, ec);
    if (!Certutil(folder, {"-N", "--empty-password"}, {}, &output)) return 2;
  }
  // Checked before anything is added, because a failing -A is reported as 1, the certificate
  // refused, while a database that cannot be written must give 2.
  if (::access(folder.c_str(), W_OK) != 0 || ::access((folder + "/cert9.db").c_str(), W_OK) != 0) {
    wyd_acx_logError("NSS database %s is not writable\n", folder.c_str());
    return 2;
  }
  NssEntry entry;
  // Trusted under another nickname: done; there untrusted: adding sets the trust.
  int32_t found = FindEntry(folder, der, true, &entry);
  if (found < 0) return 2;
  if (found == 1 && TrustedForSsl(entry)) return 0;
  std::string input(der.begin(), der.end());
  // Without an input file option, -A reads the certificate from standard input, here as DER.
  return Certutil(folder, {"-A", "-n", NssNickname(der), "-t", "C,,"}, input, &output) ? 0 : 1;
}

int32_t NssDbRemove(const std::string& folder, const CertDer& der) {
  if (!HasDatabase(folder)) return 0;
  NssEntry entry;
  // trustedOnly is false, so an entry without SSL trust is found and removed as well.
  int32_t found = FindEntry(folder, der, false, &entry);
  if (found <= 0) return found;
  std::string output;
  // Deletes by the nickname found, which need not be the one NssNickname gives.
  return Certutil(folder, {"-D", "-n", entry.nickname}, {}, &output) ? 1 : -1;
}
