/*
 * Runs the tls subcommands: the verb and at most one option are checked, the work goes to the
 * identity and trust functions, and the outcome becomes the exit code. Setup, trust and remove
 * fill a report and an error text that are printed together at the end, so what was done before a
 * failure still shows. Status prints the identity's state and then a line for each store it is
 * given.
 */
#include "wyd_acx_svr_v3/tls_command.h"

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "wyd_acx_svr_v3/chain_text.h"
#include "wyd_acx_svr_v3/system_trust.h"
#include "wyd_acx_svr_v3/tls_identity.h"
#include "wyd_acx_svr_v3/tls_trust.h"

namespace {

int Fail(const std::string& message) {
  std::fprintf(stderr, "wyd_acx_svr_v3 tls: %s\n", message.c_str());
  return 1;
}

// The usage text: on stdout for --help (exit 0), on stderr after a mistake (exit 2).
int Usage(bool asked = false) {
  std::fprintf(asked ? stdout : stderr,
               "usage: wyd_acx_svr_v3 tls setup [--force]\n"
               "       wyd_acx_svr_v3 tls status\n"
               "       wyd_acx_svr_v3 tls trust [--system]\n"
               "       wyd_acx_svr_v3 tls remove\n");
  return asked ? 0 : 2;
}

// Prints the report, then the error if there is one.
int Finish(int32_t result, const std::string& report, const std::string& error) {
  std::fputs(report.c_str(), stdout);
  // Flushed before the error goes to stderr, so the report comes first when both streams end in
  // one terminal or file.
  std::fflush(stdout);
  return result == 0 ? 0 : Fail(error);
}

const char* ChainMeaning(int32_t code) {
  switch (code) {
    case 0:
      return "trusts the CA";
    case 1:
      return "lacks the CA (tls trust adds it)";
    default:
      return "cannot be read (is certutil of libnss3-tools installed?)";
  }
}

const char* FirefoxMeaning(int32_t code) {
  switch (code) {
    case 0:
      return "every profile trusts the CA";
    case TRUST_ERR_PROFILE_LACKS_CA:
      return "a profile lacks the CA (tls trust adds it)";
    case TRUST_ERR_PROFILE_ACCESS:
      return "a profile's database cannot be read (is certutil of libnss3-tools installed?)";
    default:
      return "no profile";
  }
}

// A store that lacks the CA is a finding, not a failure: the exit code is 0 whatever the lines
// say.
int Status() {
  std::fputs(TlsIdentityStatus().c_str(), stdout);
  for (const TlsStoreTrust& t : TlsStoresTrust()) {
    if (t.coded) {
      std::printf("%s: %d, %s\n", t.store, t.code, t.meaning.c_str());
    } else {
      std::printf("%s: %s\n", t.store, t.meaning.c_str());
    }
  }
  return 0;
}

// The system store is tried even when TlsTrust failed, and a failure of either makes the exit code
// 1.
int Trust(bool system) {
  std::string report, error;
  int32_t result = TlsTrust(&report, &error);
  if (system) {
    std::string commands;
    int32_t r = InstallSystemTrust(TRUST_SYSTEM_CA_DIR, ::geteuid() == 0, &commands);
    // Getting commands to run is no failure in itself: result keeps the value TlsTrust gave it.
    if (!commands.empty()) {
      report += "system CA store: only root changes it; run:\n" + commands;
    } else if (r == 0) {
      report += "system CA store: trusts the CA\n";
    } else {
      report += "system CA store: not changed (code " + std::to_string(r) + ")\n";
      // An error text from TlsTrust is kept, since only one error is printed.
      if (result == 0) error = "the system CA store was not changed (see the log)";
      result = -1;
    }
  }
  return Finish(result, report, error);
}

}  // namespace

std::vector<TlsStoreTrust> TlsStoresTrust() {
  std::vector<TlsStoreTrust> stores;
  int32_t chain = CheckCertChain();
  stores.push_back({"NSS database (Chromium)", chain, ChainMeaning(chain), true});
  int32_t firefox = CheckFirefoxPrefs();
  stores.push_back({"Firefox profiles", firefox, FirefoxMeaning(firefox), true});
  std::vector<CertDer> ca;
  // The last certificate of the chain is taken as the CA. With none read the store is left out, as
  // ca.back() needs a non-empty vector.
  if (ReadChainFile(&ca) > 0) {
    bool present = ::access(SystemCaPath(TRUST_SYSTEM_CA_DIR, ca.back()).c_str(), F_OK) == 0;
    stores.push_back({"system CA store", present ? 0 : 1,
                      present ? "holds the CA" : "does not hold the CA", false});
  }
  return stores;
}

int RunTlsCommand(int argc, char** argv) {
  if (argc < 1) return Usage();
  std::string verb = argv[0], option = argc == 2 ? argv[1] : "";
  if (argc > 2 || (argc == 2 && verb != "setup" && verb != "trust")) return Usage();
  std::string report, error;
  if (verb == "setup" && (argc == 1 || option == "--force")) {
    int32_t result = TlsSetup(argc == 2, &report, &error);
    return Finish(result, report, error);
  }
  if (verb == "status" && argc == 1) return Status();
  if (verb == "trust" && (argc == 1 || option == "--system")) return Trust(argc == 2);
  // Finish takes references, so it reads report and error after TlsRemove has filled them,
  // whatever order the arguments are evaluated in.
  if (verb == "remove" && argc == 1) return Finish(TlsRemove(&report, &error), report, error);
  if (verb == "--help") return Usage(true);
  // A setup or trust that gets here had a wrong option, so its verb is not reported as unknown.
  if (verb != "setup" && verb != "trust")
    std::fprintf(stderr, "tls: unknown command \"%s\"\n", argv[0]);
  return Usage();
}
