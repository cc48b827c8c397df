// `make screenshots`: the shell's dialogs and the tray menu rendered offscreen
// in the three interface languages, as PNG files in the folder given.
#include <QApplication>
#include <QDir>
#include <QFont>
#include <QMenu>
#include <QWidget>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "wyd_acx_svr_v3/shell/chooser_dialog.h"
#include "wyd_acx_svr_v3/shell/config_dialog.h"
#include "wyd_acx_svr_v3/shell/pin_dialog.h"
#include "wyd_acx_svr_v3/shell/tray.h"
#include "wyd_acx_svr_v3/tls/tls_trust.h"

namespace {

// Fills all four slots of kOps with one fixed code, so nothing the dialogs or the tray call
// through it touches a real certificate store.
int32_t Lacking() {
  return TRUST_ERR_PROFILE_LACKS_CA;
}
const TrustOps kOps = {Lacking, Lacking, Lacking, Lacking};

constexpr char kOrigin[] = "https://shop.example:8443";

// Renders widget to folder/name.png; false when it cannot be written.
bool Shoot(QWidget* widget, const QString& folder, const QString& name) {
  // show() does not block as exec() would; adjustSize() then fits the window to its texts, and
  // processEvents() lets pending layout and paint events run before the grab.
  widget->show();
  widget->adjustSize();
  QApplication::processEvents();
  QString path = folder + "/" + name + ".png";
  bool saved = widget->grab().save(path);
  std::printf("%s%s\n", path.toUtf8().constData(), saved ? "" : ": not written");
  widget->hide();
  return saved;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: shell_screenshots FOLDER (run with QT_QPA_PLATFORM=offscreen)\n");
    return 2;
  }
  QApplication app(argc, argv);
  QString folder = QString::fromLocal8Bit(argv[1]);
  // The result is not checked here: without a folder each save fails, and the exit code tells.
  QDir().mkpath(folder);
  struct Language {
    const char* locale;
    const char* tag;
    const char* font;  // a CJK font of Debian's fonts-noto-cjk
  } languages[] = {
      {"zh_CN.UTF-8", "zh_CN", "Noto Sans CJK SC"},
      {"zh_TW.UTF-8", "zh_TW", "Noto Sans CJK TC"},
      {"en_US.UTF-8", "en_US", "Noto Sans CJK SC"},
  };
  const std::vector<WydChooserEntry> entries = {
      {0, "RSA", "CN=Alice Example,O=Example Ltd,C=GB", "CN=Example Issuing CA,O=Example Ltd"},
      {1, "SM2", "CN=张三,O=测试有限公司,C=CN", "CN=测试 SM2 CA,O=测试有限公司"},
      {2, "RSA", "CN=Bob Example,O=Example Ltd,C=US", "CN=Example Root CA"},
  };
  bool ok = true;
  // The locale and font are set before any widget of the round is built, because the widgets take
  // their texts and font while being constructed.
  for (const Language& l : languages) {
    ::setenv("LC_ALL", l.locale, 1);
    QApplication::setFont(QFont(QString::fromUtf8(l.font), 10));
    QString tag = QString::fromUtf8(l.tag);
    {
      ChooserDialog chooser(kOrigin, entries);
      // &= does not short-circuit, so after a failed picture the remaining ones are still
      // rendered.
      ok &= Shoot(&chooser, folder, "chooser_" + tag);
    }
    // -1 stands for no known count, as on a first prompt; 3 and 0 are tries left. The explicit
    // std::pair gives the list its element type.
    for (auto [tries, name] : {std::pair{-1, "pin_first"}, {3, "pin_3_left"}, {0, "pin_locked"}}) {
      PinDialog pin(kOrigin, tries);
      ok &= Shoot(&pin, folder, QString::fromUtf8(name) + "_" + tag);
    }
    struct State {
      int32_t chain, browser;
      const char* name;
    } states[] = {
        {0, 0, "config_intact_good"},
        {1, TRUST_ERR_PROFILE_LACKS_CA, "config_repair_offered"},
        {2, TRUST_ERR_PROFILE_ACCESS, "config_no_rights"},
        {1, TRUST_ERR_NO_FIREFOX, "config_no_firefox"},
    };
    for (const State& s : states) {
      ConfigDialog config(s.chain, s.browser, kOps);
      ok &= Shoot(&config, folder, QString::fromUtf8(s.name) + "_" + tag);
    }
    ShellTray tray(true, kOps);
    // Filled directly and grabbed as a plain widget; the tray icon itself is never shown.
    tray.FillMenu();
    ok &= Shoot(tray.menu(), folder, "tray_menu_" + tag);
  }
  // Nine pictures per language (1 chooser, 3 PIN, 4 config, 1 menu) make 27; one failure gives 1.
  return ok ? 0 : 1;
}
