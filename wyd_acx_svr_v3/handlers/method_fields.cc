#include "wyd_acx_svr_v3/handlers/method_fields.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>

#include "wyd_acx/src/codes.h"
#include "wyd_acx/src/consent.h"
#include "wyd_acx/src/dispatch_state.h"
#include "wyd_acx/src/hash_verify.h"
#include "wyd_acx/src/log.h"
#include "wyd_acx/src/url_base64.h"
#include "wyd_acx_svr_v3/handlers/secret_places.h"
#include "xcore/text.h"

namespace {

constexpr const char* kDigestByIndex[] = {"SHA1", "SHA256", "MD5", "SHA384", "SHA512", "SM3"};

// The real path of path (symlinks resolved, relative to the working folder),
// or empty when it does not resolve.
std::string RealPath(const std::string& path) {
  UniqueFree<char, std::free> real(::realpath(path.c_str(), nullptr));
  return real ? std::string(real.get()) : std::string();
}

// The path the open descriptor fd reads, as the kernel resolved it; empty
// when it cannot be told.
std::string OpenedPath(int fd) {
  std::string link = "/proc/self/fd/" + std::to_string(fd);
  char target[PATH_MAX];
  ssize_t size = ::readlink(link.c_str(), target, sizeof target);
  if (size <= 0 || static_cast<size_t>(size) >= sizeof target) return "";
  return std::string(target, static_cast<size_t>(size));
}

}  // namespace

char* FilledField(const ParamList* fields, const char* name) {
  const char* value = paramlist_find(fields, name);
  if (value == nullptr || *value == '\0') return nullptr;
  // The list owns its values as heap texts; in-place mapping changes them.
  return const_cast<char*>(value);
}

bool AllGiven(std::initializer_list<const char*> values) {
  for (const char* value : values)
    if (value == nullptr || *value == '\0') return false;
  return true;
}

int32_t FinishMethod(int32_t result, const char* endLine) {
  GetDispatchState()->lastError = result;
  wyd_acx_logInfo(endLine, result);
  return result;
}

int32_t CheckCall(int32_t result, const char* failure) {
  if (result >= 0) return 0;
  wyd_acx_logError(failure, result, result);
  return result;
}

int32_t ReadDecimal(const char* text) {
  if (text == nullptr) return 0;
  const char* p = text;
  while (*p == ' ' || (*p >= '\t' && *p <= '\r')) ++p;
  bool negative = *p == '-';
  if (*p == '-' || *p == '+') ++p;
  int64_t value = 0;
  for (; *p >= '0' && *p <= '9'; ++p) {
    value = value * 10 + (*p - '0');
    if (value > static_cast<int64_t>(INT32_MAX) + 1) break;  // saturated either way
  }
  if (negative) value = -value;
  if (value > INT32_MAX) return INT32_MAX;
  if (value < INT32_MIN) return INT32_MIN;
  return static_cast<int32_t>(value);
}

const char* DigestNameOfIndex(const char* algType) {
  int32_t index = ReadDecimal(algType);
  if (index < 0 || index >= static_cast<int32_t>(std::size(kDigestByIndex))) return nullptr;
  return kDigestByIndex[index];
}

int32_t DigestIdOfIndex(const char* algType) {
  const char* name = DigestNameOfIndex(algType);
  return name != nullptr ? wyd_acx_getHashAlgId(name) : WYD_ERR_DIGEST;
}

int32_t DigestIdOfName(const char* algType) {
  int32_t id = AllGiven({algType}) ? wyd_acx_getHashAlgId(algType) : WYD_ERR_DIGEST;
  return id > 0 ? id : GetDispatchState()->signHashAlg;
}

bool IsAnyAlgorithm(const char* algType) {
  return algType != nullptr && xcore_equalsNoCase(algType, "ALL");
}

int32_t P7DataSignMode(const char* isDetached) {
  return isDetached != nullptr && xcore_equalsNoCase(isDetached, "1") ? 2 : 1;
}

int32_t P7FileSignMode(const char* isDetached) {
  return ReadDecimal(isDetached) != 0 ? 2 : 1;
}

TextOwner DecodeField(const char* value) {
  return TextOwner(DecodeUrlSafeBase64(value));
}

int32_t DecodePathField(const char* value, TextOwner* out) {
  TextOwner utf8 = DecodeField(value);
  if (utf8 == nullptr) return WYD_ERR_DECODE;
  char* ansi = nullptr;
  if (xcore_utf8ToAnsi(utf8.get(), 0, &ansi) < 0) return WYD_ERR_CODEPAGE;
  out->reset(ansi);
  return 0;
}

int32_t OpenFileField(const char* value, TextOwner* path, PageFile* file) {
  int32_t result = DecodePathField(value, path);
  return result < 0 ? result : file->Open(path->get());
}

void RememberPickedFile(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode))
    wyd_acx_grantRead(st.st_dev, st.st_ino);
}

PageFile::~PageFile() {
  if (fd_ >= 0) ::close(fd_);
}

int32_t PageFile::Open(const char* path) {
  if (path == nullptr || *path == '\0' || fd_ >= 0) return WYD_ERR_FILE;
  // The data home and the user's secret stores are never read for a page,
  // whatever link leads there.
  std::string real = RealPath(path);
  if (real.empty() || InSecretPlace(real)) return WYD_ERR_FILE;
  // Regular files only, opened without blocking: a FIFO or device would hang
  // the service or never end.
  struct stat st {};
  if (::stat(real.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return WYD_ERR_FILE;
  int fd = ::open(real.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return WYD_ERR_FILE;
  // What was opened, checked again: a link swapped in since the look above
  // may have led elsewhere.
  std::string opened = OpenedPath(fd);
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || opened.empty() || InSecretPlace(opened)) {
    ::close(fd);
    return WYD_ERR_FILE;
  }
  // Picked or agreed to before by this origin, or asked now naming the file
  // opened: by its identity, whatever the path names by now.
  if (!wyd_acx_consentToRead(opened, st.st_dev, st.st_ino)) {
    ::close(fd);
    wyd_acx_logError("read file %s refused by the user", path);
    return WYD_ERR_FILE;
  }
  fd_ = fd;
  // The loaders open this name: the file checked above, even if path now
  // names another.
  openPath_ = "/proc/self/fd/" + std::to_string(fd);
  return 0;
}
