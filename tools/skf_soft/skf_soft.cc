// The software SKF token: the GM/T 0016 functions over the folders of store.h.
//
// Handles are numbers from a table, never pointers into the module, so a stale
// or foreign handle is answered with SAR_INVALIDHANDLEERR. Closing a handle
// closes everything opened through it. The user is logged in per application
// handle, after SKF_VerifyPIN; signing needs that login.
//
// SKF_SOFT_TRACE names a file that receives one line per call: the function,
// the length of its input data where it has one, and the result.

#include <openssl/crypto.h>
#include <openssl/ec.h>
#include <openssl/rsa.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <type_traits>

#include "tools/skf_soft/digest.h"
#include "tools/skf_soft/store.h"
#include "xutil/skf_defs.h"

// C linkage keeps the plain function name for lookup at run time, and default visibility exports
// it even when the module is built with hidden symbols.
#define SKF_SOFT_API extern "C" __attribute__((visibility("default")))

namespace skfsoft {
namespace {

// Stored with the object and compared by Find, so a handle of one kind is not accepted where
// another is expected.
enum class Kind { kDevice, kApplication, kContainer, kHash };

// One record serves all kinds; members that do not apply keep their defaults. A device has parent
// 0, which matches no object because ids start at 1.
struct Object {
  Kind kind;
  uintptr_t parent = 0;  // device of an application or hash; application of a container
  std::string path{};    // folder
  // Used on applications only. SKF_VerifyPIN sets it and SigningKey reads it through the
  // container's parent, so containers opened through one application handle share the login, while
  // a second handle to the same application has its own.
  bool userLoggedIn = false;
  PkeyPtr key{};      // container: the signing key, if any
  MdCtxPtr digest{};  // hash
};

// The mutex guards both the map and the counter. Map nodes do not move when others are added or
// erased, so an Object pointer stays good until that object itself is removed.
struct Table {
  std::mutex mutex;
  std::map<uintptr_t, Object> objects;
  // Counts up and is not handed back on close, so a closed handle does not come to mean a newer
  // object. Starting at 1 keeps the null handle unused.
  uintptr_t next = 1;
};

Table& table() {
  static Table t;  // what callers leave open is freed when the module unloads
  return t;
}

constexpr uint32_t kMaxPinLen = 63;
// Length of the digest that SKF_ECCSignData accepts; SKF_GetDevInfo reports the same constant, so
// the two cannot drift apart.
constexpr uint32_t kMaxEccInput = 32;

// A negative dataLen means the call has no length to report and leaves that column out. A call
// with 32 bytes and result 0 gives the name, then "32 00000000". The variable is read on each call
// and the file is opened for append and closed again, so a line is written out before the export
// returns. A file that cannot be opened is ignored and does not change the result of the call.
void Trace(const char* function, long dataLen, SKF_ULONG rv) {
  const char* path = std::getenv("SKF_SOFT_TRACE");
  if (path == nullptr || *path == '\0') return;
  if (FILE* f = std::fopen(path, "a")) {
    if (dataLen >= 0) {
      std::fprintf(f, "%s %ld %08X\n", function, dataLen, rv);
    } else {
      std::fprintf(f, "%s %08X\n", function, rv);
    }
    std::fclose(f);
  }
}

// The caller must hold the table's mutex and keep it while it uses the pointer, since another
// thread could otherwise remove the object.
Object* Find(SKF_HANDLE handle, Kind kind) {
  auto it = table().objects.find(reinterpret_cast<uintptr_t>(handle));
  if (it == table().objects.end() || it->second.kind != kind) return nullptr;
  return &it->second;
}

// The handle is the id cast to a pointer type and must not be dereferenced. The object is moved in
// because it may own a key or a hash context.
SKF_HANDLE Add(Object object) {
  uintptr_t id = table().next++;
  table().objects.emplace(id, std::move(object));
  return reinterpret_cast<SKF_HANDLE>(id);
}

// Removes the object and everything opened through it.
void Remove(uintptr_t id) {
  // With device 1, application 2 and container 3, Remove(1) finds 2 and calls Remove(2), which
  // finds 3 and erases it, then 2 goes, and 1 last.
  for (auto it = table().objects.begin(); it != table().objects.end();) {
    if (it->second.parent == id) {
      uintptr_t child = it->first;
      Remove(child);
      // The recursive call erased the entry the iterator stood on, and perhaps later ones, so the
      // scan restarts behind the child's id. Nothing is missed, because smaller ids were already
      // looked at.
      it = table().objects.upper_bound(child);
    } else {
      ++it;
    }
  }
  table().objects.erase(id);
}

// Writes names as zero-terminated texts followed by an empty text.
SKF_ULONG PutNameList(const std::vector<std::string>& names, char* out, SKF_ULONG* size) {
  if (size == nullptr) return SAR_INVALIDPARAMERR;
  std::string list;
  for (const auto& n : names) list.append(n).push_back('\0');
  // The names "a" and "bc" make six bytes: a, 0, b, c, 0, 0. With no names the list is the single
  // zero byte, so the size is never 0.
  list.push_back('\0');
  SKF_ULONG need = static_cast<SKF_ULONG>(list.size());
  // The caller's capacity has to be read before the needed size overwrites it. The needed size is
  // reported on a size query and on a short buffer too, so the caller can allocate and call again.
  SKF_ULONG room = *size;
  *size = need;
  if (out == nullptr) return SAR_OK;
  if (room < need) return SAR_BUFFER_TOO_SMALL;
  std::memcpy(out, list.data(), need);
  return SAR_OK;
}

// The size handshake of PutNameList for raw bytes: a null buffer asks for the length, a short one
// gets SAR_BUFFER_TOO_SMALL with the length filled in, and nothing is copied in part.
SKF_ULONG PutBytes(const void* data, size_t len, SKF_BYTE* out, SKF_ULONG* outLen) {
  if (outLen == nullptr) return SAR_INVALIDPARAMERR;
  SKF_ULONG room = *outLen;
  *outLen = static_cast<SKF_ULONG>(len);
  if (out == nullptr) return SAR_OK;
  if (room < len) return SAR_BUFFER_TOO_SMALL;
  std::memcpy(out, data, len);
  return SAR_OK;
}

// Accepts 1 to 63 bytes. Callers test this before CheckPin, so a PIN of impossible length never
// reaches the stored record.
bool ValidPin(const char* pin) {
  return pin != nullptr && *pin != '\0' && std::strlen(pin) <= kMaxPinLen;
}

// Each type other than SKF_ADMIN_TYPE selects the user PIN, so a caller that must refuse unknown
// types has to check before it asks for the path.
std::string PinPath(const Object& app, SKF_ULONG type) {
  return app.path + (type == SKF_ADMIN_TYPE ? "/admin.pin" : "/user.pin");
}

// The container's application, when the user is logged in there.
SKF_ULONG SigningKey(SKF_HCONTAINER hContainer, uint32_t type, EVP_PKEY** key) {
  // The checks run in a fixed order: handle, login, key present, key kind. A caller who is not
  // logged in therefore does not learn whether there is a key. The key handed out stays owned by
  // the container object; it must not be freed and is good only while the table's mutex is held.
  Object* ctr = Find(hContainer, Kind::kContainer);
  if (ctr == nullptr) return SAR_INVALIDHANDLEERR;
  auto app = table().objects.find(ctr->parent);
  if (app == table().objects.end() || !app->second.userLoggedIn) return SAR_USER_NOT_LOGGED_IN;
  if (!ctr->key) return SAR_KEYNOTFOUNTERR;
  // Keeps the RSA call off an ECC container and the other way round; each signing export passes
  // the one type it can handle.
  if (KeyContainerType(ctr->key.get()) != type) return SAR_KEYUSAGEERR;
  *key = ctr->key.get();
  return SAR_OK;
}

// Joins the name as it stands, so callers must have passed it through ValidName first, as the file
// functions below do.
std::string FilePath(const Object& app, const char* name) {
  return app.path + "/files/" + name;
}

// Common end of SKF_Digest and SKF_DigestFinal. The size query and the short-buffer answer return
// before any data is absorbed, so the caller can repeat the call with the same data without
// hashing it twice.
SKF_ULONG DigestFinish(Object* hash, const SKF_BYTE* data, SKF_ULONG dataLen, SKF_BYTE* out,
                       SKF_ULONG* outLen) {
  if (outLen == nullptr || (data == nullptr && dataLen > 0)) return SAR_INVALIDPARAMERR;
  // Comes from the running algorithm: 32 bytes for SM3 and SHA-256, 20 for SHA-1.
  SKF_ULONG size = static_cast<SKF_ULONG>(EVP_MD_CTX_get_size(hash->digest.get()));
  SKF_ULONG room = *outLen;
  *outLen = size;
  if (out == nullptr) return SAR_OK;
  if (room < size) return SAR_BUFFER_TOO_SMALL;
  unsigned int len = 0;
  if ((dataLen > 0 && EVP_DigestUpdate(hash->digest.get(), data, dataLen) != 1) ||
      EVP_DigestFinal_ex(hash->digest.get(), out, &len) != 1) {
    return SAR_HASHERR;
  }
  hash->digest.reset();  // finished: the handle can only be closed now
  return SAR_OK;
}

}  // namespace
}  // namespace skfsoft

using namespace skfsoft;

// Holds the table's mutex to the end of the enclosing function, early returns included. The mutex
// is not recursive, so an export must not call another export: it would block on its own lock.
#define LOCKED std::lock_guard<std::mutex> lock(table().mutex)

// Device names are the names of the folders in the home folder. The usual pattern is two calls,
// first with a null list for the size, then with a buffer of that size.
SKF_SOFT_API SKF_ULONG SKF_EnumDev(SKF_BOOL bPresent, char* szNameList, SKF_ULONG* pulSize) {
  (void)bPresent;  // every device of the home folder is present
  LOCKED;
  SKF_ULONG rv = PutNameList(ListFolders(HomeDir()), szNameList, pulSize);
  Trace("SKF_EnumDev", -1, rv);
  return rv;
}

// Each successful connect adds a new device object, so two connects to the same name give
// independent handles that are closed separately. The name is joined to the home folder only after
// ValidName has accepted it.
SKF_SOFT_API SKF_ULONG SKF_ConnectDev(const char* szName, SKF_DEVHANDLE* phDev) {
  LOCKED;
  SKF_ULONG rv = SAR_OK;
  std::string path;
  if (szName == nullptr || phDev == nullptr || !ValidName(szName)) {
    rv = SAR_INVALIDPARAMERR;
  } else if (path = HomeDir() + "/" + szName; !IsFolder(path)) {
    rv = SAR_INVALIDPARAMERR;
  } else if (IsFile(path + "/offline")) {
    // A file named "offline" in the device's folder makes it look unplugged. The test is made on
    // connect; the functions that take an open device handle do not repeat it.
    rv = SAR_DEVICE_REMOVED;
  } else {
    *phDev = Add(Object{.kind = Kind::kDevice, .path = path});
  }
  Trace("SKF_ConnectDev", -1, rv);
  return rv;
}

// Also frees the applications, containers and hashes opened through this handle, and with them the
// logins; their handles are unknown from then on.
SKF_SOFT_API SKF_ULONG SKF_DisConnectDev(SKF_DEVHANDLE hDev) {
  LOCKED;
  SKF_ULONG rv = SAR_OK;
  if (Find(hDev, Kind::kDevice) == nullptr)
    rv = SAR_INVALIDHANDLEERR;
  else
    Remove(reinterpret_cast<uintptr_t>(hDev));
  Trace("SKF_DisConnectDev", -1, rv);
  return rv;
}

// Filled from constants and the folder name; nothing is read from the device's folder.
SKF_SOFT_API SKF_ULONG SKF_GetDevInfo(SKF_DEVHANDLE hDev, SKF_DEVINFO* pDevInfo) {
  LOCKED;
  Object* dev = Find(hDev, Kind::kDevice);
  if (dev == nullptr) return SAR_INVALIDHANDLEERR;
  if (pDevInfo == nullptr) return SAR_INVALIDPARAMERR;
  *pDevInfo = SKF_DEVINFO{};
  pDevInfo->Version = {1, 0};
  std::snprintf(pDevInfo->Manufacturer, sizeof pDevInfo->Manufacturer, "skf_soft");
  std::snprintf(pDevInfo->Issuer, sizeof pDevInfo->Issuer, "skf_soft");
  // The name is the part behind the last slash: a path ending in "/tokenA" gives "tokenA" as both
  // label and serial number. A name longer than the field is cut by snprintf, which still ends it
  // with a zero.
  std::string name = dev->path.substr(dev->path.find_last_of('/') + 1);
  std::snprintf(pDevInfo->Label, sizeof pDevInfo->Label, "%s", name.c_str());
  std::snprintf(pDevInfo->SerialNumber, sizeof pDevInfo->SerialNumber, "%s", name.c_str());
  pDevInfo->HWVersion = {1, 0};
  pDevInfo->FirmwareVersion = {1, 0};
  // These lists have to follow the code: RSA and SM2 signing are the two signing exports below,
  // and the hashes are the ids that StartDigest knows.
  pDevInfo->AlgAsymCap = SGD_RSA | SGD_SM2_1;
  pDevInfo->AlgHashCap = SGD_SM3 | SGD_SHA1 | SGD_SHA256;
  pDevInfo->MaxECCBufferSize = kMaxEccInput;
  pDevInfo->MaxBufferSize = 4096;
  return SAR_OK;
}

SKF_SOFT_API SKF_ULONG SKF_EnumApplication(SKF_DEVHANDLE hDev, char* szAppName,
                                           SKF_ULONG* pulSize) {
  LOCKED;
  Object* dev = Find(hDev, Kind::kDevice);
  SKF_ULONG rv = dev == nullptr ? SAR_INVALIDHANDLEERR
                                : PutNameList(ListFolders(dev->path), szAppName, pulSize);
  Trace("SKF_EnumApplication", -1, rv);
  return rv;
}

// The new handle starts without a login, even if another handle to the same application is logged
// in.
SKF_SOFT_API SKF_ULONG SKF_OpenApplication(SKF_DEVHANDLE hDev, const char* szAppName,
                                           SKF_HAPPLICATION* phApplication) {
  LOCKED;
  Object* dev = Find(hDev, Kind::kDevice);
  SKF_ULONG rv = SAR_OK;
  if (dev == nullptr) {
    rv = SAR_INVALIDHANDLEERR;
  } else if (szAppName == nullptr || phApplication == nullptr || !ValidName(szAppName)) {
    rv = SAR_INVALIDPARAMERR;
  } else if (std::string path = dev->path + "/" + szAppName;
             !IsFolder(path) || std::string(szAppName) == "files") {
    // "files" is the folder name set aside for application files, so it is not opened as an
    // application even if such a folder exists. A name that fails ValidName gets
    // SAR_INVALIDPARAMERR instead.
    rv = SAR_APPLICATION_NOT_EXISTS;
  } else {
    *phApplication = Add(Object{
        .kind = Kind::kApplication, .parent = reinterpret_cast<uintptr_t>(hDev), .path = path});
  }
  Trace("SKF_OpenApplication", -1, rv);
  return rv;
}

// Takes the containers opened through this handle with it, and ends its login. Hashes belong to
// the device and stay.
SKF_SOFT_API SKF_ULONG SKF_CloseApplication(SKF_HAPPLICATION hApplication) {
  LOCKED;
  SKF_ULONG rv = SAR_OK;
  if (Find(hApplication, Kind::kApplication) == nullptr)
    rv = SAR_INVALIDHANDLEERR;
  else
    Remove(reinterpret_cast<uintptr_t>(hApplication));
  Trace("SKF_CloseApplication", -1, rv);
  return rv;
}

// The one place that grants a login. Type and length are checked first, so those errors return
// without CheckPin being called and leave both pulRetryCount and the login as they were.
SKF_SOFT_API SKF_ULONG SKF_VerifyPIN(SKF_HAPPLICATION hApplication, SKF_ULONG ulPINType,
                                     const char* szPIN, SKF_ULONG* pulRetryCount) {
  LOCKED;
  Object* app = Find(hApplication, Kind::kApplication);
  SKF_ULONG rv = SAR_OK;
  if (app == nullptr) {
    rv = SAR_INVALIDHANDLEERR;
  } else if (ulPINType != SKF_USER_TYPE && ulPINType != SKF_ADMIN_TYPE) {
    rv = SAR_USER_TYPE_INVALID;
  } else if (!ValidPin(szPIN)) {
    rv = SAR_PIN_LEN_RANGE;
  } else {
    // One lock per application folder, shared by the user and the admin PIN. CheckPin asks for it
    // as an argument, so a call without holding it does not compile.
    PinLock pinLock(app->path);
    rv = CheckPin(pinLock, PinPath(*app, ulPINType), szPIN, pulRetryCount);
    // A failed user PIN also ends a login that was in force on this handle. Verifying the admin
    // PIN changes nothing here, whether it succeeds or fails.
    if (ulPINType == SKF_USER_TYPE) app->userLoggedIn = rv == SAR_OK;
  }
  Trace("SKF_VerifyPIN", -1, rv);
  return rv;
}

// The old PIN is checked just as in SKF_VerifyPIN, but success does not log the user in, and an
// existing login is kept.
SKF_SOFT_API SKF_ULONG SKF_ChangePIN(SKF_HAPPLICATION hApplication, SKF_ULONG ulPINType,
                                     const char* szOldPin, const char* szNewPin,
                                     SKF_ULONG* pulRetryCount) {
  LOCKED;
  Object* app = Find(hApplication, Kind::kApplication);
  if (app == nullptr) return SAR_INVALIDHANDLEERR;
  if (ulPINType != SKF_USER_TYPE && ulPINType != SKF_ADMIN_TYPE) return SAR_USER_TYPE_INVALID;
  if (!ValidPin(szOldPin) || !ValidPin(szNewPin)) return SAR_PIN_LEN_RANGE;
  std::string path = PinPath(*app, ulPINType);
  // Held from the check to the store, so that another holder of this lock cannot replace the
  // record in between.
  PinLock pinLock(app->path);
  SKF_ULONG rv = CheckPin(pinLock, path, szOldPin, pulRetryCount);
  if (rv != SAR_OK) return rv;
  // Loaded again to carry the retry limit over: a PIN created with a limit of 10 keeps 10 under
  // its new value. The 6 applies only if the record cannot be loaded.
  auto old = LoadPin(path);
  return StorePin(path, NewPinRecord(szNewPin, old ? old->maxRetries : 6)) ? SAR_OK
                                                                           : SAR_WRITEFILEERR;
}

// The admin PIN authorises the change, so pulRetryCount is handed to the check of the admin PIN,
// not the user's. The user is not logged in by this and still has to call SKF_VerifyPIN with the
// new PIN.
SKF_SOFT_API SKF_ULONG SKF_UnblockPIN(SKF_HAPPLICATION hApplication, const char* szAdminPIN,
                                      const char* szNewUserPIN, SKF_ULONG* pulRetryCount) {
  LOCKED;
  Object* app = Find(hApplication, Kind::kApplication);
  if (app == nullptr) return SAR_INVALIDHANDLEERR;
  if (!ValidPin(szAdminPIN) || !ValidPin(szNewUserPIN)) return SAR_PIN_LEN_RANGE;
  PinLock pinLock(app->path);
  SKF_ULONG rv = CheckPin(pinLock, PinPath(*app, SKF_ADMIN_TYPE), szAdminPIN, pulRetryCount);
  if (rv != SAR_OK) return rv;
  std::string userPath = PinPath(*app, SKF_USER_TYPE);
  // As in SKF_ChangePIN, only the retry limit of the old user record is carried over. A missing
  // record does not stop the call; it is then created with a limit of 6.
  auto old = LoadPin(userPath);
  return StorePin(userPath, NewPinRecord(szNewUserPIN, old ? old->maxRetries : 6))
             ? SAR_OK
             : SAR_WRITEFILEERR;
}

// Only reads the record, so asking costs no attempt and needs no login. The three outputs are
// written together after the record was loaded; on an error they are untouched.
SKF_SOFT_API SKF_ULONG SKF_GetPINInfo(SKF_HAPPLICATION hApplication, SKF_ULONG ulPINType,
                                      SKF_ULONG* pulMaxRetryCount, SKF_ULONG* pulRemainRetryCount,
                                      SKF_BOOL* pbDefaultPin) {
  LOCKED;
  Object* app = Find(hApplication, Kind::kApplication);
  if (app == nullptr) return SAR_INVALIDHANDLEERR;
  if (pulMaxRetryCount == nullptr || pulRemainRetryCount == nullptr || pbDefaultPin == nullptr) {
    return SAR_INVALIDPARAMERR;
  }
  auto record = LoadPin(PinPath(*app, ulPINType));
  if (!record) return SAR_USER_PIN_NOT_INITIALIZED;
  *pulMaxRetryCount = record->maxRetries;
  *pulRemainRetryCount = record->retriesLeft;
  *pbDefaultPin = 0;
  return SAR_OK;
}

// Ends the login of this handle only. Its containers stay open, but signing through them answers
// SAR_USER_NOT_LOGGED_IN until the PIN is verified again.
SKF_SOFT_API SKF_ULONG SKF_ClearSecureState(SKF_HAPPLICATION hApplication) {
  LOCKED;
  Object* app = Find(hApplication, Kind::kApplication);
  if (app == nullptr) return SAR_INVALIDHANDLEERR;
  app->userLoggedIn = false;
  return SAR_OK;
}

// Containers are the folders inside the application's folder; listing them needs no login.
SKF_SOFT_API SKF_ULONG SKF_EnumContainer(SKF_HAPPLICATION hApplication, char* szContainerName,
                                         SKF_ULONG* pulSize) {
  LOCKED;
  Object* app = Find(hApplication, Kind::kApplication);
  SKF_ULONG rv = app == nullptr ? SAR_INVALIDHANDLEERR
                                : PutNameList(ListFolders(app->path), szContainerName, pulSize);
  Trace("SKF_EnumContainer", -1, rv);
  return rv;
}

// Opening needs no login, as the check comes with signing. sign.key is read once here and kept in
// the object, so a key file replaced later is seen only through a newly opened handle.
SKF_SOFT_API SKF_ULONG SKF_OpenContainer(SKF_HAPPLICATION hApplication, const char* szContainerName,
                                         SKF_HCONTAINER* phContainer) {
  LOCKED;
  Object* app = Find(hApplication, Kind::kApplication);
  SKF_ULONG rv = SAR_OK;
  if (app == nullptr) {
    rv = SAR_INVALIDHANDLEERR;
  } else if (szContainerName == nullptr || phContainer == nullptr || !ValidName(szContainerName) ||
             std::string(szContainerName) == "files") {
    // "files" lies beside the container folders and holds the application's files, so it is
    // refused as a container name. A container that does not exist gets the same code.
    rv = SAR_INVALIDPARAMERR;
  } else if (std::string path = app->path + "/" + szContainerName; !IsFolder(path)) {
    rv = SAR_INVALIDPARAMERR;
  } else {
    *phContainer = Add(Object{.kind = Kind::kContainer,
                              .parent = reinterpret_cast<uintptr_t>(hApplication),
                              .path = path,
                              .key = LoadKey(path + "/sign.key")});
  }
  Trace("SKF_OpenContainer", -1, rv);
  return rv;
}

// Frees the loaded key with the object. The login belongs to the application and lasts for its
// other containers.
SKF_SOFT_API SKF_ULONG SKF_CloseContainer(SKF_HCONTAINER hContainer) {
  LOCKED;
  SKF_ULONG rv = SAR_OK;
  if (Find(hContainer, Kind::kContainer) == nullptr)
    rv = SAR_INVALIDHANDLEERR;
  else
    Remove(reinterpret_cast<uintptr_t>(hContainer));
  Trace("SKF_CloseContainer", -1, rv);
  return rv;
}

SKF_SOFT_API SKF_ULONG SKF_GetContainerType(SKF_HCONTAINER hContainer,
                                            SKF_ULONG* pulContainerType) {
  LOCKED;
  Object* ctr = Find(hContainer, Kind::kContainer);
  SKF_ULONG rv = SAR_OK;
  // A container without a key is not an error here: KeyContainerType is given a null pointer and
  // its answer is passed on.
  if (ctr == nullptr)
    rv = SAR_INVALIDHANDLEERR;
  else if (pulContainerType == nullptr)
    rv = SAR_INVALIDPARAMERR;
  else
    *pulContainerType = KeyContainerType(ctr->key.get());
  Trace("SKF_GetContainerType", -1, rv);
  return rv;
}

// The flag chooses between sign.cer and enc.cer. The bytes go out as they are in the file, which
// is read on each call, so a replaced certificate shows up without reopening the container. No
// login is needed.
SKF_SOFT_API SKF_ULONG SKF_ExportCertificate(SKF_HCONTAINER hContainer, SKF_BOOL bSignFlag,
                                             SKF_BYTE* pbCert, SKF_ULONG* pulCertLen) {
  LOCKED;
  Object* ctr = Find(hContainer, Kind::kContainer);
  SKF_ULONG rv = SAR_OK;
  if (ctr == nullptr) {
    rv = SAR_INVALIDHANDLEERR;
  } else if (auto cert = ReadBytes(ctr->path + (bSignFlag ? "/sign.cer" : "/enc.cer"));
             !cert || cert->empty()) {
    // A missing file and an empty one are the same to the caller: no certificate.
    rv = SAR_CERTNOTFOUNTERR;
  } else {
    rv = PutBytes(cert->data(), cert->size(), pbCert, pulCertLen);
  }
  Trace("SKF_ExportCertificate", -1, rv);
  return rv;
}

// Returns a whole blob structure, RSA or ECC by the kind of the key, through the size handshake of
// PutBytes. The caller can tell them apart with SKF_GetContainerType. Public data, so no login is
// asked for.
SKF_SOFT_API SKF_ULONG SKF_ExportPublicKey(SKF_HCONTAINER hContainer, SKF_BOOL bSignFlag,
                                           SKF_BYTE* pbBlob, SKF_ULONG* pulBlobLen) {
  LOCKED;
  Object* ctr = Find(hContainer, Kind::kContainer);
  SKF_ULONG rv = SAR_OK;
  if (ctr == nullptr) {
    rv = SAR_INVALIDHANDLEERR;
  } else if (!bSignFlag || !ctr->key) {
    rv = SAR_KEYNOTFOUNTERR;  // the token holds signing keys only
  } else if (KeyContainerType(ctr->key.get()) == SKF_CONTAINER_RSA) {
    SKF_RSAPUBLICKEYBLOB blob{};
    BIGNUM* n = nullptr;
    BIGNUM* e = nullptr;
    int bits = EVP_PKEY_get_bits(ctr->key.get());
    // The size test must come first, because the offset into Modulus is computed from the bit
    // count and would be negative for a larger key. A 2048-bit modulus takes (2048 + 7) / 8 = 256
    // bytes and is placed at the end of the field, with zeros in front.
    if (bits > SKF_MAX_RSA_MODULUS_LEN * 8 || EVP_PKEY_get_bn_param(ctr->key.get(), "n", &n) != 1 ||
        EVP_PKEY_get_bn_param(ctr->key.get(), "e", &e) != 1 ||
        BN_bn2binpad(n, blob.Modulus + SKF_MAX_RSA_MODULUS_LEN - (bits + 7) / 8, (bits + 7) / 8) <
            0 ||
        BN_bn2binpad(e, blob.PublicExponent, SKF_MAX_RSA_EXPONENT_LEN) < 0) {
      rv = SAR_FAIL;
    } else {
      blob.AlgID = SGD_RSA;
      blob.BitLen = static_cast<SKF_ULONG>(bits);
      rv = PutBytes(&blob, sizeof blob, pbBlob, pulBlobLen);
    }
    // EVP_PKEY_get_bn_param allocates the numbers and leaves them to the caller. They are freed on
    // success and failure alike; BN_free accepts the null left by a failed call.
    BN_free(n);
    BN_free(e);
  } else {
    SKF_ECCPUBLICKEYBLOB blob{};
    BIGNUM* x = nullptr;
    BIGNUM* y = nullptr;
    // The coordinates fill the last 32 bytes of their fields and the rest stays zero. Sm2Z insists
    // on this layout and on BitLen 256, so an exported blob can be passed to SKF_DigestInit as it
    // is.
    const int off = SKF_ECC_MAX_COORDINATE_LEN - 32;
    if (EVP_PKEY_get_bn_param(ctr->key.get(), "qx", &x) != 1 ||
        EVP_PKEY_get_bn_param(ctr->key.get(), "qy", &y) != 1 ||
        BN_bn2binpad(x, blob.XCoordinate + off, 32) != 32 ||
        BN_bn2binpad(y, blob.YCoordinate + off, 32) != 32) {
      rv = SAR_FAIL;
    } else {
      blob.BitLen = 256;
      rv = PutBytes(&blob, sizeof blob, pbBlob, pulBlobLen);
    }
    BN_free(x);
    BN_free(y);
  }
  Trace("SKF_ExportPublicKey", -1, rv);
  return rv;
}

// Needs a logged-in application and an RSA key. A null pbSignature only asks for the size, but
// handle, login and data length are checked for that as well.
SKF_SOFT_API SKF_ULONG SKF_RSASignData(SKF_HCONTAINER hContainer, const SKF_BYTE* pbData,
                                       SKF_ULONG ulDataLen, SKF_BYTE* pbSignature,
                                       SKF_ULONG* pulSignLen) {
  LOCKED;
  EVP_PKEY* key = nullptr;
  SKF_ULONG rv = SigningKey(hContainer, SKF_CONTAINER_RSA, &key);
  if (rv == SAR_OK) {
    // PKCS#1 v1.5 type 1 over the value as given (a hash or a DigestInfo).
    size_t modulus = static_cast<size_t>(EVP_PKEY_get_size(key));
    // Created before the arguments are checked and freed once at the end, so no branch may return
    // early. A null context is noticed only when signing.
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_pkey(nullptr, key, nullptr);
    if (pbData == nullptr || ulDataLen == 0 || pulSignLen == nullptr) {
      rv = SAR_INVALIDPARAMERR;
    } else if (ulDataLen > modulus - 11) {
      // This padding takes at least 11 bytes of the block: a 2048-bit key has 256 and leaves 245
      // for the data.
      rv = SAR_INDATALENERR;
    } else if (pbSignature == nullptr) {
      *pulSignLen = static_cast<SKF_ULONG>(modulus);
    } else if (*pulSignLen < modulus) {
      *pulSignLen = static_cast<SKF_ULONG>(modulus);
      // The needed size has been written already, so the caller can repeat the call with a buffer
      // that fits.
      rv = SAR_BUFFER_TOO_SMALL;
    } else {
      size_t len = modulus;
      // No digest is set on the context, so OpenSSL pads the bytes as given and adds no
      // DigestInfo; a caller that wants one has to put it into the data. The length goes in as the
      // room and comes out as the bytes written.
      if (ctx == nullptr || EVP_PKEY_sign_init(ctx) != 1 ||
          EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PADDING) != 1 ||
          EVP_PKEY_sign(ctx, pbSignature, &len, pbData, ulDataLen) != 1) {
        rv = SAR_FAIL;
      } else {
        *pulSignLen = static_cast<SKF_ULONG>(len);
      }
    }
    EVP_PKEY_CTX_free(ctx);
  }
  Trace("SKF_RSASignData", static_cast<long>(ulDataLen), rv);
  return rv;
}

// Signs a finished 32-byte digest. Z and the message are hashed beforehand, for instance by
// SKF_DigestInit with the public key and then SKF_Digest.
SKF_SOFT_API SKF_ULONG SKF_ECCSignData(SKF_HCONTAINER hContainer, const SKF_BYTE* pbData,
                                       SKF_ULONG ulDataLen, SKF_ECCSIGNATUREBLOB* pSignature) {
  LOCKED;
  EVP_PKEY* key = nullptr;
  SKF_ULONG rv = SigningKey(hContainer, SKF_CONTAINER_ECC, &key);
  // Each step runs only while rv is still SAR_OK, so the first error is the one reported and the
  // trace line is written in any case.
  if (rv == SAR_OK && (pbData == nullptr || pSignature == nullptr)) rv = SAR_INVALIDPARAMERR;
  // The input is the digest e (already SM3 over Z and the message).
  if (rv == SAR_OK && ulDataLen != kMaxEccInput) rv = SAR_INDATALENERR;
  if (rv == SAR_OK) {
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_pkey(nullptr, key, nullptr);
    // Enough for the DER form: two integers of up to 35 bytes each (tag, length, 33 bytes with a
    // sign byte) and a 2-byte header make 72.
    unsigned char der[80];
    size_t derLen = sizeof der;
    ECDSA_SIG* sig = nullptr;
    // d2i_ECDSA_SIG moves the pointer it is given, so it gets this one instead of the array.
    const unsigned char* p = der;
    if (ctx == nullptr || EVP_PKEY_sign_init(ctx) != 1 ||
        EVP_PKEY_sign(ctx, der, &derLen, pbData, ulDataLen) != 1 ||
        (sig = d2i_ECDSA_SIG(nullptr, &p, static_cast<long>(derLen))) == nullptr) {
      rv = SAR_FAIL;
    } else {
      *pSignature = SKF_ECCSIGNATUREBLOB{};
      // OpenSSL returns DER, the blob wants fixed fields. r and s are padded to 32 bytes and
      // right-aligned, so a 31-byte r gets one more zero in front.
      const int off = SKF_ECC_MAX_COORDINATE_LEN - 32;
      if (BN_bn2binpad(ECDSA_SIG_get0_r(sig), pSignature->r + off, 32) != 32 ||
          BN_bn2binpad(ECDSA_SIG_get0_s(sig), pSignature->s + off, 32) != 32) {
        rv = SAR_FAIL;
      }
    }
    // Both frees accept null, so this also serves the paths where signing or decoding failed.
    ECDSA_SIG_free(sig);
    EVP_PKEY_CTX_free(ctx);
  }
  Trace("SKF_ECCSignData", static_cast<long>(ulDataLen), rv);
  return rv;
}

// The hash is a child of the device, so disconnecting the device frees it. No application or login
// is involved.
SKF_SOFT_API SKF_ULONG SKF_DigestInit(SKF_DEVHANDLE hDev, SKF_ULONG ulAlgID,
                                      const SKF_ECCPUBLICKEYBLOB* pPubKey, const SKF_BYTE* pucID,
                                      SKF_ULONG ulIDLen, SKF_HANDLE* phHash) {
  LOCKED;
  SKF_ULONG rv = SAR_OK;
  if (Find(hDev, Kind::kDevice) == nullptr) {
    rv = SAR_INVALIDHANDLEERR;
  } else if (phHash == nullptr || (pucID == nullptr && ulIDLen > 0)) {
    // A null id is fine as long as its length is 0.
    rv = SAR_INVALIDPARAMERR;
  } else if (MdCtxPtr md = StartDigest(ulAlgID, pPubKey, {pucID, pucID ? ulIDLen : 0}); !md) {
    // One code for every reason StartDigest gives null: an unknown algorithm id, a key or signer
    // id that Sm2Z refuses, or an OpenSSL failure.
    rv = SAR_HASHOBJERR;
  } else {
    *phHash = Add(Object{
        .kind = Kind::kHash, .parent = reinterpret_cast<uintptr_t>(hDev), .digest = std::move(md)});
  }
  Trace("SKF_DigestInit", -1, rv);
  return rv;
}

// Hashes the last or only piece of data and finishes. Data given earlier through SKF_DigestUpdate
// counts too, since both work on the same context.
SKF_SOFT_API SKF_ULONG SKF_Digest(SKF_HANDLE hHash, const SKF_BYTE* pbData, SKF_ULONG ulDataLen,
                                  SKF_BYTE* pbHashData, SKF_ULONG* pulHashLen) {
  LOCKED;
  Object* hash = Find(hHash, Kind::kHash);
  SKF_ULONG rv = SAR_OK;
  // A hash finished by SKF_DigestFinal is still in the table but has no context, and is treated
  // like an unknown handle. Further down the same test separates a finished hash, whose handle is
  // removed, from a size query, which also returns SAR_OK but must keep it.
  if (hash == nullptr || !hash->digest)
    rv = SAR_INVALIDHANDLEERR;
  else
    rv = DigestFinish(hash, pbData, ulDataLen, pbHashData, pulHashLen);
  // A finished one-shot hash frees its handle, as callers rarely close it.
  if (rv == SAR_OK && hash != nullptr && !hash->digest) Remove(reinterpret_cast<uintptr_t>(hHash));
  Trace("SKF_Digest", static_cast<long>(ulDataLen), rv);
  return rv;
}

// May be called any number of times before the hash is finished. A length of 0 changes nothing and
// is accepted even with a null pointer.
SKF_SOFT_API SKF_ULONG SKF_DigestUpdate(SKF_HANDLE hHash, const SKF_BYTE* pbData,
                                        SKF_ULONG ulDataLen) {
  LOCKED;
  Object* hash = Find(hHash, Kind::kHash);
  if (hash == nullptr || !hash->digest) return SAR_INVALIDHANDLEERR;
  if (pbData == nullptr && ulDataLen > 0) return SAR_INVALIDPARAMERR;
  if (ulDataLen > 0 && EVP_DigestUpdate(hash->digest.get(), pbData, ulDataLen) != 1) {
    return SAR_HASHERR;
  }
  return SAR_OK;
}

// Unlike SKF_Digest, this leaves the handle in the table, so the caller still has to call
// SKF_CloseHandle. A second call after success gets SAR_INVALIDHANDLEERR.
SKF_SOFT_API SKF_ULONG SKF_DigestFinal(SKF_HANDLE hHash, SKF_BYTE* pHashData,
                                       SKF_ULONG* pulHashLen) {
  LOCKED;
  Object* hash = Find(hHash, Kind::kHash);
  if (hash == nullptr || !hash->digest) return SAR_INVALIDHANDLEERR;
  return DigestFinish(hash, nullptr, 0, pHashData, pulHashLen);
}

// Closes hashes only; devices, applications and containers have their own close functions and are
// refused here. A hash that SKF_Digest finished is already gone and gets the same error.
SKF_SOFT_API SKF_ULONG SKF_CloseHandle(SKF_HANDLE hHandle) {
  LOCKED;
  if (Find(hHandle, Kind::kHash) == nullptr) return SAR_INVALIDHANDLEERR;
  Remove(reinterpret_cast<uintptr_t>(hHandle));
  return SAR_OK;
}

// Application files: plain files under the application's "files" folder.

SKF_SOFT_API SKF_ULONG SKF_EnumFiles(SKF_HAPPLICATION hApplication, char* szFileList,
                                     SKF_ULONG* pulSize) {
  // Like the other file functions, this asks for an open application but not for a login.
  LOCKED;
  Object* app = Find(hApplication, Kind::kApplication);
  if (app == nullptr) return SAR_INVALIDHANDLEERR;
  return PutNameList(ListFiles(app->path + "/files"), szFileList, pulSize);
}

// The size given here is final: the file is filled with zeros to that length and SKF_WriteFile
// only replaces bytes within it.
SKF_SOFT_API SKF_ULONG SKF_CreateFile(SKF_HAPPLICATION hApplication, const char* szFileName,
                                      SKF_ULONG ulFileSize, SKF_ULONG ulReadRights,
                                      SKF_ULONG ulWriteRights) {
  (void)ulReadRights;  // one user per token: rights are not kept
  (void)ulWriteRights;
  LOCKED;
  Object* app = Find(hApplication, Kind::kApplication);
  if (app == nullptr) return SAR_INVALIDHANDLEERR;
  if (szFileName == nullptr || !ValidName(szFileName) || std::strlen(szFileName) > 31) {
    return SAR_NAMELENERR;
  }
  // Exactly 1 MiB is still accepted. The limit also bounds the buffer of zeros allocated below.
  if (ulFileSize > 1024 * 1024) return SAR_INDATALENERR;
  std::string path = FilePath(*app, szFileName);
  if (IsFile(path)) return SAR_FILE_ALREADY_EXIST;
  // The folder is made on demand, so an application needs no "files" folder until its first file.
  if (!MakeFolder(app->path + "/files") || !WriteSecret(path, std::vector<uint8_t>(ulFileSize))) {
    return SAR_WRITEFILEERR;
  }
  return SAR_OK;
}

SKF_SOFT_API SKF_ULONG SKF_DeleteFile(SKF_HAPPLICATION hApplication, const char* szFileName) {
  LOCKED;
  Object* app = Find(hApplication, Kind::kApplication);
  if (app == nullptr) return SAR_INVALIDHANDLEERR;
  if (szFileName == nullptr || !ValidName(szFileName)) return SAR_INVALIDPARAMERR;
  // Any failure of std::remove is reported as a missing file, whatever its cause.
  return std::remove(FilePath(*app, szFileName).c_str()) == 0 ? SAR_OK : SAR_FILE_NOT_EXIST;
}

SKF_SOFT_API SKF_ULONG SKF_GetFileInfo(SKF_HAPPLICATION hApplication, const char* szFileName,
                                       SKF_FILEATTRIBUTE* pFileInfo) {
  LOCKED;
  Object* app = Find(hApplication, Kind::kApplication);
  if (app == nullptr) return SAR_INVALIDHANDLEERR;
  if (szFileName == nullptr || !ValidName(szFileName) || pFileInfo == nullptr) {
    return SAR_INVALIDPARAMERR;
  }
  // Reads the whole file to learn its size and whether it exists.
  auto bytes = ReadBytes(FilePath(*app, szFileName));
  if (!bytes) return SAR_FILE_NOT_EXIST;
  *pFileInfo = SKF_FILEATTRIBUTE{};
  std::snprintf(pFileInfo->FileName, sizeof pFileInfo->FileName, "%s", szFileName);
  pFileInfo->FileSize = static_cast<SKF_ULONG>(bytes->size());
  // Fixed values, because SKF_CreateFile drops the rights it is given.
  pFileInfo->ReadRights = 0xFF;
  pFileInfo->WriteRights = 0xFF;
  return SAR_OK;
}

SKF_SOFT_API SKF_ULONG SKF_ReadFile(SKF_HAPPLICATION hApplication, const char* szFileName,
                                    SKF_ULONG ulOffset, SKF_ULONG ulSize, SKF_BYTE* pbOutData,
                                    SKF_ULONG* pulOutLen) {
  LOCKED;
  Object* app = Find(hApplication, Kind::kApplication);
  if (app == nullptr) return SAR_INVALIDHANDLEERR;
  if (szFileName == nullptr || !ValidName(szFileName) || pulOutLen == nullptr) {
    return SAR_INVALIDPARAMERR;
  }
  auto bytes = ReadBytes(FilePath(*app, szFileName));
  if (!bytes) return SAR_FILE_NOT_EXIST;
  // An offset equal to the size is allowed and reads 0 bytes. Refusing larger ones keeps the
  // subtraction below from wrapping round.
  if (ulOffset > bytes->size()) return SAR_INDATALENERR;
  // A read past the end is shortened, not refused: from a 100-byte file, offset 90 and size 50
  // give 10 bytes. The buffer is then measured against those 10, not against ulSize.
  size_t len = std::min<size_t>(ulSize, bytes->size() - ulOffset);
  return PutBytes(bytes->data() + ulOffset, len, pbOutData, pulOutLen);
}

SKF_SOFT_API SKF_ULONG SKF_WriteFile(SKF_HAPPLICATION hApplication, const char* szFileName,
                                     SKF_ULONG ulOffset, const SKF_BYTE* pbData, SKF_ULONG ulSize) {
  LOCKED;
  Object* app = Find(hApplication, Kind::kApplication);
  if (app == nullptr) return SAR_INVALIDHANDLEERR;
  if (szFileName == nullptr || !ValidName(szFileName) || (pbData == nullptr && ulSize > 0)) {
    return SAR_INVALIDPARAMERR;
  }
  std::string path = FilePath(*app, szFileName);
  auto bytes = ReadBytes(path);
  if (!bytes) return SAR_FILE_NOT_EXIST;
  // A file keeps the size it was created with.
  if (ulOffset > bytes->size() || ulSize > bytes->size() - ulOffset) return SAR_INDATALENERR;
  // The change is made in a copy of the whole file, which is then written back. In a 100-byte file
  // 10 bytes fit at offset 90 and 11 are refused; comparing with the remaining size avoids a sum
  // that could overflow.
  if (ulSize > 0) std::memcpy(bytes->data() + ulOffset, pbData, ulSize);
  return WriteSecret(path, *bytes) ? SAR_OK : SAR_WRITEFILEERR;
}

// The exports keep the shapes callers resolve them with.
static_assert(std::is_same_v<decltype(&SKF_EnumDev), SKF_EnumDev_fn>);
static_assert(std::is_same_v<decltype(&SKF_ConnectDev), SKF_ConnectDev_fn>);
static_assert(std::is_same_v<decltype(&SKF_DisConnectDev), SKF_DisConnectDev_fn>);
static_assert(std::is_same_v<decltype(&SKF_GetDevInfo), SKF_GetDevInfo_fn>);
static_assert(std::is_same_v<decltype(&SKF_ChangePIN), SKF_ChangePIN_fn>);
static_assert(std::is_same_v<decltype(&SKF_VerifyPIN), SKF_VerifyPIN_fn>);
static_assert(std::is_same_v<decltype(&SKF_UnblockPIN), SKF_UnblockPIN_fn>);
static_assert(std::is_same_v<decltype(&SKF_EnumApplication), SKF_EnumApplication_fn>);
static_assert(std::is_same_v<decltype(&SKF_OpenApplication), SKF_OpenApplication_fn>);
static_assert(std::is_same_v<decltype(&SKF_CloseApplication), SKF_CloseApplication_fn>);
static_assert(std::is_same_v<decltype(&SKF_CreateFile), SKF_CreateFile_fn>);
static_assert(std::is_same_v<decltype(&SKF_DeleteFile), SKF_DeleteFile_fn>);
static_assert(std::is_same_v<decltype(&SKF_EnumFiles), SKF_EnumFiles_fn>);
static_assert(std::is_same_v<decltype(&SKF_GetFileInfo), SKF_GetFileInfo_fn>);
static_assert(std::is_same_v<decltype(&SKF_ReadFile), SKF_ReadFile_fn>);
static_assert(std::is_same_v<decltype(&SKF_WriteFile), SKF_WriteFile_fn>);
static_assert(std::is_same_v<decltype(&SKF_EnumContainer), SKF_EnumContainer_fn>);
static_assert(std::is_same_v<decltype(&SKF_OpenContainer), SKF_OpenContainer_fn>);
static_assert(std::is_same_v<decltype(&SKF_CloseContainer), SKF_CloseContainer_fn>);
static_assert(std::is_same_v<decltype(&SKF_GetContainerType), SKF_GetContainerType_fn>);
static_assert(std::is_same_v<decltype(&SKF_ExportCertificate), SKF_ExportCertificate_fn>);
static_assert(std::is_same_v<decltype(&SKF_ExportPublicKey), SKF_ExportPublicKey_fn>);
static_assert(std::is_same_v<decltype(&SKF_RSASignData), SKF_RSASignData_fn>);
static_assert(std::is_same_v<decltype(&SKF_ECCSignData), SKF_ECCSignData_fn>);
static_assert(std::is_same_v<decltype(&SKF_DigestInit), SKF_DigestInit_fn>);
static_assert(std::is_same_v<decltype(&SKF_Digest), SKF_Digest_fn>);
