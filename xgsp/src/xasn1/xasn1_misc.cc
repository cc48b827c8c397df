#include "xasn1/xasn1_misc.h"

#include <cstring>
#include <memory>
#include <span>
#include <string_view>

#include "xasn1/xasn1_algid.h"
#include "xasn1/xasn1_decode.h"
#include "xcore/base64.h"
#include "xcore/codes.h"
#include "xcore/log.h"
#include "xcore/memory.h"
#include "xcore/unique_free.h"

namespace {

constexpr std::string_view kPemBegin = "-----BEGIN CERTIFICATE-----";
constexpr std::string_view kPemEnd = "-----END CERTIFICATE-----";
constexpr uint8_t kSequence = 0x30;

// Child positions inside a certificate whose tbsCertificate has the version field.
constexpr int32_t kTbsIndex = 0;
constexpr int32_t kSpkiIndex = 6;

// Digit bits of the first keyUsage byte.
constexpr uint8_t kDigitalSignature = 0x80;
constexpr uint8_t kDataEncipherment = 0x10;

using Bytes = UniqueFree<uint8_t, xcore_free>;

int32_t DecodeBase64(const char* text, int32_t length, uint8_t** der) {
  Bytes out(static_cast<uint8_t*>(xcore_malloc(static_cast<size_t>(length / 4) * 3)));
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
int32_t DerView(const uint8_t* cert, int32_t certLen, Bytes* owned, std::span<const uint8_t>* der) {
  if (cert[0] == kSequence) {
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

bool SameBytes(const xasn1_item& item, const xasn1_item* expected) {
  return item.len == expected->len &&
         std::memcmp(item.data, expected->data, static_cast<size_t>(item.len)) == 0;
}

// Child readers that log their failure under the reader's name.
bool Tlv(const uint8_t* buf, int32_t len, int32_t index, xasn1_item* out) {
  int32_t rc = xasn1_sequence_decode_getTLV(buf, len, index, out);
  if (rc < 0) XCORE_REPORT("xasn1_sequence_decode_getTLV failed %d", rc);
  return rc >= 0;
}

bool Value(const uint8_t* buf, int32_t len, int32_t index, xasn1_item* out) {
  int32_t rc = xasn1_sequence_decode_getValue(buf, len, index, out);
  if (rc < 0) XCORE_REPORT("xasn1_sequence_decode_getValue failed %d", rc);
  return rc >= 0;
}

bool Count(const uint8_t* buf, int32_t len, int32_t* count) {
  *count = xasn1_sequence_decode_getSize(buf, len);
  if (*count < 0) XCORE_REPORT("xasn1_sequence_decode_getSize failed %d", *count);
  return *count >= 0;
}

// The class of the keyUsage extension `ext` (a complete Extension TLV).
int32_t KeyUsageClass(const xasn1_item& ext) {
  int32_t children = 0;
  xasn1_item octets{};
  if (!Count(ext.data, ext.len, &children) || !Value(ext.data, ext.len, children - 1, &octets))
    return XASN1_ERR_CERT;
  xasn1_item bits{};
  int32_t rc = octets.len > 0 ? xasn1_tlv_parse(octets.data, octets.len, &bits) : XASN1_ERR_LENGTH;
  if (rc < 0) {
    XCORE_REPORT("xasn1_tlv_parse failed %d", rc);
    return XASN1_ERR_CERT;
  }
  if (bits.len < 2) return XASN1_ERR_CERT;
  uint8_t usage = bits.data[1];  // the byte after the unused-bits octet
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
  if (cert[0] == kSequence) {
    auto* copy = static_cast<uint8_t*>(xcore_malloc(static_cast<size_t>(certLen)));
    std::memcpy(copy, cert, static_cast<size_t>(certLen));
    *der = copy;
    return certLen;
  }
  return DecodePem({text, static_cast<size_t>(certLen)}, der);
}

int32_t xasn1_cert_getKeyType(const uint8_t* cert, int32_t certLen) {
  if (cert == nullptr || certLen <= 0) {
    XCORE_REPORT("%s arg %s is NULL or length 0", "xasn1_cert_getKeyType", "cert");
    return XCORE_ERR_ARG;
  }
  Bytes owned;
  std::span<const uint8_t> der;
  if (DerView(cert, certLen, &owned, &der) < 0) return XASN1_ERR_CERT;

  xasn1_item tbs{}, spki{}, algorithm{};
  int32_t derLen = static_cast<int32_t>(der.size());
  if (!Tlv(der.data(), derLen, kTbsIndex, &tbs) || !Tlv(tbs.data, tbs.len, kSpkiIndex, &spki) ||
      !Tlv(spki.data, spki.len, 0, &algorithm))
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
  Bytes owned;
  std::span<const uint8_t> der;
  if (DerView(cert, certLen, &owned, &der) < 0) return XASN1_ERR_CERT;

  // The last child of tbsCertificate is the [3] wrapper around the Extensions.
  xasn1_item tbs{}, extensions{};
  int32_t tbsChildren = 0;
  int32_t extCount = 0;
  if (!Tlv(der.data(), static_cast<int32_t>(der.size()), kTbsIndex, &tbs) ||
      !Count(tbs.data, tbs.len, &tbsChildren) ||
      !Value(tbs.data, tbs.len, tbsChildren - 1, &extensions) || extensions.len <= 0 ||
      !Count(extensions.data, extensions.len, &extCount))
    return XASN1_ERR_CERT;

  for (int32_t i = 0; i < extCount; ++i) {
    xasn1_item ext{}, oid{};
    if (!Tlv(extensions.data, extensions.len, i, &ext) || !Tlv(ext.data, ext.len, 0, &oid))
      return XASN1_ERR_CERT;
    if (SameBytes(oid, &xasn1_item_oidKeyUsage)) return KeyUsageClass(ext);
  }
  return 0;
}
