// Key files of the software CryptoAPI, encrypted under the data home's key
// secret.
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pkcs12.h>
#include <openssl/x509.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "xcore/lasterror.h"
#include "xcore/log.h"
#include "xplat/capi_internal.h"
#include "xplat/datahome.h"
#include "xplat/key_store.h"
#include "xplat/watched_stat.h"

namespace capi {

namespace {

// The secret is random, so the KDF's work factor guards nothing: OpenSSL's
// default count keeps the first decryption of a key quick.
constexpr int kIterations = 2048;

bool IsEncrypted(const std::vector<uint8_t>& bytes, X509SigPtr* out) {
  const unsigned char* p = bytes.data();
  X509SigPtr sig(d2i_X509_SIG(nullptr, &p, static_cast<long>(bytes.size())));
  if (sig == nullptr || p != bytes.data() + bytes.size()) return false;
  if (out != nullptr) *out = std::move(sig);
  return true;
}

// The plain PKCS#8 under the encryption, or null.
Pkcs8Ptr Decrypt(const X509_SIG* sig, const xplat_keyPassphrase& secret) {
  if (secret.empty()) return nullptr;
  Pkcs8Ptr info(PKCS8_decrypt(sig, secret.text(), xplat_keyPassphrase::kLength));
  ERR_clear_error();
  return info;
}

// The key of plain PKCS#8 DER, parsed as a plain key file always was.
PkeyPtr ParsePlain(const unsigned char* der, size_t length) {
  const unsigned char* p = der;
  return PkeyPtr(d2i_AutoPrivateKey(nullptr, &p, static_cast<long>(length)));
}

PkeyPtr ParseInfo(const PKCS8_PRIV_KEY_INFO* info) {
  unsigned char* der = nullptr;
  int len = i2d_PKCS8_PRIV_KEY_INFO(info, &der);
  if (len <= 0) return nullptr;
  PkeyPtr key = ParsePlain(der, static_cast<size_t>(len));
  OPENSSL_clear_free(der, static_cast<size_t>(len));
  return key;
}

// The EncryptedPrivateKeyInfo DER of info under secret.
bool Encrypt(const PKCS8_PRIV_KEY_INFO* info, const xplat_keyPassphrase& secret,
             std::vector<uint8_t>* out) {
  X509AlgorPtr pbe(PKCS5_pbe2_set_iv_ex(EVP_aes_256_cbc(), kIterations, nullptr, 0, nullptr,
                                        NID_hmacWithSHA256, nullptr));
  if (pbe == nullptr) return false;
  X509SigPtr sig(PKCS8_set0_pbe_ex(secret.text(), xplat_keyPassphrase::kLength,
                                   const_cast<PKCS8_PRIV_KEY_INFO*>(info), pbe.get(), nullptr,
                                   nullptr));
  if (sig == nullptr) return false;
  pbe.release();  // owned by sig now
  unsigned char* der = nullptr;
  int len = i2d_X509_SIG(sig.get(), &der);
  if (len <= 0) return false;
  out->assign(der, der + len);
  OPENSSL_free(der);
  return true;
}

int32_t SecretInForce(bool make, xplat_keyPassphrase* secret) {
  return xplat_keySecret_get(make, secret, nullptr);
}

// The plain PKCS#8 of a key file's bytes: a plain file's own, or the
// decryption under inForce or, after an interrupted move, the other secret.
// *underInForce tells the first case of the latter; *error is set on failure.
Pkcs8Ptr PlainInfo(const std::vector<uint8_t>& bytes, const xplat_keyPassphrase& inForce,
                   bool* underInForce, int32_t* error) {
  *underInForce = false;
  X509SigPtr sig;
  if (!IsEncrypted(bytes, &sig)) {
    const unsigned char* p = bytes.data();
    Pkcs8Ptr info(d2i_PKCS8_PRIV_KEY_INFO(nullptr, &p, static_cast<long>(bytes.size())));
    if (info == nullptr) *error = NTE_BAD_KEY;
    return info;
  }
  if (Pkcs8Ptr info = Decrypt(sig.get(), inForce)) {
    *underInForce = true;
    return info;
  }
  xplat_keyPassphrase other;
  if (xplat_keySecret_other(&other) == 0) {
    if (Pkcs8Ptr info = Decrypt(sig.get(), other)) return info;
  }
  *error = NTE_BAD_KEY;
  return nullptr;
}

}  // namespace

PkeyPtr OpenKeyBytes(const std::vector<uint8_t>& bytes) {
  if (!IsEncrypted(bytes, nullptr)) {
    PkeyPtr key = ParsePlain(bytes.data(), bytes.size());
    if (key == nullptr) Fail(NTE_BAD_KEY);
    return key;
  }
  bool underInForce = false;
  int32_t error = NTE_BAD_KEY;
  xplat_keyPassphrase secret;
  int32_t rc = SecretInForce(false, &secret);
  Pkcs8Ptr info = PlainInfo(bytes, secret, &underInForce, &error);
  if (info == nullptr && rc == 0) {
    // Another process may have moved the secret since it was looked up.
    xplat_keySecret_forget();
    rc = SecretInForce(false, &secret);
    info = PlainInfo(bytes, secret, &underInForce, &error);
  }
  PkeyPtr key = info != nullptr ? ParseInfo(info.get()) : nullptr;
  if (key != nullptr) return key;
  // A locked keyring is no damage: the key opens once it is unlocked.
  Fail(rc == XPLAT_ERR_KEYSECRET_LOCKED ? NTE_SILENT_CONTEXT : error);
  return nullptr;
}

bool SealKeyBytes(const uint8_t* pkcs8, size_t length, std::vector<uint8_t>* out) {
  const unsigned char* p = pkcs8;
  Pkcs8Ptr info(d2i_PKCS8_PRIV_KEY_INFO(nullptr, &p, static_cast<long>(length)));
  if (info == nullptr) return Fail(NTE_BAD_DATA);
  xplat_keyPassphrase secret;
  int32_t rc = SecretInForce(true, &secret);
  if (rc != 0) return Fail(rc == XPLAT_ERR_KEYSECRET_LOCKED ? NTE_SILENT_CONTEXT : NTE_FAIL);
  return Encrypt(info.get(), secret, out) || Fail(NTE_FAIL);
}

namespace {

// The path where a plain key file stays linked while its encrypted successor
// replaces it, until its bytes are overwritten.
std::string Retired(const std::string& path) {
  return path + ".plain";
}

// A plain key's retired link left by an interrupted pass: overwritten and
// removed once the key file is another file, only removed while it is the
// key file itself.
void ClearRetired(const std::string& path) {
  std::string retired = Retired(path);
  struct stat old {
  }, now{};
  if (::lstat(retired.c_str(), &old) != 0 || !S_ISREG(old.st_mode)) return;
  bool same =
      ::stat(path.c_str(), &now) == 0 && now.st_ino == old.st_ino && now.st_dev == old.st_dev;
  if (!same) OverwriteFile(retired);
  ::unlink(retired.c_str());
}

// Replaces the key file by sealed; a plain file's bytes are overwritten
// once the new file stands. Reports and returns false on failure, the key
// file then being as it was.
bool Replace(const std::string& path, const std::vector<uint8_t>& sealed, bool wasPlain) {
  std::string retired = Retired(path);
  if (wasPlain && ::link(path.c_str(), retired.c_str()) != 0) {
    XCORE_REPORT("key %s stays unencrypted: %s", path.c_str(), std::strerror(errno));
    return false;
  }
  if (!WriteFileAtomic(path, sealed, 0600)) {
    XCORE_REPORT("key %s stays as it was: it cannot be written", path.c_str());
    if (wasPlain) ::unlink(retired.c_str());
    return false;
  }
  ForgetFiles(path);
  if (wasPlain) {
    if (!OverwriteFile(retired))
      XCORE_REPORT("the old key file %s cannot be overwritten", path.c_str());
    ::unlink(retired.c_str());
    xplat_watchedStat_forgetAll();
  }
  return true;
}

// Every key file of every container: <root>/csp/<provider>/<container>/*.key.
std::vector<std::string> KeyFiles() {
  std::vector<std::string> files;
  // Not Root(): a pass over a data home without keys makes no folder.
  std::string csp = xplat_dataHomePath() + "/capi/csp";
  for (const std::string& provider : ListDir(csp, true)) {
    for (const std::string& container : ListDir(csp + "/" + provider, true)) {
      std::string folder = csp + "/" + provider + "/" + container;
      for (const std::string& name : ListDir(folder, false)) {
        if (name.size() > 4 && name.compare(name.size() - 4, 4, ".key") == 0) {
          files.push_back(folder + "/" + name);
        }
      }
    }
  }
  return files;
}

}  // namespace

}  // namespace capi

bool xplat_keys_initSecureHeap() {
  static const bool ready = CRYPTO_secure_malloc_init(256 * 1024, 32) != 0;
  return ready;
}

int32_t xplat_keys_sealAll(xplat_keysPass* pass) {
  *pass = {};
  std::vector<std::string> files = capi::KeyFiles();
  if (files.empty()) return 0;
  xplat_keyPassphrase secret;
  int32_t rc = xplat_keySecret_get(true, &secret, nullptr);
  if (rc != 0) {
    // Without the secret only plain keys are known to need it.
    for (const std::string& path : files) {
      std::vector<uint8_t> bytes;
      if (capi::ReadFileBytes(path, &bytes) && !capi::IsEncrypted(bytes, nullptr)) ++pass->failed;
      OPENSSL_cleanse(bytes.data(), bytes.size());
    }
    return pass->failed > 0 ? rc : 0;
  }
  for (const std::string& path : files) {
    capi::ClearRetired(path);
    std::vector<uint8_t> bytes;
    if (!capi::ReadFileBytes(path, &bytes)) {
      XCORE_REPORT("key %s cannot be read", path.c_str());
      ++pass->failed;
      continue;
    }
    bool wasPlain = !capi::IsEncrypted(bytes, nullptr);
    bool underInForce = false;
    int32_t error = 0;
    Pkcs8Ptr info = capi::PlainInfo(bytes, secret, &underInForce, &error);
    OPENSSL_cleanse(bytes.data(), bytes.size());
    if (underInForce) continue;
    std::vector<uint8_t> sealed;
    if (info == nullptr) {
      XCORE_REPORT("key %s opens under no key secret", path.c_str());
      ++pass->failed;
    } else if (!capi::Encrypt(info.get(), secret, &sealed)) {
      XCORE_REPORT("key %s cannot be encrypted", path.c_str());
      ++pass->failed;
    } else if (capi::Replace(path, sealed, wasPlain)) {
      ++pass->sealed;
    } else {
      ++pass->failed;
    }
  }
  return 0;
}

int32_t xplat_keys_protect(xplat_keyProtection target, xplat_keysPass* pass) {
  *pass = {};
  int32_t rc = xplat_keySecret_moveTo(target);
  if (rc == 0) rc = xplat_keys_sealAll(pass);
  if (rc == 0 && pass->failed == 0) rc = xplat_keySecret_dropOther();
  return rc;
}

void xplat_keys_forget() {
  capi::ForgetFiles(xplat_dataHomePath() + "/capi");
  xplat_keySecret_forget();
}
