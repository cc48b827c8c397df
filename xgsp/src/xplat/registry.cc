#include "xplat/registry.h"

#include <sys/stat.h>
#include <time.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string_view>
#include <system_error>

#include "xcore/codes.h"
#include "xcore/file.h"
#include "xcore/lasterror.h"
#include "xcore/log.h"
#include "xcore/memory.h"
#include "xcore/text.h"
#include "xplat/datahome.h"
#include "xplat/file_version.h"
#include "xplat/reg_file.h"
#include "xplat/watched_stat.h"

namespace {

constexpr int32_t kErrorFileNotFound = 2;  // ERROR_FILE_NOT_FOUND, as RegQueryValueEx sets it
constexpr size_t kSlot = 256;
constexpr size_t kMaxNameUnits = 255;  // RegEnumKeyExW's 256-unit buffer less the terminator

using FileList = std::shared_ptr<const std::vector<std::string>>;

// The *.reg files of one folder in file-name order. Never null.
FileList ListRegFiles(const std::string& folder, bool* keep) {
  auto files = std::make_shared<std::vector<std::string>>();
  std::error_code ec;
  for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end;
       it.increment(ec)) {
    const auto& path = it->path();
    if (path.extension() != ".reg") continue;
    // The folder's version tells which names it holds, not what a link leads to.
    if (it->is_symlink(ec)) *keep = false;
    if (it->is_regular_file(ec)) files->push_back(path.string());
  }
  std::sort(files->begin(), files->end());
  return files;
}

// ListRegFiles, read again only when the folder changed; a missing folder
// holds no files.
FileList RegFiles(const std::string& folder) {
  static VersionedCache<FileList>* listings = new VersionedCache<FileList>;
  struct stat st {};
  if (xplat_watchedStat(folder, &st) != 0)
    return std::make_shared<const std::vector<std::string>>();
  xplat_fileVersion version = xplat_fileVersion_fromStat(st);
  return listings->Get(folder, ListRegFiles, &version);
}

void ApplyFile(const std::string& path, RegHive& hive) {
  uint8_t* bytes = nullptr;
  int32_t size = xcore_file_load(path.c_str(), &bytes);
  if (size < 0) {
    XCORE_REPORT("registry file %s cannot be read (%d)", path.c_str(), size);
    return;
  }
  std::string_view text(reinterpret_cast<const char*>(bytes), static_cast<size_t>(size));
  xplat_reg_applyFile(text, path.c_str(), hive);
  xcore_free(bytes);
}

// An ANSI name or path as the UTF-8 the hive holds; "" stays "".
bool ToUtf8(const char* ansi, std::string* out, int32_t* code) {
  out->clear();
  if (*ansi == '\0') return true;
  char* utf8 = nullptr;
  *code = xcore_ansiToUtf8(ansi, &utf8);
  if (*code < 0) return false;
  out->assign(utf8, static_cast<size_t>(*code));
  xcore_free(utf8);
  return true;
}

size_t Utf16Units(std::string_view utf8) {
  size_t units = 0;
  for (unsigned char b : utf8) {
    if ((b & 0xC0) != 0x80) units += (b & 0xF8) == 0xF0 ? 2 : 1;
  }
  return units;
}

}  // namespace

std::vector<std::string> xplat_reg_folders() {
  std::vector<std::string> folders{xplat_sysconfDir() + "/registry.d"};
  std::string home;
  if (xplat_dataHome(&home) == 0) folders.push_back(home + "/registry.d");
  return folders;
}

std::shared_ptr<const RegHive> xplat_reg_loadMachine() {
  static std::mutex mutex;
  static std::string cachedStamp;
  static std::shared_ptr<const RegHive> cached;
  // Inside a batch the hive stands until something kept is dropped: a
  // request asks for several keys, and listing the folders and stamping their
  // files each time costs more than the lookups.
  static WatchedStatMark cachedMark;
  WatchedStatMark mark = xplat_watchedStat_mark();
  if (mark.batch != 0) {
    std::lock_guard<std::mutex> lock(mutex);
    if (cached != nullptr && cachedMark == mark) return cached;
  }
  // What the hive was read from: every folder and file with its size,
  // modification time, inode and change time. The same stamp means the same
  // hive, so the files are parsed (and their faults reported) once per change.
  // As for every file cache, a stamp counts only once its files are settled:
  // two writes within one tick of the file clock leave the same times.
  timespec start{};
  ::clock_gettime(CLOCK_REALTIME, &start);
  bool settled = true;
  std::string stamp;
  std::vector<std::string> files;
  for (const auto& folder : xplat_reg_folders()) {
    stamp.append(folder).append("\n");
    FileList listed = RegFiles(folder);
    for (const auto& file : *listed) {
      struct stat st {};
      if (xplat_watchedStat(file, &st) == 0) {
        stamp.append(file).append(" ").append(std::to_string(st.st_size)).append(" ");
        stamp.append(std::to_string(st.st_mtim.tv_sec)).append(".");
        stamp.append(std::to_string(st.st_mtim.tv_nsec)).append(" ");
        // A rewrite that keeps size and modification time still moves these.
        stamp.append(std::to_string(st.st_ino)).append(" ");
        stamp.append(std::to_string(st.st_ctim.tv_sec)).append(".");
        stamp.append(std::to_string(st.st_ctim.tv_nsec)).append("\n");
        settled = settled && xplat_fileVersion_settled(xplat_fileVersion_fromStat(st), start);
      }
      files.push_back(file);
    }
  }
  // A drop while stamping may have come between two looks: not kept for the batch.
  bool steady = mark.batch != 0 && xplat_watchedStat_mark() == mark;
  std::lock_guard<std::mutex> lock(mutex);
  if (cached == nullptr || stamp != cachedStamp) {
    auto hive = std::make_shared<RegHive>();
    for (const auto& file : files) ApplyFile(file, *hive);
    cached = std::move(hive);
    cachedStamp = std::move(stamp);
  }
  // A file written within the last second is parsed again at the next call.
  if (!settled) cachedStamp.clear();
  cachedMark = steady ? mark : WatchedStatMark{};
  return cached;
}

int32_t xcore_wreg_getValue(const char* valueName, const char* keyPath, char* out) {
  if (valueName == nullptr || keyPath == nullptr) return XCORE_ERR_ARG;
  std::string path, name;
  int32_t code = 0;
  if (!ToUtf8(keyPath, &path, &code) || !ToUtf8(valueName, &name, &code)) return code;

  std::shared_ptr<const RegHive> hive = xplat_reg_loadMachine();
  const RegKey* key = hive->Find(path);
  if (key == nullptr) return XCORE_ERR_REG_OPEN;
  const RegValue* value = key->Value(name);
  if (value == nullptr) {
    xcore_setLastError(kErrorFileNotFound);
    XCORE_API_ERROR("RegQueryValueEx");
    return XCORE_ERR_REG_VALUE;
  }
  // Two zero bytes past the data end the text even when the data has no terminator.
  std::u16string text((value->data.size() + 2) / 2, u'\0');
  std::memcpy(text.data(), value->data.data(), value->data.size());
  char* ansi = nullptr;
  int32_t length = xcore_wideToAnsi(text.c_str(), 0, &ansi);
  if (length < 0) return length;
  if (out == nullptr) {
    xcore_free(ansi);
    return length + 1;
  }
  if (static_cast<size_t>(length) >= kSlot) {
    xcore_free(ansi);
    return XCORE_ERR_BUFSIZE;
  }
  std::memset(out, 0, kSlot - 1);
  std::memcpy(out, ansi, static_cast<size_t>(length) + 1);
  xcore_free(ansi);
  return length;
}

int32_t xcore_wreg_getKeys(const char* keyPath, PtrList** list) {
  if (keyPath == nullptr || list == nullptr) return XCORE_ERR_ARG;
  std::string path;
  int32_t code = 0;
  if (!ToUtf8(keyPath, &path, &code)) return code;

  std::shared_ptr<const RegHive> hive = xplat_reg_loadMachine();
  const RegKey* key = hive->Find(path);
  if (key == nullptr) return XCORE_ERR_REG_OPEN;
  int32_t count = 0;
  for (const RegKey* subkey : key->Subkeys()) {
    if (Utf16Units(subkey->name()) > kMaxNameUnits) break;  // ERROR_MORE_DATA ends the loop
    char* ansi = nullptr;
    if (xcore_utf8ToAnsi(subkey->name().c_str(), 0, &ansi) < 0) {
      XCORE_REPORT("subkey %s of %s has no ANSI form, left out", subkey->name().c_str(), keyPath);
      continue;
    }
    if (*list == nullptr) *list = xcore_ptrlist_new(xcore_free);
    xcore_ptrlist_append(*list, ansi);
    ++count;
  }
  return count;
}
