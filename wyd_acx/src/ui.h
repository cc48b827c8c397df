// The engine's seam to the user: every dialog the engine or a method handler
// opens goes through the current WydUi. The desktop shell sets a Qt one, the
// headless program keeps the default HeadlessUi, tests set a scripted one.
//
// Every prompt carries the origin of the request being served (scheme, host
// and port of the page, or empty when unknown) so the user sees which page
// asks. Implementations receive copies of what they show, never engine records.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

inline constexpr int32_t WYD_PIN_SIZE = 64;  // PIN buffer: 63 characters and a zero

enum class WydUiIcon { kInformation, kWarning, kError };

// One certificate the chooser offers (UTF-8 texts, shown as they are).
struct WydChooserEntry {
  int32_t index = 0;    // what ChooseCertificate returns when this entry is taken
  std::string alg;      // the key algorithm, "RSA" or "SM2"
  std::string subject;  // the subject's CN, or its DN when neither name has a CN
  std::string issuer;   // the issuer's CN, or its DN likewise

  bool operator==(const WydChooserEntry&) const = default;
};

class WydUi {
 public:
  virtual ~WydUi() = default;

  // The certificate chooser over entries, one row each in their order.
  // Returns the index of the entry chosen with OK, or -1 for cancel.
  virtual int32_t ChooseCertificate(const std::string& origin,
                                    const std::vector<WydChooserEntry>& entries) = 0;

  // The token PIN dialog. remainingTries: -1 at first, 0 locked (only a
  // message, which can only be closed), more after a wrong PIN. On OK writes
  // the PIN (at most 63 characters, zero-filled) into pin and returns true;
  // cancel returns false and leaves pin zeroed.
  virtual bool AskPin(const std::string& origin, int32_t remainingTries,
                      char pin[WYD_PIN_SIZE]) = 0;

  // A message box with an OK button (UTF-8 texts). Returns when closed.
  virtual void ShowMessage(const std::string& caption, const std::string& text, WydUiIcon icon) = 0;

  // A yes/no question (UTF-8 texts); true for yes.
  virtual bool Confirm(const std::string& origin, const std::string& caption,
                       const std::string& text) = 0;

  // The open-file dialog: the chosen path (UTF-8), or nothing for cancel.
  virtual std::optional<std::string> ChooseFile(const std::string& origin) = 0;
};

// Cancels every prompt and answers no; a message's text, and each question
// it refuses with the page's origin, go to stderr and the log.
class HeadlessUi : public WydUi {
 public:
  int32_t ChooseCertificate(const std::string& origin,
                            const std::vector<WydChooserEntry>& entries) override;
  bool AskPin(const std::string& origin, int32_t remainingTries, char pin[WYD_PIN_SIZE]) override;
  void ShowMessage(const std::string& caption, const std::string& text, WydUiIcon icon) override;
  bool Confirm(const std::string& origin, const std::string& caption,
               const std::string& text) override;
  std::optional<std::string> ChooseFile(const std::string& origin) override;
};

// The current UI; a HeadlessUi until wyd_acx_setUi names another. Never null.
WydUi* wyd_acx_ui();
// Makes ui current (not owned; it must outlive its use). Null restores the
// headless one.
void wyd_acx_setUi(WydUi* ui);

// The origin of the request in progress and the origin-form of its Referer,
// set by the request service before a handler runs and cleared after it. Only
// the origin (a real Origin header, else empty) is trusted; the referer only
// names the page in dialogs.
void wyd_acx_setRequestOrigin(const std::string& origin, const std::string& referer = "");
const std::string& wyd_acx_requestOrigin();

// The request's sender as dialogs name it (what the UI's origin argument
// gets): its origin; without one, "sent without an origin, from a page at
// <referer>" in the UI language; empty when nothing names it.
std::string wyd_acx_requestShownOrigin();
