#include "xasn1/xasn1_misc.h"

#include <cstring>
#include <memory>
#include <span>
#include <string_view>

#include "xasn1/xasn1_algid.h"
#include "xasn1/xasn1_cursor.h"
#include "xcore/base64.h"
#include "xcore/codes.h"
#include "xcore/log.h"
#include "xcore/memory.h"
#include "xcore/unique_free.h"

namespace {

constexpr std::string_view kPemBegin = "-----BEGIN CERTIFICATE-----";
constexpr std::string_view kPemEnd = "-----END CERTIFICATE-----";

// subjectPublicKeyInfo's place in a tbsCertificate with the version field.
constexpr int32_t kSpkiIndex = 6;
// The last child of tbsCertificate, when there are extensions.
constexpr uint8_t kExtensionsTag = xasn1_context(3);

// Digit bits of the first keyUsage byte.
constexpr uint8_t kDigitalSignature = 0x80;
constexpr uint8_t kDataEncipherment = 0x10;

// Reading steps are logged under the name of the child reader each one takes
// the place of.
constexpr char kGetTlv[] = "xasn1_sequence_decode_getTLV";
constexpr char kGetSize[] = "xasn1_sequence_decode_getSize";
constexpr char kGetValue[] = "xasn1_sequence_decode_getValue";
constexpr char kTlvParse[] = "xasn1_tlv_parse";

// True for rc 0; logs a failed step.
bool Step(int32_t rc, const char* reader) {
  if (rc < 0) XCORE_REPORT("%s failed %d", reader, rc);
  return rc >= 0;
}

int32_t DecodeBase64(const char* text, int32_t length, uint8_t** der) {
  BytesOwner out(static_cast<uint8_t*>(xcore_malloc(static_cast<size_t>(length / 4) * 3)));
  int32_t rc = xcore_base64_decode(out.get(), text, length, length / 4 * 3);
  if (rc < 0) return rc;
  if (rc == 0) return XASN1_ERR_CERT;  // nothing decoded is no certificate either
  *der = out.release();
  return rc;
}

int32_t DecodePem(std::string_view text, uint8_t** der) {
  size_t begin = text.find(kPemBegin);
  if (begin == std::string_view::npos) return XASN1_ERR_CERT;
  size_t from = begin + kPemBegin.size();
  size_t end = text.find(kPemEnd, from);
  if (end == std::string_view::npos) return XASN1_ERR_CERT;
  size_t first = text.substr(from, end - from).find('M');
  if (first == std::string_view::npos) return XASN1_ERR_CERT;
  from += first;
  return DecodeBase64(text.data() + from, static_cast<int32_t>(end - from), der);
}

// The DER form of a certificate: the caller's bytes when they are DER already,
// else a decoded copy held by `owned`.
int32_t DerView(const uint8_t* cert, int32_t certLen, BytesOwner* owned,
                std::span<const uint8_t>* der) {
  if (cert[0] == XASN1_SEQUENCE) {
    *der = {cert, static_cast<size_t>(certLen)};
    return 0;
  }
  uint8_t* decoded = nullptr;
  int32_t rc = xasn1_cert_toDer(cert, certLen, &decoded);
  if (rc < 0) return rc;
  owned->reset(decoded);
  *der = {decoded, static_cast<size_t>(rc)};
  return 0;
}

int32_t TbsOf(std::span<const uint8_t> der, xasn1_cursor* tbs) {
  return xasn1_cert_getTbs(der.data(), static_cast<int32_t>(der.size()), tbs);
}

bool SameBytes(const xasn1_cursor& tlv, const xasn1_item* expected) {
  return tlv.len == expected->len &&
         std::memcmp(tlv.data, expected->data, static_cast<size_t>(tlv.len)) == 0;
}

// The AlgorithmIdentifier (complete TLV) of the subjectPublicKeyInfo, which
// holds it and the key's BIT STRING and nothing more.
int32_t KeyAlgorithm(xasn1_cursor tbs, xasn1_cursor* algorithm) {
  xasn1_cursor spki{};
  int32_t rc = xasn1_cursor_skip(&tbs, kSpkiIndex);
  if (rc == 0) rc = xasn1_cursor_get(&tbs, XASN1_SEQUENCE, &spki);
  if (rc == 0) rc = xasn1_cursor_getElement(&spki, XASN1_SEQUENCE, algorithm);
  if (rc == 0) rc = xasn1_cursor_getBitString(&spki, nullptr, nullptr);
  if (rc == 0) rc = xasn1_cursor_requireEnd(&spki);
  return rc;
}

// The last element of c, which must hold at least one.
int32_t LastElement(xasn1_cursor c, xasn1_cursor* last) {
  do {
    if (int32_t rc = xasn1_cursor_getAnyElement(&c, last, nullptr, nullptr); rc < 0) return rc;
  } while (c.len > 0);
  return 0;
}

// The content of the Extensions SEQUENCE, alone inside the [3] element `last`.
int32_t ExtensionList(xasn1_cursor last, xasn1_cursor* extensions) {
  xasn1_cursor wrapper{};
  int32_t rc = xasn1_cursor_get(&last, kExtensionsTag, &wrapper);
  if (rc == 0) rc = xasn1_cursor_get(&wrapper, XASN1_SEQUENCE, extensions);
  if (rc == 0) rc = xasn1_cursor_requireEnd(&wrapper);
  return rc;
}

// One Extension: extnID (its complete TLV in *oid), the optional critical
// BOOLEAN, and the content of the extnValue OCTET STRING in *value.
int32_t ReadExtension(xasn1_cursor* extensions, xasn1_cursor* oid, xasn1_cursor* value) {
  xasn1_cursor ext{};
  int32_t rc = xasn1_cursor_get(extensions, XASN1_SEQUENCE, &ext);
  if (rc == 0) rc = xasn1_cursor_getElement(&ext, XASN1_OID, oid);
  if (rc == 0 && xasn1_cursor_peekTag(&ext) == XASN1_BOOLEAN)
    rc = xasn1_cursor_get(&ext, XASN1_BOOLEAN, nullptr);
  if (rc == 0) rc = xasn1_cursor_getOctetString(&ext, value);
  if (rc == 0) rc = xasn1_cursor_requireEnd(&ext);
  return rc;
}

// The class of a keyUsage extnValue: one BIT STRING with at least one byte.
int32_t KeyUsageClass(xasn1_cursor value) {
  xasn1_cursor bits{};
  int32_t rc = xasn1_cursor_getBitString(&value, &bits, nullptr);
  if (rc == 0) rc = xasn1_cursor_requireEnd(&value);
  if (!Step(rc, kTlvParse) || bits.len < 1) return XASN1_ERR_CERT;
  uint8_t usage = bits.data[0];
  bool sign = (usage & kDigitalSignature) != 0;
  bool encipher = (usage & kDataEncipherment) != 0;
  if (sign && encipher) return 0;
  if (sign) return 1;
  if (encipher) return 2;
  return XASN1_ERR_CERT;
}

}  // namespace

int32_t xasn1_cert_toDer(const uint8_t* cert, int32_t certLen, uint8_t** der) {
  if (cert == nullptr || certLen <= 0) {
    XCORE_REPORT("%s arg %s is NULL or length 0", "xasn1_cert_toDer", "cert");
    return XCORE_ERR_ARG;
  }
  if (der == nullptr) {
    XCORE_REPORT("%s arg %s is NULL", "xasn1_cert_toDer", "der");
    return XCORE_ERR_ARG;
  }
  const char* text = reinterpret_cast<const char*>(cert);
  if (cert[0] == 'M') return DecodeBase64(text, certLen, der);
  if (cert[0] == XASN1_SEQUENCE) {
    auto* copy = static_cast<uint8_t*>(xcore_malloc(static_cast<size_t>(certLen)));
    std::memcpy(copy, cert, static_cast<size_t>(certLen));
    *der = copy;
    return certLen;
  }
  return DecodePem({text, static_cast<size_t>(certLen)}, der);
}

int32_t xasn1_cert_getTbs(const uint8_t* der, int32_t derLen, xasn1_cursor* tbs) {
  if (der == nullptr || derLen <= 0) {
    XCORE_REPORT("%s arg %s is NULL or length 0", "xasn1_cert_getTbs", "der");
    return XCORE_ERR_ARG;
  }
  if (tbs == nullptr) {
    XCORE_REPORT("%s arg %s is NULL", "xasn1_cert_getTbs", "tbs");
    return XCORE_ERR_ARG;
  }
  xasn1_cursor input = xasn1_cursor_of(der, derLen);
  xasn1_cursor certificate{}, content{};
  int32_t rc = xasn1_cursor_get(&input, XASN1_SEQUENCE, &certificate);
  if (rc == 0) rc = xasn1_cursor_get(&certificate, XASN1_SEQUENCE, &content);
  if (rc == 0) rc = xasn1_cursor_get(&certificate, XASN1_SEQUENCE, nullptr);  // signatureAlgorithm
  if (rc == 0) rc = xasn1_cursor_getBitString(&certificate, nullptr, nullptr);  // signatureValue
  if (rc == 0) rc = xasn1_cursor_requireEnd(&certificate);
  if (rc == 0) *tbs = content;
  return rc;
}

int32_t xasn1_cert_getKeyType(const uint8_t* cert, int32_t certLen) {
  if (cert == nullptr || certLen <= 0) {
    XCORE_REPORT("%s arg %s is NULL or length 0", "xasn1_cert_getKeyType", "cert");
    return XCORE_ERR_ARG;
  }
  BytesOwner owned;
  std::span<const uint8_t> der;
  if (DerView(cert, certLen, &owned, &der) < 0) return XASN1_ERR_CERT;

  xasn1_cursor tbs{}, algorithm{};
  if (!Step(TbsOf(der, &tbs), kGetTlv) || !Step(KeyAlgorithm(tbs, &algorithm), kGetTlv))
    return XASN1_ERR_CERT;
  if (SameBytes(algorithm, xasn1_item_getByKid(XCORE_KID_RSA))) return XCORE_KID_RSA;
  if (SameBytes(algorithm, xasn1_item_getByKid(XCORE_KID_SM2))) return XCORE_KID_SM2;
  return XASN1_ERR_CERT;
}

int32_t xasn1_cert_getKeyUsageClass(const uint8_t* cert, int32_t certLen) {
  if (cert == nullptr || certLen <= 0) {
    XCORE_REPORT("%s arg %s is NULL or length 0", "xasn1_cert_getKeyUsageClass", "cert");
    return XCORE_ERR_ARG;
  }
  BytesOwner owned;
  std::span<const uint8_t> der;
  if (DerView(cert, certLen, &owned, &der) < 0) return XASN1_ERR_CERT;

  // The last child of tbsCertificate is the [3] wrapper around the Extensions.
  xasn1_cursor tbs{}, last{}, extensions{};
  if (!Step(TbsOf(der, &tbs), kGetTlv) || !Step(LastElement(tbs, &last), kGetSize) ||
      !Step(ExtensionList(last, &extensions), kGetValue))
    return XASN1_ERR_CERT;

  // Every extension is read; the first keyUsage decides.
  int32_t usageClass = 0;
  bool found = false;
  while (extensions.len > 0) {
    xasn1_cursor oid{}, value{};
    if (!Step(ReadExtension(&extensions, &oid, &value), kGetTlv)) return XASN1_ERR_CERT;
    if (found || !SameBytes(oid, &xasn1_item_oidKeyUsage)) continue;
    found = true;
    usageClass = KeyUsageClass(value);
  }
  return usageClass;
}
