// The software CryptoAPI: the part of the Windows certificate and CSP interface
// that the CryptoAPI back-end calls, with the same names, arguments, outcomes and
// error values (through xcore_getLastError), kept in files under the data home:
//
//   <home>/capi/stores/<STORE>/<sha1>.cer     a certificate of a system store
//   <home>/capi/stores/<STORE>/<sha1>.prov    its key-provider link
//   <home>/capi/csp/<provider>/<container>/{sig,xchg}.{key,cer}
//                                             a key container: PKCS#8 key (0600)
//                                             and certificate per key kind
//
// Folders are made with mode 0700; every file is written to a temporary file
// first and then renamed, so a crash never leaves half a certificate or key.
// Store and provider names are case-insensitive, as on Windows. The Microsoft
// software providers share one container folder, as they share the user's RSA
// key containers on Windows. "MY", "ROOT", "CA", "TRUST" and "ADDRESSBOOK"
// always exist; any other store must exist as a folder to be opened.
//
// Installed providers, in enumeration order: "Microsoft Enhanced RSA and AES
// Cryptographic Provider" (type 24), "Microsoft Strong Cryptographic Provider"
// (type 1, the default of that type), then every key under
// SOFTWARE\Microsoft\Cryptography\Defaults\Provider with a "Type" value, in
// registry order. Every provider signs with OpenSSL and returns signatures least
// significant byte first, as CryptSignHash does.
#pragma once

#include <array>
#include <cstdint>

#include "xcore/unique_free.h"

using BOOL = int;
using BYTE = uint8_t;
using DWORD = uint32_t;
using WORD = uint16_t;
using ALG_ID = uint32_t;
using WCHAR = char16_t;
using HCRYPTPROV = uintptr_t;
using HCRYPTKEY = uintptr_t;
using HCRYPTHASH = uintptr_t;
using HCERTSTORE = void*;

// The Enhanced RSA and AES provider (type 24), which knows the SHA-2 digests;
// _W is the same name in UTF-16.
inline constexpr char MS_ENH_RSA_AES_PROV_A[] =
    "Microsoft Enhanced RSA and AES Cryptographic Provider";
inline constexpr auto MS_ENH_RSA_AES_PROV_W = [] {
  std::array<char16_t, sizeof MS_ENH_RSA_AES_PROV_A> wide{};
  for (size_t i = 0; i < wide.size(); ++i)
    wide[i] = static_cast<char16_t>(MS_ENH_RSA_AES_PROV_A[i]);
  return wide;
}();

inline constexpr BOOL TRUE = 1;
inline constexpr BOOL FALSE = 0;

struct CRYPT_INTEGER_BLOB {
  DWORD cbData;
  BYTE* pbData;
};
using CERT_NAME_BLOB = CRYPT_INTEGER_BLOB;
using CRYPT_OBJID_BLOB = CRYPT_INTEGER_BLOB;
using CRYPT_DATA_BLOB = CRYPT_INTEGER_BLOB;

struct CRYPT_BIT_BLOB {
  DWORD cbData;
  BYTE* pbData;
  DWORD cUnusedBits;
};

struct CRYPT_ALGORITHM_IDENTIFIER {
  char* pszObjId;
  CRYPT_OBJID_BLOB Parameters;
};

struct CERT_PUBLIC_KEY_INFO {
  CRYPT_ALGORITHM_IDENTIFIER Algorithm;
  CRYPT_BIT_BLOB PublicKey;
};

// 100-nanosecond intervals since 1 January 1601 UTC.
struct FILETIME {
  DWORD dwLowDateTime;
  DWORD dwHighDateTime;
};

struct SYSTEMTIME {
  WORD wYear;
  WORD wMonth;
  WORD wDayOfWeek;
  WORD wDay;
  WORD wHour;
  WORD wMinute;
  WORD wSecond;
  WORD wMilliseconds;
};

struct CERT_EXTENSION {
  char* pszObjId;
  BOOL fCritical;
  CRYPT_OBJID_BLOB Value;
};

struct CERT_INFO {
  DWORD dwVersion;
  CRYPT_INTEGER_BLOB SerialNumber;  // least significant byte first
  CRYPT_ALGORITHM_IDENTIFIER SignatureAlgorithm;
  CERT_NAME_BLOB Issuer;
  FILETIME NotBefore;
  FILETIME NotAfter;
  CERT_NAME_BLOB Subject;
  CERT_PUBLIC_KEY_INFO SubjectPublicKeyInfo;
  CRYPT_BIT_BLOB IssuerUniqueId;
  CRYPT_BIT_BLOB SubjectUniqueId;
  DWORD cExtension;
  CERT_EXTENSION* rgExtension;
};

struct CERT_CONTEXT {
  DWORD dwCertEncodingType;
  BYTE* pbCertEncoded;
  DWORD cbCertEncoded;
  CERT_INFO* pCertInfo;
  HCERTSTORE hCertStore;
};
using PCCERT_CONTEXT = const CERT_CONTEXT*;

struct CRYPT_KEY_PROV_PARAM {
  DWORD dwParam;
  BYTE* pbData;
  DWORD cbData;
  DWORD dwFlags;
};

struct CRYPT_KEY_PROV_INFO {
  WCHAR* pwszContainerName;
  WCHAR* pwszProvName;
  DWORD dwProvType;
  DWORD dwFlags;
  DWORD cProvParam;
  CRYPT_KEY_PROV_PARAM* rgProvParam;
  DWORD dwKeySpec;
};

inline constexpr DWORD X509_ASN_ENCODING = 0x1;
inline constexpr DWORD PKCS_7_ASN_ENCODING = 0x10000;
inline constexpr DWORD CERT_X500_NAME_STR = 3;

inline constexpr DWORD CERT_KEY_PROV_INFO_PROP_ID = 2;
inline constexpr DWORD CERT_SHA1_HASH_PROP_ID = 3;
inline constexpr DWORD CERT_FIRST_USER_PROP_ID = 0x8000;
inline constexpr DWORD CERT_LAST_USER_PROP_ID = 0xFFFF;

inline constexpr DWORD CERT_STORE_ADD_NEW = 1;
inline constexpr DWORD CERT_STORE_ADD_REPLACE_EXISTING = 3;

inline constexpr DWORD PROV_RSA_FULL = 1;
inline constexpr DWORD PROV_RSA_AES = 24;
inline constexpr DWORD AT_KEYEXCHANGE = 1;
inline constexpr DWORD AT_SIGNATURE = 2;

inline constexpr DWORD CRYPT_NEWKEYSET = 0x8;
inline constexpr DWORD CRYPT_DELETEKEYSET = 0x10;
inline constexpr DWORD CRYPT_SILENT = 0x40;
inline constexpr DWORD CRYPT_VERIFYCONTEXT = 0xF0000000;

inline constexpr DWORD CRYPT_ACQUIRE_CACHE_FLAG = 0x1;
inline constexpr DWORD CRYPT_ACQUIRE_SILENT_FLAG = 0x40;

inline constexpr DWORD PP_ENUMCONTAINERS = 2;
inline constexpr DWORD PP_NAME = 4;
inline constexpr DWORD CRYPT_FIRST = 1;
inline constexpr DWORD CRYPT_NEXT = 2;

inline constexpr DWORD KP_CERTIFICATE = 26;
inline constexpr DWORD HP_ALGID = 1;
inline constexpr DWORD HP_HASHVAL = 2;
inline constexpr DWORD HP_HASHSIZE = 4;

inline constexpr ALG_ID CALG_MD5 = 0x8003;
inline constexpr ALG_ID CALG_SHA1 = 0x8004;
inline constexpr ALG_ID CALG_SHA_256 = 0x800C;
inline constexpr ALG_ID CALG_SHA_384 = 0x800D;
inline constexpr ALG_ID CALG_SHA_512 = 0x800E;
// Hash class, any type, sub-id 15: SM3 as the SM2 providers know it. With an
// SM2 key in the container, the hash starts with the key's Z value.
inline constexpr ALG_ID CALG_SM3 = 0x800F;

// Last-error values (Windows numbers; HRESULTs as their 32-bit patterns).
inline constexpr int32_t ERROR_FILE_NOT_FOUND = 2;
inline constexpr int32_t ERROR_ACCESS_DENIED = 5;
inline constexpr int32_t ERROR_INVALID_PARAMETER = 87;
inline constexpr int32_t ERROR_MORE_DATA = 234;
inline constexpr int32_t ERROR_NO_MORE_ITEMS = 259;
inline constexpr int32_t NTE_BAD_UID = static_cast<int32_t>(0x80090001);
inline constexpr int32_t NTE_BAD_HASH = static_cast<int32_t>(0x80090002);
inline constexpr int32_t NTE_BAD_KEY = static_cast<int32_t>(0x80090003);
inline constexpr int32_t NTE_BAD_LEN = static_cast<int32_t>(0x80090004);
inline constexpr int32_t NTE_BAD_DATA = static_cast<int32_t>(0x80090005);
inline constexpr int32_t NTE_BAD_ALGID = static_cast<int32_t>(0x80090008);
inline constexpr int32_t NTE_BAD_FLAGS = static_cast<int32_t>(0x80090009);
inline constexpr int32_t NTE_BAD_TYPE = static_cast<int32_t>(0x8009000A);
inline constexpr int32_t NTE_NO_KEY = static_cast<int32_t>(0x8009000D);
inline constexpr int32_t NTE_EXISTS = static_cast<int32_t>(0x8009000F);
inline constexpr int32_t NTE_NOT_FOUND = static_cast<int32_t>(0x80090011);
inline constexpr int32_t NTE_BAD_KEYSET = static_cast<int32_t>(0x80090016);
inline constexpr int32_t NTE_PROV_TYPE_NOT_DEF = static_cast<int32_t>(0x80090017);
inline constexpr int32_t NTE_KEYSET_NOT_DEF = static_cast<int32_t>(0x80090019);
inline constexpr int32_t NTE_PROV_TYPE_NO_MATCH = static_cast<int32_t>(0x8009001B);
inline constexpr int32_t NTE_FAIL = static_cast<int32_t>(0x80090020);
// The key cannot be opened without asking the user (a locked keyring).
inline constexpr int32_t NTE_SILENT_CONTEXT = static_cast<int32_t>(0x80090022);
inline constexpr int32_t CRYPT_E_NOT_FOUND = static_cast<int32_t>(0x80092004);
inline constexpr int32_t CRYPT_E_NO_KEY_PROPERTY = static_cast<int32_t>(0x8009200B);
inline constexpr int32_t CRYPT_E_ASN1_BADTAG = static_cast<int32_t>(0x8009310B);

// Certificates and stores.
PCCERT_CONTEXT CertCreateCertificateContext(DWORD encodingType, const BYTE* encoded, DWORD length);
PCCERT_CONTEXT CertDuplicateCertificateContext(PCCERT_CONTEXT cert);
BOOL CertFreeCertificateContext(PCCERT_CONTEXT cert);
// Equal issuer and serial number.
BOOL CertCompareCertificate(DWORD encodingType, const CERT_INFO* a, const CERT_INFO* b);
// FALSE with last error 0 when the certificate has no key-usage extension.
BOOL CertGetIntendedKeyUsage(DWORD encodingType, const CERT_INFO* info, BYTE* usage,
                             DWORD usageLength);
// Only CERT_X500_NAME_STR. Returns the characters written or needed, terminator
// included (1 for an empty name).
DWORD CertNameToStrW(DWORD encodingType, const CERT_NAME_BLOB* name, DWORD strType, WCHAR* out,
                     DWORD outChars);
// -1 before NotBefore, 1 after NotAfter, else 0. A null time means now.
int32_t CertVerifyTimeValidity(const FILETIME* time, const CERT_INFO* info);
BOOL FileTimeToSystemTime(const FILETIME* fileTime, SYSTEMTIME* systemTime);

// Property 2 (CRYPT_KEY_PROV_INFO) is written to the store a certificate came
// from; other properties, among them the private ones from 0x8000 up, live on
// the context in memory and are shared by its duplicates. A null data deletes.
BOOL CertSetCertificateContextProperty(PCCERT_CONTEXT cert, DWORD propId, DWORD flags,
                                       const void* data);
// With data null, *length receives the size needed.
BOOL CertGetCertificateContextProperty(PCCERT_CONTEXT cert, DWORD propId, void* data,
                                       DWORD* length);

// The current user's system store of that name; null when it does not exist.
HCERTSTORE CertOpenSystemStoreW(HCRYPTPROV reserved, const WCHAR* storeName);
BOOL CertCloseStore(HCERTSTORE store, DWORD flags);
// Frees previous and returns the next certificate, or null (CRYPT_E_NOT_FOUND).
PCCERT_CONTEXT CertEnumCertificatesInStore(HCERTSTORE store, PCCERT_CONTEXT previous);
BOOL CertAddEncodedCertificateToStore(HCERTSTORE store, DWORD encodingType, const BYTE* encoded,
                                      DWORD length, DWORD disposition, PCCERT_CONTEXT* added);
// Removes the certificate and its link from its store; always frees cert.
BOOL CertDeleteCertificateFromStore(PCCERT_CONTEXT cert);

// Providers, key containers and keys.
BOOL CryptEnumProvidersW(DWORD index, DWORD* reserved, DWORD flags, DWORD* provType, WCHAR* name,
                         DWORD* nameBytes);
BOOL CryptAcquireContextW(HCRYPTPROV* prov, const WCHAR* container, const WCHAR* provider,
                          DWORD provType, DWORD flags);
BOOL CryptReleaseContext(HCRYPTPROV prov, DWORD flags);
// PP_NAME and PP_ENUMCONTAINERS (CRYPT_FIRST, then CRYPT_NEXT until
// ERROR_NO_MORE_ITEMS); both give zero-terminated ANSI texts.
BOOL CryptGetProvParam(HCRYPTPROV prov, DWORD param, BYTE* data, DWORD* length, DWORD flags);
BOOL CryptGetUserKey(HCRYPTPROV prov, DWORD keySpec, HCRYPTKEY* key);
BOOL CryptDestroyKey(HCRYPTKEY key);
// KP_CERTIFICATE: the DER certificate of the key; NTE_BAD_KEY when it does
// not belong to the key.
BOOL CryptGetKeyParam(HCRYPTKEY key, DWORD param, BYTE* data, DWORD* length, DWORD flags);
BOOL CryptSetKeyParam(HCRYPTKEY key, DWORD param, const BYTE* data, DWORD flags);
// Through the certificate's CRYPT_KEY_PROV_INFO property. With
// CRYPT_ACQUIRE_CACHE_FLAG the handle stays with the certificate and
// *callerFree is FALSE.
BOOL CryptAcquireCertificatePrivateKey(PCCERT_CONTEXT cert, DWORD flags, void* reserved,
                                       HCRYPTPROV* prov, DWORD* keySpec, BOOL* callerFree);

// Stores an unencrypted PKCS#8 private key as the container's key of kind keySpec
// (the software counterpart of importing a private-key blob), encrypted under
// the data home's key secret (xplat/key_store.h); NTE_SILENT_CONTEXT when
// that secret is in a locked keyring.
BOOL CryptImportPkcs8Key(HCRYPTPROV prov, DWORD keySpec, const BYTE* pkcs8, DWORD length,
                         HCRYPTKEY* key);

// Hashing and signing.
BOOL CryptCreateHash(HCRYPTPROV prov, ALG_ID alg, HCRYPTKEY key, DWORD flags, HCRYPTHASH* hash);
BOOL CryptHashData(HCRYPTHASH hash, const BYTE* data, DWORD length, DWORD flags);
BOOL CryptGetHashParam(HCRYPTHASH hash, DWORD param, BYTE* data, DWORD* length, DWORD flags);
BOOL CryptSetHashParam(HCRYPTHASH hash, DWORD param, const BYTE* data, DWORD flags);
// RSA: PKCS#1 v1.5 over the DigestInfo of the hash; SM2: r||s over the hash
// value, 32 bytes each. Returned least significant byte first (for SM2, each
// half reversed on its own). ERROR_MORE_DATA when *length is too small.
BOOL CryptSignHashW(HCRYPTHASH hash, DWORD keySpec, const WCHAR* description, DWORD flags,
                    BYTE* signature, DWORD* length);
BOOL CryptDestroyHash(HCRYPTHASH hash);

// Owners of the objects and handles above (xcore/unique_free.h): each releases
// what it holds when it goes out of scope.
inline void xplat_certStore_close(HCERTSTORE store) {
  CertCloseStore(store, 0);
}
inline void xplat_cryptProv_release(HCRYPTPROV prov) {
  CryptReleaseContext(prov, 0);
}
using CertContextOwner = UniqueFree<const CERT_CONTEXT, CertFreeCertificateContext>;
using CertStoreOwner = UniqueFree<void, xplat_certStore_close>;
using CryptProvOwner = UniqueHandle<HCRYPTPROV, xplat_cryptProv_release>;
using CryptKeyOwner = UniqueHandle<HCRYPTKEY, CryptDestroyKey>;
using CryptHashOwner = UniqueHandle<HCRYPTHASH, CryptDestroyHash>;
