/*
 * Reads tag, length and content from the front of a byte range without copying. ParseLength
 * decodes the length octets, ReadElement checks a whole element against the bytes left,
 * ReadContent adds the expected tag and ReadTyped a check of the content; the public readers are
 * thin layers on these. A cursor moves only after its checks have passed, so a failed read can be
 * retried with another tag. The results point into the caller's bytes.
 */
#include "xasn1/xasn1_cursor.h"

#include "xcore/codes.h"
#include "xcore/log.h"

namespace {

constexpr int32_t kMaxLenBytes = 4;
constexpr uint8_t kLongForm = 0x80;    // first length octet: 0x80 + count of octets
constexpr uint8_t kIndefinite = 0x80;  // the indefinite length: no count
constexpr uint8_t kMoreOctets = 0x80;  // OID subidentifier continues
constexpr uint8_t kTagNumberBits = 0x1F;
constexpr int32_t kMaxUnusedBits = 7;

// The length octets at p (avail bytes there): their count and the value.
int32_t ParseLength(const uint8_t* p, int32_t avail, int32_t* value) {
  if (avail <= 0) return XCORE_ERR_BUFSIZE;
  uint8_t first = p[0];
  if (first < kLongForm) {
    *value = first;
    return 1;
  }
  // For 0x80 n is 0: the loop does not run and the value is 0 from one octet. ReadElement has to
  // tell this from a real zero length itself.
  int32_t n = first - kLongForm;
  if (n > kMaxLenBytes) return XASN1_ERR_LENGTH;
  // avail counts the first octet too, so n must be below it: 82 01 has avail 2 and n 2 and is cut,
  // while 82 01 2C gives 300 and returns 3.
  if (n >= avail) return XCORE_ERR_BUFSIZE;
  uint32_t v = 0;
  for (int32_t i = 1; i <= n; ++i) v = (v << 8) | p[i];
  if (v > 0x7FFFFFFFu) return XASN1_ERR_LENGTH;
  *value = static_cast<int32_t>(v);
  return 1 + n;
}

// Takes the element at the front of c: DER, or the child readers' lenient form.
int32_t ReadElement(xasn1_cursor* c, bool lenient, xasn1_cursor* element, uint8_t* tag,
                    int32_t* headerLen) {
  if (c->len <= 0) return XCORE_ERR_RANGE;
  uint8_t first = c->data[0];
  if (!lenient && (first == 0 || (first & kTagNumberBits) == kTagNumberBits)) return XASN1_ERR_TAG;
  int32_t contentLen = 0;
  int32_t lenOctets = ParseLength(c->data + 1, c->len - 1, &contentLen);
  // Cut length octets become XASN1_ERR_LENGTH here. data[1] may be read because ParseLength
  // succeeds only with at least one octet there.
  if (lenOctets < 0 || (!lenient && c->data[1] == kIndefinite)) return XASN1_ERR_LENGTH;
  int32_t header = 1 + lenOctets;
  // Compared by subtraction, since header + contentLen could overflow with a length of 2^31 - 1.
  if (contentLen > c->len - header) return XASN1_ERR_LENGTH;
  int32_t size = header + contentLen;
  if (element != nullptr) *element = {c->data, size};
  if (tag != nullptr) *tag = first;
  if (headerLen != nullptr) *headerLen = header;
  c->data += size;
  c->len -= size;
  return 0;
}

// The content of the next element, whose tag must be tag; *c moves only on success.
int32_t ReadContent(xasn1_cursor* c, uint8_t tag, xasn1_cursor* content) {
  // An empty cursor skips the tag check so that ReadElement reports XCORE_ERR_RANGE instead of a
  // wrong tag.
  if (c->len > 0 && c->data[0] != tag) return XASN1_ERR_TAG;
  xasn1_cursor element{};
  int32_t headerLen = 0;
  int32_t rc = ReadElement(c, false, &element, nullptr, &headerLen);
  if (rc < 0) return rc;
  *content = {element.data + headerLen, element.len - headerLen};
  return 0;
}

// Reads a typed value: the content of the next element with tag, kept only
// when valid(content) holds.
template <typename Valid>
int32_t ReadTyped(xasn1_cursor* c, uint8_t tag, xasn1_cursor* content, Valid valid) {
  // ReadContent has already moved its cursor when valid runs, so it works on a copy that is taken
  // over only once the content is accepted.
  xasn1_cursor rest = *c;
  xasn1_cursor value{};
  int32_t rc = ReadContent(&rest, tag, &value);
  if (rc < 0) return rc;
  if (!valid(value)) return XASN1_ERR_VALUE;
  *c = rest;
  if (content != nullptr) *content = value;
  return 0;
}

bool ValidOid(const xasn1_cursor& oid) {
  if (oid.len == 0 || (oid.data[oid.len - 1] & kMoreOctets) != 0) return false;
  bool subidentifierStarts = true;
  for (int32_t i = 0; i < oid.len; ++i) {
    if (subidentifierStarts && oid.data[i] == kMoreOctets) return false;  // a leading zero digit
    // Tracks where subidentifiers begin: in 2A 81 00 the 00 ends the one begun by 81 and is fine,
    // while in 2A 80 01 the 80 starts one and is refused.
    subidentifierStarts = (oid.data[i] & kMoreOctets) == 0;
  }
  return true;
}

}  // namespace

int32_t xasn1_len_decode(const uint8_t* lenOctets, int32_t avail, int32_t* value) {
  if (lenOctets == nullptr || value == nullptr) {
    XCORE_REPORT("%s arg %s is NULL", "xasn1_len_decode",
                 lenOctets == nullptr ? "lenOctets" : "value");
    return XCORE_ERR_ARG;
  }
  return ParseLength(lenOctets, avail, value);
}

xasn1_cursor xasn1_cursor_of(const uint8_t* data, int32_t len) {
  if (data == nullptr || len < 0) return {data, 0};
  return {data, len};
}

int32_t xasn1_cursor_requireEnd(const xasn1_cursor* c) {
  return c->len == 0 ? 0 : XASN1_ERR_LENGTH;
}

int32_t xasn1_cursor_peekTag(const xasn1_cursor* c) {
  return c->len > 0 ? c->data[0] : XCORE_ERR_RANGE;
}

int32_t xasn1_cursor_getAnyElement(xasn1_cursor* c, xasn1_cursor* element, uint8_t* tag,
                                   int32_t* headerLen) {
  return ReadElement(c, false, element, tag, headerLen);
}

int32_t xasn1_cursor_getAnyLenient(xasn1_cursor* c, xasn1_cursor* element, uint8_t* tag,
                                   int32_t* headerLen) {
  return ReadElement(c, true, element, tag, headerLen);
}

int32_t xasn1_cursor_getElement(xasn1_cursor* c, uint8_t tag, xasn1_cursor* element) {
  if (c->len > 0 && c->data[0] != tag) return XASN1_ERR_TAG;
  return ReadElement(c, false, element, nullptr, nullptr);
}

int32_t xasn1_cursor_get(xasn1_cursor* c, uint8_t tag, xasn1_cursor* content) {
  xasn1_cursor value{};
  int32_t rc = ReadContent(c, tag, &value);
  if (rc == 0 && content != nullptr) *content = value;
  return rc;
}

int32_t xasn1_cursor_skip(xasn1_cursor* c, int32_t count) {
  // Counting on a copy leaves *c in place when a later element fails. A count of 0 or less reads
  // nothing and returns 0.
  xasn1_cursor rest = *c;
  for (int32_t i = 0; i < count; ++i) {
    int32_t rc = ReadElement(&rest, false, nullptr, nullptr, nullptr);
    if (rc < 0) return rc;
  }
  *c = rest;
  return 0;
}

int32_t xasn1_cursor_getInteger(xasn1_cursor* c, xasn1_cursor* content) {
  return ReadTyped(c, XASN1_INTEGER, content, [](const xasn1_cursor& v) { return v.len > 0; });
}

int32_t xasn1_cursor_getOid(xasn1_cursor* c, xasn1_cursor* content) {
  return ReadTyped(c, XASN1_OID, content, ValidOid);
}

int32_t xasn1_cursor_getOctetString(xasn1_cursor* c, xasn1_cursor* content) {
  return xasn1_cursor_get(c, XASN1_OCTET_STRING, content);
}

int32_t xasn1_cursor_getBitString(xasn1_cursor* c, xasn1_cursor* bits, int32_t* unusedBits) {
  xasn1_cursor value{};
  // The length test comes first, so data[0] exists when it is read. A count without octets after
  // it must be 0: content 00 is an empty string, 03 is refused.
  int32_t rc = ReadTyped(c, XASN1_BIT_STRING, &value, [](const xasn1_cursor& v) {
    return v.len > 0 && v.data[0] <= kMaxUnusedBits && (v.len > 1 || v.data[0] == 0);
  });
  if (rc < 0) return rc;
  if (bits != nullptr) *bits = {value.data + 1, value.len - 1};
  if (unusedBits != nullptr) *unusedBits = value.data[0];
  return 0;
}
