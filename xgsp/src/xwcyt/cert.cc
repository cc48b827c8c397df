/*
 * Wraps Windows certificate contexts: loads them from DER or text and answers questions about
 * names, validity, key usage, algorithm, provider and attached user properties. Name questions run
 * through one path, from the certificate's name blob to UTF-8 text, which is then split into
 * attribute values. The converted texts are kept in a process-wide table under a lock, the only
 * state shared between calls. Failures come back as negative codes, or as null or 0 where a
 * pointer or a yes/no is returned. Several functions clear a fixed-size output buffer whole, so
 * callers must provide that full size and not just room for the answer.
 */
#include "xwcyt/cert.h"

#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "xasn1/xasn1_misc.h"
#include "xcore/base64.h"
#include "xcore/codes.h"
#include "xcore/list.h"
#include "xcore/log.h"
#include "xcore/memory.h"
#include "xcore/text.h"
#include "xwcyt/dn.h"

namespace {

// The provider name of the certificate's CERT_KEY_PROV_INFO link as ANSI text
// into out (256 bytes): its length with the terminator, or 0 without a link.
int32_t LinkedProviderName(PCCERT_CONTEXT cert, char* out) {
  DWORD size = 0;
  if (!CertGetCertificateContextProperty(cert, CERT_KEY_PROV_INFO_PROP_ID, nullptr, &size)) {
    return 0;
  }
  // Rounded up to whole 64-bit words, because the block is read as a structure holding pointers
  // and needs their alignment: 45 bytes take 6 words.
  std::vector<uint64_t> block((size + sizeof(uint64_t) - 1) / sizeof(uint64_t));
  if (!CertGetCertificateContextProperty(cert, CERT_KEY_PROV_INFO_PROP_ID, block.data(), &size)) {
    return 0;
  }
  // The name pointer inside the structure points into the same block, so block has to live until
  // the conversion is done.
  const auto* info = reinterpret_cast<const CRYPT_KEY_PROV_INFO*>(block.data());
  if (info->pwszProvName == nullptr || info->pwszProvName[0] == 0) return 0;
  char* text = nullptr;
  bool converted = xcore_wideToAnsi(info->pwszProvName, 0, &text) >= 0;
  TextOwner ansi(text);
  if (!converted || ansi == nullptr) return 0;
  size_t len = std::strlen(ansi.get()) + 1;
  // The length includes the terminator: 255 characters just fit. A longer name counts as no link
  // and sends the caller to its other way of asking.
  if (len > 256) return 0;
  std::memset(out, 0, 256);
  std::memcpy(out, ansi.get(), len);
  return static_cast<int32_t>(len);
}

constexpr DWORD kEncoding = X509_ASN_ENCODING | PKCS_7_ASN_ENCODING;
constexpr int32_t kBase64Capacity = 4095;
// The size for distinguished names: xwcyt_cert_getIssuerDn assumes that its caller's buffer has
// it.
constexpr int32_t kDnBuffer = 512;
constexpr int32_t kRdnBuffer = 256;
// FormatDate clears this many bytes, so a date buffer needs all 63 although the text itself takes
// 14 characters.
constexpr int32_t kDateBuffer = 63;
constexpr int32_t kProviderNameBuffer = 256;
constexpr int32_t kPropertyBuffer = 256;

// The text belongs to the certificate and is valid only as long as it is. pCertInfo is not checked
// here, so callers check it first.
const char* KeyOid(PCCERT_CONTEXT cert) {
  return cert->pCertInfo->SubjectPublicKeyInfo.Algorithm.pszObjId;
}

// Writes year, month, day, hour, minute and second without separators, so 5 March 2024, 07:08:09
// becomes 20240305070809. No time zone is applied; certificate times are in UTC.
int32_t FormatDate(const FILETIME& time, char* out) {
  SYSTEMTIME st{};
  if (!FileTimeToSystemTime(&time, &st)) return XWCYT_ERR_FILETIME;
  std::memset(out, 0, kDateBuffer);
  std::snprintf(out, kDateBuffer, "%d%02d%02d%02d%02d%02d", st.wYear, st.wMonth, st.wDay, st.wHour,
                st.wMinute, st.wSecond);
  return 0;
}

// The name as UTF-8 X.500 text: 0, or the code of the failure.
int32_t NameText(DWORD encodingType, const CERT_NAME_BLOB* name, std::string* utf8) {
  // One call fills a buffer of the usual size; a longer name asks for its size
  // first (an answer that fills the buffer may have been cut).
  constexpr DWORD kUsual = kDnBuffer;
  std::u16string wide(kUsual, u'\0');
  // The returned count includes the terminator, so a count of 512 may be an exact fit or a cut
  // name; both go the longer way.
  DWORD chars = CertNameToStrW(encodingType, name, CERT_X500_NAME_STR, wide.data(), kUsual);
  if (chars >= kUsual) {
    chars = CertNameToStrW(encodingType, name, CERT_X500_NAME_STR, nullptr, 0);
    wide.assign(chars, u'\0');
    CertNameToStrW(encodingType, name, CERT_X500_NAME_STR, wide.data(), chars);
  }
  // A count of 1 is the terminator alone, which means an empty name.
  if (chars <= 1) return XWCYT_ERR_EMPTYNAME;
  char* text = nullptr;
  int32_t len = xcore_wideToUtf8(wide.c_str(), 0, &text);
  TextOwner owner(text);
  if (len < 0) return len;
  utf8->assign(text, static_cast<size_t>(len));
  return 0;
}

// Texts of names converted before, by encoding type and DER: the records of
// a signing request convert every candidate's subject and issuer, and the
// conversion costs more than the rest of the bookkeeping. Only successes
// are kept; a conversion that fails is tried (and reported) again.
struct NameTexts {
  static constexpr size_t kMost = 512;  // past this, all are dropped
  std::mutex lock;
  std::unordered_map<std::string, std::string> texts;
};

// The static is initialised once even if several threads arrive together; the lock inside guards
// the use after that.
NameTexts& KeptNames() {
  static NameTexts* names = new NameTexts;  // never destroyed: used at exit
  return *names;
}

// The encoding type comes first as fixed-size bytes, so the same DER under two types gives two
// keys. The string is only a byte container here and may hold zeros.
std::string NameKey(DWORD encodingType, const CERT_NAME_BLOB& name) {
  std::string key(reinterpret_cast<const char*>(&encodingType), sizeof encodingType);
  if (name.cbData > 0) key.append(reinterpret_cast<const char*>(name.pbData), name.cbData);
  return key;
}

// The text is copied out while the lock is held, because another thread may clear the table as
// soon as it is released.
bool KeptNameText(const std::string& key, std::string* utf8) {
  NameTexts& kept = KeptNames();
  std::lock_guard<std::mutex> hold(kept.lock);
  auto it = kept.texts.find(key);
  if (it == kept.texts.end()) return false;
  *utf8 = it->second;
  return true;
}

void KeepNameText(std::string key, const std::string& utf8) {
  NameTexts& kept = KeptNames();
  std::lock_guard<std::mutex> hold(kept.lock);
  // Clearing before the insertion keeps the table at 512 entries or fewer. If two threads
  // converted the same name at once, emplace leaves the first text in place.
  if (kept.texts.size() >= NameTexts::kMost) kept.texts.clear();
  kept.texts.emplace(std::move(key), utf8);
}

}  // namespace

// Returns a context that the caller has to release, or null after any failure.
PCCERT_CONTEXT xwcyt_cert_load(int32_t length, const char* text) {
  if (text == nullptr) {
    XCORE_REPORT("%s arg %s is NULL", "xwcyt_cert_load", "text");
    return nullptr;
  }
  if (length < 1) {
    XCORE_REPORT("%s arg %s is <= 0", "xwcyt_cert_load", "length");
    return nullptr;
  }
  const auto* bytes = reinterpret_cast<const uint8_t*>(text);
  BytesOwner decoded;
  int32_t derLen = length;
  // 0x30 is the DER tag of a SEQUENCE, with which a certificate starts. Base64 text of one starts
  // with "M" (0x4D) and is decoded first.
  if (bytes[0] != 0x30) {
    uint8_t* der = nullptr;
    derLen = xasn1_cert_toDer(bytes, length, &der);
    // Taken over before the length is checked, so the buffer is freed on failure too.
    decoded.reset(der);
    if (derLen <= 0) return nullptr;
    bytes = decoded.get();
  }
  // The context keeps its own copy of the bytes, so decoded may be freed on return.
  PCCERT_CONTEXT cert =
      CertCreateCertificateContext(X509_ASN_ENCODING, bytes, static_cast<DWORD>(derLen));
  if (cert == nullptr) XCORE_API_ERROR("CertCreateCertificateContext");
  return cert;
}

// Gives up one reference; the context itself goes with the last one. Null is ignored.
void xwcyt_cert_release(void* cert) {
  if (cert != nullptr) CertFreeCertificateContext(static_cast<PCCERT_CONTEXT>(cert));
}

int32_t xwcyt_cert_toBase64(char* out, PCCERT_CONTEXT cert) {
  if (cert == nullptr) {
    XCORE_REPORT("%s arg %s is NULL", "xwcyt_cert_toBase64", "cert");
    return XCORE_ERR_ARG;
  }
  auto derLen = static_cast<int32_t>(cert->cbCertEncoded);
  // Without a buffer the answer is the text length alone, without a terminator: 1000 bytes of DER
  // give 4 * 334 = 1336.
  if (out == nullptr) return 4 * ((derLen + 2) / 3);
  return xcore_base64_encode(out, cert->pbCertEncoded, derLen, kBase64Capacity);
}

// Copies the serial number in CryptoAPI's order, least significant byte first, which is the
// reverse of how it is usually printed.
int32_t xwcyt_cert_getSnData(PCCERT_CONTEXT cert, uint8_t* out, int32_t size) {
  if (cert == nullptr || out == nullptr) {
    XCORE_REPORT("%s arg %s is NULL", "xwcyt_cert_getSnData", cert == nullptr ? "cert" : "out");
    return XCORE_ERR_ARG;
  }
  if (size <= 0) {
    XCORE_REPORT("%s arg %s is <= 0", "xwcyt_cert_getSnData", "size");
    return XCORE_ERR_ARG;
  }
  if (cert->pCertInfo == nullptr) return XWCYT_ERR_NOCERTINFO;
  const CRYPT_INTEGER_BLOB& serial = cert->pCertInfo->SerialNumber;
  // Cleared before the size check, so a caller whose buffer is too small finds zeros and not old
  // content.
  std::memset(out, 0, static_cast<size_t>(size));
  if (serial.cbData > static_cast<DWORD>(size)) return XCORE_ERR_BUFSIZE;
  if (serial.cbData > 0) std::memcpy(out, serial.pbData, serial.cbData);
  return static_cast<int32_t>(serial.cbData);
}

// Returns the length with its terminator, and with a null buffer only that length. Both the size
// question and the filling call go through the kept texts, so asking twice converts once.
int32_t xwcyt_cert_nameToText(DWORD encodingType, const CERT_NAME_BLOB* name, char* out,
                              int32_t size) {
  if (name == nullptr) {
    XCORE_REPORT("%s arg %s is NULL", "xwcyt_cert_nameToText", "name");
    return XCORE_ERR_ARG;
  }
  std::string key = NameKey(encodingType, *name);
  std::string utf8;
  if (!KeptNameText(key, &utf8)) {
    int32_t rc = NameText(encodingType, name, &utf8);
    if (rc < 0) return rc;
    KeepNameText(std::move(key), utf8);
  }
  auto len = static_cast<int32_t>(utf8.size());
  if (out == nullptr) return len + 1;
  // One byte is needed for the terminator: 511 bytes of text fit into 512, 512 do not. A zero or
  // negative size also ends here, before it could reach memset as a huge number.
  if (len >= size) return XCORE_ERR_BUFSIZE;
  std::memset(out, 0, static_cast<size_t>(size));
  std::memcpy(out, utf8.data(), utf8.size());
  return len + 1;
}

int32_t xwcyt_cert_getDn(PCCERT_CONTEXT cert, int32_t size, char* out) {
  if (cert == nullptr) {
    XCORE_REPORT("%s arg %s is NULL", "xwcyt_cert_getDn", "cert");
    return XCORE_ERR_ARG;
  }
  if (cert->pCertInfo == nullptr) return XWCYT_ERR_NAMEINFO;
  return xwcyt_cert_nameToText(cert->dwCertEncodingType, &cert->pCertInfo->Subject, out, size);
}

// Takes no size, so the buffer must hold 512 bytes or be null to ask for the length.
int32_t xwcyt_cert_getIssuerDn(PCCERT_CONTEXT cert, char* out) {
  if (cert == nullptr) {
    XCORE_REPORT("%s arg %s is NULL", "xwcyt_cert_getIssuerDn", "cert");
    return XCORE_ERR_ARG;
  }
  if (cert->pCertInfo == nullptr) return XWCYT_ERR_NAMEINFO;
  return xwcyt_cert_nameToText(cert->dwCertEncodingType, &cert->pCertInfo->Issuer, out, kDnBuffer);
}

int32_t xwcyt_cert_getRdnValues(PCCERT_CONTEXT cert, StringList* list, const char* attrName) {
  if (cert == nullptr || list == nullptr) {
    XCORE_REPORT("%s arg %s is NULL", "xwcyt_cert_getRdnValues", cert == nullptr ? "cert" : "list");
    return XCORE_ERR_ARG;
  }
  if (attrName == nullptr || *attrName == '\0') {
    XCORE_REPORT("%s arg %s is NULL or length 0", "xwcyt_cert_getRdnValues", "attrName");
    return XCORE_ERR_ARG;
  }
  // A subject longer than 511 bytes of UTF-8 ends with XCORE_ERR_BUFSIZE and adds nothing to the
  // list.
  char dn[kDnBuffer];
  int32_t ret = xwcyt_cert_getDn(cert, kDnBuffer, dn);
  if (ret < 0) return ret;
  return xwcyt_dn_getValues(dn, attrName, list);
}

// Gives the first value of the attribute. The result is its length without the terminator, unlike
// xwcyt_cert_getDn; 0 means that the attribute is absent, and out is then left untouched.
int32_t xwcyt_cert_getRdn(const char* attrName, PCCERT_CONTEXT cert, char* out) {
  if (cert == nullptr || out == nullptr) {
    XCORE_REPORT("%s arg %s is NULL", "xwcyt_cert_getRdn", cert == nullptr ? "cert" : "out");
    return XCORE_ERR_ARG;
  }
  if (attrName == nullptr || *attrName == '\0') {
    XCORE_REPORT("%s arg %s is NULL or length 0", "xwcyt_cert_getRdn", "attrName");
    return XCORE_ERR_ARG;
  }
  StringListOwner values(xcore_strlist_new());
  int32_t count = xwcyt_cert_getRdnValues(cert, values.get(), attrName);
  int32_t result = count < 0 ? count : 0;
  if (count > 0) {
    // Points into the list, which values keeps alive until the function returns.
    const char* first = xcore_list_get(values.get(), 0);
    size_t len = std::strlen(first);
    // The value must fit together with its terminator.
    if (len >= static_cast<size_t>(kRdnBuffer)) {
      result = XCORE_ERR_ARG;
    } else {
      std::memset(out, 0, kRdnBuffer);
      std::memcpy(out, first, len);
      result = static_cast<int32_t>(len);
    }
  }
  return result;
}

// Looks for the text anywhere in any value of the attribute, with case mattering. A failure to
// read the name gives a negative count, so the loop does not run and the answer is 0.
int32_t xwcyt_cert_rdnContains(const char* attrName, PCCERT_CONTEXT cert, const char* text) {
  if (cert == nullptr || text == nullptr) {
    XCORE_REPORT("%s arg %s is NULL", "xwcyt_cert_rdnContains", cert == nullptr ? "cert" : "text");
    return 0;
  }
  if (attrName == nullptr || *attrName == '\0') {
    XCORE_REPORT("%s arg %s is NULL or length 0", "xwcyt_cert_rdnContains", "attrName");
    return 0;
  }
  StringListOwner values(xcore_strlist_new());
  int32_t count = xwcyt_cert_getRdnValues(cert, values.get(), attrName);
  for (int32_t i = 0; i < count; ++i) {
    if (std::strstr(xcore_list_get(values.get(), i), text) != nullptr) return 1;
  }
  return 0;
}

// Either output may be null. If the second date fails, the first has already been written.
int32_t xwcyt_cert_getValidity(PCCERT_CONTEXT cert, char* notBeforeOut, char* notAfterOut) {
  if (cert == nullptr) {
    XCORE_REPORT("%s arg %s is NULL", "xwcyt_cert_getValidity", "cert");
    return XCORE_ERR_ARG;
  }
  if (cert->pCertInfo == nullptr) return XCORE_ERR_ARG;
  if (notBeforeOut != nullptr) {
    int32_t ret = FormatDate(cert->pCertInfo->NotBefore, notBeforeOut);
    if (ret < 0) return ret;
  }
  if (notAfterOut != nullptr) {
    int32_t ret = FormatDate(cert->pCertInfo->NotAfter, notAfterOut);
    if (ret < 0) return ret;
  }
  return 0;
}

int32_t xwcyt_cert_checkValidity(PCCERT_CONTEXT cert) {
  if (cert == nullptr) {
    XCORE_REPORT("%s arg %s is NULL", "xwcyt_cert_checkValidity", "cert");
    return XCORE_ERR_ARG;
  }
  if (cert->pCertInfo == nullptr) return XCORE_ERR_ARG;
  // Null means the current time. The result is negative before the period, positive after it and 0
  // within.
  int32_t position = CertVerifyTimeValidity(nullptr, cert->pCertInfo);
  if (position < 0) return XWCYT_ERR_NOTYETVALID;
  if (position > 0) return XWCYT_ERR_EXPIRED;
  return 0;
}

int32_t xwcyt_cert_isSignCert(PCCERT_CONTEXT cert) {
  if (cert == nullptr) {
    XCORE_REPORT("%s arg %s is NULL", "xwcyt_cert_isSignCert", "cert");
    return 0;
  }
  if (cert->pCertInfo == nullptr) return 0;
  BYTE usage[2] = {};
  // The call gives false when the certificate states no key usage; such a certificate is
  // unrestricted and counts as one for signing.
  if (!CertGetIntendedKeyUsage(kEncoding, cert->pCertInfo, usage, sizeof usage)) return 1;
  return (usage[0] & 0xC0) != 0 ? 1 : 0;  // digitalSignature or nonRepudiation
}

int32_t xwcyt_cert_getKeyAlg(PCCERT_CONTEXT cert) {
  if (cert == nullptr) {
    XCORE_REPORT("%s arg %s is NULL", "xwcyt_cert_getKeyAlg", "cert");
    return XCORE_ERR_ARG;
  }
  if (cert->pCertInfo == nullptr) return XCORE_ERR_ARG;
  const char* oid = KeyOid(cert);
  if (std::strcmp(oid, "1.2.840.113549.1.1.1") == 0) return XWCYT_KEYALG_RSA;
  // Both the general elliptic-curve key OID and SM2's own lead to the same answer.
  if (std::strcmp(oid, "1.2.840.10045.2.1") == 0 || std::strcmp(oid, "1.2.156.10197.1.301") == 0) {
    return XWCYT_KEYALG_SM2;
  }
  return XWCYT_ERR_KEYALG;
}

int32_t xwcyt_cert_isRsa(PCCERT_CONTEXT cert) {
  if (cert == nullptr) {
    XCORE_REPORT("%s arg %s is NULL", "xwcyt_cert_isRsa", "cert");
    return 0;
  }
  // An unknown algorithm gives a negative code from xwcyt_cert_getKeyAlg, which becomes a plain 0
  // here.
  return xwcyt_cert_getKeyAlg(cert) == XWCYT_KEYALG_RSA ? 1 : 0;
}

int32_t xwcyt_cert_isSm2(PCCERT_CONTEXT cert) {
  if (cert == nullptr) {
    XCORE_REPORT("%s arg %s is NULL", "xwcyt_cert_isSm2", "cert");
    return 0;
  }
  return xwcyt_cert_getKeyAlg(cert) == XWCYT_KEYALG_SM2 ? 1 : 0;
}

int32_t xwcyt_cert_getProviderName(PCCERT_CONTEXT cert, char* out) {
  if (cert == nullptr || out == nullptr) {
    XCORE_REPORT("%s arg %s is NULL", "xwcyt_cert_getProviderName",
                 cert == nullptr ? "cert" : "out");
    return XCORE_ERR_ARG;
  }
  // The key-provider link names the CSP without opening the key, which
  // costs a key load per question.
  if (int32_t len = LinkedProviderName(cert, out); len > 0) return len;
  // Reached without a usable link: the key's provider is opened and asked for its name.
  HCRYPTPROV prov = 0;
  DWORD keySpec = 0;
  BOOL callerFree = FALSE;
  if (!CryptAcquireCertificatePrivateKey(cert, 0, nullptr, &prov, &keySpec, &callerFree)) {
    XCORE_API_ERROR("CryptAcquireCertificatePrivateKey");
    return XWCYT_ERR_PRIVATEKEY;
  }
  BYTE name[kProviderNameBuffer] = {};
  DWORD len = sizeof name;
  int32_t result = 0;
  if (!CryptGetProvParam(prov, PP_NAME, name, &len, 0)) {
    XCORE_API_ERROR("CryptGetProvParam");
    result = XWCYT_ERR_PROVNAME;
  } else {
    std::memset(out, 0, kProviderNameBuffer);
    std::memcpy(out, name, len);
    // The length reported for a name includes the terminator, the same as in the answer from the
    // link.
    result = static_cast<int32_t>(len);
  }
  // The handle may be released only if the call said that it is the caller's; otherwise it belongs
  // to the certificate.
  if (callerFree) CryptReleaseContext(prov, 0);
  return result;
}

// User properties are used as an array from the first user id on. Counting stops at the first id
// without a value, so the ids must stay free of gaps.
int32_t xwcyt_cert_countProperties(PCCERT_CONTEXT cert) {
  if (cert == nullptr) {
    XCORE_REPORT("%s arg %s is NULL", "xwcyt_cert_countProperties", "cert");
    return 0;
  }
  int32_t count = 0;
  DWORD size = 0;
  while (CERT_FIRST_USER_PROP_ID + static_cast<DWORD>(count) <= CERT_LAST_USER_PROP_ID &&
         CertGetCertificateContextProperty(cert, CERT_FIRST_USER_PROP_ID + count, nullptr, &size)) {
    ++count;
  }
  return count;
}

int32_t xwcyt_cert_addProperty(PCCERT_CONTEXT cert, const void* data, int32_t size) {
  if (cert == nullptr || data == nullptr) {
    XCORE_REPORT("%s arg %s is NULL", "xwcyt_cert_addProperty", cert == nullptr ? "cert" : "data");
    return XCORE_ERR_ARG;
  }
  if (size <= 0) {
    XCORE_REPORT("%s arg %s is <= 0", "xwcyt_cert_addProperty", "size");
    return XCORE_ERR_ARG;
  }
  int32_t count = xwcyt_cert_countProperties(cert);
  // The next free id follows from the count: with two properties stored this is the first id plus
  // 2. The function then returns 3, and xwcyt_cert_getProperty finds the value at index 2.
  DWORD id = CERT_FIRST_USER_PROP_ID + static_cast<DWORD>(count);
  if (id > CERT_LAST_USER_PROP_ID) return XWCYT_ERR_NOPROPID;
  // The cast only satisfies the blob's type; the data is read and copied, not changed.
  CRYPT_DATA_BLOB blob{static_cast<DWORD>(size), static_cast<BYTE*>(const_cast<void*>(data))};
  if (!CertSetCertificateContextProperty(cert, id, 0, &blob)) {
    XCORE_API_ERROR("CertSetCertificateContextProperty");
    return XWCYT_ERR_SETPROP;
  }
  return count + 1;
}

int32_t xwcyt_cert_getProperty(PCCERT_CONTEXT cert, int32_t index, uint8_t* out) {
  if (cert == nullptr) {
    XCORE_REPORT("%s arg %s is NULL", "xwcyt_cert_getProperty", "cert");
    return XCORE_ERR_ARG;
  }
  if (index < 0) {
    XCORE_REPORT("%s arg %s is < 0", "xwcyt_cert_getProperty", "index");
    return XCORE_ERR_ARG;
  }
  DWORD id = CERT_FIRST_USER_PROP_ID + static_cast<DWORD>(index);
  DWORD size = 0;
  if (!CertGetCertificateContextProperty(cert, id, nullptr, &size)) {
    XCORE_API_ERROR("CertGetCertificateContextProperty");
    return XWCYT_ERR_GETPROP;
  }
  // Without a buffer the caller gets the size alone, which may exceed the 256 bytes that a filling
  // call accepts.
  if (out == nullptr) return static_cast<int32_t>(size);
  if (size > static_cast<DWORD>(kPropertyBuffer)) return XCORE_ERR_BUFSIZE;
  std::memset(out, 0, kPropertyBuffer);
  if (!CertGetCertificateContextProperty(cert, id, out, &size)) {
    XCORE_API_ERROR("CertGetCertificateContextProperty");
    return XWCYT_ERR_GETPROP;
  }
  return static_cast<int32_t>(size);
}
