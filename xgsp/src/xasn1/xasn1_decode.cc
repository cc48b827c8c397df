#include "xasn1/xasn1_decode.h"

#include "xcore/codes.h"
#include "xcore/log.h"

namespace {

constexpr int32_t kMaxLenBytes = 4;

bool IsConstructed(uint8_t tag) {
  return tag == 0x30 || tag == 0x31 || tag >= 0xA0;
}

// Tag and length octets of the TLV at buf[pos], whose content must lie within
// len: stores where the content starts and how long it is.
int32_t ReadHeader(const uint8_t* buf, int32_t len, int32_t pos, int32_t* contentPos,
                   int32_t* contentLen) {
  int32_t value = 0;
  int32_t lenOctets = xasn1_len_decode(buf + pos + 1, len - pos - 1, &value);
  if (lenOctets < 0) return XASN1_ERR_LENGTH;
  int32_t start = pos + 1 + lenOctets;
  if (value > len - start) return XASN1_ERR_LENGTH;
  *contentPos = start;
  *contentLen = value;
  return 0;
}

// One walk over the children of the constructed value at buf, bounded by len:
// with an index it stops there and fills out, with index -1 it counts.
int32_t Walk(const uint8_t* buf, int32_t len, int32_t index, bool asTlv, xasn1_item* out) {
  int32_t value = 0;
  int32_t lenOctets = xasn1_len_decode(buf + 1, len - 1, &value);
  if (lenOctets < 0) return XASN1_ERR_LENGTH;
  int32_t pos = 1 + lenOctets;
  int32_t count = 0;
  while (pos < len) {
    int32_t contentPos = 0;
    int32_t contentLen = 0;
    if (ReadHeader(buf, len, pos, &contentPos, &contentLen) < 0) return XASN1_ERR_LENGTH;
    if (count == index) {
      *out = xasn1_item{};
      out->tag = buf[pos];
      if (asTlv) {
        out->data = buf + pos;
        out->len = contentPos + contentLen - pos;
        out->isTlv = 1;
      } else {
        out->data = buf + contentPos;
        out->len = contentLen;
      }
      return 0;
    }
    ++count;
    pos = contentPos + contentLen;
  }
  return index < 0 ? count : XCORE_ERR_RANGE;
}

int32_t GetChild(const char* name, const uint8_t* buf, int32_t len, int32_t index, bool asTlv,
                 xasn1_item* out) {
  if (buf == nullptr || len <= 0) {
    XCORE_REPORT("%s arg %s is NULL or length 0", name, "buf");
    return XCORE_ERR_ARG;
  }
  if (out == nullptr) {
    XCORE_REPORT("%s arg %s is NULL", name, "out");
    return XCORE_ERR_ARG;
  }
  if (index < 0) {
    XCORE_REPORT("%s arg %s is < 0", name, "index");
    return XCORE_ERR_ARG;
  }
  if (!IsConstructed(buf[0])) return XASN1_ERR_TAG;
  return Walk(buf, len, index, asTlv, out);
}

}  // namespace

int32_t xasn1_len_decode(const uint8_t* lenOctets, int32_t avail, int32_t* value) {
  if (lenOctets == nullptr || value == nullptr) {
    XCORE_REPORT("%s arg %s is NULL", "xasn1_len_decode",
                 lenOctets == nullptr ? "lenOctets" : "value");
    return XCORE_ERR_ARG;
  }
  if (avail <= 0) return XCORE_ERR_BUFSIZE;
  uint8_t first = lenOctets[0];
  if (first < 0x80) {
    *value = first;
    return 1;
  }
  int32_t n = first - 0x80;
  if (n > kMaxLenBytes) return XASN1_ERR_LENGTH;
  if (n >= avail) return XCORE_ERR_BUFSIZE;
  uint32_t v = 0;
  for (int32_t i = 1; i <= n; ++i) v = (v << 8) | lenOctets[i];
  if (v > 0x7FFFFFFFu) return XASN1_ERR_LENGTH;
  *value = static_cast<int32_t>(v);
  return 1 + n;
}

int32_t xasn1_sequence_decode_getSize(const uint8_t* buf, int32_t len) {
  if (buf == nullptr || len <= 0) {
    XCORE_REPORT("%s arg %s is NULL or length 0", "xasn1_sequence_decode_getSize", "buf");
    return XCORE_ERR_ARG;
  }
  int32_t contentPos = 0;
  int32_t contentLen = 0;
  if (ReadHeader(buf, len, 0, &contentPos, &contentLen) < 0) return XASN1_ERR_LENGTH;
  if (contentLen == 0) return 0;
  return Walk(buf, len, -1, false, nullptr);
}

int32_t xasn1_sequence_decode_getTLV(const uint8_t* buf, int32_t len, int32_t index,
                                     xasn1_item* out) {
  return GetChild("xasn1_sequence_decode_getTLV", buf, len, index, true, out);
}

int32_t xasn1_sequence_decode_getValue(const uint8_t* buf, int32_t len, int32_t index,
                                       xasn1_item* out) {
  return GetChild("xasn1_sequence_decode_getValue", buf, len, index, false, out);
}

int32_t xasn1_tlv_parse(const uint8_t* buf, int32_t len, xasn1_item* out) {
  if (buf == nullptr || len <= 0) {
    XCORE_REPORT("%s arg %s is NULL or length 0", "xasn1_tlv_parse", "buf");
    return XCORE_ERR_ARG;
  }
  if (out == nullptr) {
    XCORE_REPORT("%s arg %s is NULL", "xasn1_tlv_parse", "out");
    return XCORE_ERR_ARG;
  }
  int32_t contentPos = 0;
  int32_t contentLen = 0;
  if (ReadHeader(buf, len, 0, &contentPos, &contentLen) < 0) return XASN1_ERR_LENGTH;
  *out = xasn1_item{};
  out->tag = buf[0];
  out->data = contentLen > 0 ? buf + contentPos : nullptr;
  out->len = contentLen;
  return 0;
}
