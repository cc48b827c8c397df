#include "tests/support/scripted_ui.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>

namespace wydtest {

namespace {

const char* Name(PromptKind kind) {
  switch (kind) {
    case PromptKind::kChoose:
      return "chooser";
    case PromptKind::kPin:
      return "PIN dialog";
    case PromptKind::kMessage:
      return "message";
    case PromptKind::kConfirm:
      return "confirmation";
    case PromptKind::kFile:
      return "file dialog";
  }
  return "?";
}

}  // namespace

ScriptedUi::ScriptedUi() {
  wyd_acx_setUi(this);
}

ScriptedUi::~ScriptedUi() {
  wyd_acx_setUi(nullptr);
}

void ScriptedUi::Push(Answer answer) {
  std::lock_guard<std::mutex> lock(mutex_);
  answers_.push_back(std::move(answer));
  changed_.notify_all();
}

void ScriptedUi::Choose(int32_t index) {
  Push({PromptKind::kChoose, index, "", false});
}
void ScriptedUi::Pin(const std::string& pin) {
  Push({PromptKind::kPin, -1, pin, false});
}
void ScriptedUi::Confirm(bool yes) {
  Push({PromptKind::kConfirm, -1, "", yes});
}
void ScriptedUi::File(const std::string& path) {
  Push({PromptKind::kFile, -1, path, false});
}
void ScriptedUi::Cancel() {
  Push({std::nullopt, -1, "", false});
}

void ScriptedUi::SetHandOver(bool on) {
  std::lock_guard<std::mutex> lock(mutex_);
  handOver_ = on;
}

std::vector<Prompt> ScriptedUi::Prompts() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return prompts_;
}

size_t ScriptedUi::Pending() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return answers_.size();
}

std::optional<ScriptedUi::Answer> ScriptedUi::Take(Prompt prompt) {
  std::unique_lock<std::mutex> lock(mutex_);
  PromptKind kind = prompt.kind;
  prompts_.push_back(std::move(prompt));
  if (handOver_) {
    changed_.wait_for(lock, std::chrono::seconds(10), [this] { return !answers_.empty(); });
  }
  if (answers_.empty()) {
    ADD_FAILURE() << "unexpected " << Name(kind) << ": no answer queued";
    return std::nullopt;
  }
  Answer answer = answers_.front();
  answers_.pop_front();
  if (answer.kind && *answer.kind != kind) {
    ADD_FAILURE() << "a " << Name(kind) << " opened where a " << Name(*answer.kind)
                  << " was expected";
    return std::nullopt;
  }
  if (!answer.kind) return std::nullopt;
  return answer;
}

int32_t ScriptedUi::ChooseCertificate(const std::string& origin,
                                      const std::vector<WydChooserEntry>& entries) {
  Prompt prompt{PromptKind::kChoose, origin};
  prompt.entries = entries;
  std::optional<Answer> answer = Take(std::move(prompt));
  return answer ? answer->index : -1;
}

bool ScriptedUi::AskPin(const std::string& origin, int32_t remainingTries, char pin[WYD_PIN_SIZE]) {
  std::memset(pin, 0, WYD_PIN_SIZE);
  Prompt prompt{PromptKind::kPin, origin};
  prompt.tries = remainingTries;
  std::optional<Answer> answer = Take(std::move(prompt));
  if (!answer) return false;
  std::strncpy(pin, answer->text.c_str(), WYD_PIN_SIZE - 1);
  return true;
}

void ScriptedUi::ShowMessage(const std::string& caption, const std::string& text, WydUiIcon) {
  std::lock_guard<std::mutex> lock(mutex_);
  Prompt prompt{PromptKind::kMessage, ""};
  prompt.caption = caption;
  prompt.text = text;
  prompts_.push_back(std::move(prompt));
}

bool ScriptedUi::Confirm(const std::string& origin, const std::string& caption,
                         const std::string& text) {
  Prompt prompt{PromptKind::kConfirm, origin};
  prompt.caption = caption;
  prompt.text = text;
  std::optional<Answer> answer = Take(std::move(prompt));
  return answer && answer->yes;
}

std::optional<std::string> ScriptedUi::ChooseFile(const std::string& origin) {
  std::optional<Answer> answer = Take(Prompt{PromptKind::kFile, origin});
  if (!answer) return std::nullopt;
  return answer->text;
}

}  // namespace wydtest
