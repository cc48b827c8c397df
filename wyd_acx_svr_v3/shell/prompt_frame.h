// What every prompt of the shell shares: the line naming the page that asks,
// and how a dialog is put in front of the user.
#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <functional>
#include <string>
#include <vector>

class QAbstractButton;
class QWidget;

// Longest origin shown; a longer one is elided in the middle.
inline constexpr int kOriginShownChars = 100;

// The origin as safe plain text: control, format and separator characters
// become U+FFFD, invalid UTF-8 is replaced, past kOriginShownChars characters
// the middle gives way to "…". Empty or "null" gives the interface language's
// word for unknown.
QString ShownOrigin(const std::string& origin);

// "Requested by: " (in the interface language) and ShownOrigin(origin).
QString OriginLine(const std::string& origin);

// Topmost, centred on its screen, raised and given the keyboard focus, so it
// comes up in front even without a window manager. Call before exec().
void PutInFront(QWidget* dialog);

// How long a prompt's accepting buttons stay disabled after it is shown or
// regains the focus, so keys typed into a page cannot answer it.
inline constexpr int kAcceptDelayMs = 1000;
// Tests of other behaviour set 0 (armed at once); the default is kAcceptDelayMs.
void SetAcceptDelayForTests(int ms);

// Keeps a prompt's accepting buttons (OK, Yes, Sign) disabled, and drops the
// key events of its guarded fields, from the moment the prompt is shown or
// regains the focus until the delay has passed. A button is enabled once
// armed and its ready test (none: always) holds. Owned by the prompt.
class AcceptGuard : public QObject {
 public:
  explicit AcceptGuard(QWidget* prompt);
  // Guards button; ready says whether it may be enabled besides the delay.
  void AddButton(QAbstractButton* button, std::function<bool()> ready = {});
  // Drops key presses and releases sent to field while not armed.
  void AddField(QWidget* field);
  // True once the delay has passed since the prompt was last shown or focused.
  bool armed() const { return armed_; }
  // Sets each button's enabled state anew (after its ready test changed).
  void Refresh();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void Disarm();

  QWidget* prompt_;
  QTimer timer_;
  bool armed_;
  std::vector<std::pair<QPointer<QAbstractButton>, std::function<bool()>>> buttons_;
  std::vector<QWidget*> fields_;
};
