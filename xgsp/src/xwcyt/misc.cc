#include "xwcyt/misc.h"

#include <algorithm>
#include <string>
#include <vector>

#include "xcore/codes.h"
#include "xcore/lasterror.h"
#include "xcore/log.h"
#include "xcore/memory.h"
#include "xcore/text.h"

int32_t xwcyt_misc_listProviders(StringList** list) {
  if (list == nullptr) {
    XCORE_REPORT("%s arg %s is NULL", "xwcyt_misc_listProviders", "list");
    return XCORE_ERR_ARG;
  }
  *list = xcore_strlist_new();
  int32_t count = 0;
  bool failedBefore = false;  // the index before failed, with lastError
  int32_t lastError = 0;
  for (DWORD index = 0;; ++index) {
    DWORD type = 0;
    DWORD size = 0;
    if (!CryptEnumProvidersW(index, nullptr, 0, &type, nullptr, &size)) {
      int32_t error = xcore_getLastError();
      if (error == ERROR_NO_MORE_ITEMS) return count;
      XCORE_REPORT("CryptEnumProviders failed %X", static_cast<unsigned>(error));
      // A broken entry is skipped. The same failure at the next index as well
      // is taken as lasting (the registry cannot be read, say): no later index
      // would list anything, and the indexes would run on without end.
      if (failedBefore && error == lastError) {
        XCORE_REPORT("CSP listing stopped at index %u with %d found", index, count);
        return count;
      }
      failedBefore = true;
      lastError = error;
      continue;
    }
    failedBefore = false;
    std::vector<WCHAR> name(size / sizeof(WCHAR) + 1, 0);  // two bytes beyond size
    if (!CryptEnumProvidersW(index, nullptr, 0, &type, name.data(), &size)) continue;
    char* text = nullptr;
    int32_t converted = xcore_wideToAnsi(name.data(), 0, &text);
    TextOwner ansi(text);
    if (converted < 0) continue;
    xcore_strlist_append(*list, ansi.get());
    ++count;
  }
}

int32_t xwcyt_misc_reverseSm2Signature(uint8_t* signature, int32_t length) {
  if (signature == nullptr) {
    XCORE_REPORT("%s arg %s is NULL", "xwcyt_misc_reverseSm2Signature", "signature");
    return XCORE_ERR_ARG;
  }
  if (length == 64) {
    std::reverse(signature, signature + 32);
    std::reverse(signature + 32, signature + 64);
  }
  return length;
}
