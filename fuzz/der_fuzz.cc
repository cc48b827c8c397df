// The DER cursor, the child readers, the certificate questions and the
// SignedData builder over arbitrary bytes: they must answer with a code and
// never leave the buffer.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "xasn1/xasn1_cursor.h"
#include "xasn1/xasn1_decode.h"
#include "xasn1/xasn1_misc.h"
#include "xasn1/xasn1_pkcs7.h"
#include "xcore/memory.h"

namespace {

constexpr uint8_t kConstructed = 0x20;

// Reads every byte a reader handed out.
void Touch(const uint8_t* data, int32_t len) {
  volatile uint8_t sink = 0;
  for (int32_t k = 0; k < len; ++k) sink = sink ^ data[k];
}
void Touch(const xasn1_cursor& c) {
  Touch(c.data, c.len);
}

// Walks every child the index readers report, two levels down.
void Walk(const uint8_t* data, int32_t len, int depth) {
  int32_t count = xasn1_sequence_decode_getSize(data, len);
  for (int32_t i = 0; i <= count && i < 64; ++i) {
    xasn1_item tlv{}, value{};
    if (xasn1_sequence_decode_getTLV(data, len, i, &tlv) < 0) break;
    Touch(tlv.data, tlv.len);
    xasn1_sequence_decode_getValue(data, len, i, &value);
    xasn1_item parsed{};
    xasn1_tlv_parse(tlv.data, tlv.len, &parsed);
    if (depth < 2) Walk(tlv.data, tlv.len, depth + 1);
  }
}

// Reads c as a run of elements with the cursor, trying each typed reader on
// each element and going down into constructed ones. Where DER reading stops,
// the lenient form goes on.
void Read(xasn1_cursor c, int depth) {
  while (c.len > 0) {
    int32_t before = c.len;
    xasn1_cursor copy = c;
    xasn1_cursor out{};
    int32_t unusedBits = 0;
    if (xasn1_cursor_getInteger(&copy, &out) == 0) Touch(out);
    copy = c;
    if (xasn1_cursor_getOid(&copy, &out) == 0) Touch(out);
    copy = c;
    if (xasn1_cursor_getOctetString(&copy, &out) == 0) Touch(out);
    copy = c;
    if (xasn1_cursor_getBitString(&copy, &out, &unusedBits) == 0) Touch(out);
    copy = c;
    xasn1_cursor_skip(&copy, 2);

    xasn1_cursor element{};
    uint8_t tag = 0;
    int32_t headerLen = 0;
    if (xasn1_cursor_getAnyElement(&c, &element, &tag, &headerLen) < 0 &&
        xasn1_cursor_getAnyLenient(&c, &element, &tag, &headerLen) < 0)
      return;
    Touch(element);
    if (c.len >= before) __builtin_trap();  // every read moves on
    if (depth < 8 && (tag & kConstructed) != 0)
      Read({element.data + headerLen, element.len - headerLen}, depth + 1);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0 || size > (1 << 20)) return 0;
  // An exact-size copy, so that AddressSanitizer sees any read past the end.
  std::vector<uint8_t> copy(data, data + size);
  const uint8_t* buf = copy.data();
  int32_t len = static_cast<int32_t>(size);

  int32_t value = 0;
  xasn1_len_decode(buf, len, &value);
  Walk(buf, len, 0);
  Read(xasn1_cursor_of(buf, len), 0);

  xasn1_cursor tbs{};
  if (xasn1_cert_getTbs(buf, len, &tbs) == 0) Touch(tbs);
  xasn1_cert_getKeyType(buf, len);
  xasn1_cert_getKeyUsageClass(buf, len);
  uint8_t* der = nullptr;
  int32_t derLen = xasn1_cert_toDer(buf, len, &der);
  if (derLen > 0) xcore_free(der);
  xasn1_item* ias = xasn1_pkcs7_issuerAndSn_new(buf, len);
  if (ias != nullptr) xasn1_item_free(ias);

  static const uint8_t kSig[4] = {1, 2, 3, 4};
  uint8_t* p7 = nullptr;
  if (xasn1_p7sign_encode_detach(buf, len, kSig, sizeof kSig, 103, &p7) > 0) xcore_free(p7);
  return 0;
}
