#include "wyd_acx_svr_v3/shell/prompt_frame.h"

#include <QGuiApplication>
#include <QScreen>
#include <QTimer>
#include <QWidget>

#include "wyd_acx/src/ui_language.h"

QString ShownOrigin(const std::string& origin) {
  if (origin.empty() || origin == "null")
    return QString::fromUtf8(wyd_acx_uiText("未知", "未知", "unknown"));
  // fromUtf8 replaces invalid sequences with U+FFFD.
  QString text = QString::fromUtf8(origin.data(), static_cast<qsizetype>(origin.size()));
  QString shown;
  for (QChar c : text) {
    QChar::Category category = c.category();
    bool unsafe = category == QChar::Other_Control || category == QChar::Other_Format ||
                  category == QChar::Separator_Line || category == QChar::Separator_Paragraph;
    shown += unsafe ? QChar(QChar::ReplacementCharacter) : c;
  }
  if (shown.size() > kOriginShownChars) {
    constexpr int kHead = (kOriginShownChars - 1) / 2;
    constexpr int kTail = kOriginShownChars - 1 - kHead;
    QString head = shown.left(kHead), tail = shown.right(kTail);
    // Never half a surrogate pair on either side of the ellipsis.
    if (head.back().isHighSurrogate()) head.chop(1);
    if (tail.front().isLowSurrogate()) tail.remove(0, 1);
    shown = head + QChar(0x2026) + tail;
  }
  return shown;
}

QString OriginLine(const std::string& origin) {
  return QString::fromUtf8(wyd_acx_uiText("请求来源：", "請求來源：", "Requested by:")) +
         (wyd_acx_uiLanguage() == WydLanguage::kEnglish ? QStringLiteral(" ") : QString()) +
         ShownOrigin(origin);
}

void PutInFront(QWidget* dialog) {
  dialog->setWindowFlag(Qt::WindowStaysOnTopHint, true);
  dialog->adjustSize();
  QScreen* screen =
      dialog->screen() != nullptr ? dialog->screen() : QGuiApplication::primaryScreen();
  if (screen != nullptr) {
    QRect frame = dialog->frameGeometry();
    frame.moveCenter(screen->availableGeometry().center());
    dialog->move(frame.topLeft());
  }
  // Once the dialog's event loop runs it is shown: then raise and focus it.
  QTimer::singleShot(0, dialog, [dialog] {
    dialog->raise();
    dialog->activateWindow();
  });
}
