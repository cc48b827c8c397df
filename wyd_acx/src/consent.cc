#include "wyd_acx/src/consent.h"

#include <cstdio>
#include <memory>
#include <set>
#include <sstream>
#include <utility>

#include "wyd_acx/src/ui.h"
#include "wyd_acx/src/ui_language.h"
#include "xcore/file.h"
#include "xcore/memory.h"
#include "xcore/unique_free.h"
#include "xplat/datahome.h"
#include "xplat/file_version.h"

namespace {

constexpr char kOriginsFile[] = "allowed-origins";

// (origin, what) pairs the user said yes to in this run.
std::set<std::pair<std::string, std::string>> g_granted;

std::string Trim(const std::string& text) {
  size_t begin = text.find_first_not_of(" \t\r");
  if (begin == std::string::npos) return "";
  size_t end = text.find_last_not_of(" \t\r");
  return text.substr(begin, end - begin + 1);
}

using OriginSet = std::shared_ptr<const std::set<std::string>>;

// The origins listed in the file: lines trimmed, empty and "#" lines left
// out. Null when the file cannot be read.
OriginSet ReadOrigins(const std::string& path, bool*) {
  uint8_t* bytes = nullptr;
  int32_t size = xcore_file_load(path.c_str(), &bytes);
  if (size < 0) return nullptr;
  BytesOwner owner(bytes);
  auto origins = std::make_shared<std::set<std::string>>();
  std::istringstream text(
      size > 0 ? std::string(reinterpret_cast<const char*>(bytes), static_cast<size_t>(size))
               : std::string());
  std::string line;
  while (std::getline(text, line)) {
    line = Trim(line);
    if (!line.empty() && line[0] != '#') origins->insert(line);
  }
  return origins;
}

std::string Format(const char* format, const std::string& a, const std::string& b) {
  int size = std::snprintf(nullptr, 0, format, a.c_str(), b.c_str());
  std::string out(static_cast<size_t>(size), '\0');
  std::snprintf(out.data(), out.size() + 1, format, a.c_str(), b.c_str());
  return out;
}

// Asks once per origin and what; text is a format taking the origin and detail.
bool Consent(const std::string& what, const std::string& detail, const char* caption,
             const char* text) {
  const std::string& origin = wyd_acx_requestOrigin();
  if (wyd_acx_originAllowed(origin)) return true;
  std::pair<std::string, std::string> key{origin, what};
  if (g_granted.count(key) != 0) return true;
  std::string shown =
      origin.empty() ? wyd_acx_uiText("未知来源", "未知來源", "An unknown page") : origin;
  if (!wyd_acx_ui()->Confirm(origin, caption, Format(text, shown, detail))) return false;
  g_granted.insert(std::move(key));
  return true;
}

}  // namespace

bool wyd_acx_originAllowed(const std::string& origin) {
  if (origin.empty()) return false;
  // Read once per version of the file: every signing request asks.
  static VersionedCache<OriginSet>* lists = new VersionedCache<OriginSet>;
  // The machine-wide list (an organisation's sites, rolled out with the
  // package) first, then the user's own.
  OriginSet machine = lists->Get(xplat_sysconfDir() + "/" + kOriginsFile, ReadOrigins);
  if (machine != nullptr && machine->count(origin) != 0) return true;
  std::string home = xplat_dataHomePath();
  OriginSet allowed = home.empty() ? nullptr : lists->Get(home + "/" + kOriginsFile, ReadOrigins);
  if (allowed == nullptr) {
    xplat_dataHome(&home);  // no file: the data home is made (or its failure reported) as ever
    return false;
  }
  return allowed->count(origin) != 0;
}

std::vector<std::string> wyd_acx_originFiles() {
  std::vector<std::string> files{xplat_sysconfDir() + "/" + kOriginsFile};
  std::string home = xplat_dataHomePath();
  if (!home.empty()) files.push_back(home + "/" + kOriginsFile);
  return files;
}

std::vector<std::string> wyd_acx_listedOrigins(const std::string& path) {
  OriginSet origins = ReadOrigins(path, nullptr);
  if (origins == nullptr) return {};
  return {origins->begin(), origins->end()};
}

bool wyd_acx_consentToSign(const std::string& subject) {
  return Consent("sign:" + subject, subject,
                 wyd_acx_uiText("确认签名", "確認簽名", "Confirm signing"),
                 wyd_acx_uiText("%s 请求使用证书 %s 签名", "%s 請求使用證書 %s 簽名",
                                "%s asks to sign with %s"));
}

bool wyd_acx_consentToRead(const std::string& path) {
  return Consent("read:" + path, path,
                 wyd_acx_uiText("确认读取文件", "確認讀取檔案", "Confirm file access"),
                 wyd_acx_uiText("%s 请求读取文件 %s", "%s 請求讀取檔案 %s", "%s asks to read %s"));
}

void wyd_acx_forgetConsents() {
  g_granted.clear();
}
