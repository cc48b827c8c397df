// A WydUi fed from a file, for tests of the built program only
// (`wyd_acx_svr_v3 --headless --ui-script FILE`).
//
// FILE holds one answer a line: "choose N", "pin TEXT", "file PATH", "yes",
// "no" or "cancel". Each dialog takes the next whole line when it opens, so a
// test may append answers while the program runs; with none left the dialog
// is cancelled at once, and an answer of another kind cancels it too. Every
// dialog shown is appended to FILE.seen as one line of tab-separated fields:
// the kind ("choose", "pin", "message", "confirm", "file"), the origin, then
// the chooser's entries (each "index:alg:subject:issuer"), the PIN dialog's remaining tries, the
// message's caption and text, or the question's text. A PIN is never written there.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "wyd_acx/src/ui.h"

class UiScript : public WydUi {
 public:
  explicit UiScript(std::string path);

  int32_t ChooseCertificate(const std::string& origin,
                            const std::vector<WydChooserEntry>& entries) override;
  bool AskPin(const std::string& origin, int32_t remainingTries, char pin[WYD_PIN_SIZE]) override;
  void ShowMessage(const std::string& caption, const std::string& text, WydUiIcon icon) override;
  bool Confirm(const std::string& origin, const std::string& caption,
               const std::string& text) override;
  std::optional<std::string> ChooseFile(const std::string& origin) override;

 private:
  // Appends one line of fields to the seen file.
  void Seen(const std::vector<std::string>& fields) const;
  // The rest of the next whole line when its first word is word; none when
  // no line is left or it is another answer (the line is used up either way).
  std::optional<std::string> Next(const char* word);

  std::string path_;
  uint64_t used_ = 0;  // bytes of the script used so far
};
