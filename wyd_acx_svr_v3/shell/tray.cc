/*
 * Keeps a tray icon whose context menu is refilled whenever it is about to open, so its language
 * and greying follow the state of that moment. Each item carries a command id as its data; one
 * handler on the menu's triggered signal reads the id and emits quitRequested, opens the
 * configuration dialog or runs the Firefox repair. The trust checks and repairs go through ops_
 * and run on the calling thread.
 */
#include "wyd_acx_svr_v3/shell/tray.h"

#include <QAction>
#include <QIcon>
#include <QMenu>
#include <QTimer>

#include "wyd_acx/src/ui_language.h"
#include "wyd_acx_svr_v3/shell/config_dialog.h"
#include "wyd_acx_svr_v3/shell/prompt_frame.h"
#include "wyd_acx_svr_v3/tls/tls_trust.h"

namespace {

QString Ui(const char* simplified, const char* traditional, const char* english) {
  return QString::fromUtf8(wyd_acx_uiText(simplified, traditional, english));
}

}  // namespace

ShellTray::ShellTray(bool tlsUsable, const TrustOps& ops, QObject* parent)
    : QObject(parent), ops_(ops), tlsUsable_(tlsUsable) {
  // Made without a parent, since a widget cannot be the child of a plain QObject; the destructor
  // deletes it.
  menu_ = new QMenu;
  icon_ = new QSystemTrayIcon(
      QIcon(tlsUsable ? QStringLiteral(":/icons/tls.svg") : QStringLiteral(":/icons/plain.svg")),
      this);
  icon_->setContextMenu(menu_);
  retry_ = new QTimer(this);
  retry_->setInterval(5000);
  connect(retry_, &QTimer::timeout, this, [this] {
    if (!QSystemTrayIcon::isSystemTrayAvailable()) return;
    retry_->stop();
    // show() does nothing on an icon already marked visible, so hiding first makes it register
    // with the tray that has now appeared.
    icon_->hide();
    icon_->show();
  });
  // Clicks on the icon itself do nothing; only the context menu acts.
  connect(menu_, &QMenu::aboutToShow, this, &ShellTray::FillMenu);
  connect(menu_, &QMenu::triggered, this, [this](QAction* action) {
    switch (action->data().toInt()) {
      case kCommandQuit:
        emit quitRequested();
        break;
      case kCommandConfigure:
        Configure();
        break;
      case kCommandFirefoxRepair:
        RepairFirefox();
        break;
    }
  });
  // Filled once here so that menu() has its items before the first opening.
  FillMenu();
}

ShellTray::~ShellTray() {
  // The icon is a child object and outlives this body, so it must let go of the menu before the
  // menu is deleted.
  icon_->setContextMenu(nullptr);
  delete menu_;
}

void ShellTray::Show() {
  icon_->show();
  if (!QSystemTrayIcon::isSystemTrayAvailable()) retry_->start();
}

void ShellTray::Hide() {
  retry_->stop();
  icon_->hide();
}

void ShellTray::FillMenu() {
  menu_->clear();
  QAction* quit = menu_->addAction(Ui("退出", "退出", "exit"));
  quit->setData(kCommandQuit);
  QAction* configure = menu_->addAction(Ui("配置", "配置", "configure"));
  configure->setData(kCommandConfigure);
  QAction* repair = menu_->addAction(Ui("FireFox修复", "FireFox修復", "FireFoxRepair"));
  repair->setData(kCommandFirefoxRepair);
  menu_->setDefaultAction(quit);
  if (!tlsUsable_) {
    configure->setEnabled(false);
    repair->setEnabled(false);
  } else {
    // A result of 0, no access or no profile leaves the item grey, as the repair is offered just
    // for a missing CA.
    repair->setEnabled(ops_.checkFirefoxPrefs() == TRUST_ERR_PROFILE_LACKS_CA);
  }
}

void ShellTray::Configure() {
  int32_t chain = ops_.checkCertChain();
  int32_t browser = ops_.checkFirefoxPrefs();
  ConfigDialog dialog(chain, browser, ops_);
  PutInFront(&dialog);
  dialog.exec();
}

// 0 once every profile trusts the CA, TRUST_ERR_NO_FIREFOX when there is no profile; any
// other code means the profiles could not all be changed.
void ShellTray::RepairFirefox() {
  int32_t rc = ops_.repairFirefoxPrefs();
  if (rc == 0) {
    ShowShellMessage(QStringLiteral("INFO"), QStringLiteral("Operate Successfully"), false);
  } else if (rc == TRUST_ERR_NO_FIREFOX) {
    ShowShellMessage(QStringLiteral("INFO"),
                     Ui("没有找到firefox文件", "沒有找到firefox文件", "Firefox file not found"),
                     false);
  } else {
    ShowShellMessage(QStringLiteral("WARNING"), QStringLiteral("FORBIDDEN"), true);
  }
}
