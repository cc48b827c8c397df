// The PIN dialog driven with QTest: when OK is enabled, what the status line
// says in each language, the locked state, the empty-PIN guard, the 63
// character and byte limit, and how the PIN leaves the dialog.
#include <iconv.h>
#include <langinfo.h>
#include <openssl/crypto.h>

#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <QtTest>
#include <clocale>
#include <cstdlib>
#include <cstring>

#include "tests/support/run_command.h"
#include "tests/support/temp_dir.h"
#include "wyd_acx_svr_v3/shell/pin_dialog.h"
#include "wyd_acx_svr_v3/shell/prompt_frame.h"

namespace {

// The prefixes stop before the number; the dialog adds a space and the tries left. The locked
// texts include the "!" that the dialog appends to its translated sentence.
const char kPrefixSimplified[] = "口令错误，您的剩余尝试次数为";
const char kPrefixTraditional[] = "口令錯誤，您的剩餘嘗試次數為";
const char kPrefixEnglish[] = "Password err,remaining attempts times is";
const char kLockedSimplified[] = "尝试次数已用完，该设备已锁死!";
const char kLockedTraditional[] = "嘗試次數已用完，該設備已鎖死!";
const char kLockedEnglish[] = "Attempts times has been used up,Device locked!";

// The PIN the dialog hands over, as a string (bytes up to the zero).
std::string Taken(PinDialog& dialog, bool* ok) {
  char pin[WYD_PIN_SIZE];
  // Filling the buffer with 'x' first makes any byte that TakePin leaves untouched show up in the
  // check below.
  std::memset(pin, 'x', sizeof pin);
  *ok = dialog.TakePin(pin);
  // strnlen keeps the read inside the buffer even if no zero was written.
  std::string text(pin, strnlen(pin, sizeof pin));
  // Everything after the PIN must be zero, not just the terminator. For "123456" that is every
  // byte from index 6 to the end.
  for (size_t i = text.size(); i < sizeof pin; ++i) {
    if (pin[i] != '\0') return "<not zero-filled>";
  }
  OPENSSL_cleanse(pin, sizeof pin);
  return text;
}

// Types text key by key, one key per character (non-Latin ones too, as an
// input method delivers them).
void Type(QWidget* widget, const QString& text) {
  // Walking code points rather than QChars keeps a character outside the BMP, such as 𠀀, in one
  // key event. Sent as two surrogate halves, it would reach the validator as text that is not yet
  // a character.
  for (char32_t c : text.toUcs4())
    QTest::sendKeyEvent(QTest::Click, widget, Qt::Key_A, QString::fromUcs4(&c, 1), Qt::NoModifier);
}

}  // namespace

// Two settings shape these tests: LC_ALL in the environment picks the dialog's language, and
// setlocale(LC_CTYPE) picks the charset the PIN is encoded in. init() restores only the first, so
// a test that changes the second has to leave a usable one behind.
class PinDialogTest : public QObject {
  Q_OBJECT

 private slots:
  // Other tests than the guard's answer at once.
  void initTestCase() { SetAcceptDelayForTests(0); }
  // Runs before every data row. A test that wants another language sets LC_ALL again before it
  // builds its dialog, as the texts are chosen in the constructor.
  void init() { ::setenv("LC_ALL", "en_US.UTF-8", 1); }

  // The minimum counts characters, not bytes: "five" stays disabled, while six Chinese characters
  // are enough whatever their encoded length.
  void okNeedsSixCharacters_data() {
    QTest::addColumn<QString>("typed");
    QTest::addColumn<bool>("enabled");
    QTest::newRow("empty") << "" << false;
    QTest::newRow("five") << "12345" << false;
    QTest::newRow("six") << "123456" << true;
    QTest::newRow("six Chinese") << "密码密码密码" << true;
    QTest::newRow("63") << QString(63, QLatin1Char('7')) << true;
  }
  void okNeedsSixCharacters() {
    QFETCH(QString, typed);
    QFETCH(bool, enabled);
    PinDialog dialog("https://bank.example", -1);
    dialog.show();
    QVERIFY(!dialog.okButton()->isEnabled());
    Type(dialog.field(), typed);
    QCOMPARE(dialog.okButton()->isEnabled(), enabled);
    // Back below six: disabled again.
    QTest::keyClick(dialog.field(), Qt::Key_Backspace);
    // After the Backspace, "123456" has 5 characters left and OK goes off, while the 63-character
    // row has 62 and keeps it on. For the empty row the size is signed, so 0 - 1 is -1 and the
    // expected value is false.
    QCOMPARE(dialog.okButton()->isEnabled(), typed.size() - 1 >= kPinMinChars);
  }

  // Any negative count hides the line, not just -1. The "C" and German locales expect the English
  // text, and 2147483647 is the largest count the parameter can hold.
  void statusLine_data() {
    QTest::addColumn<QString>("locale");
    QTest::addColumn<int>("tries");
    QTest::addColumn<QString>("status");  // empty: hidden
    QTest::newRow("first try") << "zh_CN.UTF-8" << -1 << "";
    QTest::newRow("other negative") << "zh_CN.UTF-8" << -7 << "";
    QTest::newRow("3 Simplified") << "zh_CN.UTF-8" << 3
                                  << QString::fromUtf8(kPrefixSimplified) + " 3";
    QTest::newRow("3 Traditional")
        << "zh_TW.UTF-8" << 3 << QString::fromUtf8(kPrefixTraditional) + " 3";
    QTest::newRow("3 English") << "en_US.UTF-8" << 3 << QString::fromUtf8(kPrefixEnglish) + " 3";
    QTest::newRow("1 English") << "C" << 1 << QString::fromUtf8(kPrefixEnglish) + " 1";
    QTest::newRow("large") << "de_DE.UTF-8" << 2147483647
                           << QString::fromUtf8(kPrefixEnglish) + " 2147483647";
    QTest::newRow("locked Simplified")
        << "zh_SG.UTF-8" << 0 << QString::fromUtf8(kLockedSimplified);
    QTest::newRow("locked Traditional")
        << "zh_HK.UTF-8" << 0 << QString::fromUtf8(kLockedTraditional);
    QTest::newRow("locked English") << "en_US.UTF-8" << 0 << QString::fromUtf8(kLockedEnglish);
  }
  void statusLine() {
    QFETCH(QString, locale);
    QFETCH(int, tries);
    QFETCH(QString, status);
    ::setenv("LC_ALL", locale.toUtf8().constData(), 1);
    PinDialog dialog("https://bank.example", tries);
    dialog.show();
    QCOMPARE(dialog.status()->isVisible(), !status.isEmpty());
    // A hidden line has no text worth checking, so only its visibility is compared.
    if (!status.isEmpty()) QCOMPARE(dialog.status()->text(), status);
    bool locked = tries == 0;
    // Zero tries must hide the field and both buttons; every other count leaves them in view, so
    // one expression covers all rows.
    for (QWidget* w :
         {static_cast<QWidget*>(dialog.field()), static_cast<QWidget*>(dialog.okButton()),
          static_cast<QWidget*>(dialog.cancelButton())})
      QCOMPARE(w->isVisible(), !locked);
    if (locked) {
      // The field is disabled as well as hidden, so a locked dialog cannot take a PIN from the
      // keyboard.
      QVERIFY(!dialog.field()->isEnabled());
      QVERIFY(dialog.status()->alignment() & Qt::AlignHCenter);
      // Only closing is left, and it cancels.
      QTest::keyClick(&dialog, Qt::Key_Escape);
      QCOMPARE(dialog.result(), int(QDialog::Rejected));
    }
  }

  // Cancel reads the same in both Chinese scripts, so the title and OK are what tell those two
  // rows apart.
  void textsInEachLanguage_data() {
    QTest::addColumn<QString>("locale");
    QTest::addColumn<QStringList>("texts");  // title, OK, Cancel
    QTest::newRow("Simplified") << "zh_CN.UTF-8" << QStringList{"请输入USBKEY口令", "确定", "取消"};
    QTest::newRow("Traditional") << "zh_TW.UTF-8"
                                 << QStringList{"請輸入USBKEY口令", "確定", "取消"};
    QTest::newRow("English") << "en_US.UTF-8"
                             << QStringList{"Please input usbkey pin", "OK", "CANCEL"};
  }
  void textsInEachLanguage() {
    QFETCH(QString, locale);
    QFETCH(QStringList, texts);
    ::setenv("LC_ALL", locale.toUtf8().constData(), 1);
    PinDialog dialog("", -1);
    QCOMPARE(dialog.windowTitle(), texts[0]);
    QCOMPARE(dialog.okButton()->text(), texts[1]);
    QCOMPARE(dialog.cancelButton()->text(), texts[2]);
  }

  // Return works through the default button, which does nothing while it is disabled. Accepting
  // leaves the PIN in the field for TakePin to fetch and clear; every other way of closing clears
  // it in done().
  void enterPressesOkEscapeCancels() {
    PinDialog dialog("https://bank.example", -1);
    dialog.show();
    QTest::keyClicks(dialog.field(), "12345");
    QTest::keyClick(dialog.field(), Qt::Key_Return);  // OK disabled: nothing happens
    QVERIFY(dialog.isVisible());
    QTest::keyClicks(dialog.field(), "6");
    QTest::keyClick(dialog.field(), Qt::Key_Return);
    QCOMPARE(dialog.result(), int(QDialog::Accepted));
    bool ok = false;
    // Must come after the dialog was accepted and before the field is checked: this call is what
    // empties it.
    QCOMPARE(Taken(dialog, &ok), std::string("123456"));
    QVERIFY(ok);
    QVERIFY(dialog.field()->text().isEmpty());

    // A fresh dialog with tries left, closed by Escape with a complete PIN typed, shows that a
    // cancelled PIN does not stay in the field.
    PinDialog second("https://bank.example", 2);
    second.show();
    QTest::keyClicks(second.field(), "123456");
    QTest::keyClick(second.field(), Qt::Key_Escape);
    QCOMPARE(second.result(), int(QDialog::Rejected));
    QVERIFY(second.field()->text().isEmpty());  // cleared on close
  }

  // OK is disabled while the field is empty, so the test calls accept() itself to reach the check
  // behind the button.
  void emptyPinKeepsTheDialogOpen() {
    ::setenv("LC_ALL", "zh_CN.UTF-8", 1);
    PinDialog dialog("", -1);
    dialog.show();
    QString caption, text;
    // accept() blocks in the message box, so the timer has to be set first; it fires inside the
    // box's event loop, reads the box and closes it.
    QTimer::singleShot(0, &dialog, [&] {
      auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      // Without a message box both strings stay empty, and the comparisons after accept() fail.
      if (box == nullptr) return;
      caption = box->windowTitle();
      text = box->text();
      QCOMPARE(box->icon(), QMessageBox::Critical);
      box->accept();
    });
    dialog.accept();  // as OK would with an empty field
    QCOMPARE(caption, QString::fromUtf8("错误"));
    QCOMPARE(text, QString::fromUtf8("口令不能为空，请重新输入！"));
    // The dialog must still be open and not accepted, so that the user can enter a PIN after the
    // message.
    QVERIFY(dialog.isVisible());
    QVERIFY(dialog.result() != QDialog::Accepted);
  }

  // Typing stops at 63; a paste that would go past it is not taken at all,
  // so the token never sees a PIN cut short.
  void sixtyThreeLimit_data() {
    // The columns are applied in order: before and typed go in key by key, pasted comes through
    // the clipboard, and field is what must be left.
    QTest::addColumn<QString>("before");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("pasted");
    QTest::addColumn<QString>("field");
    const QString s63(63, QLatin1Char('a')), s64(64, QLatin1Char('b'));
    QTest::newRow("64 typed") << "" << s63 + "z"
                              << "" << s63;
    QTest::newRow("64 pasted") << ""
                               << "" << s64 << "";
    // 4 characters plus 60 make 64, one too many, so the whole paste is refused and "1234" stays
    // as it was.
    QTest::newRow("paste past 63") << "1234"
                                   << "" << QString(60, QLatin1Char('c')) << "1234";
    QTest::newRow("63 pasted") << ""
                               << "" << s63 << s63;
    // 21 Chinese characters are 63 bytes of UTF-8; the 22nd does not fit.
    QTest::newRow("63 bytes") << "" << QString(22, QChar(0x5BC6)) << ""
                              << QString(21, QChar(0x5BC6));
  }
  void sixtyThreeLimit() {
    QFETCH(QString, before);
    QFETCH(QString, typed);
    QFETCH(QString, pasted);
    QFETCH(QString, field);
    // Makes UTF-8 the charset in which the validator counts bytes; the row with 21 three-byte
    // characters relies on that.
    std::setlocale(LC_CTYPE, "C.UTF-8");
    PinDialog dialog("", -1);
    dialog.show();
    Type(dialog.field(), before + typed);
    if (!pasted.isEmpty()) {
      QApplication::clipboard()->setText(pasted);
      // A paste offers the validator the whole new text at once, while typing offers it one
      // character at a time.
      dialog.field()->paste();
      QApplication::clipboard()->clear();
    }
    QCOMPARE(dialog.field()->text(), field);
    // The rows that end with "" or "1234" are below the six-character minimum, so OK cannot be
    // pressed and there is no PIN to take.
    if (field.size() >= kPinMinChars) {
      QTest::keyClick(dialog.field(), Qt::Key_Return);
      bool ok = false;
      // At the limit the PIN fills 63 bytes and leaves just the last one for the zero. Decoding as
      // UTF-8 fits the locale set above.
      QCOMPARE(QString::fromStdString(Taken(dialog, &ok)), field);
      QVERIFY(ok);
    }
  }

  // Under a GB18030 locale the PIN reaches the engine in GB18030, and the
  // byte limit counts GB18030 bytes.
  void nonAsciiPinUnderGb18030() {
    // The locale is built in a temporary directory, so the test does not need one installed on the
    // machine.
    wydtest::TempDir locales;
    wydtest::CommandRun made = wydtest::RunCommand(
        "localedef -i zh_CN -f GB18030 " + wydtest::ShellQuote(locales.File("zh_CN.GB18030")));
    ::setenv("LOCPATH", locales.path().c_str(), 1);
    // This call decides whether the locale can be used. The output of localedef is only quoted in
    // the skip message, and LOCPATH has to be set before the lookup.
    if (std::setlocale(LC_CTYPE, "zh_CN.GB18030") == nullptr) {
      ::unsetenv("LOCPATH");
      QSKIP(qPrintable("no GB18030 locale could be made: " + QString::fromStdString(made.output)));
    }
    // Confirms that the C library really uses GB18030 now; under another charset the byte counts
    // below would mean nothing.
    QCOMPARE(QByteArray(nl_langinfo(CODESET)), QByteArray("GB18030"));
    // Mixes code lengths: 密 and 码 take two bytes each, the Latin letters one each and 𠀀 four. 𠀀 is
    // also a surrogate pair in the QString.
    const QString pin = QString::fromUtf8("密码Pin€𠀀");
    PinDialog dialog("", -1);
    dialog.show();
    Type(dialog.field(), pin);
    QTest::keyClick(dialog.field(), Qt::Key_Return);
    bool ok = false;
    std::string taken = Taken(dialog, &ok);
    QVERIFY(ok);
    // The expected bytes through iconv, independently of the dialog.
    QByteArray utf8 = pin.toUtf8();
    char out[64] = {};
    char* in = utf8.data();
    size_t inLeft = static_cast<size_t>(utf8.size()), outLeft = sizeof out;
    char* outAt = out;
    iconv_t cd = iconv_open("GB18030", "UTF-8");
    // iconv moves outAt forward and lowers outLeft as it writes, so sizeof out - outLeft is the
    // length of the expected PIN.
    QVERIFY(iconv(cd, &in, &inLeft, &outAt, &outLeft) != static_cast<size_t>(-1));
    iconv_close(cd);
    QCOMPARE(QByteArray::fromStdString(taken),
             QByteArray(out, static_cast<int>(sizeof out - outLeft)));
    // 31 two-byte characters are 62 bytes; a 32nd would make 64.
    PinDialog full("", -1);
    full.show();
    Type(full.field(), QString(32, QChar(0x5BC6)));
    // 32 characters are far below the 63-character limit, so only the byte count can have stopped
    // the last one.
    QCOMPARE(full.field()->text().size(), 31);
    // Leaves the process on a locale that does not come from the temporary directory before later
    // tests run.
    std::setlocale(LC_CTYPE, "C.UTF-8");
    ::unsetenv("LOCPATH");
  }

  // The origin contains markup that a rich-text label would render as bold. text() returns the
  // same string in either format, so the check of textFormat is the one that shows the tags are
  // displayed literally. The English prefix comes from the language set in init().
  void originShownAsPlainText() {
    PinDialog dialog("https://<b>x</b>.example", -1);
    QCOMPARE(dialog.origin()->textFormat(), Qt::PlainText);
    QCOMPARE(dialog.origin()->text(), QString("Requested by: https://<b>x</b>.example"));
  }

  // Password echo hides the PIN on screen, while the hints ask input methods to treat it as
  // sensitive and not to offer predictions from it. Each hint is tested by its own bit, so further
  // hints on the field do no harm.
  void pinFieldIsASecret() {
    PinDialog dialog("", -1);
    QCOMPARE(dialog.field()->echoMode(), QLineEdit::Password);
    QVERIFY(dialog.field()->inputMethodHints() & Qt::ImhSensitiveData);
    QVERIFY(dialog.field()->inputMethodHints() & Qt::ImhHiddenText);
    QVERIFY(dialog.field()->inputMethodHints() & Qt::ImhNoPredictiveText);
  }
};

QTEST_MAIN(PinDialogTest)
#include "pin_dialog_test.moc"
