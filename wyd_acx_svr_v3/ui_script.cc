/*
 * Answers dialogs from a script file and logs them beside it. Each dialog first writes its record
 * through Seen; those that need an answer then take one line through Next, which moves used_
 * forward. The script is reopened for every answer, so lines added meanwhile are found, but the
 * part already used must keep its length because used_ is a byte offset into it.
 */
#include "wyd_acx_svr_v3/ui_script.h"

#include <climits>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

UiScript::UiScript(std::string path) : path_(std::move(path)) {}

void UiScript::Seen(const std::vector<std::string>& fields) const {
  std::string line;
  for (const std::string& field : fields) {
    if (!line.empty()) line += '\t';
    // Line ends and tabs inside a field become spaces, so a record stays one line and its columns
    // can be counted.
    for (char c : field) line += c == '\t' || c == '\n' || c == '\r' ? ' ' : c;
  }
  // The temporary stream closes at the end of this statement, so the record is written out before
  // the dialog looks for its answer.
  std::ofstream(path_ + ".seen", std::ios::app) << line << '\n';
}

std::optional<std::string> UiScript::Next(const char* word) {
  std::ifstream script(path_, std::ios::binary);
  script.seekg(static_cast<std::streamoff>(used_));
  std::string line;
  // Only a whole line counts: a test may be writing the next one.
  if (!script || !std::getline(script, line) || script.eof()) return std::nullopt;
  // Counted before the '\r' is dropped, plus one for the '\n' getline removed, so the offset
  // matches the file's bytes.
  used_ += line.size() + 1;
  if (!line.empty() && line.back() == '\r') line.pop_back();
  size_t length = std::strlen(word);
  if (line.compare(0, length, word) != 0) return std::nullopt;
  if (line.size() == length) return std::string();
  // The word must end here: "yesterday" is no answer to "yes".
  if (line[length] != ' ') return std::nullopt;
  return line.substr(length + 1);
}

int32_t UiScript::ChooseCertificate(const std::string& origin,
                                    const std::vector<WydChooserEntry>& entries) {
  std::vector<std::string> fields{"choose", origin};
  for (const WydChooserEntry& e : entries)
    fields.push_back(std::to_string(e.index) + ":" + e.alg + ":" + e.subject + ":" + e.issuer);
  Seen(fields);
  std::optional<std::string> answer = Next("choose");
  // An empty answer is refused first, because strtol would turn it into index 0 with nothing left
  // over.
  if (!answer || answer->empty()) return -1;
  char* end = nullptr;
  long index = std::strtol(answer->c_str(), &end, 10);
  // The range is checked before narrowing to 32 bits; whether an entry has this index is not
  // checked.
  return *end == '\0' && index >= 0 && index <= INT32_MAX ? static_cast<int32_t>(index) : -1;
}

bool UiScript::AskPin(const std::string& origin, int32_t remainingTries, char pin[WYD_PIN_SIZE]) {
  // Cleared first, so a cancelled dialog leaves an empty PIN and the copy below, one byte short of
  // the array, stays terminated.
  std::memset(pin, 0, WYD_PIN_SIZE);
  Seen({"pin", origin, std::to_string(remainingTries)});
  // A locked token's dialog only informs; nothing to answer.
  if (remainingTries == 0) return false;
  std::optional<std::string> answer = Next("pin");
  if (!answer) return false;
  std::strncpy(pin, answer->c_str(), WYD_PIN_SIZE - 1);
  return true;
}

void UiScript::ShowMessage(const std::string& caption, const std::string& text, WydUiIcon) {
  Seen({"message", "", caption, text});
}

bool UiScript::Confirm(const std::string& origin, const std::string&, const std::string& text) {
  Seen({"confirm", origin, text});
  std::optional<std::string> yes = Next("yes");
  // "yes" must stand alone; any other line is used up and means no.
  return yes && yes->empty();
}

std::optional<std::string> UiScript::ChooseFile(const std::string& origin) {
  Seen({"file", origin});
  std::optional<std::string> path = Next("file");
  if (!path || path->empty()) return std::nullopt;
  return path;
}
