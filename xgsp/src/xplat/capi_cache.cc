// Keys, certificates, key-provider links and store listings read once per
// version of their file or folder, for the whole process: parsing a key costs
// more than a signature, a fresh EVP_PKEY pays its blinding setup again at its
// first signature, and a store is opened for every request.
#include <openssl/crypto.h>
#include <sys/stat.h>

#include <cerrno>

#include "xcore/lasterror.h"
#include "xplat/capi_internal.h"
#include "xplat/watched_stat.h"

namespace capi {

namespace {

// Keys hold no raw PKCS#8 bytes: only the parsed EVP_PKEYs stay.
using HeldKey = std::shared_ptr<const PkeyPtr>;

struct Cache {
  VersionedCache<HeldKey> keys;
  VersionedCache<CertDataPtr> certs;
  VersionedCache<KeyProvPtr> keyProvs;
  VersionedCache<NamesPtr> names;
};

// Never destroyed: keys handed out may outlive static destruction, and
// OpenSSL may be cleaned up before it.
Cache& TheCache() {
  static Cache* cache = new Cache;
  return *cache;
}

// Loaders: the value read from path, or null with the last error set.
HeldKey LoadKeyFile(const std::string& path, bool*) {
  std::vector<uint8_t> bytes;
  if (!ReadFileBytes(path, &bytes)) return nullptr;
  PkeyPtr key = OpenKeyBytes(bytes);
  OPENSSL_cleanse(bytes.data(), bytes.size());
  if (key == nullptr) return nullptr;
  return std::make_shared<const PkeyPtr>(std::move(key));
}

CertDataPtr LoadCertFile(const std::string& path, bool*) {
  std::vector<uint8_t> der;
  if (!ReadFileBytes(path, &der)) return nullptr;
  return DecodeCert(der.data(), der.size());
}

KeyProvPtr LoadKeyProvFile(const std::string& path, bool*) {
  std::vector<uint8_t> text;
  if (!ReadFileBytes(path, &text)) return nullptr;
  auto info = std::make_shared<KeyProvInfo>();
  if (!ParseKeyProv(std::string(text.begin(), text.end()), info.get())) {
    Fail(NTE_BAD_DATA);
    return nullptr;
  }
  return info;
}

// A folder's version tells which names it holds, not what a link in it leads to.
NamesPtr LoadFileNames(const std::string& path, bool* keep) {
  bool followedLinks = false;
  auto names =
      std::make_shared<const std::vector<std::string>>(ListDir(path, false, &followedLinks));
  *keep = !followedLinks;
  return names;
}

}  // namespace

PkeyPtr CachedKey(const std::string& path) {
  HeldKey held = TheCache().keys.Get(path, LoadKeyFile);
  if (held == nullptr) return nullptr;
  EVP_PKEY_up_ref(held->get());
  return PkeyPtr(held->get());
}

CertDataPtr CachedCert(const std::string& path) {
  return TheCache().certs.Get(path, LoadCertFile);
}

KeyProvPtr CachedKeyProv(const std::string& path) {
  // Most store entries have no key link: the watched stat tells the file is
  // missing without a look of its own, which the load would take.
  struct stat st {};
  if (xplat_watchedStat(path, &st) != 0 && errno == ENOENT) {
    xcore_setLastError(ERROR_FILE_NOT_FOUND);
    return nullptr;
  }
  return TheCache().keyProvs.Get(path, LoadKeyProvFile);
}

NamesPtr CachedFileNames(const std::string& folder, const xplat_fileVersion& version) {
  return TheCache().names.Get(folder, LoadFileNames, &version);
}

void ForgetFiles(const std::string& path) {
  Cache& cache = TheCache();
  cache.keys.Forget(path);
  cache.certs.Forget(path);
  cache.keyProvs.Forget(path);
  cache.names.Forget(path);
}

}  // namespace capi
