// System certificate stores of the software CryptoAPI: one folder per store,
// one "<sha1>.cer" per certificate and beside it "<sha1>.prov" with its
// key-provider link.
#include <openssl/sha.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "xcore/lasterror.h"
#include "xcore/log.h"
#include "xcore/text.h"
#include "xplat/capi_internal.h"
#include "xplat/watched_stat.h"

namespace capi {

namespace {

// The literal is above the largest signed 32-bit value, so the cast turns it into the negative
// code that callers compare with the last error.
constexpr int32_t CRYPT_E_EXISTS = static_cast<int32_t>(0x80092005);

// What an HCERTSTORE points at: made by CertOpenSystemStoreW, freed by CertCloseStore. Its
// certificates point back at it through hCertStore.
struct Store {
  std::string folder;
  std::vector<PCCERT_CONTEXT> certs;  // one reference each
};

// Expects the name already in upper case, as the comparison is exact. These names may open before
// their folder exists.
bool Predefined(const std::string& upperName) {
  for (const char* name : {"MY", "ROOT", "CA", "TRUST", "ADDRESSBOOK"}) {
    if (upperName == name) return true;
  }
  return false;
}

// Names a certificate's files by the SHA-1 of its DER bytes: 20 bytes become 40 lower-case digits,
// high half first, so 0xA5 gives "a5". Equal certificates thus share one entry.
std::string Thumbprint(const std::vector<uint8_t>& der) {
  static const char kHex[] = "0123456789abcdef";
  uint8_t hash[SHA_DIGEST_LENGTH];
  SHA1(der.data(), der.size(), hash);
  std::string text;
  for (uint8_t b : hash) {
    text += kHex[b >> 4];
    text += kHex[b & 15];
  }
  return text;
}

// A damaged file is reported and left where it is: the rest of the store loads.
void LoadEntry(Store* store, const std::string& stem) {
  std::string entry = store->folder + "/" + stem;
  CertDataPtr data = CachedCert(entry + ".cer");
  if (data == nullptr) {
    if (xcore_getLastError() == CRYPT_E_ASN1_BADTAG) {
      XCORE_REPORT("certificate file %s.cer is damaged, continue", entry.c_str());
    } else {
      XCORE_REPORT("certificate file %s.cer cannot be read (%d), continue", entry.c_str(),
                   xcore_getLastError());
    }
    return;
  }
  CertHead* head = NewCert(std::move(data));
  CertBody* body = head->body;
  // The path without extension; adding and deleting derive both file names from it.
  body->storeEntry = entry;
  head->ctx.hCertStore = store;
  if (KeyProvPtr link = CachedKeyProv(entry + ".prov")) {
    // The context gets its own copy, so changing its link leaves the cached one alone. A missing
    // link file is normal and goes unreported below.
    body->keyProv = std::make_unique<KeyProvInfo>(*link);
  } else if (xcore_getLastError() == NTE_BAD_DATA) {
    XCORE_REPORT("key-provider file %s.prov is damaged, continue", entry.c_str());
  } else if (xcore_getLastError() != ERROR_FILE_NOT_FOUND) {
    XCORE_REPORT("key-provider file %s.prov cannot be read (%d), continue", entry.c_str(),
                 xcore_getLastError());
  }
  store->certs.push_back(&head->ctx);
}

}  // namespace

}  // namespace capi

using capi::Fail;

// Upper-cases the name first, so "My" and "MY" open the same folder, then loads each certificate
// found there. The caller must end with CertCloseStore.
HCERTSTORE CertOpenSystemStoreW(HCRYPTPROV, const WCHAR* storeName) {
  std::string name = xcore_upper(capi::U16ToUtf8(storeName));
  if (name.empty()) {
    Fail(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  auto store = std::make_unique<capi::Store>();
  store->folder = capi::Root() + "/stores/" + capi::EscapeName(name);
  struct stat st {};
  if (xplat_watchedStat(store->folder, &st) != 0 || !S_ISDIR(st.st_mode)) {
    // Denied access is told apart from a missing folder, even for a predefined name, which would
    // otherwise open as an empty store.
    if (errno == EACCES) {
      Fail(ERROR_ACCESS_DENIED);
      return nullptr;
    }
    if (!capi::Predefined(name)) {
      Fail(ERROR_FILE_NOT_FOUND);
      return nullptr;
    }
    return store.release();  // empty until the first certificate is added
  }
  capi::NamesPtr files = capi::CachedFileNames(store->folder, xplat_fileVersion_fromStat(st));
  for (const std::string& file : *files) {
    // More than four characters means a stem must precede the extension: "a.cer" loads as "a",
    // while ".cer" alone is skipped.
    if (file.size() > 4 && file.compare(file.size() - 4, 4, ".cer") == 0) {
      capi::LoadEntry(store.get(), file.substr(0, file.size() - 4));
    }
  }
  return store.release();
}

BOOL CertCloseStore(HCERTSTORE store, DWORD) {
  if (store == nullptr) return TRUE;
  auto* s = static_cast<capi::Store*>(store);
  for (PCCERT_CONTEXT cert : s->certs) {
    // A caller may still hold this certificate after the store is gone, so the back pointer is
    // cleared before the store's reference is dropped.
    const_cast<CERT_CONTEXT*>(cert)->hCertStore = nullptr;
    CertFreeCertificateContext(cert);
  }
  delete s;
  return TRUE;
}

// Finds previous by its address and returns the one after it with a reference of its own. previous
// is released here, so callers must not free it as well. If it is no longer in the list, next ends
// past the last entry and the walk stops with CRYPT_E_NOT_FOUND.
PCCERT_CONTEXT CertEnumCertificatesInStore(HCERTSTORE store, PCCERT_CONTEXT previous) {
  if (store == nullptr) {
    Fail(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  auto* s = static_cast<capi::Store*>(store);
  size_t next = 0;
  if (previous != nullptr) {
    while (next < s->certs.size() && s->certs[next] != previous) ++next;
    ++next;
    CertFreeCertificateContext(previous);
  }
  if (next >= s->certs.size()) {
    Fail(CRYPT_E_NOT_FOUND);
    return nullptr;
  }
  return CertDuplicateCertificateContext(s->certs[next]);
}

BOOL CertAddEncodedCertificateToStore(HCERTSTORE store, DWORD encodingType, const BYTE* encoded,
                                      DWORD length, DWORD disposition, PCCERT_CONTEXT* added) {
  if (store == nullptr) return Fail(ERROR_INVALID_PARAMETER);
  auto* s = static_cast<capi::Store*>(store);
  PCCERT_CONTEXT cert = CertCreateCertificateContext(encodingType, encoded, length);
  if (cert == nullptr) return FALSE;
  capi::CertBody* body = capi::Body(cert);
  std::string entry = s->folder + "/" + capi::Thumbprint(body->data->der);
  struct stat st {};
  bool exists = ::stat((entry + ".cer").c_str(), &st) == 0;
  // Only CERT_STORE_ADD_NEW refuses an existing file; any other disposition overwrites it.
  if (exists && disposition == CERT_STORE_ADD_NEW) {
    CertFreeCertificateContext(cert);
    return Fail(capi::CRYPT_E_EXISTS);
  }
  if (!capi::MakeDirs(s->folder) || !capi::WriteFileAtomic(entry + ".cer", body->data->der, 0600)) {
    CertFreeCertificateContext(cert);
    return FALSE;
  }
  if (exists) {
    ::unlink((entry + ".prov").c_str());  // the replacing certificate comes without a link
    xplat_watchedStat_forgetAll();
    // Drops the loaded context of the replaced entry, so the store does not list it twice. The
    // loop must stop after erase, which invalidates the iterator.
    for (auto it = s->certs.begin(); it != s->certs.end(); ++it) {
      if (capi::Body(*it)->storeEntry == entry) {
        CertFreeCertificateContext(*it);
        s->certs.erase(it);
        break;
      }
    }
  }
  body->storeEntry = entry;
  const_cast<CERT_CONTEXT*>(cert)->hCertStore = store;
  // The store takes a second reference; the first goes to the caller through added, or is released
  // when added is null.
  s->certs.push_back(CertDuplicateCertificateContext(cert));
  if (added != nullptr) {
    *added = cert;
  } else {
    CertFreeCertificateContext(cert);
  }
  return TRUE;
}

// Releases the caller's reference on failure too. The context stays in its store's list, so a
// running enumeration can still find its place.
BOOL CertDeleteCertificateFromStore(PCCERT_CONTEXT cert) {
  if (cert == nullptr) return Fail(ERROR_INVALID_PARAMETER);
  capi::CertBody* body = capi::Body(cert);
  BOOL ok = TRUE;
  if (body->storeEntry.empty()) {
    ok = Fail(CRYPT_E_NOT_FOUND);
  } else if (::unlink((body->storeEntry + ".cer").c_str()) != 0) {
    ok = Fail(errno == EACCES ? ERROR_ACCESS_DENIED : CRYPT_E_NOT_FOUND);
  } else {
    ::unlink((body->storeEntry + ".prov").c_str());
    xplat_watchedStat_forgetAll();
    capi::ForgetFiles(body->storeEntry + ".cer");
    // Marks the context as no longer on disk, so deleting it again gives CRYPT_E_NOT_FOUND. The
    // paths above must be built before this.
    body->storeEntry.clear();
  }
  CertFreeCertificateContext(cert);
  return ok;
}
