/*
 * Drives the cursor readers over small elements held in heap blocks of exactly their size. Tables
 * of cases pair the input with the expected code, and after a read the tests also look at where
 * the cursor stands: past the element on success, in place on failure. Outputs that are checked
 * start from a known value, so an unwanted write shows. Heap owns the bytes and must outlive each
 * cursor taken from it, as cursors and results are only views.
 */
#include "xasn1/xasn1_cursor.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "tests/support/test_certs.h"
#include "xcore/codes.h"

namespace {

using Bytes = std::vector<uint8_t>;

// An exact-size heap copy, so that AddressSanitizer sees any read past the end.
struct Heap {
  explicit Heap(const Bytes& b)
      : bytes(new uint8_t[b.size()]), len(static_cast<int32_t>(b.size())) {
    std::copy(b.begin(), b.end(), bytes.get());
  }
  xasn1_cursor cursor() const { return xasn1_cursor_of(bytes.get(), len); }
  std::unique_ptr<uint8_t[]> bytes;
  int32_t len;
};

Bytes Of(const xasn1_cursor& c) {
  return Bytes(c.data, c.data + c.len);
}

Bytes Concat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Tag and length octets, then `contentLen` content bytes, then one byte that
// belongs to the next element.
TEST(Asn1Cursor, ElementHeaders) {
  struct Case {
    const char* name;
    Bytes header;
    int32_t contentLen;
    // The two forms differ in their tags and in the indefinite length. The strict one refuses tag
    // 0, tags whose low five bits are all set (1F, BF, FF) and the length octet 80; the lenient
    // one takes 30 80 as a complete element of two bytes with empty content. The limits on
    // long-form lengths hold for both.
    int32_t strict;   // xasn1_cursor_getAnyElement
    int32_t lenient;  // xasn1_cursor_getAnyLenient
  } cases[] = {
      {"short length", {0x04, 0x02}, 2, 0, 0},
      {"empty content", {0x05, 0x00}, 0, 0, 0},
      {"short length 127", {0x04, 0x7F}, 127, 0, 0},
      {"long length 128", {0x04, 0x81, 0x80}, 128, 0, 0},
      {"long length 256", {0x04, 0x82, 0x01, 0x00}, 256, 0, 0},
      {"long form of a short length", {0x04, 0x81, 0x05}, 5, 0, 0},
      {"leading zero length octet", {0x04, 0x82, 0x00, 0x05}, 5, 0, 0},
      {"four length octets", {0x04, 0x84, 0x00, 0x00, 0x00, 0x03}, 3, 0, 0},
      {"indefinite length", {0x30, 0x80}, 0, XASN1_ERR_LENGTH, 0},
      {"five length octets", {0x04, 0x85, 0, 0, 0, 0, 1}, 1, XASN1_ERR_LENGTH, XASN1_ERR_LENGTH},
      {"length above 2^31 - 1", {0x04, 0x84, 0x80, 0, 0, 0}, 0, XASN1_ERR_LENGTH, XASN1_ERR_LENGTH},
      {"reserved tag 0", {0x00, 0x00}, 0, XASN1_ERR_TAG, 0},
      {"multi-octet universal tag", {0x1F, 0x01}, 1, XASN1_ERR_TAG, 0},
      {"multi-octet context tag", {0xBF, 0x01}, 1, XASN1_ERR_TAG, 0},
      {"private tag 31", {0xFF, 0x00}, 0, XASN1_ERR_TAG, 0},
  };
  for (const Case& c : cases) {
    Bytes bytes = Concat(c.header, Bytes(static_cast<size_t>(c.contentLen), 0xC5));
    // With this byte the element does not end at the end of the buffer. A reader that takes one
    // byte too many or too few then leaves something other than 05.
    bytes.push_back(0x05);
    Heap heap(bytes);
    for (bool lenient : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (lenient ? " lenient" : " strict"));
      xasn1_cursor cursor = heap.cursor();
      xasn1_cursor element{};
      uint8_t tag = 0;
      int32_t headerLen = 0;
      int32_t rc = lenient ? xasn1_cursor_getAnyLenient(&cursor, &element, &tag, &headerLen)
                           : xasn1_cursor_getAnyElement(&cursor, &element, &tag, &headerLen);
      ASSERT_EQ(rc, lenient ? c.lenient : c.strict);
      if (rc < 0) {
        EXPECT_EQ(cursor.data, heap.bytes.get()) << "unchanged on failure";
        EXPECT_EQ(cursor.len, heap.len);
        // element began as null and the heap bytes are not at null, so null here means nothing was
        // written.
        EXPECT_EQ(element.data, nullptr);
        continue;
      }
      EXPECT_EQ(tag, c.header[0]);
      // The header covers the tag as well: 04 82 01 00 gives 4, and with 256 content bytes the
      // element is 260 long.
      EXPECT_EQ(headerLen, static_cast<int32_t>(c.header.size()));
      EXPECT_EQ(element.data, heap.bytes.get());
      EXPECT_EQ(element.len, headerLen + c.contentLen);
      EXPECT_EQ(Of(cursor), Bytes{0x05}) << "the cursor moved past the element";
    }
  }
}

// Length octets or content that run past the bytes left (nothing follows).
TEST(Asn1Cursor, PastTheEnd) {
  struct Case {
    Bytes bytes;
    // Only the lenient code varies, so the strict one, XASN1_ERR_LENGTH, stands in the loop. The
    // length 7F FF FF FF is the largest that decodes; with 6 header octets and nothing after them
    // it must fail on the comparison with the bytes left, without overflow.
    int32_t lenient;
  } cases[] = {
      {{0x04}, XASN1_ERR_LENGTH},                                // no length octet
      {{0x04, 0x82, 0x01}, XASN1_ERR_LENGTH},                    // length octets cut
      {{0x04, 0x03, 0xAA, 0xBB}, XASN1_ERR_LENGTH},              // content one byte short
      {{0x04, 0x81, 0x80, 0x01}, XASN1_ERR_LENGTH},              // long length, content short
      {{0x04, 0x84, 0x7F, 0xFF, 0xFF, 0xFF}, XASN1_ERR_LENGTH},  // the largest length
      {{0x30, 0x80}, 0},  // indefinite: the lenient form reads it as empty
  };
  for (const Case& c : cases) {
    Heap heap(c.bytes);
    xasn1_cursor strict = heap.cursor();
    EXPECT_EQ(xasn1_cursor_getAnyElement(&strict, nullptr, nullptr, nullptr), XASN1_ERR_LENGTH)
        << wydtest::Hex(c.bytes);
    EXPECT_EQ(strict.len, heap.len);
    xasn1_cursor lenient = heap.cursor();
    EXPECT_EQ(xasn1_cursor_getAnyLenient(&lenient, nullptr, nullptr, nullptr), c.lenient)
        << wydtest::Hex(c.bytes);
  }

  // Nothing left has its own code, XCORE_ERR_RANGE, apart from the XASN1_ERR_LENGTH of an element
  // that is cut, so a caller can tell the end from damage.
  xasn1_cursor empty = xasn1_cursor_of(nullptr, 0);
  EXPECT_EQ(xasn1_cursor_getAnyElement(&empty, nullptr, nullptr, nullptr), XCORE_ERR_RANGE);
  EXPECT_EQ(xasn1_cursor_getAnyLenient(&empty, nullptr, nullptr, nullptr), XCORE_ERR_RANGE);
  EXPECT_EQ(xasn1_cursor_peekTag(&empty), XCORE_ERR_RANGE);
  EXPECT_EQ(xasn1_cursor_requireEnd(&empty), 0);
  uint8_t one = 0x05;
  EXPECT_EQ(xasn1_cursor_of(&one, -1).len, 0);
  EXPECT_EQ(xasn1_cursor_of(nullptr, 4).len, 0);
}

// INTEGER 5, empty OCTET STRING, SEQUENCE { OBJECT IDENTIFIER 1.2 }.
const Bytes kThree = {0x02, 0x01, 0x05, 0x04, 0x00, 0x30, 0x03, 0x06, 0x01, 0x2A};

TEST(Asn1Cursor, TagsInOrderAndTheEnd) {
  Heap heap(kThree);
  xasn1_cursor c = heap.cursor();
  xasn1_cursor out{};
  EXPECT_EQ(xasn1_cursor_peekTag(&c), XASN1_INTEGER);
  // The next element is the INTEGER, so both reads stop at the tag and c can be used again below.
  EXPECT_EQ(xasn1_cursor_getElement(&c, XASN1_OCTET_STRING, &out), XASN1_ERR_TAG);
  EXPECT_EQ(xasn1_cursor_get(&c, XASN1_SEQUENCE, &out), XASN1_ERR_TAG);
  EXPECT_EQ(c.len, heap.len) << "a wrong tag reads nothing";
  EXPECT_EQ(xasn1_cursor_requireEnd(&c), XASN1_ERR_LENGTH);

  ASSERT_EQ(xasn1_cursor_get(&c, XASN1_INTEGER, &out), 0);
  EXPECT_EQ(Of(out), Bytes{0x05}) << "get hands over the content";
  ASSERT_EQ(xasn1_cursor_getElement(&c, XASN1_OCTET_STRING, &out), 0);
  EXPECT_EQ(Of(out), (Bytes{0x04, 0x00})) << "getElement the complete TLV";
  EXPECT_EQ(xasn1_cursor_peekTag(&c), XASN1_SEQUENCE);
  ASSERT_EQ(xasn1_cursor_get(&c, XASN1_SEQUENCE, &out), 0);
  EXPECT_EQ(xasn1_cursor_requireEnd(&c), 0);
  // At the end there is no tag to compare, so the code is XCORE_ERR_RANGE and not XASN1_ERR_TAG.
  // The null output keeps out at the SEQUENCE content for the reads below.
  EXPECT_EQ(xasn1_cursor_get(&c, XASN1_SEQUENCE, nullptr), XCORE_ERR_RANGE);

  xasn1_cursor oid{};
  // out holds 06 01 2A, the content of the SEQUENCE, and serves as the cursor for the next level
  // down.
  ASSERT_EQ(xasn1_cursor_getOid(&out, &oid), 0);
  EXPECT_EQ(Of(oid), Bytes{0x2A});
  EXPECT_EQ(xasn1_cursor_requireEnd(&out), 0);
}

TEST(Asn1Cursor, Skip) {
  Heap heap(kThree);
  xasn1_cursor c = heap.cursor();
  EXPECT_EQ(xasn1_cursor_skip(&c, 0), 0);
  EXPECT_EQ(c.len, heap.len);
  // Three elements are there, so all three are read before the fourth fails; the cursor must still
  // be at the start.
  EXPECT_EQ(xasn1_cursor_skip(&c, 4), XCORE_ERR_RANGE);
  EXPECT_EQ(c.len, heap.len) << "unchanged when fewer are left";
  EXPECT_EQ(xasn1_cursor_skip(&c, 2), 0);
  EXPECT_EQ(xasn1_cursor_peekTag(&c), XASN1_SEQUENCE);
  EXPECT_EQ(xasn1_cursor_skip(&c, 1), 0);
  EXPECT_EQ(xasn1_cursor_requireEnd(&c), 0);

  // The INTEGER is fine, but the OCTET STRING claims 9 bytes with one left. The cursor must not
  // stop between the two.
  Heap broken(Bytes{0x02, 0x01, 0x05, 0x04, 0x09, 0x00});
  c = broken.cursor();
  EXPECT_EQ(xasn1_cursor_skip(&c, 2), XASN1_ERR_LENGTH);
  EXPECT_EQ(c.len, broken.len);
}

TEST(Asn1Cursor, TypedReaders) {
  enum Reader { kInteger, kOid, kOctetString, kBitString };
  struct Case {
    Reader reader;
    // Among the OBJECT IDENTIFIER rows, 81 00 is 1 * 128 + 0, a minimal 128, while 80 01 is 1
    // behind a leading zero digit and must be refused.
    Bytes bytes;
    int32_t rc;
    Bytes content;  // for the BIT STRING the octets after the unused-bits count
    // Compared only for the BIT STRING; the other rows carry 0 as a filler.
    int32_t unusedBits;
  } cases[] = {
      {kInteger, {0x02, 0x01, 0x00}, 0, {0x00}, 0},
      {kInteger, {0x02, 0x01, 0xFF}, 0, {0xFF}, 0},
      {kInteger, {0x02, 0x02, 0x00, 0x80}, 0, {0x00, 0x80}, 0},
      {kInteger, {0x02, 0x02, 0x00, 0x01}, 0, {0x00, 0x01}, 0},  // not minimal, still read
      {kInteger, {0x02, 0x00}, XASN1_ERR_VALUE, {}, 0},
      {kInteger, {0x04, 0x01, 0x00}, XASN1_ERR_TAG, {}, 0},
      {kInteger, {0x02, 0x04, 0x01}, XASN1_ERR_LENGTH, {}, 0},  // past the end
      {kOid, {0x06, 0x03, 0x55, 0x1D, 0x0F}, 0, {0x55, 0x1D, 0x0F}, 0},
      {kOid, {0x06, 0x03, 0x2A, 0x81, 0x00}, 0, {0x2A, 0x81, 0x00}, 0},  // arc 128
      {kOid, {0x06, 0x00}, XASN1_ERR_VALUE, {}, 0},
      {kOid, {0x06, 0x02, 0x2A, 0x86}, XASN1_ERR_VALUE, {}, 0},        // last arc cut
      {kOid, {0x06, 0x03, 0x2A, 0x80, 0x01}, XASN1_ERR_VALUE, {}, 0},  // arc with a leading 0
      {kOid, {0x06, 0x01, 0x80}, XASN1_ERR_VALUE, {}, 0},
      {kOid, {0x02, 0x01, 0x2A}, XASN1_ERR_TAG, {}, 0},
      {kOctetString, {0x04, 0x00}, 0, {}, 0},
      {kOctetString, {0x04, 0x02, 0xAA, 0xBB}, 0, {0xAA, 0xBB}, 0},
      {kOctetString, {0x24, 0x04, 0x04, 0x02, 0xAA, 0xBB}, XASN1_ERR_TAG, {}, 0},  // constructed
      {kBitString, {0x03, 0x02, 0x07, 0x80}, 0, {0x80}, 7},
      {kBitString, {0x03, 0x03, 0x00, 0xFF, 0x00}, 0, {0xFF, 0x00}, 0},
      {kBitString, {0x03, 0x01, 0x00}, 0, {}, 0},
      {kBitString, {0x03, 0x00}, XASN1_ERR_VALUE, {}, 0},
      {kBitString, {0x03, 0x01, 0x03}, XASN1_ERR_VALUE, {}, 0},  // unused bits of no octet
      {kBitString, {0x03, 0x02, 0x08, 0x00}, XASN1_ERR_VALUE, {}, 0},
      {kBitString, {0x23, 0x03, 0x03, 0x01, 0x00}, XASN1_ERR_TAG, {}, 0},  // constructed
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(wydtest::Hex(c.bytes));
    // A NULL follows each case, so a short element has bytes behind it that are not its own: 02 04
    // 01 claims 4 bytes and finds 3 even with the NULL, and the cut arc in 2A 86 must not take its
    // end from there.
    Heap heap(Concat(c.bytes, {0x05, 0x00}));
    xasn1_cursor cursor = heap.cursor();
    xasn1_cursor content{};
    int32_t unusedBits = -1;
    int32_t rc = c.reader == kInteger ? xasn1_cursor_getInteger(&cursor, &content)
                 : c.reader == kOid   ? xasn1_cursor_getOid(&cursor, &content)
                 : c.reader == kOctetString
                     ? xasn1_cursor_getOctetString(&cursor, &content)
                     : xasn1_cursor_getBitString(&cursor, &content, &unusedBits);
    ASSERT_EQ(rc, c.rc);
    if (rc < 0) {
      EXPECT_EQ(cursor.len, heap.len) << "unchanged on failure";
      EXPECT_EQ(content.data, nullptr);
      continue;
    }
    EXPECT_EQ(Of(content), c.content);
    EXPECT_EQ(Of(cursor), (Bytes{0x05, 0x00}));
    if (c.reader == kBitString) {
      EXPECT_EQ(unusedBits, c.unusedBits);
    }
  }
}

}  // namespace
