#include "wyd_acx/src/ui.h"

#include <cstdio>
#include <cstring>

#include "wyd_acx/src/log.h"

namespace {

HeadlessUi g_headless;
WydUi* g_ui = &g_headless;
std::string g_origin;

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

bool HeadlessUi::Confirm(const std::string&, const std::string&, const std::string&) {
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

void wyd_acx_setRequestOrigin(const std::string& origin) {
  g_origin = origin;
}

const std::string& wyd_acx_requestOrigin() {
  return g_origin;
}
