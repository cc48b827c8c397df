// The tray menu: its three items by position in each language (the language
// rule of every dialog), greying by TLS and the Firefox check, and the boxes
// of the Firefox repair.
#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QMessageBox>
#include <QTimer>
#include <QtTest>
#include <cstdlib>

#include "wyd_acx_svr_v3/shell/tray.h"

namespace {

// Both Firefox entries of kOps return this value, so one setting drives the check and the repair
// alike.
int32_t g_firefox = 0;
// Counts calls of either Firefox entry, including the check made while a tray with TLS is being
// constructed.
int g_firefoxChecks = 0;

// Fills the two certificate chain entries, which no test here reaches because none opens the
// configuration dialog.
int32_t Unused() {
  return -1;
}
int32_t Firefox() {
  ++g_firefoxChecks;
  return g_firefox;
}
const TrustOps kOps = {Unused, Unused, Firefox, Firefox};

QStringList Texts(const QMenu* menu) {
  QStringList texts;
  for (QAction* a : menu->actions()) texts << a->text();
  return texts;
}

// A null value removes the variable while "" sets it to an empty string; the language rows need
// both cases.
void SetLocale(const char* all, const char* messages, const char* lang) {
  for (auto [name, value] : {std::pair{"LC_ALL", all}, {"LC_MESSAGES", messages}, {"LANG", lang}}) {
    if (value == nullptr)
      ::unsetenv(name);
    else
      ::setenv(name, value, 1);
  }
}

}  // namespace

class TrayTest : public QObject {
  Q_OBJECT

 private slots:
  // Qt Test runs this after each test function and each data row, so no row inherits the locale of
  // the one before.
  void cleanup() { SetLocale("C", nullptr, nullptr); }

  // LC_ALL, else LC_MESSAGES, else LANG; zh_TW and zh_HK Traditional, other
  // zh Simplified, anything else English. Applied afresh each time the menu
  // opens.
  void languageRule_data() {
    QTest::addColumn<QString>("all");
    QTest::addColumn<QString>("messages");
    QTest::addColumn<QString>("lang");
    QTest::addColumn<QStringList>("texts");
    const QStringList simplified{"退出", "配置", "FireFox修复"};
    const QStringList traditional{"退出", "配置", "FireFox修復"};
    const QStringList english{"exit", "configure", "FireFoxRepair"};
    // A marker distinct from "", because an unset variable and an empty one are separate inputs
    // here.
    const QString unset = "<unset>";
    QTest::newRow("zh_TW") << "zh_TW.UTF-8" << unset << unset << traditional;
    QTest::newRow("zh_HK") << "zh_HK" << unset << unset << traditional;
    QTest::newRow("zh_CN") << "zh_CN.UTF-8" << unset << unset << simplified;
    QTest::newRow("zh_SG") << "zh_SG.GBK" << unset << unset << simplified;
    QTest::newRow("en_US") << "en_US.UTF-8" << unset << unset << english;
    QTest::newRow("de_DE") << "de_DE.UTF-8" << unset << unset << english;
    QTest::newRow("C") << "C" << unset << unset << english;
    QTest::newRow("nothing set") << unset << unset << unset << english;
    // The three variables ask for three different languages, so the English texts can come from
    // LC_ALL alone.
    QTest::newRow("LC_ALL over LC_MESSAGES") << "en_US.UTF-8"
                                             << "zh_CN.UTF-8"
                                             << "zh_TW" << english;
    QTest::newRow("LC_MESSAGES over LANG") << unset << "zh_TW.UTF-8"
                                           << "zh_CN.UTF-8" << traditional;
    // LC_ALL and LC_MESSAGES are set but empty, and the rule must pass over both to reach LANG.
    QTest::newRow("empty LC_ALL skipped") << ""
                                          << ""
                                          << "zh_CN.UTF-8" << simplified;
    QTest::newRow("LANG alone") << unset << unset << "zh_HK.UTF-8" << traditional;
    // The name begins with "zh", so a bare prefix comparison would wrongly give Chinese texts.
    QTest::newRow("zhx is not Chinese") << "zhx_CN" << unset << unset << english;
  }
  void languageRule() {
    QFETCH(QString, all);
    QFETCH(QString, messages);
    QFETCH(QString, lang);
    QFETCH(QStringList, texts);
    auto arg = [](const QString& v, QByteArray* keep) -> const char* {
      if (v == "<unset>") return nullptr;
      *keep = v.toUtf8();
      // The pointer refers to the caller's QByteArray, which is why a, m and l are declared
      // outside the lambda and live past the SetLocale call.
      return keep->constData();
    };
    QByteArray a, m, l;
    // Built before the locale changes, so the constructor's own fill uses the earlier language and
    // the expected texts must come from the refill.
    ShellTray tray(true, kOps);
    SetLocale(arg(all, &a), arg(messages, &m), arg(lang, &l));
    emit tray.menu()->aboutToShow();  // as when the menu opens
    QCOMPARE(Texts(tray.menu()), texts);
  }

  void quitIsTheDefaultAndIdsStay() {
    ShellTray tray(true, kOps);
    QList<QAction*> actions = tray.menu()->actions();
    QCOMPARE(actions.size(), 3);
    QCOMPARE(tray.menu()->defaultAction(), actions[0]);
    // The handler in the tray switches on these ids, so they have to stay with their positions and
    // texts.
    QCOMPARE(actions[0]->data().toInt(), kCommandQuit);
    QCOMPARE(actions[1]->data().toInt(), kCommandConfigure);
    QCOMPARE(actions[2]->data().toInt(), kCommandFirefoxRepair);
  }

  void greying_data() {
    QTest::addColumn<bool>("tls");
    QTest::addColumn<int>("firefox");
    QTest::addColumn<bool>("configure");
    QTest::addColumn<bool>("repair");
    QTest::addColumn<int>("checks");
    // The check would report a missing CA, yet without TLS both trust items stay grey and the
    // check is not called at all, hence 0 calls.
    QTest::newRow("no TLS") << false << -4001 << false << false << 0;
    QTest::newRow("profile lacks the CA") << true << -4001 << true << true << 1;
    QTest::newRow("all trust it") << true << 0 << true << false << 1;
    QTest::newRow("no access") << true << -4002 << true << false << 1;
    QTest::newRow("no Firefox") << true << -4003 << true << false << 1;
  }
  void greying() {
    QFETCH(bool, tls);
    QFETCH(int, firefox);
    QFETCH(bool, configure);
    QFETCH(bool, repair);
    QFETCH(int, checks);
    // Set before the tray is built, because the constructor already runs the check when TLS is
    // usable.
    g_firefox = firefox;
    ShellTray tray(tls, kOps);
    // Drops the constructor's call, so the count covers just the opening simulated next.
    g_firefoxChecks = 0;
    emit tray.menu()->aboutToShow();
    // Fetched after the signal: refilling clears the menu and creates new actions, so pointers
    // taken earlier would dangle.
    QList<QAction*> actions = tray.menu()->actions();
    QVERIFY(actions[0]->isEnabled());
    QCOMPARE(actions[1]->isEnabled(), configure);
    QCOMPARE(actions[2]->isEnabled(), repair);
    QCOMPARE(g_firefoxChecks, checks);  // checked afresh each time
  }

  void quitItemAsksToQuit() {
    // Built without TLS to show that quitting works even when the other two items are grey.
    ShellTray tray(false, kOps);
    QSignalSpy quit(&tray, &ShellTray::quitRequested);
    tray.menu()->actions()[0]->trigger();
    QCOMPARE(quit.count(), 1);
  }

  void firefoxRepairBoxes_data() {
    QTest::addColumn<int>("result");
    QTest::addColumn<QString>("caption");
    QTest::addColumn<QString>("text");
    QTest::newRow("done") << 0 << "INFO"
                          << "Operate Successfully";
    QTest::newRow("no access") << -4002 << "WARNING"
                               << "FORBIDDEN";
    QTest::newRow("no Firefox") << -4003 << "INFO"
                                << "Firefox file not found";
  }
  void firefoxRepairBoxes() {
    QFETCH(int, result);
    QFETCH(QString, caption);
    QFETCH(QString, text);
    ::setenv("LC_ALL", "en_US.UTF-8", 1);
    g_firefox = result;
    ShellTray tray(true, kOps);
    QString seenCaption, seenText;
    int buttons = 0;
    // Starts as true so that the last check fails if no message box was ever seen.
    bool owned = true;
    // RepairFirefox blocks while its box is open, so the timer is queued first; it fires inside
    // the box's event loop, records what is shown and accepts the box to let the call return.
    QTimer::singleShot(0, &tray, [&] {
      if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
        seenCaption = box->windowTitle();
        seenText = box->text();
        buttons = box->buttons().size();
        owned = box->parentWidget() != nullptr;
        box->accept();
      }
    });
    tray.RepairFirefox();
    QCOMPARE(seenCaption, caption);
    QCOMPARE(seenText, text);
    QCOMPARE(buttons, 1);
    QVERIFY(!owned);
  }
};

QTEST_MAIN(TrayTest)
#include "tray_test.moc"
