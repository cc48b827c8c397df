/*
 * Loads PKCS#11 modules into the process, lists the signing certificates on their tokens and signs
 * data with the private key that belongs to a listed certificate. Loading a path gives a module
 * id; a search with that id fills a list of records, and a record carries the module id, slot and
 * CKA_ID with which signing later finds the module and key again. Searching and signing open a
 * session of their own per slot or signature, closed by a scope object on return. The loaded
 * modules and the id counter are process-wide and have no lock. Unloading ends the use of the ids
 * given out before it.
 */
#include "xutil/pkcs11.h"

#include <fcntl.h>
#include <unistd.h>

#include <openssl/crypto.h>

#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

#include "xasn1/xasn1_misc.h"
#include "xcore/codes.h"
#include "xcore/kid.h"
#include "xcore/log.h"
#include "xcore/memory.h"
#include "xplat/module.h"

namespace {

constexpr int32_t kFirstId = 2000;
// In bytes, without the terminator. xutil_pkcs11_load copies the path into the record with no
// further check, so the record's path field needs room for one byte more than this.
constexpr size_t kMaxPath = 255;
// Bytes the token is told it may write, so the out buffer given to xutil_pkcs11_sign must be at
// least this large. An RSA signature is as long as the modulus, so 1024 bytes hold one from a key
// of up to 8192 bits.
constexpr CK_ULONG kSignatureRoom = 1024;
// Attribute values beyond this are taken for a token's garbage.
constexpr CK_ULONG kMaxValueLen = 1 << 20;
constexpr int32_t kSigningCert = 1;

// The order must match xutil_pkcs11_fn: the address of the name at position i is stored in
// functions[i], and Call casts that entry by index without the compiler noticing a mismatch. The
// first XUTIL_PKCS11_REQUIRED_COUNT names must be found or the load fails, so moving a name can
// also change whether it is required.
constexpr const char* kNames[XUTIL_PKCS11_FUNCTION_COUNT] = {"C_Initialize",
                                                             "C_Finalize",
                                                             "C_GetSlotList",
                                                             "C_GetSlotInfo",
                                                             "C_GetTokenInfo",
                                                             "C_OpenSession",
                                                             "C_CloseSession",
                                                             "C_Login",
                                                             "C_FindObjectsInit",
                                                             "C_FindObjects",
                                                             "C_FindObjectsFinal",
                                                             "C_GetAttributeValue",
                                                             "C_Logout",
                                                             "C_CreateObject",
                                                             "C_DestroyObject",
                                                             "C_DigestInit",
                                                             "C_Digest",
                                                             "C_DigestUpdate",
                                                             "C_DigestFinal",
                                                             "C_SignInit",
                                                             "C_Sign",
                                                             "C_SignUpdate",
                                                             "C_SignFinal",
                                                             "C_EncryptInit",
                                                             "C_Encrypt",
                                                             "C_EncryptUpdate",
                                                             "C_EncryptFinal",
                                                             "C_DecryptInit",
                                                             "C_Decrypt",
                                                             "C_DecryptUpdate",
                                                             "C_DecryptFinal"};

// Process-wide: used by the request worker thread alone.
PtrList* g_modules = nullptr;
// Not set back by xutil_pkcs11_unloadAll, so an id kept from before an unload finds no module
// instead of a different one loaded later.
int32_t g_nextId = kFirstId;

// Fn has to be the function type that belongs to index. The entry is not checked: one past the
// required count may be null and must be tested before it is called.
template <typename Fn>
Fn Call(const xutil_pkcs11_module* m, xutil_pkcs11_fn index) {
  return reinterpret_cast<Fn>(m->functions[index]);
}

// CK_RV is an unsigned long, 8 bytes on 64-bit Linux, while %X reads an unsigned int; the
// narrowing makes the argument fit the format.
unsigned Hex(CK_RV rv) {
  return static_cast<unsigned>(rv);
}

// Lets xutil_pkcs11_load tell a path that cannot be opened from a library that opens but does not
// load.
bool FileOpens(const char* path) {
  int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

// The session closes whatever way a step ends.
class Session {
 public:
  // Takes over a handle that C_OpenSession has already returned with CKR_OK; the module must stay
  // loaded until the destructor has run.
  Session(const xutil_pkcs11_module* m, CK_SESSION_HANDLE h) : m_(m), h_(h) {}
  // Closing an application's last session with a token also ends its login there, which is how the
  // login made by xutil_pkcs11_sign ends without a C_Logout.
  ~Session() { Call<CK_C_CloseSession>(m_, XUTIL_C_CloseSession)(h_); }
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;
  CK_SESSION_HANDLE get() const { return h_; }

 private:
  const xutil_pkcs11_module* m_;
  CK_SESSION_HANDLE h_;
};

// Owns memory from xcore_malloc. Pass it by reference, as ReadCertificate does: a copy would hold
// the same pointer and free it a second time.
struct Buffer {
  uint8_t* data = nullptr;
  CK_ULONG len = 0;
  ~Buffer() { xcore_free(data); }
  // Leaves null behind, so the destructor does not free bytes that a certificate record now owns.
  // len keeps its value.
  uint8_t* take() { return std::exchange(data, nullptr); }
};

// Reads CKA_ID and CKA_VALUE of a certificate object; false when skipped.
bool ReadCertificate(const xutil_pkcs11_module* m, CK_SESSION_HANDLE s, CK_OBJECT_HANDLE object,
                     Buffer& id, Buffer& value) {
  auto getAttribute = Call<CK_C_GetAttributeValue>(m, XUTIL_C_GetAttributeValue);
  // A null value pointer asks the token for the length alone, written to ulValueLen; the second
  // query below then fetches the bytes into buffers of that size.
  CK_ATTRIBUTE query[2] = {{CKA_ID, nullptr, 0}, {CKA_VALUE, nullptr, 0}};
  CK_RV rv = getAttribute(s, object, query, 2);
  if (rv != CKR_OK) {
    XCORE_REPORT("[PKCS11] c_getAttributeValue certificate failed %8X", Hex(rv));
    return false;
  }
  // An attribute the token cannot give has the length CK_UNAVAILABLE_INFORMATION, the largest
  // CK_ULONG, and is refused by the same limit. An empty CKA_ID is accepted, an empty certificate
  // is not.
  if (query[0].ulValueLen > kMaxValueLen || query[1].ulValueLen > kMaxValueLen ||
      query[1].ulValueLen == 0) {
    XCORE_REPORT("[PKCS11] certificate attribute lengths %lu, %lu refused", query[0].ulValueLen,
                 query[1].ulValueLen);
    return false;
  }
  id.len = query[0].ulValueLen;
  value.len = query[1].ulValueLen;
  // The extra byte keeps the request above zero when CKA_ID is empty. From here on a failure
  // leaves the buffers to the caller's Buffer objects, which free them.
  id.data = static_cast<uint8_t*>(xcore_malloc(id.len + 1));
  value.data = static_cast<uint8_t*>(xcore_malloc(value.len + 1));
  CK_ATTRIBUTE read[2] = {{CKA_ID, id.data, id.len}, {CKA_VALUE, value.data, value.len}};
  rv = getAttribute(s, object, read, 2);
  if (rv != CKR_OK) {
    XCORE_REPORT("[PKCS11] c_getAttributeValue certificate again failed %8X", Hex(rv));
    return false;
  }
  // A token may not claim more than the room it was given.
  if (read[0].ulValueLen > id.len || read[1].ulValueLen > value.len || read[1].ulValueLen == 0) {
    XCORE_REPORT("[PKCS11] certificate attribute lengths %lu, %lu refused", read[0].ulValueLen,
                 read[1].ulValueLen);
    return false;
  }
  // The second answer counts, as it may be shorter: with 1200 bytes announced and 1180 delivered,
  // value.len becomes 1180.
  id.len = read[0].ulValueLen;
  value.len = read[1].ulValueLen;
  return true;
}

// Appends the kept certificates of one slot; returns how many.
int32_t FindSlotCerts(const xutil_pkcs11_module* m, CK_SLOT_ID slot, int32_t keyAlg,
                      PtrList** list) {
  CK_SESSION_HANDLE handle = 0;
  // No login is made here, so the search relies on certificates being public objects. A slot whose
  // session does not open adds 0, and the caller goes on to the next slot.
  CK_RV rv = Call<CK_C_OpenSession>(m, XUTIL_C_OpenSession)(
      slot, CKF_SERIAL_SESSION | CKF_RW_SESSION, nullptr, nullptr, &handle);
  if (rv != CKR_OK) {
    XCORE_REPORT("[PKCS11] c_openSession failed %8X", Hex(rv));
    return 0;
  }
  Session session(m, handle);
  CK_OBJECT_CLASS cls = CKO_CERTIFICATE;
  CK_BBOOL onToken = CK_TRUE;
  // The class is a CK_ULONG: 4 bytes on Windows, 8 here.
  CK_ATTRIBUTE search[2] = {{CKA_CLASS, &cls, sizeof cls}, {CKA_TOKEN, &onToken, 1}};
  rv = Call<CK_C_FindObjectsInit>(m, XUTIL_C_FindObjectsInit)(handle, search, 2);
  if (rv != CKR_OK) {
    XCORE_REPORT("[PKCS11] c_findObjectsInit certificate failed %8X", Hex(rv));
    return 0;
  }
  int32_t count = 0;
  auto findObjects = Call<CK_C_FindObjects>(m, XUTIL_C_FindObjects);
  CK_OBJECT_HANDLE object = 0;
  CK_ULONG found = 0;
  // Fetches one object per call and stops at the first error or when none is left; certificates
  // gathered before an error stay in the list. The buffers live for one round, so a skipped
  // certificate is freed at the continue.
  while (findObjects(handle, &object, 1, &found) == CKR_OK && found == 1) {
    Buffer id, value;
    if (!ReadCertificate(m, handle, object, id, value)) continue;
    int32_t certLen = static_cast<int32_t>(value.len);
    // A keyAlg of 0 or less accepts every key type, but the key usage test still applies. The cast
    // above cannot overflow, since ReadCertificate refuses lengths over 1 << 20.
    if ((keyAlg > 0 && xasn1_cert_getKeyType(value.data, certLen) != keyAlg) ||
        xasn1_cert_getKeyUsageClass(value.data, certLen) != kSigningCert) {
      continue;
    }
    auto* cert = static_cast<xutil_pkcs11_cert*>(xcore_malloc(sizeof(xutil_pkcs11_cert)));
    cert->moduleId = m->id;
    cert->slotId = slot;
    cert->idLength = static_cast<int32_t>(id.len);
    cert->id = id.take();
    cert->certificateLength = certLen;
    cert->certificate = value.take();
    // Created at the first match, so *list stays null when nothing is kept. An existing list is
    // appended to, which is how the records of several slots end up in one list.
    if (*list == nullptr) *list = xcore_ptrlist_new(xutil_pkcs11_release);
    xcore_ptrlist_append(*list, cert);
    ++count;
  }
  rv = Call<CK_C_FindObjectsFinal>(m, XUTIL_C_FindObjectsFinal)(handle);
  if (rv != CKR_OK) XCORE_REPORT("[PKCS11] c_findObjectsFinal failed %8X", Hex(rv));
  return count;
}

// The first private key with this CKA_ID whose CKA_SIGN is true.
bool FindSigningKey(const xutil_pkcs11_module* m, CK_SESSION_HANDLE s,
                    const xutil_pkcs11_cert* cert, CK_OBJECT_HANDLE* key, CK_RV* initRv) {
  CK_OBJECT_CLASS cls = CKO_PRIVATE_KEY;
  CK_BBOOL onToken = CK_TRUE;
  CK_ATTRIBUTE search[3] = {{CKA_CLASS, &cls, sizeof cls},
                            {CKA_TOKEN, &onToken, 1},
                            {CKA_ID, cert->id, static_cast<CK_ULONG>(cert->idLength)}};
  *initRv = Call<CK_C_FindObjectsInit>(m, XUTIL_C_FindObjectsInit)(s, search, 3);
  // The caller reads *initRv to tell a search that could not start from one that ran and found no
  // usable key.
  if (*initRv != CKR_OK) return false;
  auto findObjects = Call<CK_C_FindObjects>(m, XUTIL_C_FindObjects);
  auto getAttribute = Call<CK_C_GetAttributeValue>(m, XUTIL_C_GetAttributeValue);
  bool found = false;
  CK_OBJECT_HANDLE object = 0;
  CK_ULONG n = 0;
  while (!found && findObjects(s, &object, 1, &n) == CKR_OK && n == 1) {
    CK_BBOOL canSign = CK_TRUE;
    CK_ATTRIBUTE attr = {CKA_SIGN, &canSign, 1};
    CK_RV rv = getAttribute(s, object, &attr, 1);
    if (rv != CKR_OK) {
      XCORE_REPORT("[PKCS11] c_getAttributeValue data failed %8X", Hex(rv));
      // A key whose CKA_SIGN cannot be read is passed over, and the next one with the same id is
      // tried.
      continue;
    }
    if (canSign == CK_TRUE) {
      *key = object;
      found = true;
    }
  }
  CK_RV rv = Call<CK_C_FindObjectsFinal>(m, XUTIL_C_FindObjectsFinal)(s);
  if (rv != CKR_OK) XCORE_REPORT("[PKCS11] c_findObjectsFinal private key failed %8X", Hex(rv));
  return found;
}

// The mechanism for the digest asked for (MD5, SHA-256, SHA-512, SHA-384);
// other ids sign with SHA-1.
CK_MECHANISM_TYPE Mechanism(int32_t isHash, int32_t digestId) {
  // The token then pads the bytes as given, adding neither a hash nor a DigestInfo, and digestId
  // is ignored. The mechanisms below hash the data on the token first.
  if (isHash) return CKM_RSA_PKCS;
  switch (digestId) {
    case XCORE_KID_MD5:
      return CKM_MD5_RSA_PKCS;
    case XCORE_KID_SHA256:
      return CKM_SHA256_RSA_PKCS;
    case XCORE_KID_SHA512:
      return CKM_SHA512_RSA_PKCS;
    case XCORE_KID_SHA384:
      return CKM_SHA384_RSA_PKCS;
    default:
      return CKM_SHA1_RSA_PKCS;
  }
}

}  // namespace

// Returns the module's id, or an error code. A path already loaded gives its earlier id without a
// second C_Initialize: the first path gets 2000, another 2001, and the first again 2000. Paths are
// compared as text, so two spellings of one file count as two modules.
int32_t xutil_pkcs11_load(const char* path) {
  if (path == nullptr || *path == '\0') {
    XCORE_REPORT("%s arg %s is NULL or length 0", "xutil_pkcs11_load", "path");
    return XCORE_ERR_ARG;
  }
  if (std::strlen(path) > kMaxPath) {
    XCORE_REPORT("%s arg %s is longer than %d", "xutil_pkcs11_load", "path",
                 static_cast<int>(kMaxPath));
    return XCORE_ERR_ARG;
  }
  // Comes before the search of loaded modules, so a module whose file has since been removed is
  // reported as missing even though it is still loaded.
  if (!FileOpens(path)) return XUTIL_PKCS11_ERR_NOFILE;
  for (int32_t i = 0; i < xcore_list_count(g_modules); ++i) {
    auto* m = static_cast<xutil_pkcs11_module*>(xcore_list_get(g_modules, i));
    if (std::strcmp(m->path, path) == 0) return m->id;
  }
  ModuleOwner library(xplat_loadModule(path));  // absolute paths only
  if (library == nullptr) {
    XCORE_API_ERROR("LoadLibrary");
    return XUTIL_PKCS11_ERR_LOAD;
  }
  // Filled here, kept in g_modules once the module is initialised.
  xutil_pkcs11_module loaded{};
  // No terminator is copied; the zeroed record supplies it.
  std::memcpy(loaded.path, path, std::strlen(path));
  loaded.module = library.get();
  for (int i = 0; i < XUTIL_PKCS11_FUNCTION_COUNT; ++i) {
    loaded.functions[i] = xcore_getProcAddress(library.get(), kNames[i]);
    if (loaded.functions[i] == nullptr && i < XUTIL_PKCS11_REQUIRED_COUNT) {
      XCORE_REPORT("get func (No.%d) addr failed ", i + 1);
      return XUTIL_PKCS11_ERR_FUNCTION;
    }
  }
  CK_RV rv = Call<CK_C_Initialize>(&loaded, XUTIL_C_Initialize)(nullptr);
  // Another user of the library in this process may have initialised it already, which is as good
  // as doing it here.
  if (rv != CKR_OK && rv != CKR_CRYPTOKI_ALREADY_INITIALIZED) {
    XCORE_REPORT("[PKCS11] c_initialize failed %8X", Hex(rv));
    return XUTIL_PKCS11_ERR_INITIALIZE;
  }
  // Taken after the last step that can fail, so a failed load uses up no id.
  loaded.id = g_nextId++;
  auto* m = static_cast<xutil_pkcs11_module*>(xcore_malloc(sizeof(xutil_pkcs11_module)));
  *m = loaded;
  library.release();  // unloaded by xutil_pkcs11_unloadAll
  // The list frees the records' memory with xcore_free and knows nothing of the libraries, which
  // xutil_pkcs11_unloadAll has to finalize and unload first.
  if (g_modules == nullptr) g_modules = xcore_ptrlist_new(xcore_free);
  xcore_ptrlist_append(g_modules, m);
  return m->id;
}

int32_t xutil_pkcs11_findAllCerts(int32_t moduleId, int32_t keyAlg, PtrList** list) {
  if (list == nullptr) {
    XCORE_REPORT("%s arg %s is NULL", "xutil_pkcs11_findAllCerts", "list");
    return XCORE_ERR_ARG;
  }
  xutil_pkcs11_module* m = xutil_pkcs11_getModule(moduleId);
  if (m == nullptr) return XUTIL_PKCS11_ERR_MODULE;
  auto getSlotList = Call<CK_C_GetSlotList>(m, XUTIL_C_GetSlotList);
  CK_ULONG count = 0;
  // CK_TRUE limits the answer to slots with a token present; the null list asks for their number.
  CK_RV rv = getSlotList(CK_TRUE, nullptr, &count);
  if (rv != CKR_OK) {
    XCORE_REPORT("[PKCS11] c_getSlotList failed %8X", Hex(rv));
    return XUTIL_PKCS11_ERR_SLOTLIST;
  }
  std::vector<CK_SLOT_ID> slots(count);
  CK_ULONG filled = count;
  rv = getSlotList(CK_TRUE, slots.data(), &filled);
  if (rv != CKR_OK) {
    XCORE_REPORT("[PKCS11] c_getSlotList again failed %8X", Hex(rv));
    return XUTIL_PKCS11_ERR_SLOTLIST;
  }
  int32_t total = 0;
  // The token set can change between the two calls: 3 slots counted and 2 filled visits 2. With a
  // count of 0, slots.data() may be null and the second call just counts again, so filled may
  // exceed the empty vector; the smaller number keeps the loop inside it.
  for (CK_ULONG i = 0; i < std::min(filled, count); ++i) {
    total += FindSlotCerts(m, slots[i], keyAlg, list);
  }
  return total;
}

// Returns the signature's length or an error code. The caller sets cert->pin beforehand and
// provides kSignatureRoom bytes at out.
int32_t xutil_pkcs11_sign(xutil_pkcs11_cert* cert, const uint8_t* data, int32_t length,
                          int32_t isHash, int32_t digestId, uint8_t* out) {
  if (cert == nullptr || data == nullptr || out == nullptr) {
    XCORE_REPORT("%s arg %s is NULL", "xutil_pkcs11_sign",
                 cert == nullptr   ? "cert"
                 : data == nullptr ? "data"
                                   : "out");
    return XCORE_ERR_ARG;
  }
  if (length <= 0) {
    XCORE_REPORT("%s arg %s is <= 0", "xutil_pkcs11_sign", "length");
    return XCORE_ERR_ARG;
  }
  xutil_pkcs11_module* m = xutil_pkcs11_getModule(cert->moduleId);
  if (m == nullptr) return XUTIL_PKCS11_ERR_MODULE;
  if (m->functions[XUTIL_C_SignInit] == nullptr || m->functions[XUTIL_C_Sign] == nullptr) {
    XCORE_REPORT("[PKCS11] sign functions not supported");
    return XUTIL_PKCS11_ERR_NOSIGN;
  }
  CK_SESSION_HANDLE handle = 0;
  CK_RV rv = Call<CK_C_OpenSession>(m, XUTIL_C_OpenSession)(
      cert->slotId, CKF_SERIAL_SESSION | CKF_RW_SESSION, nullptr, nullptr, &handle);
  if (rv != CKR_OK) {
    XCORE_REPORT("[PKCS11] c_openSession failed %8X", Hex(rv));
    return XUTIL_PKCS11_ERR_SESSION;
  }
  Session session(m, handle);
  // The PIN goes with its length, and strnlen stays inside the field even without a terminator. A
  // login is shared by the application's sessions with a token, so one already logged in is
  // accepted, and this PIN then goes unchecked.
  rv = Call<CK_C_Login>(m, XUTIL_C_Login)(handle, CKU_USER,
                                          reinterpret_cast<CK_UTF8CHAR*>(cert->pin),
                                          strnlen(cert->pin, sizeof cert->pin - 1));
  if (rv != CKR_OK && rv != CKR_USER_ALREADY_LOGGED_IN) {
    XCORE_REPORT("[PKCS11] c_login failed %8X", Hex(rv));
    return XUTIL_PKCS11_ERR_LOGIN;
  }
  CK_OBJECT_HANDLE key = 0;
  if (!FindSigningKey(m, handle, cert, &key, &rv)) {
    if (rv != CKR_OK) {
      XCORE_REPORT("[PKCS11] c_findObjectsInit private key failed %8X", Hex(rv));
      return XUTIL_PKCS11_ERR_FINDKEY;
    }
    return XUTIL_PKCS11_ERR_NOKEY;
  }
  int32_t keyType = xasn1_cert_getKeyType(cert->certificate, cert->certificateLength);
  if (keyType == XCORE_KID_SM2) {
    XCORE_REPORT("[PKCS11] sm2 cert not supported");
    return XUTIL_PKCS11_ERR_SM2;
  }
  if (keyType != XCORE_KID_RSA) return XUTIL_PKCS11_ERR_KEYTYPE;
  CK_MECHANISM mechanism = {Mechanism(isHash, digestId), nullptr, 0};
  rv = Call<CK_C_SignInit>(m, XUTIL_C_SignInit)(handle, &mechanism, key);
  if (rv != CKR_OK) {
    XCORE_REPORT("[PKCS11] c_signInit failed %8X", Hex(rv));
    return XUTIL_PKCS11_ERR_SIGNINIT;
  }
  // Holds the room on the way in and the signature's length on the way out: 1024 becomes 256 for a
  // 2048-bit key.
  CK_ULONG sigLen = kSignatureRoom;
  rv = Call<CK_C_Sign>(m, XUTIL_C_Sign)(handle, const_cast<uint8_t*>(data),
                                        static_cast<CK_ULONG>(length), out, &sigLen);
  if (rv != CKR_OK) {
    XCORE_REPORT("[PKCS11] c_sign failed %8X", Hex(rv));
    return XUTIL_PKCS11_ERR_SIGN;
  }
  if (sigLen == 0 || sigLen > kSignatureRoom) {
    XCORE_REPORT("[PKCS11] c_sign length %lu refused", sigLen);
    return XUTIL_PKCS11_ERR_SIGN;
  }
  return static_cast<int32_t>(sigLen);
}

// references counts the holders beyond the first: at 1, the first call lowers it to 0 and the
// second frees the record. The PIN is wiped with OPENSSL_cleanse, which the compiler may not drop
// as a plain memset before a free could be.
void xutil_pkcs11_release(void* record) {
  auto* cert = static_cast<xutil_pkcs11_cert*>(record);
  if (cert == nullptr) return;
  if (cert->references > 0) {
    --cert->references;
    return;
  }
  xcore_free(cert->certificate);
  xcore_free(cert->id);
  OPENSSL_cleanse(cert->pin, sizeof cert->pin);
  xcore_free(cert);
}

// The result belongs to g_modules and stays valid until xutil_pkcs11_unloadAll.
xutil_pkcs11_module* xutil_pkcs11_getModule(int32_t moduleId) {
  for (int32_t i = 0; i < xcore_list_count(g_modules); ++i) {
    auto* m = static_cast<xutil_pkcs11_module*>(xcore_list_get(g_modules, i));
    if (m->id == moduleId) return m;
  }
  return nullptr;
}

// C_Finalize must run while the library is still mapped, and the records go last because the loop
// reads them. Certificate records outlive this, but signing with one then returns
// XUTIL_PKCS11_ERR_MODULE. The null list lets a later load start a new one.
void xutil_pkcs11_unloadAll() {
  for (int32_t i = 0; i < xcore_list_count(g_modules); ++i) {
    auto* m = static_cast<xutil_pkcs11_module*>(xcore_list_get(g_modules, i));
    Call<CK_C_Finalize>(m, XUTIL_C_Finalize)(nullptr);
    xcore_freeLibrary(m->module);
  }
  xcore_ptrlist_free(g_modules);
  g_modules = nullptr;
}
