// Providers, key containers and keys of the software CryptoAPI.
#include <openssl/x509.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "xcore/lasterror.h"
#include "xcore/text.h"
#include "xplat/capi_internal.h"
#include "xplat/capi_registry.h"
#include "xplat/watched_stat.h"

namespace capi {

namespace {

// Providers, containers and keys are served here from folders and files under the data home: a
// container is a folder holding up to one key file and one certificate file per keySpec.
// CryptAcquireContextW picks the provider, works out the folder and hands out a heap ProvHandle
// cast to an integer. CryptGetUserKey and CryptImportPkcs8Key then make KeyHandles, which point
// back to that ProvHandle without owning it, so the context must outlive the use of its key
// handles. Keys pass through LoadKey, which keeps them in the ProvHandle. Failures return FALSE or
// null with the reason in the thread's last error.
constexpr char kStrong[] = "Microsoft Strong Cryptographic Provider";
// The Microsoft software providers keep the user's RSA containers together.
constexpr char kMicrosoftFolder[] = "Microsoft RSA";

bool IsDir(const std::string& path) {
  struct stat st {};
  // Only EACCES is told apart. Any other stat failure, a missing folder included, becomes
  // NTE_BAD_KEYSET, which CryptAcquireContextW passes on to its caller as it is.
  if (xplat_watchedStat(path, &st) != 0) {
    xcore_setLastError(errno == EACCES ? ERROR_ACCESS_DENIED : NTE_BAD_KEYSET);
    return false;
  }
  return S_ISDIR(st.st_mode);
}

// Every value but AT_SIGNATURE gives "xchg", so LoadKey and CryptImportPkcs8Key check keySpec
// before a path is built from it.
const char* SpecName(DWORD keySpec) {
  return keySpec == AT_SIGNATURE ? "sig" : "xchg";
}

}  // namespace

// The built-in providers come first and so hold indexes 0 and 1. Each registered name is compared,
// ignoring case, with the list built so far, so a repeat of a built-in or of an earlier
// registration is dropped.
std::vector<Provider> InstalledProviders() {
  std::vector<Provider> list = {{MS_ENH_RSA_AES_PROV_A, PROV_RSA_AES, true},
                                {kStrong, PROV_RSA_FULL, true}};
  for (const RegisteredProvider& reg : RegisteredProviders()) {
    bool known = false;
    for (const Provider& p : list) known = known || xcore_equalsNoCase(p.name, reg.name);
    if (!known) list.push_back({reg.name, reg.type, false});
  }
  return list;
}

bool FindProvider(const std::string& name, DWORD type, Provider* out) {
  for (const Provider& p : InstalledProviders()) {
    // An empty name selects by type among the built-in providers alone; a registered one is
    // reached only by its name. A match by name ignores the type, which CryptAcquireContextW
    // compares afterwards.
    if (name.empty() ? p.microsoft && p.type == type : xcore_equalsNoCase(p.name, name)) {
      *out = p;
      return true;
    }
  }
  return false;
}

// All built-in providers share one folder, so a container made through one opens through the
// other. CryptGetProvParam passes an empty container to get the parent folder it lists.
std::string ContainerFolder(const Provider& provider, const std::string& container) {
  return Root() + "/csp/" + EscapeName(provider.microsoft ? kMicrosoftFolder : provider.name) +
         "/" + EscapeName(container);
}

ProvHandle* Prov(HCRYPTPROV handle) {
  return reinterpret_cast<ProvHandle*>(handle);
}

std::string KeyFile(const ProvHandle& prov, DWORD keySpec) {
  return prov.folder + "/" + SpecName(keySpec) + ".key";
}

std::string CertFile(const ProvHandle& prov, DWORD keySpec) {
  return prov.folder + "/" + SpecName(keySpec) + ".cer";
}

PkeyPtr LoadKey(ProvHandle& prov, DWORD keySpec) {
  if (prov.container.empty() || (keySpec != AT_SIGNATURE && keySpec != AT_KEYEXCHANGE)) {
    Fail(NTE_NO_KEY);
    return nullptr;
  }
  // keySpec is the index itself: AT_KEYEXCHANGE is 1 and AT_SIGNATURE is 2, so slot 0 stays
  // unused, and the check above keeps the index in range. A filled slot is returned without
  // looking at the file again, so a handle keeps its key even when the file is replaced later.
  PkeyPtr& cached = prov.keys[keySpec];
  if (cached != nullptr) {
    // PkeyPtr gives up one reference when it goes, so the caller's copy needs its own or the slot
    // would be left with a freed key.
    EVP_PKEY_up_ref(cached.get());
    return PkeyPtr(cached.get());
  }
  PkeyPtr key = CachedKey(KeyFile(prov, keySpec));
  if (key == nullptr) {
    // A missing file only means the container has no key of this keySpec. Other errors, such as
    // access denied or NTE_BAD_KEY, stay as CachedKey set them.
    if (xcore_getLastError() == ERROR_FILE_NOT_FOUND) Fail(NTE_NO_KEY);
    return nullptr;
  }
  // One reference for the slot and one for the returned pointer.
  EVP_PKEY_up_ref(key.get());
  cached.reset(key.get());
  return key;
}

}  // namespace capi

using capi::Fail;
using capi::Prov;
using capi::ProvHandle;

BOOL CryptEnumProvidersW(DWORD index, DWORD* reserved, DWORD flags, DWORD* provType, WCHAR* name,
                         DWORD* nameBytes) {
  if (reserved != nullptr || flags != 0 || nameBytes == nullptr) {
    return Fail(ERROR_INVALID_PARAMETER);
  }
  std::vector<capi::Provider> list = capi::InstalledProviders();
  if (index >= list.size()) return Fail(ERROR_NO_MORE_ITEMS);
  std::u16string wide = capi::Utf8ToU16(list[index].name);
  DWORD size = static_cast<DWORD>((wide.size() + 1) * sizeof(WCHAR));
  // The caller's size is saved before it is overwritten, so the needed size is reported even when
  // name is null or too small. It counts bytes with the terminator: a name of 39 characters needs
  // (39 + 1) * 2 = 80.
  DWORD have = *nameBytes;
  *nameBytes = size;
  if (provType != nullptr) *provType = list[index].type;
  if (name == nullptr) return TRUE;
  if (have < size) return Fail(ERROR_MORE_DATA);
  std::memcpy(name, wide.c_str(), size);
  return TRUE;
}

BOOL CryptAcquireContextW(HCRYPTPROV* prov, const WCHAR* container, const WCHAR* provider,
                          DWORD provType, DWORD flags) {
  if (prov == nullptr) return Fail(ERROR_INVALID_PARAMETER);
  *prov = 0;
  capi::Provider found;
  std::string providerName = capi::U16ToUtf8(provider);
  if (!capi::FindProvider(providerName, provType, &found)) {
    // Without a name the type had no built-in provider; with one, no provider bears that name.
    return Fail(providerName.empty() ? NTE_PROV_TYPE_NOT_DEF : NTE_KEYSET_NOT_DEF);
  }
  if (found.type != provType) return Fail(NTE_PROV_TYPE_NO_MATCH);

  // Owned here until release() on success, so each early return frees it.
  auto handle = std::make_unique<ProvHandle>();
  handle->provider = found;
  // CRYPT_VERIFYCONTEXT is several bits wide, so all of them must be set. A container name given
  // with it is ignored.
  bool verifyOnly = (flags & CRYPT_VERIFYCONTEXT) == CRYPT_VERIFYCONTEXT;
  handle->container = verifyOnly ? std::string() : capi::U16ToUtf8(container);
  if (handle->container.empty()) {
    // No container: hashing, provider questions and container enumeration only.
    if (flags & (CRYPT_NEWKEYSET | CRYPT_DELETEKEYSET)) return Fail(NTE_BAD_FLAGS);
    *prov = reinterpret_cast<HCRYPTPROV>(handle.release());
    return TRUE;
  }
  handle->folder = capi::ContainerFolder(found, handle->container);
  if (flags & CRYPT_DELETEKEYSET) {
    // Deleting hands out no handle: *prov stays 0 and there is nothing to release.
    if (!capi::IsDir(handle->folder)) return FALSE;
    bool removed = capi::RemoveTree(handle->folder);
    // Done even when the removal failed, since some of the files may be gone by then.
    capi::ForgetFiles(handle->folder);
    return removed ? TRUE : FALSE;
  }
  if (flags & CRYPT_NEWKEYSET) {
    if (capi::IsDir(handle->folder)) return Fail(NTE_EXISTS);
    if (!capi::MakeDirs(handle->folder)) return FALSE;
  } else if (!capi::IsDir(handle->folder)) {
    return FALSE;
  }
  *prov = reinterpret_cast<HCRYPTPROV>(handle.release());
  return TRUE;
}

BOOL CryptReleaseContext(HCRYPTPROV prov, DWORD flags) {
  if (prov == 0) return Fail(NTE_BAD_UID);
  if (flags != 0) return Fail(NTE_BAD_FLAGS);
  delete Prov(prov);
  return TRUE;
}

BOOL CryptGetProvParam(HCRYPTPROV prov, DWORD param, BYTE* data, DWORD* length, DWORD flags) {
  if (prov == 0) return Fail(NTE_BAD_UID);
  if (length == nullptr) return Fail(ERROR_INVALID_PARAMETER);
  ProvHandle* h = Prov(prov);
  std::string text;
  if (param == PP_NAME) {
    text = h->provider.name;
  } else if (param == PP_ENUMCONTAINERS) {
    // CRYPT_FIRST takes a snapshot of the container names and later calls walk it, so containers
    // added meanwhile show up only after the next CRYPT_FIRST. On a handle that never had that
    // flag the list is empty and the call ends with ERROR_NO_MORE_ITEMS.
    if (flags & CRYPT_FIRST) {
      h->enumNames.clear();
      std::string base = capi::ContainerFolder(h->provider, "");
      for (const std::string& folder : capi::ListDir(base, true)) {
        h->enumNames.push_back(capi::UnescapeName(folder));
      }
      h->enumNext = 0;
    }
    if (h->enumNext >= h->enumNames.size()) return Fail(ERROR_NO_MORE_ITEMS);
    text = h->enumNames[h->enumNext];
  } else {
    return Fail(NTE_BAD_TYPE);
  }
  DWORD size = static_cast<DWORD>(text.size() + 1);
  DWORD have = *length;
  *length = size;
  if (data == nullptr) return TRUE;
  if (have < size) return Fail(ERROR_MORE_DATA);
  std::memcpy(data, text.c_str(), size);
  // The position moves only once a name was copied, so a size query or a too small buffer can be
  // followed by a call that gets the same name.
  if (param == PP_ENUMCONTAINERS) ++h->enumNext;
  return TRUE;
}

BOOL CryptGetUserKey(HCRYPTPROV prov, DWORD keySpec, HCRYPTKEY* key) {
  if (prov == 0 || key == nullptr) return Fail(ERROR_INVALID_PARAMETER);
  PkeyPtr pkey = capi::LoadKey(*Prov(prov), keySpec);
  if (pkey == nullptr) return FALSE;
  *key = reinterpret_cast<HCRYPTKEY>(new capi::KeyHandle{Prov(prov), keySpec, std::move(pkey)});
  return TRUE;
}

BOOL CryptDestroyKey(HCRYPTKEY key) {
  if (key == 0) return Fail(ERROR_INVALID_PARAMETER);
  delete reinterpret_cast<capi::KeyHandle*>(key);
  return TRUE;
}

BOOL CryptGetKeyParam(HCRYPTKEY key, DWORD param, BYTE* data, DWORD* length, DWORD) {
  if (key == 0 || length == nullptr) return Fail(ERROR_INVALID_PARAMETER);
  if (param != KP_CERTIFICATE) return Fail(NTE_BAD_TYPE);
  auto* k = reinterpret_cast<capi::KeyHandle*>(key);
  // The certificate lies beside the key under the same keySpec name, as sig.cer does beside
  // sig.key.
  capi::CertDataPtr cert = capi::CachedCert(capi::CertFile(*k->prov, k->keySpec));
  if (cert == nullptr) {
    if (xcore_getLastError() == ERROR_FILE_NOT_FOUND) return Fail(NTE_NOT_FOUND);
    return FALSE;
  }
  // A certificate that does not belong to the key is not the key's certificate.
  if (EVP_PKEY_eq(X509_get0_pubkey(cert->x509.get()), k->pkey.get()) != 1) return Fail(NTE_BAD_KEY);
  const std::vector<uint8_t>& der = cert->der;
  DWORD have = *length;
  *length = static_cast<DWORD>(der.size());
  if (data == nullptr) return TRUE;
  if (have < der.size()) return Fail(ERROR_MORE_DATA);
  std::memcpy(data, der.data(), der.size());
  return TRUE;
}

BOOL CryptSetKeyParam(HCRYPTKEY key, DWORD param, const BYTE* data, DWORD) {
  if (key == 0 || data == nullptr) return Fail(ERROR_INVALID_PARAMETER);
  if (param != KP_CERTIFICATE) return Fail(NTE_BAD_TYPE);
  auto* k = reinterpret_cast<capi::KeyHandle*>(key);
  // DER carries its own length: read the outer TLV to know how many bytes to take.
  const unsigned char* p = data;
  X509Ptr cert(d2i_X509(nullptr, &p, 1 << 20));
  if (cert == nullptr) return Fail(CRYPT_E_ASN1_BADTAG);
  if (EVP_PKEY_eq(X509_get0_pubkey(cert.get()), k->pkey.get()) != 1) return Fail(NTE_BAD_KEY);
  // d2i_X509 has moved p just past the certificate, so exactly its encoding is stored.
  std::vector<uint8_t> der(data, p);
  // The cache needs no call here: CachedCert reads a replaced file again.
  return capi::WriteFileAtomic(capi::CertFile(*k->prov, k->keySpec), der, 0600) ? TRUE : FALSE;
}

BOOL CryptImportPkcs8Key(HCRYPTPROV prov, DWORD keySpec, const BYTE* pkcs8, DWORD length,
                         HCRYPTKEY* key) {
  if (prov == 0 || pkcs8 == nullptr || key == nullptr) return Fail(ERROR_INVALID_PARAMETER);
  ProvHandle* h = Prov(prov);
  if (h->container.empty() || (keySpec != AT_SIGNATURE && keySpec != AT_KEYEXCHANGE)) {
    return Fail(NTE_BAD_KEYSET);
  }
  const unsigned char* p = pkcs8;
  PkeyPtr pkey(d2i_AutoPrivateKey(nullptr, &p, length));
  // Bytes left over after the key are refused. d2i_AutoPrivateKey also takes forms other than
  // PKCS#8; those get past this check, but SealKeyBytes turns them down with NTE_BAD_DATA.
  if (pkey == nullptr || p != pkcs8 + length) return Fail(NTE_BAD_DATA);
  // The Microsoft software providers hold RSA keys only.
  if (h->provider.microsoft && !EVP_PKEY_is_a(pkey.get(), "RSA")) return Fail(NTE_BAD_ALGID);
  // Stored encrypted under the data home's key secret, never in the clear.
  std::vector<uint8_t> sealed;
  if (!capi::SealKeyBytes(pkcs8, length, &sealed)) return FALSE;
  // The file is written before the handle changes, so a failed write leaves the handle's cached
  // key as it was. An existing key of this keySpec is replaced.
  if (!capi::WriteFileAtomic(capi::KeyFile(*h, keySpec), sealed, 0600)) return FALSE;
  EVP_PKEY_up_ref(pkey.get());
  // Drops a key cached earlier, so LoadKey returns the new one. Key handles already given out keep
  // the old key through their own reference.
  h->keys[keySpec].reset(pkey.get());
  *key = reinterpret_cast<HCRYPTKEY>(new capi::KeyHandle{h, keySpec, std::move(pkey)});
  return TRUE;
}

BOOL CryptAcquireCertificatePrivateKey(PCCERT_CONTEXT cert, DWORD flags, void*, HCRYPTPROV* prov,
                                       DWORD* keySpec, BOOL* callerFree) {
  if (cert == nullptr || prov == nullptr) return Fail(ERROR_INVALID_PARAMETER);
  capi::CertBody* body = capi::Body(cert);
  if (body->keyProv == nullptr) return Fail(CRYPT_E_NO_KEY_PROPERTY);
  const capi::KeyProvInfo& info = *body->keyProv;
  bool cache = (flags & CRYPT_ACQUIRE_CACHE_FLAG) != 0;
  // A cached handle passed the key checks below when it was first opened and is handed out again
  // without repeating them.
  if (cache && body->cachedProv != 0) {
    *prov = body->cachedProv;
  } else {
    HCRYPTPROV opened = 0;
    // An empty provider name in the link makes this choose a built-in provider by type.
    if (!CryptAcquireContextW(&opened, info.container.c_str(), info.provider.c_str(), info.provType,
                              0)) {
      return FALSE;
    }
    // The container must hold the key the link names.
    PkeyPtr key = capi::LoadKey(*Prov(opened), info.keySpec);
    if (key == nullptr) {
      // Saved before the release so that the caller gets LoadKey's reason whatever the cleanup
      // does to the last error.
      int32_t error = xcore_getLastError();
      CryptReleaseContext(opened, 0);
      return Fail(error);
    }
    if (EVP_PKEY_eq(X509_get0_pubkey(body->data->x509.get()), key.get()) != 1) {
      CryptReleaseContext(opened, 0);
      return Fail(NTE_BAD_KEY);
    }
    *prov = opened;
    if (cache) body->cachedProv = opened;
  }
  if (keySpec != nullptr) *keySpec = info.keySpec;
  // With the cache flag the handle belongs to the certificate context and the caller must not
  // release it; otherwise the caller has to call CryptReleaseContext.
  if (callerFree != nullptr) *callerFree = cache ? FALSE : TRUE;
  return TRUE;
}
