#include "wyd_acx_svr_v3/shell/qt_ui.h"

#include <openssl/crypto.h>

#include <QApplication>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QThread>
#include <cstdio>
#include <cstring>

#include "wyd_acx/src/ui_language.h"
#include "wyd_acx_svr_v3/shell/chooser_dialog.h"
#include "wyd_acx_svr_v3/shell/pin_dialog.h"
#include "wyd_acx_svr_v3/shell/prompt_frame.h"

QtUi::QtUi(QObject* parent) : QObject(parent) {}

template <typename F>
auto QtUi::OnGuiThread(F f) -> decltype(f()) {
  if (QThread::currentThread() == thread()) return f();
  decltype(f()) result{};
  QMetaObject::invokeMethod(
      this, [&] { result = f(); }, Qt::BlockingQueuedConnection);
  return result;
}

int QtUi::Run(QDialog* dialog) {
  if (closing_) return QDialog::Rejected;
  PutInFront(dialog);
  return dialog->exec();
}

void QtUi::CancelAll() {
  closing_ = true;
  // Innermost first, so a message box over a dialog ends before its owner.
  const QWidgetList windows = QApplication::topLevelWidgets();
  for (auto it = windows.rbegin(); it != windows.rend(); ++it) {
    if (auto* dialog = qobject_cast<QDialog*>(*it); dialog != nullptr && dialog->isVisible())
      dialog->reject();
  }
}

int32_t QtUi::ChooseCertificate(const std::string& origin,
                                const std::vector<WydChooserEntry>& entries) {
  return OnGuiThread([&]() -> int32_t {
    ChooserDialog dialog(origin, entries);
    return Run(&dialog) == QDialog::Accepted ? dialog.chosenIndex() : -1;
  });
}

bool QtUi::AskPin(const std::string& origin, int32_t remainingTries, char pin[WYD_PIN_SIZE]) {
  std::memset(pin, 0, WYD_PIN_SIZE);
  return OnGuiThread([&]() -> bool {
    PinDialog dialog(origin, remainingTries);
    if (Run(&dialog) != QDialog::Accepted) return false;
    return dialog.TakePin(pin);
  });
}

void QtUi::ShowMessage(const std::string& caption, const std::string& text, WydUiIcon icon) {
  // Warnings and errors (a failed start among them) also reach a terminal or
  // the session's log.
  if (icon != WydUiIcon::kInformation)
    std::fprintf(stderr, "%s: %s\n", caption.c_str(), text.c_str());
  OnGuiThread([&]() -> bool {
    QMessageBox::Icon shown = icon == WydUiIcon::kError     ? QMessageBox::Critical
                              : icon == WydUiIcon::kWarning ? QMessageBox::Warning
                                                            : QMessageBox::Information;
    QMessageBox box(shown, QString::fromStdString(caption), QString::fromStdString(text),
                    QMessageBox::Ok);
    box.setTextFormat(Qt::PlainText);
    Run(&box);
    return true;
  });
}

bool QtUi::Confirm(const std::string& origin, const std::string& caption, const std::string& text) {
  return OnGuiThread([&]() -> bool {
    QMessageBox box(QMessageBox::Question, QString::fromStdString(caption),
                    QString::fromStdString(text), QMessageBox::Yes | QMessageBox::No);
    box.setTextFormat(Qt::PlainText);
    box.setInformativeText(OriginLine(origin));
    if (auto* informative = box.findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel")))
      informative->setTextFormat(Qt::PlainText);  // the origin is the page's text
    box.setDefaultButton(QMessageBox::No);
    // No single-key mnemonics ("y"), and Yes waits a second after the box
    // appears or comes back: keys typed into a page cannot answer it.
    box.button(QMessageBox::Yes)->setText(QString::fromUtf8(wyd_acx_uiText("是", "是", "Yes")));
    box.button(QMessageBox::No)->setText(QString::fromUtf8(wyd_acx_uiText("否", "否", "No")));
    (new AcceptGuard(&box))->AddButton(box.button(QMessageBox::Yes));
    return Run(&box) == QMessageBox::Yes;
  });
}

std::optional<std::string> QtUi::ChooseFile(const std::string& origin) {
  return OnGuiThread([&]() -> std::optional<std::string> {
    QFileDialog dialog(nullptr, OriginLine(origin));
    dialog.setOption(QFileDialog::DontUseNativeDialog);  // the same dialog on every desktop
    dialog.setFileMode(QFileDialog::ExistingFile);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    // All files first. On Windows "*.*" matches every name; here it would
    // hide the names without a dot, so the pattern is "*".
    dialog.setNameFilters({QStringLiteral("All(*)"), QStringLiteral("Text(*.txt)")});
    if (Run(&dialog) != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return std::nullopt;
    QString path = dialog.selectedFiles().first();
    if (!QFileInfo(path).isFile()) return std::nullopt;
    return path.toStdString();
  });
}
