// Certificate contexts of the software CryptoAPI: the decoded CERT_INFO, the
// context properties and the time and key-usage questions.
#include <openssl/asn1.h>
#include <openssl/objects.h>
#include <openssl/sha.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string_view>

#include "xcore/lasterror.h"
#include "xopl/owners.h"
#include "xplat/capi_internal.h"
#include "xplat/watched_stat.h"

namespace capi {

namespace {

// One tick is 100 nanoseconds, the unit of FILETIME.
constexpr int64_t kTicksPerSecond = 10000000;
constexpr int64_t kDaysFrom1601To1970 = 134774;

// Days since 1970-01-01 of a proleptic Gregorian date, and back.
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
  // Years are counted from March, so January and February belong to the year before and the leap
  // day falls at the very end. Each era is a 400-year cycle of 146097 days.
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // The last constant moves day 0 from 1 March of year 0 to 1 January 1970. For 1601-01-01 the era
  // is 4 and doe is 306, giving 584388 + 306 - 719468 = -134774, the negative of the constant
  // above.
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

void CivilFromDays(int64_t z, int64_t* y, unsigned* m, unsigned* d) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  // Takes out the leap days before dividing by 365. For day 0, doe is 135080 and yoe is 369; day
  // 306 of that March-based year is 1 January, and the final year correction gives 1970.
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  *d = doy - (153 * mp + 2) / 5 + 1;
  *m = mp < 10 ? mp + 3 : mp - 9;
  *y = static_cast<int64_t>(yoe) + era * 400 + (*m <= 2);
}

FILETIME ToFileTime(uint64_t ticks) {
  return FILETIME{static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
}

uint64_t Ticks(const FILETIME& t) {
  return (static_cast<uint64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime;
}

// Dates before 1601 have no FILETIME; they are held as its first instant.
FILETIME FromAsn1Time(const ASN1_TIME* time) {
  std::tm tm{};
  // The null test must come first, since ASN1_TIME_to_tm reads a null time as the current time.
  if (time == nullptr || ASN1_TIME_to_tm(time, &tm) != 1) return FILETIME{0, 0};
  int64_t days = DaysFromCivil(tm.tm_year + 1900, static_cast<unsigned>(tm.tm_mon + 1),
                               static_cast<unsigned>(tm.tm_mday)) +
                 kDaysFrom1601To1970;
  if (days < 0) return FILETIME{0, 0};
  // Days are not negative here, so the conversion to unsigned ticks cannot wrap below zero.
  int64_t seconds = days * 86400 + tm.tm_hour * 3600 + tm.tm_min * 60 + tm.tm_sec;
  return ToFileTime(static_cast<uint64_t>(seconds) * kTicksPerSecond);
}

// The last argument of OBJ_obj2txt asks for dotted numbers instead of a name, the form in which
// CertGetIntendedKeyUsage looks for its extension.
std::string OidText(const ASN1_OBJECT* obj) {
  char text[128] = {};
  OBJ_obj2txt(text, sizeof text, obj, 1);
  return text;
}

// The content octets of the INTEGER, as encoded (a leading zero byte included).
std::vector<uint8_t> SerialContent(const ASN1_INTEGER* serial) {
  unsigned char* der = nullptr;
  int len = i2d_ASN1_INTEGER(serial, &der);
  OpensslBytesPtr owner(der);
  std::vector<uint8_t> out;
  // An INTEGER with content has at least a tag, a length and one byte. ASN1_get_object moves p to
  // the content; serial 255 is encoded as 02 02 00 FF and yields 00 FF.
  if (len > 2) {
    const unsigned char* p = der;
    long contentLen = 0;
    int tag = 0, cls = 0;
    if (!(ASN1_get_object(&p, &contentLen, &tag, &cls, len) & 0x80)) {
      out.assign(p, p + contentLen);
    }
  }
  return out;
}

// Fills the CERT_INFO with pointers into the body itself: its strings, its vectors and its X509.
// The body must therefore stay at its address, and those members must not change while the info is
// in use.
void FillInfo(CertData* body) {
  X509* x = body->x509.get();
  CERT_INFO& info = body->info;
  info.dwVersion = static_cast<DWORD>(X509_get_version(x));

  body->serial = SerialContent(X509_get0_serialNumber(x));
  // DER stores the most significant byte first and CERT_INFO the least significant, so 00 FF
  // becomes FF 00. The blob is set only after the reversal, on the final buffer.
  std::reverse(body->serial.begin(), body->serial.end());
  info.SerialNumber = {static_cast<DWORD>(body->serial.size()), body->serial.data()};

  const X509_ALGOR* sigAlg = nullptr;
  X509_get0_signature(nullptr, &sigAlg, x);
  const ASN1_OBJECT* sigObj = nullptr;
  X509_ALGOR_get0(&sigObj, nullptr, nullptr, sigAlg);
  body->sigAlgOid = OidText(sigObj);
  info.SignatureAlgorithm.pszObjId = body->sigAlgOid.data();

  // The DER bytes remain owned by the X509 name; the blob only borrows them.
  auto nameBlob = [](const X509_NAME* name) {
    const unsigned char* der = nullptr;
    size_t len = 0;
    X509_NAME_get0_der(name, &der, &len);
    return CERT_NAME_BLOB{static_cast<DWORD>(len), const_cast<BYTE*>(der)};
  };
  info.Issuer = nameBlob(X509_get_issuer_name(x));
  info.Subject = nameBlob(X509_get_subject_name(x));
  info.NotBefore = FromAsn1Time(X509_get0_notBefore(x));
  info.NotAfter = FromAsn1Time(X509_get0_notAfter(x));

  ASN1_OBJECT* keyObj = nullptr;
  const unsigned char* pk = nullptr;
  int pkLen = 0;
  X509_PUBKEY_get0_param(&keyObj, &pk, &pkLen, nullptr, X509_get_X509_PUBKEY(x));
  body->keyAlgOid = OidText(keyObj);
  // X509_PUBKEY_get0_param returns the content of the key's bit string without the leading
  // unused-bits byte, which is why the unused-bit count below is 0.
  body->publicKey.assign(pk, pk + pkLen);
  info.SubjectPublicKeyInfo.Algorithm.pszObjId = body->keyAlgOid.data();
  info.SubjectPublicKeyInfo.PublicKey = {static_cast<DWORD>(body->publicKey.size()),
                                         body->publicKey.data(), 0};

  int count = X509_get_ext_count(x);
  body->extOids.reserve(static_cast<size_t>(std::max(count, 0)));
  for (int i = 0; i < count; ++i) {
    X509_EXTENSION* ext = X509_get_ext(x, i);
    body->extOids.push_back(OidText(X509_EXTENSION_get_object(ext)));
    ASN1_OCTET_STRING* value = X509_EXTENSION_get_data(ext);
    body->extensions.push_back(CERT_EXTENSION{body->extOids.back().data(),
                                              X509_EXTENSION_get_critical(ext),
                                              {static_cast<DWORD>(ASN1_STRING_length(value)),
                                               const_cast<BYTE*>(ASN1_STRING_get0_data(value))}});
  }
  info.cExtension = static_cast<DWORD>(body->extensions.size());
  // Taken after the loop, because adding entries can move the array.
  info.rgExtension = body->extensions.empty() ? nullptr : body->extensions.data();
}

// Hands out size bytes made by fill, with CryptoAPI's buffer protocol.
template <typename Fill>
BOOL GiveOut(void* data, DWORD* length, size_t size, Fill fill) {
  if (length == nullptr) return Fail(ERROR_INVALID_PARAMETER);
  // The caller's capacity has to be read before *length is overwritten with the size needed.
  // Offering 16 bytes for a 20-byte hash fails with ERROR_MORE_DATA and leaves 20 in *length, so
  // the caller can retry.
  DWORD have = *length;
  *length = static_cast<DWORD>(size);
  if (data == nullptr) return TRUE;
  if (have < size) return Fail(ERROR_MORE_DATA);
  fill(static_cast<uint8_t*>(data));
  return TRUE;
}

// Rounds up to a multiple of 8: 13 becomes 16, and 16 stays 16.
size_t AlignUp(size_t n) {
  return (n + 7) & ~size_t{7};
}

// Must count exactly what WriteKeyProv writes, since GiveOut checks the caller's buffer against
// this number alone. Each text includes its terminator: "ab" and "P" take (3 + 2) * 2 = 10 bytes.
size_t KeyProvSize(const KeyProvInfo& k) {
  size_t size =
      AlignUp(sizeof(CRYPT_KEY_PROV_INFO)) + k.params.size() * sizeof(CRYPT_KEY_PROV_PARAM);
  size += (k.container.size() + 1 + k.provider.size() + 1) * sizeof(WCHAR);
  for (const auto& p : k.params) size += p.data.size();
  return size;
}

// One flat block: the record, its parameters, then the texts and parameter
// bytes it points to.
void WriteKeyProv(const KeyProvInfo& k, uint8_t* out) {
  auto* rec = reinterpret_cast<CRYPT_KEY_PROV_INFO*>(out);
  // The parameter records come before the texts and the raw bytes, because those can have lengths
  // that would leave a following record misaligned. The caller's buffer itself must be aligned for
  // the record.
  uint8_t* pos = out + AlignUp(sizeof(CRYPT_KEY_PROV_INFO));
  auto* params = reinterpret_cast<CRYPT_KEY_PROV_PARAM*>(pos);
  pos += k.params.size() * sizeof(CRYPT_KEY_PROV_PARAM);
  auto putText = [&pos](const std::u16string& text) {
    auto* start = reinterpret_cast<WCHAR*>(pos);
    std::memcpy(pos, text.c_str(), (text.size() + 1) * sizeof(WCHAR));
    pos += (text.size() + 1) * sizeof(WCHAR);
    return start;
  };
  *rec = CRYPT_KEY_PROV_INFO{};
  // The stored pointers refer to places in this same buffer, so a plain byte copy of the block
  // would still point into the original.
  rec->pwszContainerName = putText(k.container);
  rec->pwszProvName = putText(k.provider);
  rec->dwProvType = k.provType;
  rec->dwFlags = k.flags;
  rec->dwKeySpec = k.keySpec;
  rec->cProvParam = static_cast<DWORD>(k.params.size());
  rec->rgProvParam = k.params.empty() ? nullptr : params;
  for (size_t i = 0; i < k.params.size(); ++i) {
    params[i] = CRYPT_KEY_PROV_PARAM{
        k.params[i].param, pos, static_cast<DWORD>(k.params[i].data.size()), k.params[i].flags};
    if (!k.params[i].data.empty())
      std::memcpy(pos, k.params[i].data.data(), k.params[i].data.size());
    pos += k.params[i].data.size();
  }
}

// Makes a deep copy, so the caller's record can go away afterwards. Null names become empty texts,
// and a parameter with null data keeps its id and flags.
KeyProvInfo ReadKeyProv(const CRYPT_KEY_PROV_INFO& rec) {
  KeyProvInfo k;
  if (rec.pwszContainerName != nullptr) k.container = rec.pwszContainerName;
  if (rec.pwszProvName != nullptr) k.provider = rec.pwszProvName;
  k.provType = rec.dwProvType;
  k.flags = rec.dwFlags;
  k.keySpec = rec.dwKeySpec;
  for (DWORD i = 0; i < rec.cProvParam && rec.rgProvParam != nullptr; ++i) {
    const CRYPT_KEY_PROV_PARAM& p = rec.rgProvParam[i];
    k.params.push_back({p.dwParam, p.dwFlags,
                        p.pbData == nullptr ? std::vector<uint8_t>()
                                            : std::vector<uint8_t>(p.pbData, p.pbData + p.cbData)});
  }
  return k;
}

}  // namespace

// The cast relies on the public context lying at the very start of a CertHead, so it works only
// for contexts created by NewCert, not for a CERT_CONTEXT a caller has filled in or copied.
CertBody* Body(PCCERT_CONTEXT cert) {
  return reinterpret_cast<const CertHead*>(cert)->body;
}

CertDataPtr DecodeCert(const uint8_t* der, size_t length) {
  if (der == nullptr || length == 0) {
    Fail(CRYPT_E_ASN1_BADTAG);
    return nullptr;
  }
  const unsigned char* p = der;
  X509Ptr x509(d2i_X509(nullptr, &p, static_cast<long>(length)));
  // d2i_X509 leaves p behind the last byte it read. Comparing it with the end refuses input that
  // has extra bytes after the certificate.
  if (x509 == nullptr || p != der + length) {
    Fail(CRYPT_E_ASN1_BADTAG);
    return nullptr;
  }
  auto data = std::make_shared<CertData>();
  data->der.assign(der, der + length);
  data->x509 = std::move(x509);
  // Filled only once the data has its final place on the heap, because the info points into it.
  FillInfo(data.get());
  return data;
}

// Wraps decoded data in a new context. The data may be shared with other contexts, while
// properties and the key link belong to this body. The const_casts serve the public structure's
// types only; nobody may write through those pointers.
CertHead* NewCert(CertDataPtr data) {
  auto* body = new CertBody;
  body->data = std::move(data);
  auto* head = new CertHead{};
  head->body = body;
  head->ctx.dwCertEncodingType = X509_ASN_ENCODING | PKCS_7_ASN_ENCODING;
  head->ctx.pbCertEncoded = const_cast<BYTE*>(body->data->der.data());
  head->ctx.cbCertEncoded = static_cast<DWORD>(body->data->der.size());
  head->ctx.pCertInfo = const_cast<CERT_INFO*>(&body->data->info);
  return head;
}

CertHead* NewCert(const uint8_t* der, size_t length) {
  CertDataPtr data = DecodeCert(der, length);
  return data == nullptr ? nullptr : NewCert(std::move(data));
}

// Writes one key=value line per field, in the form ParseKeyProv reads back. A parameter with id 5,
// flags 0 and the bytes 0A FF becomes "param=5:0:0aff".
std::string FormatKeyProv(const KeyProvInfo& k) {
  std::string text = "container=" + U16ToUtf8(k.container) + "\nprovider=" + U16ToUtf8(k.provider) +
                     "\ntype=" + std::to_string(k.provType) + "\nflags=" + std::to_string(k.flags) +
                     "\nkeyspec=" + std::to_string(k.keySpec) + "\n";
  static const char kHex[] = "0123456789abcdef";
  for (const auto& p : k.params) {
    text += "param=" + std::to_string(p.param) + ":" + std::to_string(p.flags) + ":";
    for (uint8_t b : p.data) {
      text += kHex[b >> 4];
      text += kHex[b & 15];
    }
    text += "\n";
  }
  return text;
}

// Collects everything in a local record and moves it out at the end, so *info is untouched on
// failure. Unknown keys and lines without '=' are refused, as is a text without a non-empty
// provider.
bool ParseKeyProv(const std::string& text, KeyProvInfo* info) {
  KeyProvInfo k;
  bool haveProvider = false;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    std::string_view line(text.data() + pos, end - pos);
    pos = end + 1;
    // Only the first '=' separates, so a container name may itself contain one.
    size_t eq = line.find('=');
    if (eq == std::string_view::npos) return false;
    std::string key(line.substr(0, eq));
    std::string value(line.substr(eq + 1));
    auto number = [&value](DWORD* out) {
      char* stop = nullptr;
      unsigned long v = std::strtoul(value.c_str(), &stop, 10);
      // The whole value must be a number that fits a DWORD: 4294967295 passes, while 4294967296,
      // an empty value and "12x" do not.
      if (value.empty() || *stop != '\0' || v > 0xFFFFFFFFul) return false;
      *out = static_cast<DWORD>(v);
      return true;
    };
    if (key == "container") {
      k.container = Utf8ToU16(value);
    } else if (key == "provider") {
      k.provider = Utf8ToU16(value);
      haveProvider = !k.provider.empty();
    } else if (key == "type") {
      if (!number(&k.provType)) return false;
    } else if (key == "flags") {
      if (!number(&k.flags)) return false;
    } else if (key == "keyspec") {
      if (!number(&k.keySpec)) return false;
    } else if (key == "param") {
      KeyProvInfo::Param p{};
      unsigned long param = 0, flags = 0;
      char hex[2049] = {};
      // Two converted fields are enough, because a parameter without data ends after the second
      // colon. The width of 2048 leaves room for the terminator in hex.
      if (std::sscanf(value.c_str(), "%lu:%lu:%2048[0-9a-f]", &param, &flags, hex) < 2)
        return false;
      p.param = static_cast<DWORD>(param);
      p.flags = static_cast<DWORD>(flags);
      for (size_t i = 0; hex[i] != '\0' && hex[i + 1] != '\0'; i += 2) {
        p.data.push_back(static_cast<uint8_t>(std::stoi(std::string(hex + i, 2), nullptr, 16)));
      }
      k.params.push_back(std::move(p));
    } else {
      return false;
    }
  }
  if (!haveProvider) return false;
  *info = std::move(k);
  return true;
}

}  // namespace capi

using capi::Body;
using capi::Fail;

// The encoding type is a set of bits: X509_ASN_ENCODING must be among them, and others such as
// PKCS_7_ASN_ENCODING may accompany it.
PCCERT_CONTEXT CertCreateCertificateContext(DWORD encodingType, const BYTE* encoded, DWORD length) {
  if ((encodingType & X509_ASN_ENCODING) == 0) {
    Fail(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  capi::CertHead* head = capi::NewCert(encoded, length);
  return head == nullptr ? nullptr : &head->ctx;
}

// Returns the same pointer with one more reference, so duplicates share properties and key link,
// and each needs its own CertFreeCertificateContext.
PCCERT_CONTEXT CertDuplicateCertificateContext(PCCERT_CONTEXT cert) {
  if (cert != nullptr) Body(cert)->refs.fetch_add(1);
  return cert;
}

BOOL CertFreeCertificateContext(PCCERT_CONTEXT cert) {
  if (cert == nullptr) return TRUE;
  capi::CertBody* body = Body(cert);
  // fetch_sub returns the count before the subtraction, so 1 marks the last owner; the others stop
  // here.
  if (body->refs.fetch_sub(1) != 1) return TRUE;
  if (body->cachedProv != 0) CryptReleaseContext(body->cachedProv, 0);
  for (HCRYPTPROV prov : body->retiredProvs) CryptReleaseContext(prov, 0);
  // The body is reached through the head, so the handles it holds are released first, then the
  // body goes, and the head last.
  delete body;
  delete reinterpret_cast<const capi::CertHead*>(cert);
  return TRUE;
}

// Names are compared by their encoded bytes, so the same name in a different string encoding
// counts as different. Empty blobs are equal without touching their pointers, which may be null.
BOOL CertCompareCertificate(DWORD, const CERT_INFO* a, const CERT_INFO* b) {
  if (a == nullptr || b == nullptr) return FALSE;
  auto same = [](const CRYPT_INTEGER_BLOB& x, const CRYPT_INTEGER_BLOB& y) {
    return x.cbData == y.cbData &&
           (x.cbData == 0 || std::memcmp(x.pbData, y.pbData, x.cbData) == 0);
  };
  return same(a->Issuer, b->Issuer) && same(a->SerialNumber, b->SerialNumber) ? TRUE : FALSE;
}

// The first key-usage extension decides. A result of FALSE needs a look at the last error: 0 means
// there is no such extension, while CRYPT_E_ASN1_BADTAG means its value could not be decoded.
BOOL CertGetIntendedKeyUsage(DWORD, const CERT_INFO* info, BYTE* usage, DWORD usageLength) {
  if (info == nullptr) return Fail(ERROR_INVALID_PARAMETER);
  for (DWORD i = 0; i < info->cExtension; ++i) {
    const CERT_EXTENSION& ext = info->rgExtension[i];
    if (std::strcmp(ext.pszObjId, "2.5.29.15") != 0) continue;
    const unsigned char* p = ext.Value.pbData;
    ASN1_BIT_STRING* bits = d2i_ASN1_BIT_STRING(nullptr, &p, ext.Value.cbData);
    if (bits == nullptr) return Fail(CRYPT_E_ASN1_BADTAG);
    if (usage != nullptr) {
      // Clears the whole buffer first, so bytes beyond the stored ones read as zero: a stored A0
      // gives A0 00 in a two-byte buffer. Longer values are cut to the buffer.
      std::memset(usage, 0, usageLength);
      DWORD n = std::min(usageLength, static_cast<DWORD>(ASN1_STRING_length(bits)));
      if (n > 0) std::memcpy(usage, ASN1_STRING_get0_data(bits), n);
    }
    ASN1_BIT_STRING_free(bits);
    return TRUE;
  }
  return Fail(0);
}

int32_t CertVerifyTimeValidity(const FILETIME* time, const CERT_INFO* info) {
  uint64_t now = 0;
  if (time != nullptr) {
    now = capi::Ticks(*time);
  } else {
    // 11644473600 is 134774 days of 86400 seconds, the distance from 1601 to 1970.
    now = (static_cast<uint64_t>(std::time(nullptr)) + 11644473600ull) * capi::kTicksPerSecond;
  }
  // Both ends belong to the period: a time equal to NotBefore or NotAfter gives 0.
  if (now < capi::Ticks(info->NotBefore)) return -1;
  if (now > capi::Ticks(info->NotAfter)) return 1;
  return 0;
}

BOOL FileTimeToSystemTime(const FILETIME* fileTime, SYSTEMTIME* systemTime) {
  if (fileTime == nullptr || systemTime == nullptr) return Fail(ERROR_INVALID_PARAMETER);
  uint64_t ticks = capi::Ticks(*fileTime);
  // Values with the top bit set are refused, as the Windows function does.
  if (ticks >= 0x8000000000000000ull) return Fail(ERROR_INVALID_PARAMETER);
  uint64_t seconds = ticks / capi::kTicksPerSecond;
  int64_t days = static_cast<int64_t>(seconds / 86400);
  uint64_t rest = seconds % 86400;
  int64_t year = 0;
  unsigned month = 0, day = 0;
  capi::CivilFromDays(days - capi::kDaysFrom1601To1970, &year, &month, &day);
  // Ticks just below the limit above still reach into the year 30828, beyond the last year
  // SYSTEMTIME supports. For the weekday below, Sunday is 0: day 0 gives 1, Monday, and day 134774
  // gives 134775 % 7 = 4, the Thursday of 1 January 1970.
  if (year > 30827) return Fail(ERROR_INVALID_PARAMETER);
  *systemTime = SYSTEMTIME{static_cast<WORD>(year),
                           static_cast<WORD>(month),
                           static_cast<WORD>((days + 1) % 7),  // 1 January 1601 was a Monday
                           static_cast<WORD>(day),
                           static_cast<WORD>(rest / 3600),
                           static_cast<WORD>(rest / 60 % 60),
                           static_cast<WORD>(rest % 60),
                           static_cast<WORD>(ticks / 10000 % 1000)};
  return TRUE;
}

// For the key-provider link, data is a CRYPT_KEY_PROV_INFO; for other ids it is a CRYPT_DATA_BLOB
// whose bytes are copied. A null pointer removes the property, and removing an absent one
// succeeds.
BOOL CertSetCertificateContextProperty(PCCERT_CONTEXT cert, DWORD propId, DWORD, const void* data) {
  if (cert == nullptr || propId == 0 || propId > CERT_LAST_USER_PROP_ID) {
    return Fail(ERROR_INVALID_PARAMETER);
  }
  capi::CertBody* body = Body(cert);
  if (propId != CERT_KEY_PROV_INFO_PROP_ID) {
    if (data == nullptr) {
      body->properties.erase(propId);
    } else {
      const auto* blob = static_cast<const CRYPT_DATA_BLOB*>(data);
      body->properties[propId].assign(blob->pbData, blob->pbData + blob->cbData);
    }
    return TRUE;
  }
  std::unique_ptr<capi::KeyProvInfo> next;
  if (data != nullptr) {
    next = std::make_unique<capi::KeyProvInfo>(
        capi::ReadKeyProv(*static_cast<const CRYPT_KEY_PROV_INFO*>(data)));
  }
  // The file is changed before the memory, so a failed write or removal returns with the old link
  // still in place. A context with no store entry keeps its link in memory only.
  if (!body->storeEntry.empty()) {
    std::string path = body->storeEntry + ".prov";
    if (next == nullptr) {
      // A file that is already gone counts as removed.
      if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
        return Fail(errno == EACCES ? ERROR_ACCESS_DENIED : errno);
      }
      // CachedKeyProv relies on the watched stat to notice a missing link file, so remembered
      // results are dropped after the removal.
      xplat_watchedStat_forgetAll();
    } else {
      std::string text = capi::FormatKeyProv(*next);
      if (!capi::WriteFileAtomic(path, std::vector<uint8_t>(text.begin(), text.end()), 0600)) {
        return FALSE;
      }
    }
  }
  body->keyProv = std::move(next);
  // The cached key belongs to the old link.
  if (body->cachedProv != 0) body->retiredProvs.push_back(body->cachedProv);
  // The old handle is set aside rather than released, because callers may still be using one they
  // were given with *callerFree FALSE. It is released together with the context.
  body->cachedProv = 0;
  return TRUE;
}

// Every kind of property goes out through GiveOut, so a call with null data asks for the size and
// a second call fetches the bytes.
BOOL CertGetCertificateContextProperty(PCCERT_CONTEXT cert, DWORD propId, void* data,
                                       DWORD* length) {
  if (cert == nullptr) return Fail(ERROR_INVALID_PARAMETER);
  capi::CertBody* body = Body(cert);
  if (propId == CERT_KEY_PROV_INFO_PROP_ID) {
    if (body->keyProv == nullptr) return Fail(CRYPT_E_NOT_FOUND);
    const capi::KeyProvInfo& k = *body->keyProv;
    return capi::GiveOut(data, length, capi::KeyProvSize(k),
                         [&k](uint8_t* out) { capi::WriteKeyProv(k, out); });
  }
  if (propId == CERT_SHA1_HASH_PROP_ID) {
    uint8_t hash[SHA_DIGEST_LENGTH];
    // Computed from the encoded certificate on each call, so it needs no earlier set.
    SHA1(body->data->der.data(), body->data->der.size(), hash);
    return capi::GiveOut(data, length, sizeof hash,
                         [&hash](uint8_t* out) { std::memcpy(out, hash, sizeof hash); });
  }
  auto it = body->properties.find(propId);
  // A property stored with zero bytes is still found and reports length 0; only an absent one
  // gives CRYPT_E_NOT_FOUND.
  if (it == body->properties.end()) return Fail(CRYPT_E_NOT_FOUND);
  const std::vector<uint8_t>& bytes = it->second;
  return capi::GiveOut(data, length, bytes.size(), [&bytes](uint8_t* out) {
    if (!bytes.empty()) std::memcpy(out, bytes.data(), bytes.size());
  });
}
