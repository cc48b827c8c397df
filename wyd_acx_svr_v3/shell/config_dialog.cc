/*
 * Shows the state of the certificate chain and of the Firefox setup, and runs a repair for either
 * through the TrustOps passed in. The constructor turns the two state codes into check box texts,
 * enabled boxes and permission labels. Ticking a box enables the repair button beside it, and a
 * click on that button runs the operation at once, without waiting for OK. Each repair handler
 * acts only in its one repairable state; success moves the stored state on, while failure keeps it
 * and shows a message.
 */
#include "wyd_acx_svr_v3/shell/config_dialog.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QVBoxLayout>

#include "wyd_acx/src/ui_language.h"
#include "wyd_acx_svr_v3/shell/prompt_frame.h"
#include "wyd_acx_svr_v3/tls/tls_trust.h"

namespace {

QString Ui(const char* simplified, const char* traditional, const char* english) {
  return QString::fromUtf8(wyd_acx_uiText(simplified, traditional, english));
}

QString RightsWarning() {
  return Ui("当前登录用户权限不足!!!", "當前登錄用戶權限不足!!!", "Permission Denied!!!");
}

QString BrowserOffered() {
  return Ui("优化系统环境", "優化系統環境", "Optimizing System Environment");
}

}  // namespace

void ShowShellMessage(const QString& caption, const QString& text, bool warning) {
  QMessageBox box(warning ? QMessageBox::Warning : QMessageBox::Information, caption, text,
                  QMessageBox::Ok);
  // Without this the box would guess the format and could render markup found in the text.
  box.setTextFormat(Qt::PlainText);
  PutInFront(&box);
  // Blocks until the box is dismissed, so callers go on only after the user has seen the message.
  box.exec();
}

ConfigDialog::ConfigDialog(int32_t chainState, int32_t browserState, const TrustOps& ops,
                           QWidget* parent)
    : QDialog(parent), ops_(ops), chainState_(chainState), browserState_(browserState) {
  setWindowTitle(Ui("信息配置", "信息配置", "CONFIGURATION"));
  chainBox_ = new QCheckBox(this);
  browserBox_ = new QCheckBox(this);
  chainRepair_ = new QPushButton(Ui("修复", "修復", "RESTORE"), this);
  browserRepair_ = new QPushButton(Ui("修复", "修復", "RESTORE"), this);
  chainRights_ = new QLabel(RightsWarning(), this);
  browserRights_ = new QLabel(RightsWarning(), this);
  // Both boxes start unticked, so the buttons must start disabled; the toggled connections below
  // only react to changes.
  chainRepair_->setEnabled(false);
  browserRepair_->setEnabled(false);
  // Push buttons in a dialog are auto-default, so a focused repair button would otherwise take
  // Enter away from OK.
  chainRepair_->setAutoDefault(false);
  browserRepair_->setAutoDefault(false);
  auto* ok = new QPushButton(Ui("确定", "確定", "OK"), this);
  auto* cancel = new QPushButton(Ui("取消", "取消", "CANCEL"), this);
  ok->setDefault(true);
  cancel->setAutoDefault(false);

  QString chainOffered = Ui("修复证书链环境", "修復證書鏈環境", "RepairCertificateChain");
  chainBox_->setText(chainState == 0 ? Ui("证书链完整，无需修复", "證書鏈完整，無需修復",
                                          "CertificateChain is intact,no repair")
                                     : chainOffered);
  // Only state 1 can be repaired. State 2 keeps the repair text but disables the box and shows the
  // permission label under it.
  chainBox_->setEnabled(chainState == 1);
  chainRights_->setVisible(chainState == 2);

  if (browserState == 0) {
    browserBox_->setText(Ui("系统环境良好，无需优化", "系統環境良好，無需優化",
                            "SystemConfigure is good,no optimization"));
  } else if (browserState == TRUST_ERR_NO_FIREFOX) {
    browserBox_->setText(
        Ui("没有找到firefox文件", "沒有找到firefox文件", "Firefox file not found"));
  } else {
    // Also used for TRUST_ERR_PROFILE_ACCESS, where the box is disabled and the permission label
    // is visible.
    browserBox_->setText(BrowserOffered());
  }
  browserBox_->setEnabled(browserState != 0 && browserState != TRUST_ERR_NO_FIREFOX &&
                          browserState != TRUST_ERR_PROFILE_ACCESS);
  browserRights_->setVisible(browserState == TRUST_ERR_PROFILE_ACCESS);

  auto* grid = new QGridLayout;
  grid->addWidget(chainBox_, 0, 0);
  grid->addWidget(chainRepair_, 0, 1);
  grid->addWidget(chainRights_, 1, 0);
  grid->addWidget(browserBox_, 2, 0);
  grid->addWidget(browserRepair_, 2, 1);
  grid->addWidget(browserRights_, 3, 0);
  // Hidden widgets take no space in a layout. Reserving the label's height keeps the rows from
  // shifting when a repair shows or hides it.
  grid->setRowMinimumHeight(1, chainRights_->sizeHint().height());
  grid->setRowMinimumHeight(3, browserRights_->sizeHint().height());
  auto* buttons = new QHBoxLayout;
  buttons->addWidget(ok);
  buttons->addStretch(1);
  buttons->addWidget(cancel);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(grid);
  layout->addLayout(buttons);

  // The signal's checked flag becomes the button's enabled state, so unticking the box disables
  // the button again.
  connect(chainBox_, &QCheckBox::toggled, chainRepair_, &QPushButton::setEnabled);
  connect(browserBox_, &QCheckBox::toggled, browserRepair_, &QPushButton::setEnabled);
  connect(chainRepair_, &QPushButton::clicked, this, &ConfigDialog::RepairChain);
  connect(browserRepair_, &QPushButton::clicked, this, &ConfigDialog::RepairBrowser);
  connect(ok, &QPushButton::clicked, this, &ConfigDialog::accept);
  connect(cancel, &QPushButton::clicked, this, &ConfigDialog::reject);
}

void ConfigDialog::RepairChain() {
  if (chainState_ != 1) return;
  int32_t rc = ops_.installCertChain();
  if (rc == 0) {
    // From here on the check at the top makes any further call return without running the repair
    // again.
    chainState_ = 0;
    chainBox_->setText(
        Ui("证书链修复成功", "證書鏈修復成功", "CertificateChain Repaired successfully"));
    chainBox_->setEnabled(false);
    // Disabling the box leaves it ticked and emits no toggled signal, so the button has to be
    // disabled separately.
    chainRepair_->setEnabled(false);
    chainRights_->hide();
  } else if (rc == 2) {
    ShowShellMessage(QStringLiteral("WARNING"), QStringLiteral("FORBIDDEN"), true);
    // Stays visible after the message is closed. The state is still 1, so the user can try again.
    chainRights_->show();
  } else {
    ShowShellMessage(QStringLiteral("WARNING"), QStringLiteral("Certificate Format Error"), true);
  }
}

// The repair gives 0 once every profile trusts the CA, TRUST_ERR_NO_FIREFOX when Firefox has
// no profile left; anything else means the profiles could not be changed.
void ConfigDialog::RepairBrowser() {
  if (browserState_ != TRUST_ERR_PROFILE_LACKS_CA) return;
  int32_t rc = ops_.repairFirefoxPrefs();
  if (rc == 0 || rc == TRUST_ERR_NO_FIREFOX) {
    // Both results are also valid state codes, so rc is stored as it is; neither is the repairable
    // state, and later calls return early.
    browserState_ = rc;
    browserBox_->setText(
        rc == 0 ? Ui("系统环境修复成功", "系統環境修復成功", "Optimizing Success")
                : Ui("没有找到firefox文件", "沒有找到firefox文件", "Firefox file not found"));
    browserBox_->setEnabled(false);
    browserRepair_->setEnabled(false);
    browserRights_->hide();
    return;
  }
  // The state and the button stay as they were, so the repair can be tried again.
  ShowShellMessage(QStringLiteral("WARNING"), QStringLiteral("FORBIDDEN"), true);
  browserRights_->show();
}
