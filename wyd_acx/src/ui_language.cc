/*
 * Chooses among caller-supplied texts by the process environment, which is read again on each
 * call, so no state is kept between calls.
 */
#include "wyd_acx/src/ui_language.h"

#include <cstdlib>
#include <cstring>
#include <initializer_list>

namespace {

// The first of the variables that is set and not empty, as setlocale reads them.
const char* LocaleName() {
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* value = std::getenv(name);
    if (value != nullptr && value[0] != '\0') return value;
  }
  return "";
}

}  // namespace

WydLanguage wyd_acx_uiLanguage() {
  const char* locale = LocaleName();
  // The third character is read only once "zh" has matched, so it is at worst the terminator.
  // "zh.UTF-8" passes, while "zho" and "zh-CN" fall to English.
  if (std::strncmp(locale, "zh", 2) != 0 ||
      (locale[2] != '_' && locale[2] != '\0' && locale[2] != '.'))
    return WydLanguage::kEnglish;
  if (std::strncmp(locale, "zh_TW", 5) == 0 || std::strncmp(locale, "zh_HK", 5) == 0)
    return WydLanguage::kTraditionalChinese;
  return WydLanguage::kSimplifiedChinese;
}

const char* wyd_acx_uiText(const char* simplified, const char* traditional, const char* english) {
  switch (wyd_acx_uiLanguage()) {
    case WydLanguage::kSimplifiedChinese:
      return simplified;
    case WydLanguage::kTraditionalChinese:
      return traditional;
    case WydLanguage::kEnglish:
      break;
  }
  return english;
}
