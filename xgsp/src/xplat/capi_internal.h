// Inside the software CryptoAPI: the files under the data home, certificate
// contexts and handles.
#pragma once

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "xcore/unique_free.h"
#include "xopl/owners.h"
#include "xplat/capi.h"
#include "xplat/file_version.h"

namespace capi {

// Sets the thread's last error and returns FALSE, the shape of every failure.
BOOL Fail(int32_t error);

// --- files (capi_files.cc) ---

// <data home>/capi, made on demand.
std::string Root();
// A name made safe as one folder or file name: bytes outside [A-Za-z0-9 _-.()]
// and a leading "." become %XX, so no name reaches outside its folder.
std::string EscapeName(const std::string& name);
std::string UnescapeName(const std::string& name);
// Makes the folder and its parents with mode 0700.
bool MakeDirs(const std::string& path);
// Reads a whole file (xcore_file_load); false with the last error set (2, 5 or
// errno). No copy but *out is left in memory.
bool ReadFileBytes(const std::string& path, std::vector<uint8_t>* out);
// Replaces the file at once (xcore_file_save); false with the last error set.
bool WriteFileAtomic(const std::string& path, const std::vector<uint8_t>& bytes, int mode);
// Overwrites a regular file's bytes with zeros in place and flushes them (a
// removed or replaced file's blocks keep its bytes); links are not followed.
bool OverwriteFile(const std::string& path);
// The names in a folder (no "." entries), sorted; empty when it cannot be read.
// *followedLinks, when given, tells whether an entry was a link or of unknown
// type and so was taken for what it leads to.
std::vector<std::string> ListDir(const std::string& path, bool directories,
                                 bool* followedLinks = nullptr);
// Removes a folder and everything in it without following symbolic links: a
// link, whether in the folder or the folder itself, is removed as a link.
// false, with the last error of the first failure, when anything remains.
bool RemoveTree(const std::string& path);

// --- text (capi_files.cc) ---
std::u16string Utf8ToU16(const std::string& text);
std::string U16ToUtf8(const std::u16string& text);
std::string U16ToUtf8(const WCHAR* text);

// --- certificate contexts (capi_cert.cc) ---

struct KeyProvInfo {
  std::u16string container;
  std::u16string provider;
  DWORD provType = 0;
  DWORD flags = 0;
  DWORD keySpec = 0;
  struct Param {
    DWORD param;
    DWORD flags;
    std::vector<uint8_t> data;
  };
  std::vector<Param> params;
};

// A decoded certificate: never changed once made, so contexts share it.
struct CertData {
  std::vector<uint8_t> der;
  X509Ptr x509;
  CERT_INFO info{};  // points into the members below
  std::vector<uint8_t> serial;
  std::string sigAlgOid;
  std::string keyAlgOid;
  std::vector<std::string> extOids;
  std::vector<CERT_EXTENSION> extensions;
  std::vector<uint8_t> publicKey;
};
using CertDataPtr = std::shared_ptr<const CertData>;

// One context: its own properties and references over shared decoded data.
struct CertBody {
  std::atomic<int> refs{1};
  CertDataPtr data;
  std::map<DWORD, std::vector<uint8_t>> properties;
  std::unique_ptr<KeyProvInfo> keyProv;
  std::string storeEntry;  // <store folder>/<sha1>, when the certificate is in a store
  HCRYPTPROV cachedProv = 0;
  // Cached handles of an earlier link: callers may still hold them, so they
  // live as long as the context.
  std::vector<HCRYPTPROV> retiredProvs;
};

// CERT_CONTEXT first, so a PCCERT_CONTEXT leads back to its head.
struct CertHead {
  CERT_CONTEXT ctx;
  CertBody* body;
};
CertBody* Body(PCCERT_CONTEXT cert);
// The decoded certificate of DER bytes; null with CRYPT_E_ASN1_BADTAG when
// they are no certificate.
CertDataPtr DecodeCert(const uint8_t* der, size_t length);
// A new context (one reference, no properties) over decoded data.
CertHead* NewCert(CertDataPtr data);
// A new context of DER bytes; null with CRYPT_E_ASN1_BADTAG when they are no
// certificate.
CertHead* NewCert(const uint8_t* der, size_t length);

// Text form of the key-provider link, as kept beside a store certificate.
std::string FormatKeyProv(const KeyProvInfo& info);
bool ParseKeyProv(const std::string& text, KeyProvInfo* info);

// --- providers (capi_prov.cc) ---

struct Provider {
  std::string name;  // as registered
  DWORD type = 0;
  bool microsoft = false;  // one of the built-in software providers
};
// The installed providers in enumeration order.
std::vector<Provider> InstalledProviders();
// The provider of that name (case-insensitive), or of that type when name is empty.
bool FindProvider(const std::string& name, DWORD type, Provider* out);
std::string ContainerFolder(const Provider& provider, const std::string& container);

struct ProvHandle {
  Provider provider;
  std::string container;  // empty: no container opened
  std::string folder;     // container folder
  std::vector<std::string> enumNames;
  size_t enumNext = 0;
  // Keys read once per handle, by keySpec: parsing a key costs more than a signature.
  PkeyPtr keys[3];
};
ProvHandle* Prov(HCRYPTPROV handle);

struct KeyHandle {
  ProvHandle* prov;
  DWORD keySpec;
  PkeyPtr pkey;
};

// The container's key of that keySpec: NTE_NO_KEY when it has none, access denied
// when the file cannot be read, NTE_BAD_KEY when it is damaged.
// Each call hands out a reference of its own.
PkeyPtr LoadKey(ProvHandle& prov, DWORD keySpec);
std::string KeyFile(const ProvHandle& prov, DWORD keySpec);
std::string CertFile(const ProvHandle& prov, DWORD keySpec);

// --- key files (capi_keyfile.cc) ---

// The key in a key file's bytes: encrypted under the data home's key secret
// (or, after an interrupted move, the other secret), or plain. Null with
// NTE_SILENT_CONTEXT when the secret is in a locked keyring, NTE_BAD_KEY
// when the bytes hold no key or no secret opens them.
PkeyPtr OpenKeyBytes(const std::vector<uint8_t>& bytes);
// *out: the plain PKCS#8 DER encrypted under the key secret in force (made
// when there is none). false with NTE_BAD_DATA for no PKCS#8,
// NTE_SILENT_CONTEXT when the keyring is locked, NTE_FAIL else.
bool SealKeyBytes(const uint8_t* pkcs8, size_t length, std::vector<uint8_t>* out);

// --- parsed files and folders, process-wide (capi_cache.cc) ---
// Each file or folder is read once per version (xplat/file_version.h), so one
// written, replaced or removed since, or a folder whose entries changed, is
// read again. One changed less than a second ago is read at every call:
// writes within one tick of the file clock keep its times. Safe for
// concurrent callers.

using KeyProvPtr = std::shared_ptr<const KeyProvInfo>;
using NamesPtr = std::shared_ptr<const std::vector<std::string>>;

// The private key in the file: a reference of its own to the one EVP_PKEY of
// this version, so its blinding is set up once. Null with the last error of
// ReadFileBytes when the file cannot be read, NTE_BAD_KEY when it holds no key.
PkeyPtr CachedKey(const std::string& path);
// The decoded certificate in the file. Null with the last error of
// ReadFileBytes when the file cannot be read, CRYPT_E_ASN1_BADTAG when it
// holds no certificate.
CertDataPtr CachedCert(const std::string& path);
// The key-provider link in the file. Null with the last error of
// ReadFileBytes when the file cannot be read, NTE_BAD_DATA when it is damaged.
KeyProvPtr CachedKeyProv(const std::string& path);
// ListDir(folder, false): the names of the files in the folder, whose
// version the caller just took.
NamesPtr CachedFileNames(const std::string& folder, const xplat_fileVersion& version);
// Drops what is held for the file, or for every file under it when path is a
// folder (a removed container).
void ForgetFiles(const std::string& path);

}  // namespace capi
