/*
 * Splits DER values into children without copying: it picks one child by index, counts the
 * children, or opens a single value. The two indexed readers go through GetChild, which checks the
 * arguments and the tag before Walk steps over the content. The counter first makes sure that the
 * whole value fits, then calls Walk with index -1. Elements are parsed by xasn1_cursor, and a
 * failure there is passed on as XASN1_ERR_LENGTH.
 */
#include "xasn1/xasn1_decode.h"

#include "xasn1/xasn1_cursor.h"
#include "xcore/codes.h"
#include "xcore/log.h"

namespace {

bool IsConstructed(uint8_t tag) {
  // Accepts 0xA0 up to 0xFF as context tags; 0x20 and 0x9F are refused.
  return tag == XASN1_SEQUENCE || tag == XASN1_SET || tag >= xasn1_context(0);
}

// One walk over the children of the constructed value at buf: with an index
// it stops there and fills out, with index -1 it counts. The walk reads from
// the first content byte up to len: the caller's length bounds it, not the
// value's own length octets.
int32_t Walk(const uint8_t* buf, int32_t len, int32_t index, bool asTlv, xasn1_item* out) {
  int32_t value = 0;
  // The tag octet is stepped over, so with len 1 no length octet is left and the decode fails. The
  // decoded value itself is not used.
  int32_t lenOctets = xasn1_len_decode(buf + 1, len - 1, &value);
  if (lenOctets < 0) return XASN1_ERR_LENGTH;
  xasn1_cursor children = xasn1_cursor_of(buf + 1 + lenOctets, len - 1 - lenOctets);
  int32_t count = 0;
  // Each read moves children past one element. In 30 09 02 01 01 04 02 61 62 30 00, index 1 skips
  // three bytes and stops at offset 5.
  for (; children.len > 0; ++count) {
    xasn1_cursor child{};
    uint8_t tag = 0;
    int32_t headerLen = 0;
    if (xasn1_cursor_getAnyLenient(&children, &child, &tag, &headerLen) < 0)
      return XASN1_ERR_LENGTH;
    if (count == index) {
      *out = xasn1_item{};
      out->tag = tag;
      if (asTlv) {
        out->data = child.data;
        out->len = child.len;
        out->isTlv = 1;
      } else {
        out->data = child.data + headerLen;
        out->len = child.len - headerLen;
      }
      return 0;
    }
  }
  // Index -1 never equals count, so a counting walk gets here with the total.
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
  // Reading buf[0] needs the len check above.
  if (!IsConstructed(buf[0])) return XASN1_ERR_TAG;
  return Walk(buf, len, index, asTlv, out);
}

}  // namespace

int32_t xasn1_sequence_decode_getSize(const uint8_t* buf, int32_t len) {
  if (buf == nullptr || len <= 0) {
    XCORE_REPORT("%s arg %s is NULL or length 0", "xasn1_sequence_decode_getSize", "buf");
    return XCORE_ERR_ARG;
  }
  // The value itself must fit in len.
  xasn1_cursor whole = xasn1_cursor_of(buf, len);
  xasn1_cursor value{};
  int32_t headerLen = 0;
  if (xasn1_cursor_getAnyLenient(&whole, &value, nullptr, &headerLen) < 0) return XASN1_ERR_LENGTH;
  // Empty content has to return here, because Walk would go on to len: for 30 80 05 00 00 00 it
  // would count two children after the header.
  if (value.len == headerLen) return 0;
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
  xasn1_cursor whole = xasn1_cursor_of(buf, len);
  xasn1_cursor value{};
  uint8_t tag = 0;
  int32_t headerLen = 0;
  if (xasn1_cursor_getAnyLenient(&whole, &value, &tag, &headerLen) < 0) return XASN1_ERR_LENGTH;
  *out = xasn1_item{};
  out->tag = tag;
  out->len = value.len - headerLen;
  out->data = out->len > 0 ? value.data + headerLen : nullptr;
  return 0;
}
