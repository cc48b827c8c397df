// The configuration dialog over trust operations the test controls: every
// state of both rows, the check boxes enabling their repairs, and what each
// repair result shows.
#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <QtTest>
#include <cstdlib>

#include "wyd_acx_svr_v3/shell/config_dialog.h"
#include "wyd_acx_svr_v3/tls/tls_trust.h"

namespace {

// What the repairs answer, and how often they ran.
int32_t g_installResult = 0, g_repairResult = 0;
// The counters go back to zero in init(), so a test can compare them with an exact number of
// calls. The two results are not reset, so each repair test sets the one it needs before it
// clicks.
int g_installs = 0, g_repairs = 0;

// Fills the two check slots of kOps. The dialog is given its states through the constructor, and
// -1 is none of the states the header lists for either row.
int32_t Unused() {
  return -1;
}
int32_t Install() {
  ++g_installs;
  return g_installResult;
}
int32_t Repair() {
  ++g_repairs;
  return g_repairResult;
}
// The entries are matched by position: chain check, chain install, Firefox check, Firefox repair.
// All these functions have the same type, so a swapped order would still compile. The dialog keeps
// a reference to this table, and namespace scope lets it outlive every dialog here.
const TrustOps kOps = {Unused, Install, Unused, Repair};

// Answers the next message box with OK and keeps its caption and text.
struct BoxWatch {
  QString caption = "<none>", text;
  explicit BoxWatch(QObject* context) {
    // Create the watch before the click that may open a box. The box blocks that click in its own
    // event loop, and only there does the zero timer get to run. The callback writes through this,
    // so the watch must stay where it is; the context object drops a shot still pending when the
    // dialog goes away.
    QTimer::singleShot(0, context, [this] {
      if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
        caption = box->windowTitle();
        text = box->text();
        // Ends the box's event loop, so that the blocked click can return to the test.
        box->accept();
      }
    });
  }
};

}  // namespace

class ConfigDialogTest : public QObject {
  Q_OBJECT

 private slots:
  void init() {
    ::setenv("LC_ALL", "en_US.UTF-8", 1);
    // Runs before every data row, not just once per test function, so a row never sees the calls
    // of the row before.
    g_installs = g_repairs = 0;
  }

  // Only a missing chain (1) can be ticked for repair. Without access (2) the text is the same,
  // but the box is disabled and the rights label appears instead.
  void chainStates_data() {
    QTest::addColumn<int>("state");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("enabled");
    QTest::addColumn<bool>("rights");
    QTest::newRow("intact") << 0 << "CertificateChain is intact,no repair" << false << false;
    QTest::newRow("missing") << 1 << "RepairCertificateChain" << true << false;
    QTest::newRow("no access") << 2 << "RepairCertificateChain" << false << true;
  }
  void chainStates() {
    QFETCH(int, state);
    QFETCH(QString, text);
    QFETCH(bool, enabled);
    QFETCH(bool, rights);
    ConfigDialog dialog(state, 0, kOps);
    // isVisible() is false for any child of a hidden window, so the rights label can only be
    // judged after show().
    dialog.show();
    QCOMPARE(dialog.chainBox()->text(), text);
    QCOMPARE(dialog.chainBox()->isEnabled(), enabled);
    QCOMPARE(dialog.chainRights()->isVisible(), rights);
    // Holds for state 1 too: the row is offered, but its button waits for the tick.
    QVERIFY(!dialog.chainRepair()->isEnabled());
  }

  // Same columns as for the chain, with one more state: no Firefox at all disables the box yet
  // shows no rights label, since permissions are not the problem.
  void browserStates_data() {
    QTest::addColumn<int>("state");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("enabled");
    QTest::addColumn<bool>("rights");
    QTest::newRow("good") << 0 << "SystemConfigure is good,no optimization" << false << false;
    QTest::newRow("lacks") << TRUST_ERR_PROFILE_LACKS_CA << "Optimizing System Environment" << true
                           << false;
    QTest::newRow("no access") << TRUST_ERR_PROFILE_ACCESS << "Optimizing System Environment"
                               << false << true;
    QTest::newRow("no Firefox") << TRUST_ERR_NO_FIREFOX << "Firefox file not found" << false
                                << false;
  }
  void browserStates() {
    QFETCH(int, state);
    QFETCH(QString, text);
    QFETCH(bool, enabled);
    QFETCH(bool, rights);
    ConfigDialog dialog(0, state, kOps);
    dialog.show();
    QCOMPARE(dialog.browserBox()->text(), text);
    QCOMPARE(dialog.browserBox()->isEnabled(), enabled);
    QCOMPARE(dialog.browserRights()->isVisible(), rights);
    QVERIFY(!dialog.browserRepair()->isEnabled());
  }

  // Both rows start out repairable, so a tick that enabled the wrong button would show. Unticking
  // must take the chain button back before the browser row is tried.
  void checkBoxEnablesItsRepair() {
    ConfigDialog dialog(1, TRUST_ERR_PROFILE_LACKS_CA, kOps);
    dialog.show();
    QTest::mouseClick(dialog.chainBox(), Qt::LeftButton);
    QVERIFY(dialog.chainRepair()->isEnabled());
    QVERIFY(!dialog.browserRepair()->isEnabled());
    QTest::mouseClick(dialog.chainBox(), Qt::LeftButton);
    QVERIFY(!dialog.chainRepair()->isEnabled());
    QTest::mouseClick(dialog.browserBox(), Qt::LeftButton);
    QVERIFY(dialog.browserRepair()->isEnabled());
  }

  void chainRepair_data() {
    QTest::addColumn<int>("result");
    QTest::addColumn<QString>("box");  // "<none>" when none
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("rights");
    QTest::newRow("done") << 0 << "<none>"
                          << "CertificateChain Repaired successfully" << false;
    QTest::newRow("no access") << 2 << "FORBIDDEN"
                               << "RepairCertificateChain" << true;
    QTest::newRow("bad chain") << 1 << "Certificate Format Error"
                               << "RepairCertificateChain" << false;
  }
  void chainRepair() {
    QFETCH(int, result);
    QFETCH(QString, box);
    QFETCH(QString, text);
    QFETCH(bool, rights);
    g_installResult = result;
    // State 1 is the one that lets the check box be ticked, which the click on the repair button
    // depends on.
    ConfigDialog dialog(1, 0, kOps);
    dialog.show();
    QTest::mouseClick(dialog.chainBox(), Qt::LeftButton);
    BoxWatch watch(&dialog);
    QTest::mouseClick(dialog.chainRepair(), Qt::LeftButton);
    QCOMPARE(g_installs, 1);
    QCOMPARE(box == "<none>" ? watch.caption : watch.text, box);
    if (box != "<none>") QCOMPARE(watch.caption, QString("WARNING"));
    QCOMPARE(dialog.chainBox()->text(), text);
    // A failed repair leaves box and button enabled for another try. That differs from opening the
    // dialog in state 2, where the box is disabled from the start.
    QCOMPARE(dialog.chainBox()->isEnabled(), result != 0);
    QCOMPARE(dialog.chainRepair()->isEnabled(), result != 0);
    QCOMPARE(dialog.chainRights()->isVisible(), rights);
  }

  // No Firefox ends the row as quietly as success does, with its own text. A profile that still
  // lacks the CA after the repair is shown like missing access: "FORBIDDEN" and the rights label.
  void browserRepair_data() {
    QTest::addColumn<int>("result");
    QTest::addColumn<QString>("box");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("rights");
    QTest::newRow("done") << 0 << "<none>"
                          << "Optimizing Success" << false;
    QTest::newRow("no Firefox") << TRUST_ERR_NO_FIREFOX << "<none>"
                                << "Firefox file not found" << false;
    QTest::newRow("no access") << TRUST_ERR_PROFILE_ACCESS << "FORBIDDEN"
                               << "Optimizing System Environment" << true;
    QTest::newRow("still lacking") << TRUST_ERR_PROFILE_LACKS_CA << "FORBIDDEN"
                                   << "Optimizing System Environment" << true;
  }
  void browserRepair() {
    QFETCH(int, result);
    QFETCH(QString, box);
    QFETCH(QString, text);
    QFETCH(bool, rights);
    g_repairResult = result;
    ConfigDialog dialog(0, TRUST_ERR_PROFILE_LACKS_CA, kOps);
    dialog.show();
    QTest::mouseClick(dialog.browserBox(), Qt::LeftButton);
    BoxWatch watch(&dialog);
    QTest::mouseClick(dialog.browserRepair(), Qt::LeftButton);
    QCOMPARE(g_repairs, 1);
    QCOMPARE(box == "<none>" ? watch.caption : watch.text, box);
    QCOMPARE(dialog.browserBox()->text(), text);
    // These two results leave nothing to retry, so the check box must be disabled; after the other
    // two it stays enabled.
    bool done = result == 0 || result == TRUST_ERR_NO_FIREFOX;
    QCOMPARE(dialog.browserBox()->isEnabled(), !done);
    QCOMPARE(dialog.browserRights()->isVisible(), rights);
  }

  // The chain repair runs only while the chain is missing.
  void repairsOnlyWhenOffered() {
    // Both rows are in order, so neither button would normally be enabled. Forcing them on lets
    // the clicks through and leaves the decision to the dialog's own state check.
    ConfigDialog dialog(0, 0, kOps);
    dialog.show();
    dialog.chainRepair()->setEnabled(true);
    dialog.browserRepair()->setEnabled(true);
    QTest::mouseClick(dialog.chainRepair(), Qt::LeftButton);
    QTest::mouseClick(dialog.browserRepair(), Qt::LeftButton);
    // Neither counter ever goes down, so a sum of 0 means that neither repair ran.
    QCOMPARE(g_installs + g_repairs, 0);
  }

  // texts() reads each list by index, so the order given beside the column must be kept in every
  // row.
  void texts_data() {
    QTest::addColumn<QString>("locale");
    QTest::addColumn<QStringList>("texts");  // title, repair, rights, chain offered, browser good
    QTest::newRow("Simplified") << "zh_CN.UTF-8"
                                << QStringList{"信息配置", "修复", "当前登录用户权限不足!!!",
                                               "修复证书链环境", "系统环境良好，无需优化"};
    QTest::newRow("Traditional") << "zh_HK.UTF-8"
                                 << QStringList{"信息配置", "修復", "當前登錄用戶權限不足!!!",
                                                "修復證書鏈環境", "系統環境良好，無需優化"};
    QTest::newRow("English") << "en_US.UTF-8"
                             << QStringList{"CONFIGURATION", "RESTORE", "Permission Denied!!!",
                                            "RepairCertificateChain",
                                            "SystemConfigure is good,no optimization"};
  }
  void texts() {
    QFETCH(QString, locale);
    QFETCH(QStringList, texts);
    ::setenv("LC_ALL", locale.toUtf8().constData(), 1);
    // State 2 gives the offered chain text and 0 the good browser text. The dialog is never shown,
    // because text() does not depend on visibility.
    ConfigDialog dialog(2, 0, kOps);
    QCOMPARE(dialog.windowTitle(), texts[0]);
    QCOMPARE(dialog.chainRepair()->text(), texts[1]);
    QCOMPARE(dialog.chainRights()->text(), texts[2]);
    QCOMPARE(dialog.chainBox()->text(), texts[3]);
    QCOMPARE(dialog.browserBox()->text(), texts[4]);
  }
};

QTEST_MAIN(ConfigDialogTest)
#include "config_dialog_test.moc"
