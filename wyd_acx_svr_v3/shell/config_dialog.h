// The configuration dialog: the state of the browsers' trust in the local CA
// (the chain row: the user's NSS database that Chromium reads; the browser
// row: the Firefox profiles) and a repair button for each.
#pragma once

#include <QDialog>
#include <cstdint>

#include "wyd_acx_svr_v3/shell/trust_ops.h"

class QCheckBox;
class QLabel;
class QPushButton;

class ConfigDialog : public QDialog {
  Q_OBJECT

 public:
  // chainState: a result of ops.checkCertChain (0, 1, 2); browserState: one
  // of ops.checkFirefoxPrefs (0, -4001, -4002, -4003). The repairs call ops,
  // which must outlive the dialog. Texts in the interface language of the
  // moment.
  ConfigDialog(int32_t chainState, int32_t browserState, const TrustOps& ops,
               QWidget* parent = nullptr);

  QCheckBox* chainBox() const { return chainBox_; }
  QCheckBox* browserBox() const { return browserBox_; }
  QPushButton* chainRepair() const { return chainRepair_; }
  QPushButton* browserRepair() const { return browserRepair_; }
  QLabel* chainRights() const { return chainRights_; }
  QLabel* browserRights() const { return browserRights_; }

 private:
  void RepairChain();
  void RepairBrowser();

  const TrustOps& ops_;
  int32_t chainState_;
  int32_t browserState_;
  QCheckBox* chainBox_;
  QCheckBox* browserBox_;
  QPushButton* chainRepair_;
  QPushButton* browserRepair_;
  QLabel* chainRights_;
  QLabel* browserRights_;
};

// The shell's message box: OK only, no owner, caption and text as plain text.
void ShowShellMessage(const QString& caption, const QString& text, bool warning);
