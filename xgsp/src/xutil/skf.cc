/*
 * Finds signing certificates on tokens reached through SKF modules, and signs with the keys beside
 * them. A module is loaded once per path and kept in g_modules; records refer to it by id. The
 * search goes from devices to applications to containers and closes each handle on the way back,
 * so a new record holds names and a certificate but no open handle. Signing reopens the record by
 * those names, verifies its PIN, hashes the data and signs. A success leaves the handles open for
 * the next signature, a failure closes them. Records must be released before the modules are
 * unloaded, or their handles can't be closed.
 */
#include "xutil/skf.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "xcore/codes.h"
#include "xcore/kid.h"
#include "xcore/log.h"
#include "xcore/memory.h"
#include "xplat/module.h"

namespace {

// PKCS#11 module ids start at 2000, so the two kinds stay apart for the first thousand SKF loads.
// Ids are positive because xutil_skf_check takes 0 or less as an unfilled record.
constexpr int32_t kFirstId = 1000;
// Leaves one byte for the terminator in the 256-byte name fields.
constexpr size_t kMaxName = 255;
constexpr SKF_ULONG kDevListSize = 1024;
constexpr SKF_ULONG kNameListSize = 256;
// Shared by the digest value, the exported public key and the RSA signature. An RSA signature of
// up to this size is copied to the caller's out, which must have that much room.
constexpr SKF_ULONG kBufferSize = 1024;
// Container types as SKF_GetContainerType reports them; xutil_skf_check turns away any other value
// before a container is used.
constexpr int32_t kRsa = 1;
constexpr int32_t kEcc = 2;
// The customary default SM2 signer identity. It goes into the SM3 hash, so a verifier must use the
// same one. The array has 17 bytes with its terminator, hence the separate length of 16.
constexpr SKF_BYTE kSignerId[] = "1234567812345678";
constexpr SKF_ULONG kSignerIdLen = 16;

// The order must match xutil_skf_fn, because xutil_skf_load stores the address of entry i at
// functions[i] and Call casts by index. Two swapped names would load without complaint and then be
// called with the wrong signature.
constexpr const char* kNames[XUTIL_SKF_FUNCTION_COUNT] = {
    "SKF_EnumDev",          "SKF_EnumApplication", "SKF_ConnectDev",        "SKF_DisConnectDev",
    "SKF_CloseApplication", "SKF_CloseContainer",  "SKF_GetContainerType",  "SKF_OpenContainer",
    "SKF_EnumContainer",    "SKF_OpenApplication", "SKF_ExportCertificate", "SKF_ECCSignData",
    "SKF_RSASignData",      "SKF_Digest",          "SKF_DigestInit",        "SKF_ExportPublicKey",
    "SKF_VerifyPIN",        "SKF_EnumFiles",       "SKF_DeleteFile",        "SKF_ReadFile",
    "SKF_WriteFile",        "SKF_CreateFile",      "SKF_GetFileInfo",       "SKF_GetDevInfo",
    "SKF_ChangePIN",        "SKF_UnblockPIN"};

// Process-wide: used by the request worker thread alone.
PtrList* g_modules = nullptr;
// Not reset by xutil_skf_unloadAll: if 1000 and 1001 were unloaded, the next module is 1002, so an
// old record can't pick up a different module by accident.
int32_t g_nextId = kFirstId;

// The compiler can't tell whether Fn belongs to index, so each caller must name the same function
// in both. No null check is needed, since xutil_skf_load refuses a module that lacks any of the
// functions.
template <typename Fn>
Fn Call(const xutil_skf_module* m, xutil_skf_fn index) {
  return reinterpret_cast<Fn>(m->functions[index]);
}

// Gives %8x the unsigned int it expects, whatever the width of SKF_ULONG.
unsigned Hex(SKF_ULONG rv) {
  return static_cast<unsigned>(rv);
}

// Copies at most 255 bytes and then terminates, so a longer name is cut to fit the field.
void CopyName(char (&field)[256], const char* name) {
  size_t len = strnlen(name, kMaxName);
  std::memcpy(field, name, len);
  field[len] = '\0';
}

// A name list as an SKF module returns it: zero-terminated texts ending with
// an empty one. The buffer has one byte beyond its size that stays zero, so a
// list without its terminators still ends inside it.
class NameList {
 public:
  // Asks for size + 1 bytes, 1025 for a device list, and depends on xcore_malloc returning them
  // zeroed: the last byte is not written afterwards.
  explicit NameList(SKF_ULONG size)
      : buffer_(static_cast<char*>(xcore_malloc(size + 1))), size_(size) {}
  ~NameList() { xcore_free(buffer_); }
  // A copy would free the same buffer twice.
  NameList(const NameList&) = delete;
  NameList& operator=(const NameList&) = delete;

  char* data() { return buffer_; }
  // Goes to the module as the buffer's capacity and comes back as the length used, so after the
  // call it holds whatever the module claims.
  SKF_ULONG* size() { return &size_; }

  // Calls fn(name) for each name in order.
  template <typename Fn>
  void ForEach(SKF_ULONG capacity, Fn fn) {
    // The module may report more than it was given room for, so the walk is limited to the real
    // capacity.
    SKF_ULONG left = std::min(size_, capacity);
    const char* name = buffer_;
    // With "A", "BC" and the closing empty text the size is 6. After "A" 4 bytes are left, after
    // "BC" 1, and the zero found there ends the walk.
    while (left > 0 && *name != '\0') {
      size_t len = strnlen(name, left);
      fn(name);
      // Stops when the name reaches the end of the list. Going on with 3 bytes left and a name of
      // 3 would compute 3 - 4, which wraps round to a huge unsigned count.
      if (len + 1 >= left) break;
      left -= static_cast<SKF_ULONG>(len + 1);
      name += len + 1;
    }
  }

 private:
  char* buffer_;
  SKF_ULONG size_;
};

// Verifies the record's PIN on its open application; on failure the record is closed.
int32_t VerifyOpen(xutil_skf_cert* cert, const xutil_skf_module* m, int32_t* retryOut) {
  SKF_ULONG retry = 0;
  SKF_ULONG rv = Call<SKF_VerifyPIN_fn>(m, XUTIL_SKF_VerifyPIN)(cert->application, SKF_USER_TYPE,
                                                                cert->pin, &retry);
  if (rv == SAR_OK) return 0;
  XCORE_REPORT("skf_verifyPin %s failed %8x, left retry %d", cert->containerName, Hex(rv),
               static_cast<int>(retry));
  // The next attempt then connects afresh, which it must if the token was pulled out and put back.
  xutil_skf_close(cert);
  // Only a refused PIN has a count of tries; any other failure (the token
  // went away, a broken record) is not the user's typing.
  if (rv != SAR_PIN_INCORRECT && rv != SAR_PIN_LOCKED && rv != SAR_PIN_INVALID &&
      rv != SAR_PIN_LEN_RANGE) {
    return XUTIL_SKF_ERR_PINCHECK;
  }
  // Written only when the PIN itself was refused. After success or any other error the caller's
  // variable is unchanged, so it should be set before the call.
  if (retryOut != nullptr) *retryOut = static_cast<int32_t>(retry);
  return XUTIL_SKF_ERR_PIN;
}

// The software digest for ids the token has no algorithm for (MD5, SHA-384, SHA-512).
const EVP_MD* SoftwareDigest(int32_t digestId) {
  switch (digestId) {
    case XCORE_KID_MD5:
      return EVP_md5();
    case XCORE_KID_SHA512:
      return EVP_sha512();
    case XCORE_KID_SHA384:
      return EVP_sha384();
    // Null sends the caller to the token's own digest. That covers SHA-1, SHA-256 and SM3, but
    // unknown ids as well.
    default:
      return nullptr;
  }
}

// Any id not listed, such as 0, becomes SHA-1. ValueToSign asks SoftwareDigest first, so MD5,
// SHA-384 and SHA-512 don't get this far.
SKF_ULONG TokenDigestId(int32_t digestId) {
  switch (digestId) {
    case XCORE_KID_SHA256:
      return SGD_SHA256;
    case XCORE_KID_SM3:
      return SGD_SM3;
    default:
      return SGD_SHA1;
  }
}

// Hashes data on the token into value (kBufferSize bytes); returns its length.
int32_t TokenDigest(xutil_skf_cert* cert, const xutil_skf_module* m, SKF_ULONG algId,
                    const SKF_ECCPUBLICKEYBLOB* key, const uint8_t* data, int32_t length,
                    uint8_t* value) {
  SKF_HANDLE hash = nullptr;
  // With a key, the token first hashes the signer identity and public key into a prefix and then
  // runs SM3 over prefix and data, as SM2 signatures require. Without one it is a plain digest,
  // and identity and length are passed as null and 0.
  SKF_ULONG rv = Call<SKF_DigestInit_fn>(m, XUTIL_SKF_DigestInit)(
      cert->device, algId, key, key != nullptr ? kSignerId : nullptr,
      key != nullptr ? kSignerIdLen : 0, &hash);
  if (rv != SAR_OK) {
    XCORE_REPORT("skf_digestInit %s failed %8x", cert->containerName, Hex(rv));
    return XUTIL_SKF_ERR_DIGESTINIT;
  }
  SKF_ULONG len = kBufferSize;
  rv = Call<SKF_Digest_fn>(m, XUTIL_SKF_Digest)(hash, data, static_cast<SKF_ULONG>(length), value,
                                                &len);
  // The length comes from the module, so it is checked before the caller reads that many bytes of
  // value. Zero is refused too, which keeps each successful result positive and apart from the
  // error codes.
  if (rv != SAR_OK || len == 0 || len > kBufferSize) {
    XCORE_REPORT("skf_digest %s failed %8x", cert->containerName, Hex(rv));
    return XUTIL_SKF_ERR_DIGEST;
  }
  return static_cast<int32_t>(len);
}

// The value the token signs: the data itself (a hash) or its digest.
int32_t ValueToSign(xutil_skf_cert* cert, const xutil_skf_module* m, const uint8_t* data,
                    int32_t length, int32_t isHash, int32_t digestId, uint8_t* value) {
  // The caller has hashed already, so digestId is ignored. At most 1024 bytes are taken, the size
  // of the value array in xutil_skf_sign.
  if (isHash) {
    int32_t len = std::min<int32_t>(length, kBufferSize);
    std::memcpy(value, data, static_cast<size_t>(len));
    return len;
  }
  if (cert->containerType == kRsa) {
    // Digests the token has no algorithm for are computed here by OpenSSL; the result, at most 64
    // bytes for SHA-512, fits easily into value.
    if (const EVP_MD* md = SoftwareDigest(digestId)) {
      unsigned int len = 0;
      if (EVP_Digest(data, static_cast<size_t>(length), value, &len, md, nullptr) != 1) {
        XCORE_REPORT("EVP_Digest %s failed", cert->containerName);
        return XUTIL_SKF_ERR_DIGEST;
      }
      return static_cast<int32_t>(len);
    }
    return TokenDigest(cert, m, TokenDigestId(digestId), nullptr, data, length, value);
  }
  // An SM2 container comes to this point whatever digestId says: the digest is SM3, bound to the
  // public key of the signing pair, which the argument 1 selects.
  SKF_ECCPUBLICKEYBLOB key{};
  uint8_t blob[kBufferSize] = {};
  SKF_ULONG blobLen = sizeof blob;
  SKF_ULONG rv = Call<SKF_ExportPublicKey_fn>(m, XUTIL_SKF_ExportPublicKey)(cert->container, 1,
                                                                            blob, &blobLen);
  // A blob shorter than the struct would leave part of the key as zeros and give a hash that no
  // verifier could reproduce; a length above the buffer can't be true.
  if (rv != SAR_OK || blobLen < sizeof key || blobLen > sizeof blob) {
    XCORE_REPORT("skf_exportPublicKey %s failed %8x", cert->containerName, Hex(rv));
    return XUTIL_SKF_ERR_PUBLICKEY;
  }
  std::memcpy(&key, blob, sizeof key);
  return TokenDigest(cert, m, SGD_SM3, &key, data, length, value);
}

int32_t SignValue(xutil_skf_cert* cert, const xutil_skf_module* m, const uint8_t* value,
                  int32_t valueLen, uint8_t* out) {
  if (cert->containerType == kRsa) {
    // The token writes into a local buffer, so out stays untouched when signing fails.
    uint8_t sig[kBufferSize];
    SKF_ULONG sigLen = sizeof sig;
    SKF_ULONG rv = Call<SKF_RSASignData_fn>(m, XUTIL_SKF_RSASignData)(
        cert->container, value, static_cast<SKF_ULONG>(valueLen), sig, &sigLen);
    if (rv != SAR_OK) {
      XCORE_REPORT("skf_rsaSignData %s failed %8x", cert->containerName, Hex(rv));
      return XUTIL_SKF_ERR_SIGN;
    }
    if (sigLen > kBufferSize) return XCORE_ERR_BUFSIZE;
    std::memcpy(out, sig, sigLen);
    return static_cast<int32_t>(sigLen);
  }
  SKF_ECCSIGNATUREBLOB sig{};
  SKF_ULONG rv = Call<SKF_ECCSignData_fn>(m, XUTIL_SKF_ECCSignData)(
      cert->container, value, static_cast<SKF_ULONG>(valueLen), &sig);
  if (rv != SAR_OK) {
    XCORE_REPORT("skf_eccSignData %s failed %8x", cert->containerName, Hex(rv));
    return XUTIL_SKF_ERR_SIGN;
  }
  // The token right-aligns each 32-byte SM2 coordinate in a wider field. With fields of 64 bytes
  // the offset is 32, which skips the leading zeros of r and s.
  const size_t off = SKF_ECC_MAX_COORDINATE_LEN - 32;
  return xutil_skf_sm2SignatureDer(sig.r + off, sig.s + off, out);
}

}  // namespace

int32_t xutil_skf_load(const char* path) {
  if (path == nullptr || *path == '\0') {
    XCORE_REPORT("%s arg %s is NULL or length 0", "xutil_skf_load", "path");
    return XCORE_ERR_ARG;
  }
  // Refused and not cut: CopyName would store a shortened path, the comparison below would fail
  // each time, and the same library would be loaded again on each call.
  if (std::strlen(path) > kMaxName) {
    XCORE_REPORT("%s arg %s is longer than %d", "xutil_skf_load", "path",
                 static_cast<int>(kMaxName));
    return XCORE_ERR_ARG;
  }
  for (int32_t i = 0; i < xcore_list_count(g_modules); ++i) {
    auto* m = static_cast<xutil_skf_module*>(xcore_list_get(g_modules, i));
    // Compares the text only, so two spellings of one file count as two modules.
    if (std::strcmp(m->path, path) == 0) return m->id;
  }
  // Owns the library until release() below, so the error returns in between unload it.
  ModuleOwner library(xplat_loadModule(path));  // absolute paths only
  if (library == nullptr) {
    XCORE_API_ERROR("LoadLibrary");
    return XUTIL_SKF_ERR_LOAD;
  }
  // Filled here, kept in g_modules once every function is found.
  xutil_skf_module loaded{};
  CopyName(loaded.path, path);
  loaded.module = library.get();
  for (int i = 0; i < XUTIL_SKF_FUNCTION_COUNT; ++i) {
    loaded.functions[i] = xcore_getProcAddress(library.get(), kNames[i]);
    if (loaded.functions[i] == nullptr) {
      // Counted from one: a failure at SKF_EnumDev, index 0, is logged as No.1.
      XCORE_REPORT("get func (No.%d) addr failed ", i + 1);
      return XUTIL_SKF_ERR_FUNCTION;
    }
  }
  // Taken only after each function has been found, so a failed load uses up no id.
  loaded.id = g_nextId++;
  auto* m = static_cast<xutil_skf_module*>(xcore_malloc(sizeof(xutil_skf_module)));
  *m = loaded;
  library.release();  // unloaded by xutil_skf_unloadAll
  // The list frees the module structs but not the libraries behind them, which is why
  // xutil_skf_unloadAll walks the list first.
  if (g_modules == nullptr) g_modules = xcore_ptrlist_new(xcore_free);
  xcore_ptrlist_append(g_modules, m);
  return m->id;
}

// Appends to *list, so results from several modules can be gathered in one list. When *list starts
// as null and nothing is found it stays null. The result counts only the records added by this
// call.
int32_t xutil_skf_findAllCerts(int32_t moduleId, PtrList** list) {
  if (list == nullptr) {
    XCORE_REPORT("%s arg %s is NULL", "xutil_skf_findAllCerts", "list");
    return XCORE_ERR_ARG;
  }
  xutil_skf_module* m = xutil_skf_getModule(moduleId);
  if (m == nullptr) return XUTIL_SKF_ERR_MODULE;
  NameList devices(kDevListSize);
  // The 1 asks for devices that are present now, not for each one the driver knows.
  SKF_ULONG rv = Call<SKF_EnumDev_fn>(m, XUTIL_SKF_EnumDev)(1, devices.data(), devices.size());
  if (rv != SAR_OK) {
    XCORE_REPORT("skf_enumDev failed %8x", Hex(rv));
    return XUTIL_SKF_ERR_ENUMDEV;
  }
  int32_t total = 0;
  devices.ForEach(kDevListSize, [&](const char* name) {
    SKF_DEVHANDLE device = nullptr;
    SKF_ULONG r = Call<SKF_ConnectDev_fn>(m, XUTIL_SKF_ConnectDev)(name, &device);
    if (r != SAR_OK) {
      XCORE_REPORT("skf_connectDev %s failed %8x, continue", name, Hex(r));
      return;
    }
    // One faulty device doesn't end the search. An error comes back only from before the first
    // record is added, so leaving n out keeps total equal to what was appended.
    int32_t n = xutil_skf_findDevCerts(device, m, name, list);
    if (n < 0)
      XCORE_REPORT("xutil_skf_findDevCerts  %s failed %d, continue", name, n);
    else
      total += n;
    // Can be done at once, because the records keep the device's name and not this handle.
    r = Call<SKF_DisConnectDev_fn>(m, XUTIL_SKF_DisConnectDev)(device);
    if (r != SAR_OK) XCORE_REPORT("skf_disConnectDev %s failed %8x, continue", name, Hex(r));
  });
  return total;
}

int32_t xutil_skf_findDevCerts(SKF_DEVHANDLE device, const xutil_skf_module* m,
                               const char* deviceName, PtrList** list) {
  if (device == nullptr || m == nullptr || deviceName == nullptr || list == nullptr) {
    XCORE_REPORT("%s arg %s is NULL", "xutil_skf_findDevCerts",
                 device == nullptr       ? "device"
                 : m == nullptr          ? "module"
                 : deviceName == nullptr ? "deviceName"
                                         : "list");
    return XCORE_ERR_ARG;
  }
  NameList apps(kNameListSize);
  SKF_ULONG rv =
      Call<SKF_EnumApplication_fn>(m, XUTIL_SKF_EnumApplication)(device, apps.data(), apps.size());
  if (rv != SAR_OK) {
    XCORE_REPORT("skf_enumApplication failed %8x", Hex(rv));
    return XUTIL_SKF_ERR_ENUMAPP;
  }
  int32_t total = 0;
  // Listing asks for no PIN: applications are opened, but SKF_VerifyPIN is not called until a
  // signature or a PIN check.
  apps.ForEach(kNameListSize, [&](const char* name) {
    SKF_HAPPLICATION app = nullptr;
    SKF_ULONG r = Call<SKF_OpenApplication_fn>(m, XUTIL_SKF_OpenApplication)(device, name, &app);
    if (r != SAR_OK) {
      XCORE_REPORT("skf_openApplication %s failed %8x, continue", name, Hex(r));
      return;
    }
    int32_t n = xutil_skf_findAppCerts(app, m, deviceName, name, list);
    if (n < 0)
      XCORE_REPORT("xutil_skf_findAppCerts  %s failed %d, continue", name, n);
    else
      total += n;
    // Closed before the device is disconnected, since the application handle belongs to that
    // connection.
    r = Call<SKF_CloseApplication_fn>(m, XUTIL_SKF_CloseApplication)(app);
    if (r != SAR_OK) XCORE_REPORT("skf_closeApplication %s failed %8x, continue", name, Hex(r));
  });
  return total;
}

int32_t xutil_skf_findAppCerts(SKF_HAPPLICATION application, const xutil_skf_module* m,
                               const char* deviceName, const char* applicationName,
                               PtrList** list) {
  if (application == nullptr || m == nullptr || deviceName == nullptr ||
      applicationName == nullptr || list == nullptr) {
    XCORE_REPORT("%s arg %s is NULL", "xutil_skf_findAppCerts",
                 application == nullptr       ? "application"
                 : m == nullptr               ? "module"
                 : deviceName == nullptr      ? "deviceName"
                 : applicationName == nullptr ? "applicationName"
                                              : "list");
    return XCORE_ERR_ARG;
  }
  NameList containers(kNameListSize);
  SKF_ULONG rv = Call<SKF_EnumContainer_fn>(m, XUTIL_SKF_EnumContainer)(
      application, containers.data(), containers.size());
  if (rv != SAR_OK) {
    XCORE_REPORT("skf_enumContainer failed %8x", Hex(rv));
    return XUTIL_SKF_ERR_ENUMCONTAINER;
  }
  int32_t total = 0;
  containers.ForEach(kNameListSize, [&](const char* name) {
    SKF_HCONTAINER container = nullptr;
    SKF_ULONG r =
        Call<SKF_OpenContainer_fn>(m, XUTIL_SKF_OpenContainer)(application, name, &container);
    if (r != SAR_OK) {
      XCORE_REPORT("skf_openContainer %s failed %8x, continue", name, Hex(r));
      return;
    }
    SKF_ULONG type = 0;
    r = Call<SKF_GetContainerType_fn>(m, XUTIL_SKF_GetContainerType)(container, &type);
    // This branch skips only the record; the container is still closed at the end.
    if (r != SAR_OK) {
      XCORE_REPORT("skf_getContainerType %s failed %8x, continue", name, Hex(r));
    } else {
      // Relies on zeroed memory: the three handles must start null for xutil_skf_open, the PIN
      // empty and references at 0.
      auto* cert = static_cast<xutil_skf_cert*>(xcore_malloc(sizeof(xutil_skf_cert)));
      // Stored as reported. A type other than RSA or ECC is still listed here, and xutil_skf_check
      // refuses it when the record is to be opened.
      cert->containerType = static_cast<int32_t>(type);
      SKF_ULONG len = sizeof cert->certificate;
      // The 1 selects the signing certificate of the container, not the encryption one. len goes
      // in as the room available and comes back as the size.
      r = Call<SKF_ExportCertificate_fn>(m, XUTIL_SKF_ExportCertificate)(container, 1,
                                                                         cert->certificate, &len);
      if (r != SAR_OK || len == 0 || len > sizeof cert->certificate) {
        XCORE_REPORT("skf_exportCertificate sign %s failed %8x, continue", name, Hex(r));
        // A plain free is enough, as the record holds neither an open handle nor a PIN yet.
        xcore_free(cert);
      } else {
        cert->certificateLength = static_cast<int32_t>(len);
        cert->moduleId = m->id;
        cert->module = m->module;
        cert->signFlag = 1;
        CopyName(cert->deviceName, deviceName);
        CopyName(cert->applicationName, applicationName);
        CopyName(cert->containerName, name);
        // The list gets xutil_skf_release as its release function, so freeing the list also closes
        // the records and wipes their PINs.
        if (*list == nullptr) *list = xcore_ptrlist_new(xutil_skf_release);
        xcore_ptrlist_append(*list, cert);
        ++total;
      }
    }
    r = Call<SKF_CloseContainer_fn>(m, XUTIL_SKF_CloseContainer)(container);
    if (r != SAR_OK) XCORE_REPORT("skf_closeContainer %s failed %8x, continue", name, Hex(r));
  });
  return total;
}

// Tests only what is needed to reopen the container by name, and doesn't touch the token. Null is
// accepted and gives an error, which xutil_skf_open and xutil_skf_close rely on.
int32_t xutil_skf_check(const xutil_skf_cert* cert) {
  if (cert == nullptr || cert->moduleId <= 0 || cert->certificateLength <= 0 ||
      cert->deviceName[0] == '\0' || cert->applicationName[0] == '\0' ||
      cert->containerName[0] == '\0') {
    return XUTIL_SKF_ERR_RECORD;
  }
  if (cert->containerType != kRsa && cert->containerType != kEcc) {
    return XUTIL_SKF_ERR_CONTAINERTYPE;
  }
  return 0;
}

int32_t xutil_skf_open(xutil_skf_cert* cert) {
  int32_t rc = xutil_skf_check(cert);
  if (rc != 0) return rc;
  xutil_skf_module* m = xutil_skf_getModule(cert->moduleId);
  if (m == nullptr) return XUTIL_SKF_ERR_MODULE;
  // Reused only when all three handles are present. This doesn't show that the token is still
  // plugged in; a stale handle comes to light in the PIN check that follows, which then closes the
  // record.
  if (cert->device != nullptr && cert->application != nullptr && cert->container != nullptr) {
    return 0;
  }
  xutil_skf_close(cert);  // a half-open record starts afresh
  SKF_ULONG rv = Call<SKF_ConnectDev_fn>(m, XUTIL_SKF_ConnectDev)(cert->deviceName, &cert->device);
  if (rv != SAR_OK) {
    // Set to null in case the failed call wrote something, so that xutil_skf_close doesn't pass on
    // a handle that was not opened.
    cert->device = nullptr;
    XCORE_REPORT("skf_connectDev %s failed %8x", cert->deviceName, Hex(rv));
    return XUTIL_SKF_ERR_CONNECT;
  }
  rv = Call<SKF_OpenApplication_fn>(m, XUTIL_SKF_OpenApplication)(
      cert->device, cert->applicationName, &cert->application);
  if (rv != SAR_OK) {
    cert->application = nullptr;
    XCORE_REPORT("skf_openApplication %s failed %8x", cert->applicationName, Hex(rv));
    // Disconnects the device opened above, so a failed open leaves nothing held.
    xutil_skf_close(cert);
    return XUTIL_SKF_ERR_OPENAPP;
  }
  rv = Call<SKF_OpenContainer_fn>(m, XUTIL_SKF_OpenContainer)(
      cert->application, cert->containerName, &cert->container);
  if (rv != SAR_OK) {
    cert->container = nullptr;
    XCORE_REPORT("skf_openContainer %s failed %8x, continue", cert->containerName, Hex(rv));
    xutil_skf_close(cert);
    return XUTIL_SKF_ERR_OPENCONTAINER;
  }
  return 0;
}

// Closes from the inside out, container, application, device, since each handle depends on the
// next. A failing step is logged and the rest still runs; handles are cleared either way, so a
// second call finds nothing to do.
int32_t xutil_skf_close(xutil_skf_cert* cert) {
  int32_t rc = xutil_skf_check(cert);
  if (rc != 0) return rc;
  xutil_skf_module* m = xutil_skf_getModule(cert->moduleId);
  // With the module unloaded there is no function left to call, and the handles stay as they are
  // in the record.
  if (m == nullptr) return XUTIL_SKF_ERR_MODULE;
  if (cert->container != nullptr) {
    SKF_ULONG rv = Call<SKF_CloseContainer_fn>(m, XUTIL_SKF_CloseContainer)(cert->container);
    if (rv != SAR_OK)
      XCORE_REPORT("skf_closeContainer %s failed %8x", cert->containerName, Hex(rv));
    cert->container = nullptr;
  }
  if (cert->application != nullptr) {
    SKF_ULONG rv = Call<SKF_CloseApplication_fn>(m, XUTIL_SKF_CloseApplication)(cert->application);
    if (rv != SAR_OK) {
      XCORE_REPORT("skf_closeApplication %s failed %8x", cert->applicationName, Hex(rv));
    }
    cert->application = nullptr;
  }
  if (cert->device != nullptr) {
    SKF_ULONG rv = Call<SKF_DisConnectDev_fn>(m, XUTIL_SKF_DisConnectDev)(cert->device);
    if (rv != SAR_OK) XCORE_REPORT("skf_disConnectDev %s failed %8x", cert->deviceName, Hex(rv));
    cert->device = nullptr;
  }
  return 0;
}

// On success the record stays open, so a signature that follows needs no new connection. On
// failure VerifyOpen has closed it.
int32_t xutil_skf_verifyPin(xutil_skf_cert* cert, int32_t* retryOut) {
  if (cert == nullptr || cert->pin[0] == '\0') {
    XCORE_REPORT("%s arg %s is NULL or length 0", "xutil_skf_verifyPin",
                 cert == nullptr ? "cert" : "pin");
    return XCORE_ERR_ARG;
  }
  xutil_skf_module* m = xutil_skf_getModule(cert->moduleId);
  if (m == nullptr) return XUTIL_SKF_ERR_MODULE;
  int32_t rc = xutil_skf_open(cert);
  if (rc != 0) return rc;
  return VerifyOpen(cert, m, retryOut);
}

// Returns the signature's length or a negative code. The order is fixed: open, verify the PIN,
// form the value, sign, because the private key is usable only once the PIN has been accepted on
// the open application.
int32_t xutil_skf_sign(xutil_skf_cert* cert, const uint8_t* data, int32_t length, int32_t isHash,
                       int32_t digestId, uint8_t* out) {
  if (cert == nullptr || data == nullptr || out == nullptr) {
    XCORE_REPORT("%s arg %s is NULL", "xutil_skf_sign",
                 cert == nullptr   ? "cert"
                 : data == nullptr ? "data"
                                   : "out");
    return XCORE_ERR_ARG;
  }
  if (length <= 0) {
    XCORE_REPORT("%s arg %s is <= 0", "xutil_skf_sign", "length");
    return XCORE_ERR_ARG;
  }
  // As in xutil_skf_verifyPin: an empty PIN never reaches the token, where it
  // could spend a try.
  if (cert->pin[0] == '\0') {
    XCORE_REPORT("%s arg %s is NULL or length 0", "xutil_skf_sign", "pin");
    return XCORE_ERR_ARG;
  }
  int32_t rc = xutil_skf_check(cert);
  if (rc != 0) return rc;
  xutil_skf_module* m = xutil_skf_getModule(cert->moduleId);
  if (m == nullptr) return XUTIL_SKF_ERR_MODULE;
  rc = xutil_skf_open(cert);
  if (rc != 0) return rc;
  // Done for each signature, even on a record that was already open, so a PIN changed in the
  // record takes effect at once.
  rc = VerifyOpen(cert, m, nullptr);
  if (rc != 0) return rc;
  uint8_t value[kBufferSize];
  int32_t valueLen = ValueToSign(cert, m, data, length, isHash, digestId, value);
  // A negative length is an error code from the digest step and is passed on without calling the
  // token to sign.
  int32_t result = valueLen < 0 ? valueLen : SignValue(cert, m, value, valueLen, out);
  // Makes the next call start with a fresh connection. After success the handles stay open until
  // xutil_skf_release or a later failure.
  if (result < 0) xutil_skf_close(cert);
  return result;
}

void xutil_skf_release(void* record) {
  auto* cert = static_cast<xutil_skf_cert*>(record);
  if (cert == nullptr) return;
  // References count the holders beyond the list: with 2, the first two calls count down and the
  // third frees the record.
  if (cert->references > 0) {
    --cert->references;
    return;
  }
  // Needs the names and handles in the record, so it comes before the free.
  xutil_skf_close(cert);
  // Unlike a memset just before a free, this call is not optimised away, so the PIN doesn't linger
  // in the heap.
  OPENSSL_cleanse(cert->pin, sizeof cert->pin);
  xcore_free(cert);
}

// The pointer is borrowed from g_modules and holds until xutil_skf_unloadAll; callers look it up
// again by id instead of storing it.
xutil_skf_module* xutil_skf_getModule(int32_t moduleId) {
  for (int32_t i = 0; i < xcore_list_count(g_modules); ++i) {
    auto* m = static_cast<xutil_skf_module*>(xcore_list_get(g_modules, i));
    if (m->id == moduleId) return m;
  }
  return nullptr;
}

void xutil_skf_unloadAll() {
  for (int32_t i = 0; i < xcore_list_count(g_modules); ++i) {
    auto* m = static_cast<xutil_skf_module*>(xcore_list_get(g_modules, i));
    // Must come before the list is freed, because the library handle is read from the module
    // struct.
    xcore_freeLibrary(m->module);
  }
  xcore_ptrlist_free(g_modules);
  // Lets a later xutil_skf_load start a new list instead of appending to the freed one.
  g_modules = nullptr;
}
