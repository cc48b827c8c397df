// Keys and certificates parsed once per version of their file, for the whole
// process: parsing a key costs more than a signature, and a fresh EVP_PKEY
// pays its blinding setup again at its first signature.
#include <openssl/crypto.h>
#include <sys/stat.h>
#include <time.h>

#include <algorithm>
#include <map>
#include <mutex>

#include "xplat/capi_internal.h"

namespace capi {

namespace {

struct FileId {
  dev_t dev;
  ino_t ino;
  off_t size;
  timespec mtime;
  timespec ctime;  // a changed mode counts as a new version too

  bool operator==(const FileId& o) const {
    return dev == o.dev && ino == o.ino && size == o.size && mtime.tv_sec == o.mtime.tv_sec &&
           mtime.tv_nsec == o.mtime.tv_nsec && ctime.tv_sec == o.ctime.tv_sec &&
           ctime.tv_nsec == o.ctime.tv_nsec;
  }
};

// File times come from a clock that ticks coarsely: two writes inside one tick
// leave the same times. A version is held only once its times lie further back
// than any tick, so that a later write is bound to change them.
constexpr int64_t kSettledNs = 1000000000;

int64_t Ns(const timespec& t) {
  return static_cast<int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

bool Settled(const FileId& id, const timespec& now) {
  return Ns(now) - std::max(Ns(id.mtime), Ns(id.ctime)) >= kSettledNs;
}

bool Identify(const std::string& path, FileId* id) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return false;
  *id = FileId{st.st_dev, st.st_ino, st.st_size, st.st_mtim, st.st_ctim};
  return true;
}

template <typename T>
struct Entry {
  FileId id;
  T value;
};

// Keys hold no raw PKCS#8 bytes: only the parsed EVP_PKEYs stay.
struct Cache {
  std::mutex lock;
  std::map<std::string, Entry<PkeyPtr>> keys;
  std::map<std::string, Entry<CertDataPtr>> certs;
};

// Never destroyed: keys handed out may outlive static destruction, and
// OpenSSL may be cleaned up before it.
Cache& TheCache() {
  static Cache* cache = new Cache;
  return *cache;
}

PkeyPtr Share(const PkeyPtr& key) {
  EVP_PKEY_up_ref(key.get());
  return PkeyPtr(key.get());
}

CertDataPtr Share(const CertDataPtr& data) {
  return data;
}

PkeyPtr ParseKey(std::vector<uint8_t>& der) {
  const unsigned char* p = der.data();
  PkeyPtr key(d2i_AutoPrivateKey(nullptr, &p, static_cast<long>(der.size())));
  OPENSSL_cleanse(der.data(), der.size());
  if (key == nullptr) Fail(NTE_BAD_KEY);
  return key;
}

CertDataPtr ParseCert(std::vector<uint8_t>& der) {
  return DecodeCert(der.data(), der.size());
}

// The value of the file's current version: held, or read and parsed (and then
// held when the file is settled and did not change while it was read). A file
// that cannot be read or parsed loses what was held for it.
template <typename T>
T Lookup(std::map<std::string, Entry<T>>& map, const std::string& path,
         T (*parse)(std::vector<uint8_t>&)) {
  Cache& cache = TheCache();
  FileId before{};
  if (Identify(path, &before)) {
    std::lock_guard<std::mutex> hold(cache.lock);
    auto it = map.find(path);
    if (it != map.end() && it->second.id == before) return Share(it->second.value);
  }
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  std::vector<uint8_t> bytes;
  T value = ReadFileBytes(path, &bytes) ? parse(bytes) : nullptr;
  FileId after{};
  bool keep = value != nullptr && Identify(path, &after) && after == before && Settled(after, now);
  std::lock_guard<std::mutex> hold(cache.lock);
  if (keep) {
    map[path] = Entry<T>{after, Share(value)};
  } else {
    map.erase(path);
  }
  return value;
}

// Whether path names the folder or a file under it.
bool Under(const std::string& name, const std::string& path) {
  return name.compare(0, path.size(), path) == 0 &&
         (name.size() == path.size() || name[path.size()] == '/');
}

template <typename T>
void Erase(std::map<std::string, Entry<T>>& map, const std::string& path) {
  for (auto it = map.lower_bound(path);
       it != map.end() && it->first.compare(0, path.size(), path) == 0;) {
    it = Under(it->first, path) ? map.erase(it) : std::next(it);
  }
}

}  // namespace

PkeyPtr CachedKey(const std::string& path) {
  return Lookup(TheCache().keys, path, ParseKey);
}

CertDataPtr CachedCert(const std::string& path) {
  return Lookup(TheCache().certs, path, ParseCert);
}

void ForgetFiles(const std::string& path) {
  Cache& cache = TheCache();
  std::lock_guard<std::mutex> hold(cache.lock);
  Erase(cache.keys, path);
  Erase(cache.certs, path);
}

}  // namespace capi
