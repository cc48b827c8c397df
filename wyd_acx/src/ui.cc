#include "wyd_acx/src/ui.h"

#include <cstdio>
#include <cstring>

#include "wyd_acx/src/log.h"
#include "wyd_acx/src/ui_language.h"

namespace {

HeadlessUi g_headless;
WydUi* g_ui = &g_headless;
std::string g_origin;
std::string g_referer;

}  // namespace

int32_t HeadlessUi::ChooseCertificate(const std::string&, const std::vector<WydChooserEntry>&) {
  return -1;
}

bool HeadlessUi::AskPin(const std::string&, int32_t, char pin[WYD_PIN_SIZE]) {
  std::memset(pin, 0, WYD_PIN_SIZE);
  return false;
}

// Without a desktop the text alone goes to stderr and, as an error, to the log.
void HeadlessUi::ShowMessage(const std::string&, const std::string& text, WydUiIcon) {
  std::fprintf(stderr, "%s\n", text.c_str());
  wyd_acx_logError("%s", text.c_str());
}

// No one to ask: the page is refused, and the log and stderr say why, so a
// page's developer finds the allowed-origins file.
bool HeadlessUi::Confirm(const std::string& origin, const std::string&, const std::string& text) {
  const char* shown = origin.empty() ? "(none)" : origin.c_str();
  std::fprintf(stderr,
               "refused without a desktop to ask: %s (origin %s is not listed in "
               "allowed-origins)\n",
               text.c_str(), shown);
  wyd_acx_logError(
      "refused without a desktop to ask: %s (origin %s is not listed in allowed-origins)",
      text.c_str(), shown);
  return false;
}

std::optional<std::string> HeadlessUi::ChooseFile(const std::string&) {
  return std::nullopt;
}

WydUi* wyd_acx_ui() {
  return g_ui;
}

void wyd_acx_setUi(WydUi* ui) {
  g_ui = ui != nullptr ? ui : &g_headless;
}

void wyd_acx_setRequestOrigin(const std::string& origin, const std::string& referer) {
  g_origin = origin;
  g_referer = referer;
}

const std::string& wyd_acx_requestOrigin() {
  return g_origin;
}

std::string wyd_acx_requestShownOrigin() {
  if (!g_origin.empty() || g_referer.empty()) return g_origin;
  return wyd_acx_uiText("无来源的请求，来自页面 ", "無來源的請求，來自頁面 ",
                        "sent without an origin, from a page at ") +
         g_referer;
}
