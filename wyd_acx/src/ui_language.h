// The interface language of every menu, dialog and message: taken afresh from
// LC_ALL, else LC_MESSAGES, else LANG. zh_TW and zh_HK give Traditional
// Chinese, any other zh_* Simplified Chinese, anything else English.
#pragma once

enum class WydLanguage { kSimplifiedChinese, kTraditionalChinese, kEnglish };

WydLanguage wyd_acx_uiLanguage();

// One of three texts by the current interface language.
const char* wyd_acx_uiText(const char* simplified, const char* traditional, const char* english);
