// The engine's UI (wyd_acx/src/ui.h) as Qt dialogs. The object lives on the
// GUI thread; a prompt from another thread (the service thread) is handed to
// the GUI thread, which runs the dialog while the caller waits for its answer.
// No widget is touched off the GUI thread.
#pragma once

#include <QObject>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "wyd_acx/src/ui.h"

class QDialog;

class QtUi : public QObject, public WydUi {
  Q_OBJECT

 public:
  // Made on the GUI thread, after the QApplication.
  explicit QtUi(QObject* parent = nullptr);

  int32_t ChooseCertificate(const std::string& origin,
                            const std::vector<WydChooserEntry>& entries) override;
  bool AskPin(const std::string& origin, int32_t remainingTries, char pin[WYD_PIN_SIZE]) override;
  // A warning or error also goes to stderr.
  void ShowMessage(const std::string& caption, const std::string& text, WydUiIcon icon) override;
  bool Confirm(const std::string& origin, const std::string& caption,
               const std::string& text) override;
  std::optional<std::string> ChooseFile(const std::string& origin) override;

  // GUI thread: cancels every open dialog of the application and answers every
  // later prompt with cancel at once, so the service thread can finish its
  // request and stop.
  void CancelAll();

 private:
  // Runs f on the GUI thread and returns its result; from another thread the
  // caller blocks until f has run.
  template <typename F>
  auto OnGuiThread(F f) -> decltype(f());
  // exec() of dialog put in front; Rejected at once after CancelAll.
  int Run(QDialog* dialog);

  bool closing_ = false;  // GUI thread only
};
