/*
 * Turns a page's origin into bounded plain text for prompts, brings a dialog to the front and
 * holds back accepting input for a while after it appears. The holding back works through an event
 * filter: a show or activation of the prompt disarms the guard and restarts a single-shot timer,
 * whose timeout arms it and enables the buttons again. The delay is one value shared by the guards
 * of the process, read when a guard is made and again at each disarm.
 */
#include "wyd_acx_svr_v3/shell/prompt_frame.h"

#include <QAbstractButton>
#include <QEvent>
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
  // Works on UTF-16 units: a replaced unit becomes one U+FFFD, so the length stays the same for
  // the elision below.
  for (QChar c : text) {
    QChar::Category category = c.category();
    bool unsafe = category == QChar::Other_Control || category == QChar::Other_Format ||
                  category == QChar::Separator_Line || category == QChar::Separator_Paragraph;
    shown += unsafe ? QChar(QChar::ReplacementCharacter) : c;
  }
  if (shown.size() > kOriginShownChars) {
    // With the limit of 100, the head gets 99 / 2 = 49 units and the tail 50; the ellipsis between
    // them makes 100.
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
  // Sized before it is centred, as the position is worked out from the frame's size.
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

namespace {

int g_acceptDelayMs = kAcceptDelayMs;

}  // namespace

void SetAcceptDelayForTests(int ms) {
  g_acceptDelayMs = ms;
}

AcceptGuard::AcceptGuard(QWidget* prompt)
    : QObject(prompt), prompt_(prompt), armed_(g_acceptDelayMs <= 0) {
  timer_.setSingleShot(true);
  connect(&timer_, &QTimer::timeout, this, [this] {
    armed_ = true;
    Refresh();
  });
  prompt->installEventFilter(this);
}

void AcceptGuard::AddButton(QAbstractButton* button, std::function<bool()> ready) {
  buttons_.emplace_back(button, std::move(ready));
  Refresh();
}

void AcceptGuard::AddField(QWidget* field) {
  fields_.push_back(field);
  field->installEventFilter(this);
}

void AcceptGuard::Refresh() {
  for (auto& [button, ready] : buttons_)
    if (button != nullptr) button->setEnabled(armed_ && (!ready || ready()));
}

void AcceptGuard::Disarm() {
  armed_ = false;
  Refresh();
  if (g_acceptDelayMs <= 0) {
    armed_ = true;
    Refresh();
  } else {
    // Starting a running timer restarts it, so the full delay counts from the latest show or
    // activation.
    timer_.start(g_acceptDelayMs);
  }
}

bool AcceptGuard::eventFilter(QObject* watched, QEvent* event) {
  QEvent::Type type = event->type();
  if (watched == prompt_ && (type == QEvent::Show || type == QEvent::WindowActivate)) Disarm();
  // Returning true ends the delivery, so the field does not see the key. The prompt's own events
  // pass through.
  if (!armed_ && watched != prompt_ &&
      (type == QEvent::KeyPress || type == QEvent::KeyRelease || type == QEvent::ShortcutOverride ||
       type == QEvent::InputMethod))
    return true;
  return QObject::eventFilter(watched, event);
}
