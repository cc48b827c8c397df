// The engine's UI through Qt: prompts from another thread run on the GUI
// thread while the caller waits, every prompt shows the origin as safe plain
// text, and quitting cancels an open dialog and every later prompt.
#include <QApplication>
#include <QDeadlineTimer>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTreeWidget>
#include <QtTest>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <thread>

#include "tests/support/temp_dir.h"
#include "wyd_acx_svr_v3/shell/chooser_dialog.h"
#include "wyd_acx_svr_v3/shell/pin_dialog.h"
#include "wyd_acx_svr_v3/shell/prompt_frame.h"
#include "wyd_acx_svr_v3/shell/qt_ui.h"

namespace {

// The active modal widget as a T, or null when there is none or it is of another type, so a poll
// for T goes on past other dialogs.
template <typename T>
T* Open() {
  return qobject_cast<T*>(QApplication::activeModalWidget());
}

// Runs act on the dialog of type T once it is open. The dialog runs in its
// own event loop inside the hand-over, so the test acts from a timer there.
template <typename T>
void WhenOpen(QObject* context, std::function<void(T*)> act) {
  auto* timer = new QTimer(context);
  QObject::connect(timer, &QTimer::timeout, context, [timer, act] {
    if (T* dialog = Open<T>()) {
      // Stopped before act runs: act may spin a nested event loop, as the file dialog's test does,
      // and a live timer would then call act again. Deleted later because this code runs inside
      // the timer's own signal.
      timer->stop();
      timer->deleteLater();
      act(dialog);
    }
  });
  timer->start(10);
}

}  // namespace

// Most tests have the same shape: a second thread calls QtUi and blocks, WhenOpen queues what the
// user would do, and a QTRY macro spins the GUI thread's event loop until the answer is in.
// Joining the thread before that would deadlock, since the call needs that loop to run its dialog.
// The accept delay and LC_ALL are process-wide, so they are set back around each test.
class QtUiTest : public QObject {
  Q_OBJECT

 private slots:
  // Other tests than the guard's answer at once.
  void initTestCase() { SetAcceptDelayForTests(0); }
  // Qt Test runs this before each test and each data row, so the locale left behind by originWords
  // does not reach the tests after it, which expect English text.
  void init() { ::setenv("LC_ALL", "en_US.UTF-8", 1); }

  void originAsPlainText_data() {
    QTest::addColumn<QByteArray>("origin");
    QTest::addColumn<QString>("shown");
    QTest::newRow("page") << QByteArray("https://bank.example:8443") << "https://bank.example:8443";
    QTest::newRow("markup") << QByteArray("<b>x</b>") << "<b>x</b>";
    QTest::newRow("none") << QByteArray("") << "unknown";
    QTest::newRow("null") << QByteArray("null") << "unknown";
    // Four control characters, CR, LF, 0x01 and DEL, give four U+FFFD: a run of them is not merged
    // into one.
    QTest::newRow("control characters") << QByteArray("https://a\r\nb\x01\x7f.example")
                                        << "https://a\uFFFD\uFFFDb\uFFFD\uFFFD.example";
    // The bytes e2 80 ae are U+202E, right-to-left override. It is a format character, and left in
    // place it could make the host read backwards.
    QTest::newRow("bidi override")
        << QByteArray("https://\xe2\x80\xaegro.example") << "https://\uFFFDgro.example";
    QTest::newRow("invalid UTF-8")
        << QByteArray("https://\xff.example") << "https://\uFFFD.example";
    QTest::newRow("non-ASCII") << QByteArray("https://例子.测试")
                               << QString::fromUtf8("https://例子.测试");
    QTest::newRow("100 kept") << QByteArray(100, 'a') << QString(100, QLatin1Char('a'));
    // 50 + 1 + 50 = 101 characters, one over the limit. The first 49 and the last 50 stay, so the
    // ellipsis stands for the last "a" and the "b".
    QTest::newRow("101 elided") << QByteArray(50, 'a') + "b" + QByteArray(50, 'c')
                                << QString(49, QLatin1Char('a')) + QChar(0x2026) +
                                       QString(50, QLatin1Char('c'));
    QTest::newRow("10 KB") << QByteArray("https://") + QByteArray(10240, 'x') + QByteArray(":1")
                           << "https://" + QString(41, QLatin1Char('x')) + QChar(0x2026) +
                                  QString(48, QLatin1Char('x')) + ":1";
  }
  void originAsPlainText() {
    QFETCH(QByteArray, origin);
    QFETCH(QString, shown);
    QCOMPARE(ShownOrigin(origin.toStdString()), shown);
    // Neither dialog is shown here: the origin label must be complete once the dialog is
    // constructed. Plain text format matters for the "markup" row, whose tags would otherwise be
    // rendered instead of shown.
    PinDialog pin(origin.toStdString(), -1);
    QCOMPARE(pin.origin()->text(), "Requested by: " + shown);
    QCOMPARE(pin.origin()->textFormat(), Qt::PlainText);
    ChooserDialog chooser(origin.toStdString(), {});
    QCOMPARE(chooser.origin()->text(), "Requested by: " + shown);
    QCOMPARE(chooser.origin()->textFormat(), Qt::PlainText);
  }

  void originWords_data() {
    QTest::addColumn<QString>("locale");
    QTest::addColumn<QString>("known");
    QTest::addColumn<QString>("unknown");
    QTest::newRow("Simplified") << "zh_CN.UTF-8"
                                << "请求来源：https://a.example"
                                << "请求来源：未知";
    QTest::newRow("Traditional") << "zh_TW.UTF-8"
                                 << "請求來源：https://a.example"
                                 << "請求來源：未知";
    // English puts a space after its colon; the Chinese lines end in a full-width colon and take
    // none.
    QTest::newRow("English") << "C"
                             << "Requested by: https://a.example"
                             << "Requested by: unknown";
  }
  void originWords() {
    QFETCH(QString, locale);
    QFETCH(QString, known);
    QFETCH(QString, unknown);
    ::setenv("LC_ALL", locale.toUtf8().constData(), 1);
    // The rows run in one process, so this holds only if the language is looked up anew after
    // LC_ALL changes.
    QCOMPARE(OriginLine("https://a.example"), known);
    QCOMPARE(OriginLine(""), unknown);
  }

  // The service thread asks; the dialog runs on the GUI thread; the PIN typed
  // there reaches the caller.
  void cleanup() { SetAcceptDelayForTests(0); }

  // Keys typed within a second of a prompt appearing, or of it coming back
  // to the front, do nothing: no PIN typed, no Return, no choice.
  void pinTakesKeysOnlyAfterASecond() {
    SetAcceptDelayForTests(kAcceptDelayMs);
    PinDialog dialog("https://a.example", -1);
    dialog.show();
    // The digits must be dropped, not queued: the field is still empty afterwards, and the Return
    // that follows neither closes the dialog nor finds an enabled OK button.
    QTest::keyClicks(dialog.field(), "24681357");
    QTest::keyClick(dialog.field(), Qt::Key_Return);
    QVERIFY(dialog.field()->text().isEmpty());
    QVERIFY(!dialog.okButton()->isEnabled());
    QVERIFY(dialog.isVisible());
    // The extra 200 ms leave room for the timer to fire late.
    QTest::qWait(kAcceptDelayMs + 200);
    QTest::keyClicks(dialog.field(), "24681357");
    QCOMPARE(dialog.field()->text(), QString("24681357"));
    QVERIFY(dialog.okButton()->isEnabled());
    QEvent activate(QEvent::WindowActivate);  // back in front: a second again
    // Sent by hand, so the test does not depend on a window manager moving the focus. The event
    // filter sees it as it would a real activation.
    QApplication::sendEvent(&dialog, &activate);
    QVERIFY(!dialog.okButton()->isEnabled());
    // The field still holds the eight digits, so this Return would be accepted if the activation
    // had not started the delay again.
    QTest::keyClick(dialog.field(), Qt::Key_Return);
    QVERIFY(dialog.isVisible());
    QTest::qWait(kAcceptDelayMs + 200);
    QTest::keyClick(dialog.field(), Qt::Key_Return);
    QCOMPARE(dialog.result(), int(QDialog::Accepted));
  }

  void chooserTakesKeysOnlyAfterASecond() {
    SetAcceptDelayForTests(kAcceptDelayMs);
    ChooserDialog dialog("https://a.example",
                         {{4, "RSA", "CN=A", "CN=CA"}, {9, "SM2", "CN=B", "CN=CA"}});
    dialog.show();
    QTest::keyClick(dialog.list(), Qt::Key_Down);
    QTest::keyClick(dialog.list(), Qt::Key_Return);
    // Called directly, past the keyboard and the buttons: accept() itself must refuse while the
    // delay runs.
    dialog.accept();
    QVERIFY(dialog.isVisible());
    QTest::qWait(kAcceptDelayMs + 200);
    QTest::keyClick(dialog.list(), Qt::Key_Down);
    QTest::keyClick(dialog.list(), Qt::Key_Return);
    QCOMPARE(dialog.result(), int(QDialog::Accepted));
    // 9 is the index carried by the second entry, not its row in the list, which is 1.
    QCOMPARE(dialog.chosenIndex(), 9);
  }

  // "y" never answers Yes, Yes waits a second, and an origin holding markup
  // is shown as it stands.
  void confirmYesWaitsAndHasNoMnemonic() {
    SetAcceptDelayForTests(kAcceptDelayMs);
    QtUi ui;
    std::atomic<bool> done = false;
    bool yes = false;
    std::thread service([&] {
      yes = ui.Confirm("https://<a href='x'>x</a>.example", "Confirm", "sign?");
      done = true;
    });
    // The starting values are the failing ones, so the checks below cannot pass if the callback
    // did not run.
    bool enabledAtFirst = true, openAfterY = false, enabledLater = false, openLater = false;
    QString yesText;
    Qt::TextFormat informative = Qt::AutoText;
    WhenOpen<QMessageBox>(this, [&](QMessageBox* box) {
      QAbstractButton* yesButton = box->button(QMessageBox::Yes);
      enabledAtFirst = yesButton->isEnabled();
      yesText = yesButton->text();
      if (auto* label = box->findChild<QLabel*>("qt_msgbox_informativelabel"))
        informative = label->textFormat();
      QTest::keyClick(box, Qt::Key_Y);
      openAfterY = box->isVisible();
      // The callback must return for the box's event loop to go on and the delay to pass, so the
      // second half waits in a timer. With the box as its context, the timer is dropped if the box
      // goes first.
      QTimer::singleShot(kAcceptDelayMs + 200, box, [&, box, yesButton] {
        enabledLater = yesButton->isEnabled();
        QTest::keyClick(box, Qt::Key_Y);
        openLater = box->isVisible();
        // Ends the box with Yes, which lets Confirm return in the other thread.
        yesButton->click();
      });
    });
    // The box stays open for at least 1.2 s, so the limit is set well above that.
    QTRY_VERIFY_WITH_TIMEOUT(done.load(), 10000);
    service.join();
    QVERIFY(!enabledAtFirst);
    QVERIFY(openAfterY);
    QVERIFY(enabledLater);
    QVERIFY(openLater);
    QVERIFY(!yesText.contains('&'));
    QCOMPARE(informative, Qt::PlainText);
    QVERIFY(yes);
  }

  void pinHandedOverFromAnotherThread() {
    QtUi ui;
    std::atomic<bool> done = false;
    bool ok = false;
    char pin[WYD_PIN_SIZE];
    // Filled with a non-zero byte, so the zeros checked at the end must have been written by the
    // call.
    std::memset(pin, 'x', sizeof pin);
    std::thread service([&] {
      ok = ui.AskPin("https://bank.example", 3, pin);
      done = true;
    });
    bool onGuiThread = false, onTop = false;
    QString origin, title;
    WhenOpen<PinDialog>(this, [&](PinDialog* dialog) {
      // Checks both the thread the dialog belongs to and the one this code runs in, as the call
      // came from the service thread.
      onGuiThread = dialog->thread() == QApplication::instance()->thread() &&
                    QThread::currentThread() == dialog->thread();
      onTop = dialog->isVisible() && (dialog->windowFlags() & Qt::WindowStaysOnTopHint);
      origin = dialog->origin()->text();
      title = dialog->windowTitle();
      QTest::keyClicks(dialog->field(), "24681357");
      QTest::keyClick(dialog->field(), Qt::Key_Return);
    });
    QTRY_VERIFY(done.load());
    QVERIFY(onGuiThread);
    QVERIFY(onTop);
    QCOMPARE(origin, QString("Requested by: https://bank.example"));
    QCOMPARE(title, QString("Please input usbkey pin"));
    service.join();
    QVERIFY(ok);
    QCOMPARE(std::string(pin), std::string("24681357"));
    // Eight digits fill pin[0] to pin[7]; the rest of the buffer must be zero, not the 'x' it held
    // before.
    for (size_t i = 8; i < sizeof pin; ++i) QCOMPARE(pin[i], '\0');
  }

  void chooserHandedOver() {
    QtUi ui;
    // -2 is neither an entry's index nor the -1 of a cancelled choice, so the wait below cannot
    // mistake the start value for an answer.
    std::atomic<int32_t> index = -2;
    std::thread service([&] {
      index = ui.ChooseCertificate("https://a.example",
                                   {{4, "RSA", "CN=A", "CN=CA"}, {9, "SM2", "CN=B", "CN=CA"}});
    });
    WhenOpen<ChooserDialog>(this, [](ChooserDialog* dialog) {
      // Down moves from the first entry to the second, whose index is 9.
      QTest::keyClick(dialog->list(), Qt::Key_Down);
      QTest::keyClick(dialog->list(), Qt::Key_Return);
    });
    QTRY_COMPARE(index.load(), 9);
    service.join();
  }

  void messageAndConfirmHandedOver() {
    QtUi ui;
    std::atomic<int> step = 0;
    bool yes = false;
    std::thread service([&] {
      ui.ShowMessage("ERROR", "bind fail,Unable to start service", WydUiIcon::kWarning);
      step = 1;
      yes = ui.Confirm("https://a.example", "Confirm", "<i>sign?</i>");
      step = 2;
    });
    QStringList seen;
    WhenOpen<QMessageBox>(this, [&](QMessageBox* box) {
      seen << box->windowTitle() << box->text() << QString::number(box->icon());
      // Hides the first box and lets ShowMessage return, after which the service thread asks for
      // the confirmation. The nested wait therefore meets the second box, not this one again.
      box->accept();
      WhenOpen<QMessageBox>(this, [&](QMessageBox* confirm) {
        seen << confirm->text() << confirm->informativeText()
             << QString::number(confirm->textFormat());
        // Works at once because the delay is 0 in this test; a click on a disabled button would do
        // nothing and the wait would time out.
        confirm->button(QMessageBox::Yes)->click();
      });
    });
    QTRY_COMPARE(step.load(), 2);
    // The first three values come from the message box, the others from the confirmation. The icon
    // follows the WydUiIcon argument, not the caption "ERROR", and the tags in the question stay
    // visible as text.
    QCOMPARE(seen,
             (QStringList{"ERROR", "bind fail,Unable to start service",
                          QString::number(QMessageBox::Warning), "<i>sign?</i>",
                          "Requested by: https://a.example", QString::number(Qt::PlainText)}));
    service.join();
    QVERIFY(yes);
  }

  // The first filter lists every file, a name without a dot too.
  void fileDialogHandedOver() {
    wydtest::TempDir dir;
    std::string file = dir.File("a.txt");
    wydtest::WriteFile(file, "x");
    wydtest::WriteFile(dir.File("README"), "x");
    QtUi ui;
    std::atomic<bool> done = false;
    std::optional<std::string> chosen;
    std::thread service([&] {
      chosen = ui.ChooseFile("https://files.example");
      done = true;
    });
    QString title;
    QStringList filters;
    bool existing = false, dotlessListed = false;
    WhenOpen<QFileDialog>(this, [&](QFileDialog* dialog) {
      title = dialog->windowTitle();
      filters = dialog->nameFilters();
      existing = dialog->fileMode() == QFileDialog::ExistingFile;
      // The folder is listed by a worker thread: wait for a.txt, then look
      // for the name without a dot beside it.
      QString folder = QString::fromStdString(dir.path());
      // Also moves the dialog to the file's folder, which makes the model load that folder.
      dialog->selectFile(QString::fromStdString(file));
      auto* model = dialog->findChild<QFileSystemModel*>();
      QStringList listed;
      QDeadlineTimer deadline(5000);
      while (model != nullptr && !listed.contains("a.txt") && !deadline.hasExpired()) {
        // The worker's results arrive as events of this thread, so the loop has to process them.
        // The list is rebuilt on each pass, and without a model the loop is skipped and the README
        // check fails.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QModelIndex parent = model->index(folder);
        listed.clear();
        for (int row = 0; row < model->rowCount(parent); ++row) {
          listed << model->fileName(model->index(row, 0, parent));
        }
      }
      dotlessListed = listed.contains("README");
      // Invoked by name, since accept() is a protected slot in QFileDialog.
      QMetaObject::invokeMethod(dialog, "accept");
    });
    QTRY_VERIFY(done.load());
    QCOMPARE(title, QString("Requested by: https://files.example"));
    QCOMPARE(filters, (QStringList{"All(*)", "Text(*.txt)"}));
    QVERIFY(dotlessListed);
    QVERIFY(existing);
    service.join();
    // The fallback text makes a cancelled choice show up as a readable mismatch.
    QCOMPARE(chosen.value_or("<none>"), file);
  }

  // Quit while the service thread waits in a dialog: the dialog is cancelled,
  // the caller gets cancel, and later prompts are cancelled without a dialog.
  void quitWithADialogOpen() {
    QtUi ui;
    std::atomic<int> step = 0;
    // Both start as true and chosen as 0, a valid index, so the cancel answers must really be
    // written by the calls.
    bool first = true, second = true;
    int32_t chosen = 0;
    char pin[WYD_PIN_SIZE];
    std::thread service([&] {
      first = ui.AskPin("https://bank.example", -1, pin);
      step = 1;
      second = ui.AskPin("https://bank.example", 2, pin);
      chosen = ui.ChooseCertificate("", {{0, "RSA", "CN=A", "CN=CA"}});
      step = 2;
    });
    WhenOpen<PinDialog>(this, [&](PinDialog* dialog) {
      QTest::keyClicks(dialog->field(), "1234567");
      // Runs inside the dialog's own event loop: the dialog is rejected, its exec() returns, and
      // the closing flag is already set when the service thread asks again.
      ui.CancelAll();
    });
    QTRY_COMPARE(step.load(), 2);
    service.join();
    QVERIFY(!first);
    QVERIFY(!second);
    QCOMPARE(chosen, -1);
    // The seven digits typed before the cancel must not reach the caller. AskPin clears the buffer
    // before it asks, so it is zero on a cancel too.
    for (char c : pin) QCOMPARE(c, '\0');
    QVERIFY(QApplication::activeModalWidget() == nullptr);
  }

  // The empty-PIN box over the PIN dialog is cancelled too.
  void quitWithABoxOverTheDialog() {
    QtUi ui;
    std::atomic<bool> done = false;
    bool ok = true;
    char pin[WYD_PIN_SIZE];
    std::thread service([&] {
      ok = ui.AskPin("", -1, pin);
      done = true;
    });
    WhenOpen<PinDialog>(this, [&](PinDialog* dialog) {
      // Set up before accept(), so the poll is already running when the box opens. CancelAll then
      // has two nested dialogs to end, and AskPin can return only after both are gone.
      WhenOpen<QMessageBox>(this, [&](QMessageBox*) { ui.CancelAll(); });
      dialog->accept();  // empty: the empty-PIN box opens over the dialog
    });
    QTRY_VERIFY(done.load());
    service.join();
    QVERIFY(!ok);
  }
};

// Makes the QApplication on the main thread, which is thereby the GUI thread on which the tests
// create their QtUi.
QTEST_MAIN(QtUiTest)
#include "qt_ui_test.moc"
