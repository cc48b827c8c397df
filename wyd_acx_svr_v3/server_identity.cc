/*
 * Loads the service's TLS key and certificate from a password-protected key store in the data
 * home. LoadServerIdentity reads the Base64 key store first, then has ReadPassword check and read
 * the password file, and only then decodes and opens the store. A failed step ends the load
 * through Refuse, which turns the reason into a log line and the shared error code.
 */
#include "wyd_acx_svr_v3/server_identity.h"

#include <fcntl.h>
#include <openssl/crypto.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "wyd_acx/src/codes.h"
#include "wyd_acx/src/log.h"
#include "xcore/file.h"
#include "xcore/memory.h"
#include "xcore/unique_free.h"
#include "xopl/p12.h"
#include "xplat/datahome.h"

namespace {

using FileOwner = UniqueFree<uint8_t, xcore_free>;
using Pkcs12Owner = UniqueFree<PKCS12, PKCS12_free>;

// Clears the password from memory before the text is freed.
struct Secret {
  std::string text;
  ~Secret() { OPENSSL_cleanse(text.data(), text.size()); }
};

// The path comes first in the message: "cannot be made" with "the data home" logs "server
// identity: the data home cannot be made".
int32_t Refuse(const char* what, const std::string& path) {
  wyd_acx_logError("server identity: %s %s\n", path.c_str(), what);
  return WYD_ERR_SERVER_IDENTITY;
}

// Reads the password file under the rules of LoadServerIdentity.
int32_t ReadPassword(const std::string& path, Secret* password) {
  // O_NOFOLLOW: the file checked is the file read, never a link's target.
  int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  // O_NONBLOCK keeps a FIFO without a writer from blocking the open; the S_ISREG check then
  // refuses it.
  if (fd < 0) {
    if (errno == ELOOP) return Refuse("is a symbolic link; not used", path);
    return Refuse(std::strerror(errno), path);
  }
  struct stat st {};
  // From here a refusal is kept in ret instead of returned, so the wipe and the close below still
  // run.
  int32_t ret = 0;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
    ret = Refuse("is not a regular file; not used", path);
  else if (st.st_uid != ::geteuid())
    ret = Refuse("does not belong to the user; not used", path);
  else if ((st.st_mode & (S_IRWXG | S_IRWXO)) != 0)
    ret = Refuse("is open to group or others (chmod 600 it); not used", path);
  char buffer[4096];
  // A refused file is not read at all; the loop otherwise runs to end of file, and an interrupted
  // read is retried.
  for (ssize_t n; ret == 0 && (n = ::read(fd, buffer, sizeof buffer)) != 0;) {
    if (n < 0) {
      if (errno == EINTR) continue;
      ret = Refuse(std::strerror(errno), path);
      break;
    }
    password->text.append(buffer, static_cast<size_t>(n));
  }
  OPENSSL_cleanse(buffer, sizeof buffer);
  ::close(fd);
  if (ret != 0) return ret;
  std::string& text = password->text;
  // Drops one line break at most: "abc\r\n" gives "abc", while "abc\n\n" keeps its first "\n".
  if (!text.empty() && text.back() == '\n') text.pop_back();
  if (!text.empty() && text.back() == '\r') text.pop_back();
  return 0;
}

}  // namespace

int32_t LoadServerIdentity(xopl_store** identity) {
  if (identity == nullptr) return WYD_ERR_ARG;
  *identity = nullptr;
  std::string home;
  if (xplat_dataHome(&home) != 0) return Refuse("cannot be made", "the data home");
  std::string storePath = home + "/" + SVR_KEYSTORE_FILE;
  std::string passPath = home + "/" + SVR_KEYSTORE_PASS_FILE;

  uint8_t* loaded = nullptr;
  int32_t size = xcore_file_load(storePath.c_str(), &loaded);
  // Owned before the size check, so the early returns free the buffer too.
  FileOwner store(loaded);
  if (size <= 0) return Refuse("is missing, empty or unreadable", storePath);
  Secret password;
  int32_t ret = ReadPassword(passPath, &password);
  if (ret != 0) return ret;

  Pkcs12Owner p12(xopl_p12_fromBase64(reinterpret_cast<const char*>(store.get()), size));
  if (p12 == nullptr) return Refuse("is not Base64 of a PKCS#12 file", storePath);
  xopl_store* result = xopl_store_new_fromP12(p12.get(), password.text.c_str());
  if (result == nullptr || result->pCert == nullptr) {
    xopl_store_free(result);
    return Refuse("does not open with its password, or holds no certificate", storePath);
  }
  *identity = result;
  return 0;
}
