#include "wyd_acx_svr_v3/shell/shell_main.h"

#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QApplication>
#include <QSocketNotifier>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "wyd_acx/src/log.h"
#include "wyd_acx_svr_v3/http/plain_transport.h"
#include "wyd_acx_svr_v3/lifecycle.h"
#include "wyd_acx_svr_v3/service_loop.h"
#include "wyd_acx_svr_v3/shell/qt_ui.h"
#include "wyd_acx_svr_v3/shell/shell_session.h"
#include "wyd_acx_svr_v3/shell/single_instance.h"
#include "wyd_acx_svr_v3/shell/tray.h"
#include "wyd_acx_svr_v3/shell/trust_ops.h"
#include "wyd_acx_svr_v3/software_keys.h"
#include "wyd_acx_svr_v3/tls/server_identity.h"
#include "wyd_acx_svr_v3/tls/tls_identity.h"
#include "wyd_acx_svr_v3/tls/tls_transport.h"
#include "xplat/datahome.h"

namespace {

int g_signalPipe[2] = {-1, -1};

void OnStopSignal(int) {
  char byte = 1;
  ssize_t ignored = ::write(g_signalPipe[1], &byte, 1);
  (void)ignored;
}

bool HaveDisplay() {
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) {
    const char* value = std::getenv(name);
    if (value != nullptr && value[0] != '\0') return true;
  }
  return false;
}

// A new identity when there is none yet or it ends within TLS_RENEW_DAYS.
// A failure leaves the service on plain HTTP.
void PrepareTlsIdentity(const std::string& home) {
  // The first start makes the identity; later ones renew a key store near or
  // past its end. A tls/ folder without a key store is the user's choice
  // (tls remove, or a plain-HTTP installation) and stays as it is.
  std::error_code ec;
  if (std::filesystem::exists(home + "/tls", ec) &&
      (!std::filesystem::exists(home + "/" + SVR_KEYSTORE_FILE, ec) ||
       TlsIdentityDaysLeft() >= TLS_RENEW_DAYS)) {
    return;
  }
  std::string report, error;
  if (TlsSetup(false, &report, &error) != 0) {
    std::fprintf(stderr, "wyd_acx_svr_v3: HTTPS identity not made: %s\n", error.c_str());
    wyd_acx_logError("HTTPS identity not made: %s", error.c_str());
  }
}

}  // namespace

int RunShell(int argc, char** argv) {
  if (!HaveDisplay()) {
    std::fprintf(stderr,
                 "wyd_acx_svr_v3: no display (DISPLAY and WAYLAND_DISPLAY are unset); "
                 "\"wyd_acx_svr_v3 --headless\" serves without a desktop\n");
    return 1;
  }
  std::string home;
  if (xplat_dataHome(&home) != 0) {
    std::fprintf(stderr, "cannot create the data home (WYD_ACX_HOME)\n");
    return 1;
  }
  std::string lockPath = SingleInstancePath(home);
  int32_t taken = TakeSingleInstance(lockPath);
  if (taken == 0) return 0;  // the running shell stays alone
  if (taken < 0) {
    std::fprintf(stderr, "wyd_acx_svr_v3: cannot open %s\n", lockPath.c_str());
    return 1;
  }

  static int qtArgc;  // QApplication keeps a reference to it
  qtArgc = argc;
  QApplication app(qtArgc, argv);
  QApplication::setQuitOnLastWindowClosed(false);
  QtUi ui;

  ShellSession session(&ui);
  // SIGTERM and SIGINT quit like the menu, from the first box on.
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, g_signalPipe) != 0) {
    std::fprintf(stderr, "wyd_acx_svr_v3: socketpair failed\n");
    return 1;
  }
  QSocketNotifier stopSignal(g_signalPipe[0], QSocketNotifier::Read);
  QObject::connect(&stopSignal, &QSocketNotifier::activated, &session, [&session] {
    char byte;
    ssize_t ignored = ::read(g_signalPipe[0], &byte, 1);
    (void)ignored;
    session.Quit();
  });
  struct sigaction action {};
  action.sa_handler = OnStopSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  sigaction(SIGTERM, &action, nullptr);
  sigaction(SIGINT, &action, nullptr);

  ServiceOptions options;
  std::string error;
  if (ServicePortsFromEnvironment(&options.port, &options.fallbackPort, &error) != 0) {
    ui.ShowMessage("ERROR", error, WydUiIcon::kWarning);
    return 1;
  }
  PrepareTlsIdentity(home);
  PrepareSoftwareKeys(true);
  bool tlsUsable = CheckServerCert() == 1;
  PlainTransport plain;
  TlsTransport tls;
  ServiceTransport* transport = tlsUsable ? static_cast<ServiceTransport*>(&tls) : &plain;

  ShellTray tray(tlsUsable, SystemTrustOps());
  QObject::connect(&tray, &ShellTray::quitRequested, &session, &ShellSession::Quit);
  QObject::connect(&session, &ShellSession::finished, &app, &QApplication::exit);

  session.Start(transport, options);
  tray.Show();
  int result = app.exec();
  tray.Hide();
  ServiceCleanup();
  return result;
}
