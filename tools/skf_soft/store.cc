/*
 * Keeps the token's state as plain folders and files: devices hold applications, applications hold
 * PIN records and containers, and containers hold keys. PINs are stored as salted PBKDF2 hashes
 * with a count of tries left, and CheckPin spends a try on disk before it compares. That sequence
 * of reading and writing holds only under a PinLock on the application folder, which the caller
 * takes first. Secrets are written through WriteSecret with mode 0600, and buffers read from disk
 * are wiped before they are freed.
 */
#include "tools/skf_soft/store.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/crypto.h>
#include <openssl/pem.h>
#include <openssl/rand.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sstream>

#include "xcore/file.h"
#include "xcore/memory.h"
#include "xcore/unique_free.h"

namespace skfsoft {

namespace {

// Used for new records. Each record stores its own count, so changing this leaves existing PINs
// valid.
constexpr uint32_t kPinIterations = 10000;
constexpr size_t kSaltLen = 16;
// The output size of SHA-256. LoadPin refuses a hash of any other length.
constexpr size_t kHashLen = 32;

// A folder that cannot be opened gives an empty list, the same as an empty one. Dot names are
// skipped, which also drops the entries for the folder itself and its parent.
std::vector<std::string> ListEntries(const std::string& dir, bool folders) {
  std::vector<std::string> names;
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return names;
  while (dirent* e = ::readdir(d)) {
    std::string name = e->d_name;
    if (name.empty() || name[0] == '.') continue;
    std::string path = dir + "/" + name;
    if (folders ? IsFolder(path) : IsFile(path)) names.push_back(name);
  }
  ::closedir(d);
  // readdir returns entries in no fixed order.
  std::sort(names.begin(), names.end());
  return names;
}

std::string Hex(const std::vector<uint8_t>& bytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  for (uint8_t b : bytes) {
    out += kDigits[b >> 4];
    out += kDigits[b & 15];
  }
  return out;
}

std::optional<std::vector<uint8_t>> Unhex(const std::string& text) {
  if (text.size() % 2 != 0) return std::nullopt;
  std::vector<uint8_t> out;
  for (size_t i = 0; i < text.size(); i += 2) {
    char pair[3] = {text[i], text[i + 1], 0};
    char* end = nullptr;
    long v = std::strtol(pair, &end, 16);
    // Both characters must be consumed: 0g stops after the first one and is refused.
    if (end != pair + 2) return std::nullopt;
    out.push_back(static_cast<uint8_t>(v));
  }
  return out;
}

std::vector<uint8_t> DerivePin(std::string_view pin, const std::vector<uint8_t>& salt,
                               uint32_t iterations) {
  std::vector<uint8_t> out(kHashLen);
  if (PKCS5_PBKDF2_HMAC(pin.data(), static_cast<int>(pin.size()), salt.data(),
                        static_cast<int>(salt.size()), static_cast<int>(iterations), EVP_sha256(),
                        static_cast<int>(out.size()), out.data()) != 1) {
    // An empty result signals failure, and PinMatches counts it as no match.
    out.clear();
  }
  return out;
}

}  // namespace

// A variable that is set but empty counts as unset, and the next choice is tried.
std::string HomeDir() {
  if (const char* home = std::getenv("SKF_SOFT_HOME"); home != nullptr && *home != '\0') {
    return home;
  }
  if (const char* data = std::getenv("XDG_DATA_HOME"); data != nullptr && *data != '\0') {
    return std::string(data) + "/skf_soft";
  }
  const char* user = std::getenv("HOME");
  return std::string(user != nullptr ? user : "") + "/.local/share/skf_soft";
}

std::vector<std::string> ListFolders(const std::string& dir) {
  std::vector<std::string> names = ListEntries(dir, true);
  std::erase(names, "files");
  return names;
}

std::vector<std::string> ListFiles(const std::string& dir) {
  return ListEntries(dir, false);
}

bool IsFolder(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool IsFile(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool ValidName(const std::string& name) {
  return !name.empty() && name.size() <= 255 && name[0] != '.' &&
         name.find('/') == std::string::npos;
}

// An empty file gives an empty vector, while nullopt means the load failed. The loaded buffer may
// hold a key, so it is wiped before release.
std::optional<std::vector<uint8_t>> ReadBytes(const std::string& path) {
  uint8_t* bytes = nullptr;
  int32_t size = xcore_file_load(path.c_str(), &bytes);
  if (size < 0) return std::nullopt;
  std::vector<uint8_t> out(bytes, bytes + size);
  if (bytes != nullptr) {
    OPENSSL_cleanse(bytes, static_cast<size_t>(size));
    xcore_free(bytes);
  }
  return out;
}

bool WriteSecret(const std::string& path, const uint8_t* data, size_t length) {
  return xcore_file_save(path.c_str(), data, length, 0600) == 0;
}

bool WriteSecret(const std::string& path, const std::vector<uint8_t>& bytes) {
  return WriteSecret(path, bytes.data(), bytes.size());
}

// Creates missing parents first by recursion, which ends at an existing folder, at the root or at
// a name without a slash.
bool MakeFolder(const std::string& path) {
  if (IsFolder(path)) return true;
  size_t slash = path.find_last_of('/');
  if (slash != std::string::npos && slash > 0 && !MakeFolder(path.substr(0, slash))) return false;
  // The second test covers another process creating the folder after the first one.
  return ::mkdir(path.c_str(), 0700) == 0 || IsFolder(path);
}

PinRecord NewPinRecord(std::string_view pin, uint32_t maxRetries) {
  PinRecord r;
  r.iterations = kPinIterations;
  r.salt.resize(kSaltLen);
  // Without random bytes the salt would be predictable, so the process stops instead of storing
  // such a record.
  if (RAND_bytes(r.salt.data(), static_cast<int>(r.salt.size())) != 1) std::abort();
  r.hash = DerivePin(pin, r.salt, r.iterations);
  r.retriesLeft = maxRetries;
  r.maxRetries = maxRetries;
  return r;
}

bool PinMatches(const PinRecord& record, std::string_view pin) {
  std::vector<uint8_t> hash = DerivePin(pin, record.salt, record.iterations);
  // CRYPTO_memcmp takes the same time wherever the bytes differ, but needs equal lengths, so the
  // sizes are compared first.
  bool match = !hash.empty() && hash.size() == record.hash.size() &&
               CRYPTO_memcmp(hash.data(), record.hash.data(), hash.size()) == 0;
  OPENSSL_cleanse(hash.data(), hash.size());
  return match;
}

// One line: "pbkdf2-sha256 <iterations> <salt hex> <hash hex> <retries left> <maximum>".
std::optional<PinRecord> LoadPin(const std::string& path) {
  auto bytes = ReadBytes(path);
  if (!bytes) return std::nullopt;
  std::istringstream in(std::string(bytes->begin(), bytes->end()));
  std::string scheme, salt, hash;
  PinRecord r;
  // The iteration limit bounds the time one compare can take. A count above its maximum, such as 4
  // left of 3, makes the record invalid.
  if (!(in >> scheme >> r.iterations >> salt >> hash >> r.retriesLeft >> r.maxRetries) ||
      scheme != "pbkdf2-sha256" || r.iterations == 0 || r.iterations > 10000000 ||
      r.retriesLeft > r.maxRetries) {
    return std::nullopt;
  }
  auto s = Unhex(salt);
  auto h = Unhex(hash);
  if (!s || !h || h->size() != kHashLen) return std::nullopt;
  r.salt = *s;
  r.hash = *h;
  return r;
}

bool StorePin(const std::string& path, const PinRecord& record) {
  std::string line = "pbkdf2-sha256 " + std::to_string(record.iterations) + " " + Hex(record.salt) +
                     " " + Hex(record.hash) + " " + std::to_string(record.retriesLeft) + " " +
                     std::to_string(record.maxRetries) + "\n";
  return WriteSecret(path, std::vector<uint8_t>(line.begin(), line.end()));
}

PinLock::PinLock(const std::string& appFolder) {
  // O_CLOEXEC keeps programs started later from inheriting the descriptor and with it the lock.
  int fd = ::open(appFolder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  int rc;
  // flock waits until the lock is free; a signal can interrupt the wait, which is then started
  // again.
  while ((rc = ::flock(fd, LOCK_EX)) != 0 && errno == EINTR) {
  }
  if (rc != 0) {
    ::close(fd);
    return;
  }
  fd_ = fd;
}

PinLock::~PinLock() {
  if (fd_ >= 0) ::close(fd_);  // closing releases the lock
}

// With 3 tries left, 2 is stored first; a wrong PIN returns with 2 and the right one stores 3
// again. With 1 left, a wrong PIN stores 0 and reports the lock. The lock must be for the folder
// that holds path; only its being held is tested.
SKF_ULONG CheckPin(const PinLock& lock, const std::string& path, std::string_view pin,
                   SKF_ULONG* retry) {
  if (!lock.held()) return SAR_FAIL;
  auto record = LoadPin(path);
  if (!record) return SAR_USER_PIN_NOT_INITIALIZED;
  if (retry != nullptr) *retry = record->retriesLeft;
  if (record->retriesLeft == 0) return SAR_PIN_LOCKED;
  record->retriesLeft--;
  // Stored before the compare, so a caller that dies during it has still spent the try. If the
  // write fails, the PIN is not compared at all.
  if (!StorePin(path, *record)) return SAR_WRITEFILEERR;
  if (retry != nullptr) *retry = record->retriesLeft;
  if (!PinMatches(*record, pin)) {
    return record->retriesLeft == 0 ? SAR_PIN_LOCKED : SAR_PIN_INCORRECT;
  }
  record->retriesLeft = record->maxRetries;
  if (!StorePin(path, *record)) return SAR_WRITEFILEERR;
  if (retry != nullptr) *retry = record->retriesLeft;
  return SAR_OK;
}

PkeyPtr LoadKey(const std::string& path) {
  auto bytes = ReadBytes(path);
  if (!bytes) return nullptr;
  // The BIO reads from bytes without copying, so the wipe has to wait until the key is parsed.
  BioPtr bio(BIO_new_mem_buf(bytes->data(), static_cast<int>(bytes->size())));
  PkeyPtr key(bio ? PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr) : nullptr);
  OPENSSL_cleanse(bytes->data(), bytes->size());
  return key;
}

bool StoreKey(const std::string& path, EVP_PKEY* key) {
  // Secure memory: the BIO wipes every buffer it grows out of and frees.
  BioPtr bio(BIO_new(BIO_s_secmem()));
  // A null cipher writes the key unencrypted, so its protection on disk is the file mode set by
  // WriteSecret.
  if (!bio ||
      PEM_write_bio_PKCS8PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr) != 1) {
    return false;
  }
  char* data = nullptr;
  // data points into the BIO's own memory, so it must be written out before bio is destroyed.
  long len = BIO_get_mem_data(bio.get(), &data);
  return len > 0 &&
         WriteSecret(path, reinterpret_cast<const uint8_t*>(data), static_cast<size_t>(len));
}

uint32_t KeyContainerType(EVP_PKEY* key) {
  if (key == nullptr) return 0;
  if (EVP_PKEY_is_a(key, "RSA")) return 1;
  char group[64] = {};
  // An SM2 key may present itself as its own type or as an EC key on the SM2 curve; both count as
  // 2.
  if (EVP_PKEY_is_a(key, "SM2") ||
      (EVP_PKEY_is_a(key, "EC") &&
       EVP_PKEY_get_group_name(key, group, sizeof group, nullptr) == 1 &&
       std::strcmp(group, "SM2") == 0)) {
    return 2;
  }
  return 0;
}

}  // namespace skfsoft
