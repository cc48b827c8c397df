// The certificate chooser driven with QTest: how entries become rows, the
// first row preselected, OK with and without a selection, cancel, and the
// texts in each language.
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTreeWidget>
#include <QtTest>
#include <cstdlib>
#include <iterator>
#include <string>
#include <vector>

#include "wyd_acx_svr_v3/shell/chooser_dialog.h"
#include "wyd_acx_svr_v3/shell/prompt_frame.h"

namespace {

// The rows as "subject|issuer|alg|index".
QStringList Rows(const ChooserDialog& dialog) {
  QStringList rows;
  for (int i = 0; i < dialog.list()->topLevelItemCount(); ++i) {
    QTreeWidgetItem* row = dialog.list()->topLevelItem(i);
    rows << row->text(0) + "|" + row->text(1) + "|" + row->text(2) + "|" +
                QString::number(row->data(0, Qt::UserRole).toInt());
  }
  return rows;
}

// One list of entries with the row strings it must produce. The entries are written as index,
// algorithm, subject, issuer, while the rows read subject, issuer, algorithm, index, so a swapped
// field shows up as a mismatch.
struct FillCase {
  const char* name;
  std::vector<WydChooserEntry> entries;
  QStringList rows;  // as Rows() gives them
};

// "CN=" plus 297 letters makes 300 characters. It has to stay above kFillCases, because globals in
// one source file are initialized from top to bottom and the table copies this string.
const QString kLongSubject = "CN=" + QString(297, QLatin1Char('s'));
const FillCase kFillCases[] = {
    {"two",
     {{0, "RSA", "CN=Alice", "CN=CA"}, {1, "SM2", "CN=Bob", "CN=CA"}},
     {"CN=Alice|CN=CA|RSA|0", "CN=Bob|CN=CA|SM2|1"}},
    {"colons stay in their field",
     {{2, "RSA", "CN=A:B", "CN=x:y:z"}, {3, "SM2", "Dept: Sales", ":"}},
     {"CN=A:B|CN=x:y:z|RSA|2", "Dept: Sales|:|SM2|3"}},
    {"empty fields", {{3, "", "", ""}}, {"|||3"}},
    {"mixed scripts",
     {{4, "SM2", "CN=张三 Zhang سلام", "O=測試 CA"}},
     {QString::fromUtf8("CN=张三 Zhang سلام|O=測試 CA|SM2|4")}},
    {"300-character subject",
     {{5, "RSA", kLongSubject.toStdString(), "CN=CA"}},
     {kLongSubject + "|CN=CA|RSA|5"}},
};

}  // namespace

// Each test builds its own dialog and drives it through the public accessors with simulated keys
// and clicks. None of them calls exec(), so the test keeps control after show() and can inspect
// the dialog once it has closed.
class ChooserDialogTest : public QObject {
  Q_OBJECT

 private slots:
  // Other tests than the guard's answer at once.
  void initTestCase() { SetAcceptDelayForTests(0); }
  // QTest runs this before every test function and data row, so a locale set by texts() does not
  // carry over into the next one.
  void init() { ::setenv("LC_ALL", "C", 1); }

  // Each field lands in its column as it is, colons included.
  void fillRule_data() {
    QTest::addColumn<int>("row");
    // Only the position in kFillCases goes into the data table, which spares registering FillCase
    // as a Qt metatype; fillRule() looks the case up again.
    for (size_t i = 0; i < std::size(kFillCases); ++i)
      QTest::newRow(kFillCases[i].name) << static_cast<int>(i);
  }
  void fillRule() {
    QFETCH(int, row);
    const FillCase& c = kFillCases[row];
    ChooserDialog dialog("https://a.example", c.entries);
    QCOMPARE(Rows(dialog), c.rows);
  }

  void list_shape() {
    ChooserDialog dialog("", {{0, "RSA", "CN=A", "CN=CA"}});
    QTreeWidget* list = dialog.list();
    QCOMPARE(list->columnCount(), 3);
    QCOMPARE(list->selectionMode(), QAbstractItemView::SingleSelection);
    QCOMPARE(list->selectionBehavior(), QAbstractItemView::SelectRows);
    QVERIFY(!list->isSortingEnabled());
    // The same formula and the same truncation as in the constructor, so the widths agree at any
    // dpi.
    double scale = dialog.logicalDpiX() / 96.0;
    QCOMPARE(list->columnWidth(0), int(180 * scale));
    QCOMPARE(list->columnWidth(1), int(190 * scale));
    QCOMPARE(list->columnWidth(2), int(120 * scale));
  }

  void firstRowPreselectedAndOkTakesIt() {
    // The indexes 7 and 8 differ on purpose from the row positions 0 and 1: a result of 7 shows
    // that the stored index is returned, not the row number.
    ChooserDialog dialog("", {{7, "RSA", "CN=A", "CN=CA"}, {8, "SM2", "CN=B", "CN=CA"}});
    dialog.show();
    QVERIFY(dialog.list()->topLevelItem(0)->isSelected());
    QCOMPARE(dialog.list()->currentItem(), dialog.list()->topLevelItem(0));
    // A widget has focus only in an active window. Where the platform activates none,
    // focusWidget() is null and the check passes.
    QVERIFY(dialog.list()->hasFocus() || !QApplication::focusWidget());
    // Return is sent to the list rather than to OK, yet it must still accept the dialog with the
    // preselected row.
    QTest::keyClick(dialog.list(), Qt::Key_Return);
    QCOMPARE(dialog.result(), int(QDialog::Accepted));
    QCOMPARE(dialog.chosenIndex(), 7);
  }

  void otherRowChosen() {
    ChooserDialog dialog(
        "",
        {{0, "RSA", "CN=A", "CN=CA"}, {1, "SM2", "CN=B", "CN=CA"}, {2, "SM2", "CN=C", "CN=CA"}});
    dialog.show();
    // Row 0 starts as the current one, so two presses of Down reach row 2.
    QTest::keyClick(dialog.list(), Qt::Key_Down);
    QTest::keyClick(dialog.list(), Qt::Key_Down);
    QTest::mouseClick(dialog.okButton(), Qt::LeftButton);
    QCOMPARE(dialog.chosenIndex(), 2);
  }

  void noSelectionStaysOpen() {
    ChooserDialog dialog("", {{0, "RSA", "CN=A", "CN=CA"}, {1, "SM2", "CN=B", "CN=CA"}});
    dialog.show();
    QTreeWidgetItem* first = dialog.list()->topLevelItem(0);
    QRect at = dialog.list()->visualItemRect(first);
    // In single selection mode a plain click cannot clear the selection, but a Ctrl-click on the
    // selected row does. The click goes to the viewport because visualItemRect() gives viewport
    // coordinates.
    QTest::mouseClick(dialog.list()->viewport(), Qt::LeftButton, Qt::ControlModifier, at.center());
    QVERIFY(dialog.list()->selectedItems().isEmpty());
    // accept() finds no selected row and returns without closing, so the index is still -1.
    QTest::mouseClick(dialog.okButton(), Qt::LeftButton);
    QVERIFY(dialog.isVisible());
    QCOMPARE(dialog.chosenIndex(), -1);
    QTest::mouseClick(dialog.cancelButton(), Qt::LeftButton);
    QCOMPARE(dialog.result(), int(QDialog::Rejected));
    QCOMPARE(dialog.chosenIndex(), -1);
  }

  void cancelEscapeAndClose_data() {
    QTest::addColumn<int>("how");
    QTest::newRow("cancel") << 0;
    QTest::newRow("escape") << 1;
    QTest::newRow("close") << 2;
  }
  // The button, the Escape key and closing the window all end in reject(), which never touches the
  // chosen index.
  void cancelEscapeAndClose() {
    QFETCH(int, how);
    ChooserDialog dialog("", {{0, "RSA", "CN=A", "CN=CA"}});
    dialog.show();
    if (how == 0) QTest::mouseClick(dialog.cancelButton(), Qt::LeftButton);
    if (how == 1) QTest::keyClick(&dialog, Qt::Key_Escape);
    if (how == 2) dialog.close();
    QVERIFY(!dialog.isVisible());
    QCOMPARE(dialog.result(), int(QDialog::Rejected));
    QCOMPARE(dialog.chosenIndex(), -1);
  }

  void manyRows() {
    std::vector<WydChooserEntry> entries;
    // Index and row position are equal here, so End followed by Return must give 127, the last of
    // 128.
    for (int i = 0; i < 128; ++i)
      entries.push_back({i, "RSA", "CN=Signer " + std::to_string(i), "CN=CA"});
    ChooserDialog dialog("", entries);
    dialog.show();
    QCOMPARE(dialog.list()->topLevelItemCount(), 128);
    QTest::keyClick(dialog.list(), Qt::Key_End);
    QTest::keyClick(dialog.list(), Qt::Key_Return);
    QCOMPARE(dialog.chosenIndex(), 127);
  }

  void noRows() {
    // With no entries the constructor has no first row to select and the loop in accept() has
    // nothing to visit, so OK must leave the dialog open.
    ChooserDialog dialog("", {});
    dialog.show();
    QTest::mouseClick(dialog.okButton(), Qt::LeftButton);
    QVERIFY(dialog.isVisible());
  }

  void texts_data() {
    QTest::addColumn<QString>("locale");
    QTest::addColumn<QStringList>("texts");  // title, OK, Cancel, three columns, origin
    QTest::newRow("Simplified") << "zh_CN.UTF-8" << QStringList{"选择签名证书",
                                                                "确定",
                                                                "取消",
                                                                "证书名称",
                                                                "颁发者",
                                                                "证书算法",
                                                                "请求来源：https://a.example"};
    QTest::newRow("Traditional") << "zh_TW.UTF-8" << QStringList{"選擇簽名證書:",
                                                                 "確定",
                                                                 "取消",
                                                                 "證書名稱",
                                                                 "頒發者",
                                                                 "證書算法",
                                                                 "請求來源：https://a.example"};
    QTest::newRow("English") << "en_US.UTF-8"
                             << QStringList{"Choose a certificate",
                                            "OK",
                                            "CANCEL",
                                            "CertificateName",
                                            "Issuer",
                                            "CertificateAlgorithm",
                                            "Requested by: https://a.example"};
  }
  void texts() {
    QFETCH(QString, locale);
    QFETCH(QStringList, texts);
    ::setenv("LC_ALL", locale.toUtf8().constData(), 1);
    // Built only after LC_ALL is set, because the constructor fetches the texts and does not
    // refresh them later.
    ChooserDialog dialog("https://a.example", {{0, "RSA", "CN=A", "CN=CA"}});
    QCOMPARE(dialog.windowTitle(), texts[0]);
    QCOMPARE(dialog.okButton()->text(), texts[1]);
    QCOMPARE(dialog.cancelButton()->text(), texts[2]);
    // The column titles sit at positions 3 to 5 of the expected texts, after title, OK and Cancel;
    // the origin line follows at 6.
    for (int i = 0; i < 3; ++i) QCOMPARE(dialog.list()->headerItem()->text(i), texts[3 + i]);
    QCOMPARE(dialog.origin()->text(), texts[6]);
  }
};

// Supplies main() with the QApplication that widgets need. The moc include below is required
// because a Q_OBJECT class is defined in this source file.
QTEST_MAIN(ChooserDialogTest)
#include "chooser_dialog_test.moc"
