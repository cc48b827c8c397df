#include "wyd_acx/src/consent.h"

#include <cstdio>
#include <memory>
#include <set>
#include <sstream>
#include <utility>
#include <vector>

#include "wyd_acx/src/ui.h"
#include "wyd_acx/src/ui_language.h"
#include "xcore/file.h"
#include "xcore/kid.h"
#include "xcore/memory.h"
#include "xcore/unique_free.h"
#include "xcore/url_origin.h"
#include "xopl/digest.h"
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

// The lines of the file at path: trimmed, empty and "#" lines left out, each
// with its origin. None when the file cannot be read.
std::optional<std::vector<WydOriginLine>> ReadOriginLines(const std::string& path) {
  uint8_t* bytes = nullptr;
  int32_t size = xcore_file_load(path.c_str(), &bytes);
  if (size < 0) return std::nullopt;
  BytesOwner owner(bytes);
  std::vector<WydOriginLine> lines;
  std::istringstream text(
      size > 0 ? std::string(reinterpret_cast<const char*>(bytes), static_cast<size_t>(size))
               : std::string());
  std::string line;
  while (std::getline(text, line)) {
    line = Trim(line);
    if (!line.empty() && line[0] != '#') lines.push_back({line, xcore_urlOrigin(line)});
  }
  return lines;
}

// The origins the file's lines stand for. Null when it cannot be read.
OriginSet ReadOrigins(const std::string& path, bool*) {
  std::optional<std::vector<WydOriginLine>> lines = ReadOriginLines(path);
  if (!lines) return nullptr;
  auto origins = std::make_shared<std::set<std::string>>();
  for (const WydOriginLine& line : *lines)
    if (!line.origin.empty()) origins->insert(line.origin);
  return origins;
}

std::string Format(const char* format, const std::string& a, const std::string& b) {
  int size = std::snprintf(nullptr, 0, format, a.c_str(), b.c_str());
  std::string out(static_cast<size_t>(size), '\0');
  std::snprintf(out.data(), out.size() + 1, format, a.c_str(), b.c_str());
  return out;
}

// text with at most kShownChars characters (UTF-8 sequences): a longer one
// keeps its head and its tail, the file's name, around "…", so a clipped
// dialog cannot hide where the path leads.
constexpr size_t kShownChars = 120;
std::string ElideMiddle(const std::string& text) {
  std::vector<size_t> starts;  // where each character begins
  for (size_t i = 0; i < text.size(); ++i)
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) starts.push_back(i);
  if (starts.size() <= kShownChars) return text;
  constexpr size_t kHead = (kShownChars - 1) / 3;
  constexpr size_t kTail = kShownChars - 1 - kHead;
  return text.substr(0, starts[kHead]) + "\xe2\x80\xa6" +
         text.substr(starts[starts.size() - kTail]);
}

// The consent key of reading a file, by its identity.
std::string ReadKey(uint64_t device, uint64_t inode) {
  return "read:" + std::to_string(device) + ":" + std::to_string(inode);
}

// Asks once per origin and what; text is a format taking the sender and
// detail. A request without an origin may come from any page: it is asked
// every time and its yes is never remembered.
bool Consent(const std::string& what, const std::string& detail, const char* caption,
             const char* text) {
  const std::string& origin = wyd_acx_requestOrigin();
  if (wyd_acx_originAllowed(origin)) return true;
  std::pair<std::string, std::string> key{origin, what};
  if (!origin.empty() && g_granted.count(key) != 0) return true;
  std::string shown = wyd_acx_requestShownOrigin();
  if (origin.empty()) {
    std::string unknown = wyd_acx_uiText("未知来源", "未知來源", "An unknown page");
    shown = shown.empty() ? unknown : unknown + " (" + shown + ")";
  }
  if (!wyd_acx_ui()->Confirm(wyd_acx_requestShownOrigin(), caption, Format(text, shown, detail)))
    return false;
  if (!origin.empty()) g_granted.insert(std::move(key));
  return true;
}

}  // namespace

std::vector<std::string> wyd_acx_originFiles() {
  std::vector<std::string> files{xplat_sysconfDir() + "/" + kOriginsFile};
  std::string home = xplat_dataHomePath();
  if (!home.empty()) files.push_back(home + "/" + kOriginsFile);
  return files;
}

std::optional<std::vector<WydOriginLine>> wyd_acx_allowedOriginLines(const std::string& path) {
  return ReadOriginLines(path);
}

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

bool wyd_acx_consentToSign(const std::string& subject, const uint8_t* der, int32_t size) {
  uint8_t digest[32];
  if (der == nullptr || size <= 0 ||
      xopl_evp_digest_compute(XCORE_KID_SHA256, der, size, digest, sizeof digest) != sizeof digest)
    return false;
  std::string key = "sign:";
  for (uint8_t b : digest) {
    key += "0123456789abcdef"[b >> 4];
    key += "0123456789abcdef"[b & 15];
  }
  return Consent(key, subject, wyd_acx_uiText("确认签名", "確認簽名", "Confirm signing"),
                 wyd_acx_uiText("%s 请求使用证书 %s 签名", "%s 請求使用證書 %s 簽名",
                                "%s asks to sign with %s"));
}

bool wyd_acx_consentToRead(const std::string& path, uint64_t device, uint64_t inode) {
  return Consent(ReadKey(device, inode), ElideMiddle(path),
                 wyd_acx_uiText("确认读取文件", "確認讀取檔案", "Confirm file access"),
                 wyd_acx_uiText("%s 请求读取文件 %s", "%s 請求讀取檔案 %s", "%s asks to read %s"));
}

void wyd_acx_grantRead(uint64_t device, uint64_t inode) {
  const std::string& origin = wyd_acx_requestOrigin();
  if (!origin.empty()) g_granted.emplace(origin, ReadKey(device, inode));
}

void wyd_acx_forgetConsents() {
  g_granted.clear();
}
