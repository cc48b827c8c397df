/*
 * Serves the utility requests of a page: it opens a log file, lists the crypto providers, reports
 * the server certificate's validity and shows the file dialog. Handlers share the DispatchState:
 * each leaves its text there for the reply and its outcome in lastError. The path for the log goes
 * through the most steps: decoded from URL-safe Base64, it is reduced by LastComponent to a name,
 * then LogPath joins that name to the folder from LogFolder. A page therefore chooses a name but
 * no folder.
 */
#include "wyd_acx_svr_v3/handlers/util_methods.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstring>
#include <ctime>
#include <optional>
#include <string>

#include "wyd_acx/src/dispatch_state.h"
#include "wyd_acx/src/log.h"
#include "wyd_acx/src/ui.h"
#include "wyd_acx/src/url_base64.h"
#include "wyd_acx_svr_v3/handlers/method_fields.h"
#include "wyd_acx_svr_v3/http/reply_text.h"
#include "wyd_acx_svr_v3/tls/server_identity.h"
#include "xcore/list.h"
#include "xcore/memory.h"
#include "xcore/text.h"
#include "xopl/store.h"
#include "xopl/x509cert.h"
#include "xplat/datahome.h"
#include "xwcyt/misc.h"

namespace {

// The longest log path the log file keeps, and the longest name.
constexpr size_t kLogPathMax = 255;
constexpr size_t kLogNameMax = 255;

// The last component of a page's path: what follows the last "/" or "\".
// Split in UTF-8, where neither byte is ever part of another character.
std::string LastComponent(const char* path) {
  const char* name = path;
  for (const char* p = path; *p != '\0'; ++p)
    if (*p == '/' || *p == '\\') name = p + 1;
  return name;
}

// At most max bytes of the UTF-8 text, never ending inside a character.
std::string CutAtCharacter(const std::string& text, size_t max) {
  if (text.size() <= max) return text;
  // text[end] is the first byte dropped. While it is a continuation byte (10xxxxxx) the cut lies
  // inside a character, so end steps back to a lead byte. Two three-byte characters cut at 4 give
  // 3 bytes.
  size_t end = max;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return text.substr(0, end);
}

// <data home>/log, made 0700 when missing. Empty when it cannot be made, is a
// symbolic link or is not a folder.
std::string LogFolder() {
  std::string home;
  if (xplat_dataHome(&home) != 0) return "";
  std::string folder = home + "/" + SVR_LOG_FOLDER;
  struct stat st {};
  // lstat looks at a symbolic link itself, so a link to a folder fails the S_ISDIR test below.
  if (::lstat(folder.c_str(), &st) != 0) {
    // EEXIST counts as success because another process may make the folder between the two calls.
    // The second lstat then fills st for the test below.
    if (errno != ENOENT || (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) ||
        ::lstat(folder.c_str(), &st) != 0) {
      wyd_acx_logError("Xii_SetLog cannot make the log folder %s: %s\n", folder.c_str(),
                       std::strerror(errno));
      return "";
    }
  }
  if (!S_ISDIR(st.st_mode)) {
    wyd_acx_logError("Xii_SetLog %s is not a folder\n", folder.c_str());
    return "";
  }
  return folder;
}

// The log's path in the system code page for the decoded filePath, or the
// failing code.
int32_t LogPath(const char* decoded, std::string* path) {
  std::string name = LastComponent(decoded);
  // Tested before LogFolder runs, so a name refused here creates no folder.
  if (name.empty() || name == "." || name == "..") return WYD_ERR_LOG_CREATE;
  std::string folder = LogFolder();
  // The 1 is the joining slash, and at least one byte must remain for the name: a folder of 253
  // bytes leaves room for 1, one of 254 is refused.
  if (folder.empty() || folder.size() + 1 >= kLogPathMax) return WYD_ERR_LOG_CREATE;
  size_t room = std::min(kLogNameMax, kLogPathMax - folder.size() - 1);
  // Cut in UTF-8, then shorter while the converted name is still too long.
  for (size_t max = room;; --max) {
    std::string cut = CutAtCharacter(name, max);
    // Tested again because a cut can produce such a name: "..x" with room for 2 becomes "..". The
    // empty case also ends the loop before max could pass below zero.
    if (cut.empty() || cut == "." || cut == "..") return WYD_ERR_LOG_CREATE;
    char* ansi = nullptr;
    if (xcore_utf8ToAnsi(cut.c_str(), static_cast<int32_t>(cut.size()), &ansi) < 0)
      return WYD_ERR_CODEPAGE;
    TextOwner owner(ansi);
    if (std::strlen(ansi) <= room) {
      *path = folder + "/" + ansi;
      return 0;
    }
    // Together with the loop's --max this drops at least one more character: after a cut of 9
    // bytes the next limit is 8, which gives 6 for three-byte characters.
    max = cut.size();
  }
}

bool SafeInReply(const std::string& path) {
  // The bytes must be unsigned: as negative values, those of non-ASCII characters would fall below
  // 0x20 and be refused.
  for (unsigned char c : path)
    if (c < 0x20 || c == 0x7F || c == '"') return false;
  return true;
}

bool IsUtf8(const std::string& text) {
  char16_t* wide = nullptr;
  // The conversion serves only as the test; its wide text is not used.
  if (xcore_utf8ToWide(text.c_str(), static_cast<int32_t>(text.size()), &wide) < 0) return false;
  Char16Owner owner(wide);
  return true;
}

}  // namespace

int32_t LogSizeLimitKiB(const char* fileSize) {
  const char* p = fileSize;
  while (std::isspace(static_cast<unsigned char>(*p))) ++p;
  bool negative = *p == '-';
  if (*p == '-' || *p == '+') ++p;
  int64_t mib = 0;
  constexpr int64_t kMaxMib = INT32_MAX / 1024 + 1;  // past this, the KiB clamp holds
  // Capping after each digit keeps the product small however long the text is. "4194305" stops at
  // 2097152, whose 2147483648 KiB then becomes 102400.
  for (; *p >= '0' && *p <= '9'; ++p) mib = std::min(mib * 10 + (*p - '0'), kMaxMib);
  int64_t kib = (negative ? -mib : mib) * 1024;
  if (kib > kLogLimitMaxKiB) return kLogLimitMaxKiB;
  if (kib < INT32_MIN) return INT32_MIN;
  return static_cast<int32_t>(kib);
}

int32_t Xii_SetLog(ParamList* fields) {
  DispatchState* s = GetDispatchState();
  s->lastError = 0;
  char* filePath = FilledField(fields, "filePath");
  const char* fileSize = FilledField(fields, "fileSize");
  if (filePath == nullptr || fileSize == nullptr) return s->lastError = WYD_ERR_ARG;
  TextOwner decoded(DecodeUrlSafeBase64(filePath));
  if (decoded == nullptr) return s->lastError = WYD_ERR_DECODE;
  std::string path;
  int32_t ret = LogPath(decoded.get(), &path);
  if (ret != 0) return s->lastError = ret;
  return s->lastError = wyd_acx_setLog(path.c_str(), LogSizeLimitKiB(fileSize));
}

int32_t Xii_ListCSP(ParamList*) {
  DispatchState* s = GetDispatchState();
  // Freed and cleared first, so a failed encoding below leaves a null pointer and not a freed one.
  xcore_free(s->cspList);
  s->cspList = nullptr;
  wyd_acx_logInfo("------------Xii_ListCSP start-------------------\n");
  StringList* names = nullptr;
  int32_t n = xwcyt_misc_listProviders(&names);
  StringListOwner owner(names);
  if (n < 0) wyd_acx_logError("Xii_ListCSP xwcyt_misc_listProviders failed %d\n", n);
  std::string text;
  // The names "A" and "B" give "A$B$". With n at 0 or below the list is not touched and the empty
  // text is encoded.
  for (int32_t i = 0; n > 0 && i < xcore_list_count(names); ++i) {
    text += xcore_list_get(names, i);
    text += '$';
  }
  s->cspList = EncodeUrlSafeBase64(text.c_str());
  if (s->cspList != nullptr) s->lastError = 0;
  wyd_acx_logInfo("------------Xii_ListCSP end-------------------\n");
  return s->lastError;
}

int32_t Xii_GetServerValidDate(ParamList*) {
  DispatchState* s = GetDispatchState();
  s->lastError = 0;
  xopl_store* loaded = nullptr;
  if (LoadServerIdentity(&loaded) != 0) return s->lastError = WYD_ERR_SERVER_IDENTITY;
  StoreOwner identity(loaded);
  std::tm notBefore{}, notAfter{};
  // Both dates are read before either is formatted, so a failure here leaves the earlier texts in
  // the state.
  if (xopl_x509cert_getValidity(&notBefore, identity->pCert, &notAfter) < 0)
    return s->lastError = WYD_ERR_TOKEN_CERT;
  FormatDateText(&notBefore, s->serverValidFrom);
  return s->lastError = FormatDateText(&notAfter, s->serverValidTo);
}

int32_t Xii_GetFilePath(ParamList*) {
  DispatchState* s = GetDispatchState();
  wyd_acx_logInfo("------------Xii_GetFilePath start-------------------\n");
  std::optional<std::string> chosen = wyd_acx_ui()->ChooseFile(wyd_acx_requestShownOrigin());
  if (!chosen) {
    s->lastError = WYD_ERR_FILE_DIALOG;
  } else if (!IsUtf8(*chosen) || !SafeInReply(*chosen) || chosen->size() >= sizeof s->filePath) {
    wyd_acx_logError("Xii_GetFilePath the chosen path cannot be returned\n");
    s->lastError = WYD_ERR_CODEPAGE;
  } else {
    // Clearing the whole buffer supplies the terminator and removes the tail of a longer earlier
    // path.
    std::memset(s->filePath, 0, sizeof s->filePath);
    for (size_t i = 0; i < chosen->size(); ++i)
      s->filePath[i] = (*chosen)[i] == '\\' ? '/' : (*chosen)[i];
    // The path as the user picked it: a rewritten "\" may name another file.
    RememberPickedFile(*chosen);
    s->lastError = 0;
  }
  wyd_acx_logInfo("------------Xii_GetFilePath end-------------------\n");
  return s->lastError;
}
