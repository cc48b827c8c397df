#include "wyd_acx_svr_v3/tls/server_identity.h"

#include <fcntl.h>
#include <openssl/crypto.h>
#include <openssl/pkcs12.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "wyd_acx/src/codes.h"
#include "wyd_acx/src/log.h"
#include "wyd_acx_svr_v3/tls/crypto_library.h"
#include "xopl/owners.h"
#include "xopl/p12.h"
#include "xopl/store.h"
#include "xopl/x509cert.h"
#include "xplat/datahome.h"

namespace {

// A key store is a few KiB; anything far larger is not one.
constexpr off_t kMaxSecretFile = 1 << 20;

// Clears the text from memory before it is freed.
struct Secret {
  std::string text;
  ~Secret() { OPENSSL_cleanse(text.data(), text.size()); }
};

// Logs why the identity is not used and hands the text to the caller.
int32_t Refuse(std::string text, std::string* reason) {
  wyd_acx_logError("server identity: %s\n", text.c_str());
  if (reason != nullptr) *reason = std::move(text);
  return WYD_ERR_SERVER_IDENTITY;
}

// Empty when st describes a kind of file of the user's whose mode has none
// of the bits of forbidden, else what is wrong with it and what to do.
std::string Exposure(const std::string& path, const struct stat& st, mode_t kind, mode_t forbidden,
                     const char* mode) {
  if ((st.st_mode & S_IFMT) != kind)
    return path + (kind == S_IFDIR ? " is not a folder" : " is not a regular file") + "; not used";
  if (st.st_uid != ::geteuid())
    return path + " does not belong to the user; not used (replace it with one of your own)";
  if ((st.st_mode & forbidden) != 0)
    return path + " is open to group or others; not used (run: chmod " + mode + " " + path + ")";
  return "";
}

// Reads a file of the identity under the rules of LoadServerIdentity: no
// mode bit of forbidden may be set. ENOENT is left in *missing for the caller
// to tell "none configured" apart.
int32_t ReadIdentityFile(const std::string& path, mode_t forbidden, Secret* content,
                         std::string* reason, bool* missing = nullptr) {
  // O_NOFOLLOW: the file checked is the file read, never a link's target.
  int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    int error = errno;
    if (error == ELOOP) return Refuse(path + " is a symbolic link; not used", reason);
    if (error == ENOENT && missing != nullptr) *missing = true;
    return Refuse(path + ": " + std::strerror(error), reason);
  }
  struct stat st {};
  std::string wrong;
  if (::fstat(fd, &st) != 0) {
    wrong = path + ": " + std::strerror(errno);
  } else if (wrong = Exposure(path, st, S_IFREG, forbidden, "600");
             wrong.empty() && st.st_size == 0) {
    wrong = path + " is empty; not used";
  } else if (wrong.empty() && st.st_size > kMaxSecretFile) {
    wrong = path + " is too large; not used";
  }
  char buffer[4096];
  for (ssize_t n; wrong.empty() && (n = ::read(fd, buffer, sizeof buffer)) != 0;) {
    if (n < 0) {
      if (errno == EINTR) continue;
      wrong = path + ": " + std::strerror(errno);
      break;
    }
    content->text.append(buffer, static_cast<size_t>(n));
  }
  OPENSSL_cleanse(buffer, sizeof buffer);
  ::close(fd);
  if (!wrong.empty()) return Refuse(std::move(wrong), reason);
  std::string& text = content->text;
  if (!text.empty() && text.back() == '\n') text.pop_back();
  if (!text.empty() && text.back() == '\r') text.pop_back();
  return 0;
}

// The certificates of the key store other than the server's own, in order.
void ReadChain(PKCS12* p12, const char* password, X509* own, std::vector<X509Ptr>* chain) {
  EVP_PKEY* key = nullptr;
  X509* cert = nullptr;
  STACK_OF(X509)* stack = nullptr;
  if (PKCS12_parse(p12, password, &key, &cert, &stack) != 1) return;
  PkeyPtr keyOwner(key);
  X509Ptr certOwner(cert);
  X509StackPtr others(stack);
  for (int i = 0; i < sk_X509_num(others.get()); ++i) {
    X509* c = sk_X509_value(others.get(), i);
    if (X509_cmp(c, own) != 0 && X509_up_ref(c) == 1) chain->emplace_back(c);
  }
}

}  // namespace

int32_t LoadServerIdentity(xopl_store** identity, std::string* reason,
                           std::vector<X509Ptr>* chain) {
  if (identity == nullptr) return WYD_ERR_ARG;
  *identity = nullptr;
  if (reason != nullptr) reason->clear();
  if (chain != nullptr) chain->clear();
  std::string home;
  if (xplat_dataHome(&home) != 0) return Refuse("the data home cannot be made", reason);
  std::string dir = home + "/" + SVR_TLS_DIR;
  std::string storePath = home + "/" + SVR_KEYSTORE_FILE;
  std::string passPath = home + "/" + SVR_KEYSTORE_PASS_FILE;

  // Whoever may write to the folder or the key store could swap the identity;
  // whoever may read the password file could use it.
  constexpr mode_t kOthersWrite = S_IWGRP | S_IWOTH;
  constexpr mode_t kOthersAny = S_IRWXG | S_IRWXO;
  struct stat st {};
  if (::lstat(dir.c_str(), &st) != 0) {
    int error = errno;
    int32_t ret = Refuse(storePath + ": " + std::strerror(error), reason);
    if (error == ENOENT && reason != nullptr) reason->clear();  // nothing configured
    return ret;
  }
  if (std::string wrong = Exposure(dir, st, S_IFDIR, kOthersWrite, "700"); !wrong.empty())
    return Refuse(std::move(wrong), reason);

  Secret store;
  bool missing = false;
  if (int32_t ret = ReadIdentityFile(storePath, kOthersWrite, &store, reason, &missing); ret != 0) {
    if (missing && reason != nullptr) reason->clear();
    return ret;
  }
  Secret password;
  if (int32_t ret = ReadIdentityFile(passPath, kOthersAny, &password, reason); ret != 0) return ret;

  Pkcs12Ptr p12(xopl_p12_fromBase64(store.text.data(), static_cast<int32_t>(store.text.size())));
  if (p12 == nullptr) return Refuse(storePath + " is not Base64 of a PKCS#12 file", reason);
  StoreOwner result(xopl_store_new_fromP12(p12.get(), password.text.c_str()));
  if (result == nullptr || result->pCert == nullptr || result->pKey == nullptr)
    return Refuse(
        storePath + " does not open with its password, or holds no certificate for its key",
        reason);
  if (chain != nullptr) ReadChain(p12.get(), password.text.c_str(), result->pCert, chain);
  *identity = result.release();
  return 0;
}

int32_t CheckServerCert(std::string* reason) {
  InitCryptoLibrary();
  xopl_store* loaded = nullptr;
  if (LoadServerIdentity(&loaded, reason) != 0) return 0;
  StoreOwner identity(loaded);
  if (xopl_x509cert_checkTime(identity->pCert, 0) == 1) return 1;
  std::string text = std::string(SVR_KEYSTORE_FILE) + ": the certificate is outside its validity";
  wyd_acx_logError("server identity: %s\n", text.c_str());
  if (reason != nullptr) *reason = std::move(text);
  return 0;
}
