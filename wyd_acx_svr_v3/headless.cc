#include "wyd_acx_svr_v3/headless.h"

#include <signal.h>

#include <cstdio>
#include <string>
#include <thread>

#include "wyd_acx_svr_v3/http/plain_transport.h"
#include "wyd_acx_svr_v3/lifecycle.h"
#include "wyd_acx_svr_v3/service_loop.h"
#include "wyd_acx_svr_v3/software_keys.h"
#include "wyd_acx_svr_v3/tls/server_identity.h"
#include "wyd_acx_svr_v3/tls/tls_transport.h"
#include "xplat/datahome.h"

namespace {

// Turns the stop signals into a stop request; the service finishes the
// request in progress and returns.
void WaitForStopSignal(sigset_t signals) {
  int signal = 0;
  while (sigwait(&signals, &signal) != 0) {
  }
  ServiceRequestStop();
}

}  // namespace

int RunHeadless(int, char**) {
  std::string home;
  if (xplat_dataHome(&home) != 0) {
    std::fprintf(stderr, "cannot create the data home (WYD_ACX_HOME)\n");
    return 1;
  }
  // Blocked here, the signals reach only the waiting thread.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  std::thread(WaitForStopSignal, signals).detach();

  // No prompt without a desktop: a locked keyring makes its keys unusable.
  PrepareSoftwareKeys(false);

  // HTTPS when the identity is usable, else plain HTTP; the choice stands
  // while the service runs.
  std::string reason;
  bool tls = CheckServerCert(&reason) == 1;
  if (!reason.empty()) std::fprintf(stderr, "HTTPS not used: %s\n", reason.c_str());
  PlainTransport plain;
  TlsTransport secure;
  ServiceTransport* transport = tls ? static_cast<ServiceTransport*>(&secure) : &plain;
  int32_t result = ServiceLoop(transport, [&home, tls](uint16_t port) {
    std::printf(
        "wyd_acx_svr_v3 listens on 127.0.0.1:%u over %s, data home %s; "
        "Ctrl+C stops it\n",
        static_cast<unsigned>(port), tls ? "TLS (HTTPS)" : "plain HTTP", home.c_str());
    std::fflush(stdout);
  });
  ServiceCleanup();
  return result;
}
