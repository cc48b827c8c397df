// A WydUi for tests: answers come from a queue the test fills, every prompt is
// recorded, and a prompt the queue does not expect fails the test (and is
// cancelled). With hand-over on, a prompt waits for an answer queued from
// another thread, as the desktop shell's GUI thread answers the service thread.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "wyd_acx/src/ui.h"

namespace wydtest {

enum class PromptKind { kChoose, kPin, kMessage, kConfirm, kFile };

struct Prompt {
  Prompt(PromptKind k, std::string o) : kind(k), origin(std::move(o)) {}
  PromptKind kind;
  std::string origin;
  std::vector<WydChooserEntry> entries;  // chooser
  int32_t tries = 0;                     // PIN dialog
  std::string caption, text;             // message and confirmation
};

class ScriptedUi : public WydUi {
 public:
  // Makes this the engine's UI for its lifetime.
  ScriptedUi();
  ~ScriptedUi() override;

  // Answers, used in order by the prompts of their kind. Cancel answers any
  // prompt with cancel (or no).
  void Choose(int32_t index);
  void Pin(const std::string& pin);
  void Confirm(bool yes);
  void File(const std::string& path);
  void Cancel();

  // Prompts wait (up to 10 s) for an answer instead of failing at once.
  void SetHandOver(bool on);

  std::vector<Prompt> Prompts() const;
  // Answers not used yet.
  size_t Pending() const;

  int32_t ChooseCertificate(const std::string& origin,
                            const std::vector<WydChooserEntry>& entries) override;
  bool AskPin(const std::string& origin, int32_t remainingTries, char pin[WYD_PIN_SIZE]) override;
  void ShowMessage(const std::string& caption, const std::string& text, WydUiIcon icon) override;
  bool Confirm(const std::string& origin, const std::string& caption,
               const std::string& text) override;
  std::optional<std::string> ChooseFile(const std::string& origin) override;

 private:
  struct Answer {
    std::optional<PromptKind> kind;  // none: cancel
    int32_t index = -1;
    std::string text;
    bool yes = false;
  };
  void Push(Answer answer);
  // The next answer for a prompt of kind, or none (cancel) when the queue
  // holds no such answer: recorded as a test failure.
  std::optional<Answer> Take(Prompt prompt);

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<Answer> answers_;
  std::vector<Prompt> prompts_;
  bool handOver_ = false;
};

}  // namespace wydtest
