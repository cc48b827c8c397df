// Files and names of the software CryptoAPI.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/crypto.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "xcore/file.h"
#include "xcore/lasterror.h"
#include "xcore/memory.h"
#include "xcore/text.h"
#include "xplat/capi_internal.h"
#include "xplat/datahome.h"
#include "xplat/watched_stat.h"

namespace capi {

// Keeps the files of the software CryptoAPI: it finds their root folder, reads, saves, overwrites,
// lists and removes them, and converts names and text. Root gives the top folder, and EscapeName
// turns a name into one path component that UnescapeName turns back. Most failures come back as
// false, with the errno mapped by ErrnoToError in the last error. Code that creates, saves or
// removes entries calls xplat_watchedStat_forgetAll afterwards, because Root relies on what
// xplat_watchedStat reports.
BOOL Fail(int32_t error) {
  xcore_setLastError(error);
  return FALSE;
}

namespace {

// Codes without a case pass through as the plain errno number, so the last error can hold either
// kind.
int32_t ErrnoToError(int err) {
  switch (err) {
    case ENOENT:
    case ENOTDIR:
      return ERROR_FILE_NOT_FOUND;
    case EACCES:
    case EPERM:
      return ERROR_ACCESS_DENIED;
    default:
      return err;
  }
}

bool Plain(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
         std::strchr(" _-.()", c) != nullptr;
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

}  // namespace

std::string Root() {
  // Usually there already: then the data home is too.
  std::string known = xplat_dataHomePath();
  struct stat st {};
  if (!known.empty() && xplat_watchedStat(known + "/capi", &st) == 0) return known + "/capi";
  std::string home;
  // Without a data home (reported there) every path lies under a file, so each
  // open and write fails with "not found" instead of landing somewhere else.
  if (xplat_dataHome(&home) != 0) home = "/dev/null";
  std::string root = home + "/capi";
  // The path is returned whether or not MakeDirs succeeds. With "/dev/null" as home, mkdir of
  // "/dev/null/capi" fails with ENOTDIR, which becomes ERROR_FILE_NOT_FOUND.
  if (xplat_watchedStat(root, &st) != 0) MakeDirs(root);
  return root;
}

std::string EscapeName(const std::string& name) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (size_t i = 0; i < name.size(); ++i) {
    auto c = static_cast<unsigned char>(name[i]);
    // A leading dot is escaped so that no result is "." or ".." or gets skipped by ListDir. "%"
    // and "/" are not plain either, which keeps escapes unambiguous and the name a single
    // component: ".a/b%" becomes "%2Ea%2Fb%25".
    if (Plain(c) && !(i == 0 && c == '.')) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

std::string UnescapeName(const std::string& name) {
  std::string out;
  for (size_t i = 0; i < name.size(); ++i) {
    // A "%" without two hex digits after it is kept as it stands. "%2E" gives 2 * 16 + 14 = 46,
    // the dot.
    if (name[i] == '%' && i + 2 < name.size() && HexValue(name[i + 1]) >= 0 &&
        HexValue(name[i + 2]) >= 0) {
      out += static_cast<char>(HexValue(name[i + 1]) * 16 + HexValue(name[i + 2]));
      i += 2;
    } else {
      out += name[i];
    }
  }
  return out;
}

bool MakeDirs(const std::string& path) {
  // Starts at 1 to pass over a leading slash, then makes each prefix in turn: "/a/b" gives "/a" at
  // 2 and "/a/b" at 4, the end.
  for (size_t pos = 1; pos <= path.size(); ++pos) {
    if (pos != path.size() && path[pos] != '/') continue;
    std::string part = path.substr(0, pos);
    if (::mkdir(part.c_str(), 0700) == 0) {
      xplat_watchedStat_forgetAll();
    } else if (errno != EEXIST) {
      xcore_setLastError(ErrnoToError(errno));
      return false;
    }
  }
  return true;
}

bool ReadFileBytes(const std::string& path, std::vector<uint8_t>* out) {
  uint8_t* bytes = nullptr;
  int32_t size = xcore_file_load(path.c_str(), &bytes);
  if (size < 0) {
    xcore_setLastError(ErrnoToError(xcore_getLastError()));
    return false;
  }
  out->assign(bytes, bytes + size);
  if (bytes != nullptr) {
    // Key files pass through here: only the caller's copy may remain.
    OPENSSL_cleanse(bytes, static_cast<size_t>(size));
    xcore_free(bytes);
  }
  return true;
}

bool WriteFileAtomic(const std::string& path, const std::vector<uint8_t>& bytes, int mode) {
  int32_t rc = xcore_file_save(path.c_str(), bytes.data(), bytes.size(), mode);
  xplat_watchedStat_forgetAll();
  if (rc == 0) return true;
  xcore_setLastError(ErrnoToError(xcore_getLastError()));
  return false;
}

bool OverwriteFile(const std::string& path) {
  // Without O_TRUNC the file keeps its length, so the zeros go over the existing bytes. O_NOFOLLOW
  // makes the open fail if the last component is a symbolic link.
  int fd = ::open(path.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st {};
  bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  static const char kZeros[512] = {};
  for (off_t done = 0; ok && done < st.st_size;) {
    // 1000 bytes take a write of 512 and one of 488; after a short write the next one goes on from
    // where it stopped.
    size_t n = static_cast<size_t>(std::min<off_t>(st.st_size - done, sizeof kZeros));
    ssize_t w = ::pwrite(fd, kZeros, n, done);
    ok = w > 0;
    done += w;
  }
  ok = ::fsync(fd) == 0 && ok;
  ::close(fd);
  return ok;
}

// An empty result means either no matching entries or a failed opendir, and only the latter sets
// the last error. Names come back still escaped.
std::vector<std::string> ListDir(const std::string& path, bool directories, bool* followedLinks) {
  std::vector<std::string> names;
  if (followedLinks != nullptr) *followedLinks = false;
  DIR* dir = ::opendir(path.c_str());
  if (dir == nullptr) {
    xcore_setLastError(ErrnoToError(errno));
    return names;
  }
  while (dirent* entry = ::readdir(dir)) {
    if (entry->d_name[0] == '.')
      continue;  // ".", ".." and nothing else: escaped names never start with "."
    bool isDir = entry->d_type == DT_DIR;
    // Links and entries of unknown type are taken for what they lead to.
    if (entry->d_type == DT_LNK || entry->d_type == DT_UNKNOWN) {
      if (followedLinks != nullptr) *followedLinks = true;
      struct stat st {};
      std::string full = path + "/" + entry->d_name;
      if (::stat(full.c_str(), &st) != 0) continue;
      isDir = S_ISDIR(st.st_mode);
    }
    if (isDir == directories) names.emplace_back(entry->d_name);
  }
  ::closedir(dir);
  std::sort(names.begin(), names.end());
  return names;
}

namespace {

// Removes the entry name of the open folder dirFd: a folder with everything in
// it, anything else (a symbolic link too) as itself. Links are never
// followed, so nothing outside the folder is touched. Keeps the first errno in
// *err and goes on with the rest.
bool RemoveAt(int dirFd, const char* name, int* err) {
  auto failed = [err] {
    if (*err == 0) *err = errno;
    return false;
  };
  struct stat st {};
  if (::fstatat(dirFd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return failed();
  if (!S_ISDIR(st.st_mode)) return ::unlinkat(dirFd, name, 0) == 0 || failed();
  // O_NOFOLLOW matters even after the check above: if the folder is replaced by a link in between,
  // the open fails instead of leaving the tree.
  int fd = ::openat(dirFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return failed();
  DIR* dir = ::fdopendir(fd);
  if (dir == nullptr) {
    // Runs before close, which could change errno. Only here is fd closed by hand: once fdopendir
    // succeeds, closedir closes it.
    failed();
    ::close(fd);
    return false;
  }
  std::vector<std::string> names;  // removing while reading would skip entries
  while (dirent* entry = ::readdir(dir)) {
    if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) {
      names.emplace_back(entry->d_name);
    }
  }
  bool ok = true;
  for (const std::string& child : names) ok = RemoveAt(fd, child.c_str(), err) && ok;
  ::closedir(dir);
  // The folder is tried even after a child failed; the resulting "not empty" error does not
  // replace the child's, since only the first errno is kept.
  return (::unlinkat(dirFd, name, AT_REMOVEDIR) == 0 || failed()) && ok;
}

}  // namespace

bool RemoveTree(const std::string& path) {
  size_t slash = path.find_last_of('/');
  // "/a/b" splits into "/a" and "b", "/a" into "/" and "a", and a bare "a" into "." and "a".
  std::string parent = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  int err = 0;
  int fd = ::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    err = errno;
  } else {
    RemoveAt(fd, name.c_str(), &err);
    ::close(fd);
    xplat_watchedStat_forgetAll();
  }
  if (err == 0) return true;
  xcore_setLastError(ErrnoToError(err));
  return false;
}

std::u16string Utf8ToU16(const std::string& text) {
  // Empty input and a failed conversion both give an empty string, so callers cannot tell them
  // apart by the result.
  if (text.empty()) return {};
  char16_t* wide = nullptr;
  int32_t n = xcore_utf8ToWide(text.c_str(), static_cast<int32_t>(text.size()), &wide);
  if (n < 0) return {};
  std::u16string out(wide, static_cast<size_t>(n));
  xcore_free(wide);
  return out;
}

std::string U16ToUtf8(const std::u16string& text) {
  if (text.empty()) return {};
  char* utf8 = nullptr;
  int32_t n = xcore_wideToUtf8(text.c_str(), static_cast<int32_t>(text.size()), &utf8);
  if (n < 0) return {};
  std::string out(utf8, static_cast<size_t>(n));
  xcore_free(utf8);
  return out;
}

std::string U16ToUtf8(const WCHAR* text) {
  return text == nullptr ? std::string() : U16ToUtf8(std::u16string(text));
}

}  // namespace capi
