// The token PIN dialog: password field, its label, a status line for the tries
// left, OK and Cancel, and the line naming the page that asks.
#pragma once

#include <QDialog>
#include <cstdint>
#include <string>

#include "wyd_acx/src/ui.h"

class AcceptGuard;
class QLabel;
class QLineEdit;
class QPushButton;

// OK needs at least this many characters.
inline constexpr int kPinMinChars = 6;
// The field takes at most this many characters, and as many bytes in the
// locale's charset (the engine's buffer holds 63 and a zero).
inline constexpr int kPinMaxChars = WYD_PIN_SIZE - 1;

class PinDialog : public QDialog {
  Q_OBJECT

 public:
  // Texts in the interface language of the moment. remainingTries: -1 first
  // try (no status), 0 locked (only the status, centred), more: tries left.
  PinDialog(const std::string& origin, int32_t remainingTries, QWidget* parent = nullptr);
  ~PinDialog() override;

  // After exec() gave Accepted: moves the PIN, in the locale's charset, into
  // pin (zero-filled) and clears the field. Returns false, pin zeroed, when
  // the PIN cannot be written in the locale's charset within 63 bytes.
  bool TakePin(char pin[WYD_PIN_SIZE]);

  QLineEdit* field() const { return field_; }
  QLabel* status() const { return status_; }
  QLabel* origin() const { return origin_; }
  QPushButton* okButton() const { return ok_; }
  QPushButton* cancelButton() const { return cancel_; }

 public slots:
  // OK: an empty PIN gets the empty-PIN box and the dialog stays open.
  void accept() override;
  // Clears the field whichever way the dialog closes.
  void done(int result) override;

 private:
  QLabel* status_;
  QLabel* origin_;
  QLabel* label_;
  QLineEdit* field_;
  QPushButton* ok_;
  QPushButton* cancel_;
  AcceptGuard* guard_;
};
