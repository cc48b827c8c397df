// The notification-area icon and its menu: quit, configure, Firefox repair.
#pragma once

#include <QObject>
#include <QSystemTrayIcon>
#include <cstdint>

#include "wyd_acx_svr_v3/shell/trust_ops.h"

class QMenu;
class QTimer;

// Menu command ids, kept as each item's data.
inline constexpr int kCommandQuit = 32772;
inline constexpr int kCommandConfigure = 32774;
inline constexpr int kCommandFirefoxRepair = 32775;

class ShellTray : public QObject {
  Q_OBJECT

 public:
  // tlsUsable picks the icon and greys the trust items when false. ops must
  // outlive the tray.
  ShellTray(bool tlsUsable, const TrustOps& ops, QObject* parent = nullptr);
  ~ShellTray() override;

  // Shows the icon; without a tray now, keeps trying so it appears once one does.
  void Show();
  // Removes the icon.
  void Hide();

  // Rebuilds the menu in the interface language of the moment: the three
  // items by position, quit the default, configure and Firefox repair greyed
  // without TLS, Firefox repair greyed unless a profile lacks the CA. Runs
  // each time the menu opens.
  void FillMenu();
  QMenu* menu() const { return menu_; }
  QSystemTrayIcon* icon() const { return icon_; }

  // The configuration dialog over both checks.
  void Configure();
  // The Firefox repair and the box that reports it.
  void RepairFirefox();

 signals:
  void quitRequested();

 private:
  const TrustOps& ops_;
  bool tlsUsable_;
  QMenu* menu_;
  QSystemTrayIcon* icon_;
  QTimer* retry_;
};
