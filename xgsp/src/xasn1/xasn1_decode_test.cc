/*
 * Checks length decoding, the child readers and the single-value parser on small hand-made byte
 * arrays, both well-formed and broken. One shared sequence with three children supplies the
 * offsets for the normal cases. A table of damaged inputs then runs through the counter, the
 * indexed readers and the parser, so their different answers to the same bytes stand side by side.
 * Other cases fix which tags count as constructed and how the caller's length ends the walk.
 */
#include "xasn1/xasn1_decode.h"

#include <gtest/gtest.h>

#include <vector>

#include "xasn1/xasn1_item.h"
#include "xcore/codes.h"

namespace {

using Bytes = std::vector<uint8_t>;

int32_t Len(const Bytes& b) {
  return static_cast<int32_t>(b.size());
}

// A successful decode returns the number of octets used: 82 01 00 gives 3 and the value 1 * 256 +
// 0 = 256. Leading zeros are accepted, so 84 00 00 01 00 is 256 as well, with 5 octets used.
TEST(Asn1LenDecode, Forms) {
  struct Case {
    Bytes octets;
    int32_t rc;
    int32_t value;
  } cases[] = {
      {{0x00}, 1, 0},
      {{0x7F}, 1, 127},
      {{0x80}, 1, 0},  // indefinite form reads as zero
      {{0x81, 0xC8}, 2, 200},
      {{0x82, 0x01, 0x00}, 3, 256},
      {{0x84, 0x00, 0x00, 0x01, 0x00}, 5, 256},
      {{0x84, 0x7F, 0xFF, 0xFF, 0xFF}, 5, 0x7FFFFFFF},
      {{0x85, 0x01, 0x02, 0x03, 0x04, 0x05}, XASN1_ERR_LENGTH, -7},
      {{0xFF, 0x01}, XASN1_ERR_LENGTH, -7},
      {{0x84, 0x80, 0x00, 0x00, 0x00}, XASN1_ERR_LENGTH, -7},  // beyond a signed length
      {{0x82, 0x01}, XCORE_ERR_BUFSIZE, -7},
      {{0x81}, XCORE_ERR_BUFSIZE, -7},
  };
  for (const Case& c : cases) {
    // No row decodes to -7, so the error rows that expect it prove that a failed call leaves the
    // output untouched.
    int32_t value = -7;
    EXPECT_EQ(xasn1_len_decode(c.octets.data(), Len(c.octets), &value), c.rc)
        << static_cast<int>(c.octets[0]);
    EXPECT_EQ(value, c.value);
  }
  int32_t value = 0;
  uint8_t one = 0x05;
  // The octet 0x05 would be a valid short form, but a length of 0 means it does not count as
  // input.
  EXPECT_EQ(xasn1_len_decode(&one, 0, &value), XCORE_ERR_BUFSIZE);
  EXPECT_EQ(xasn1_len_decode(nullptr, 1, &value), XCORE_ERR_ARG);
}

// SEQUENCE { INTEGER 1, OCTET STRING "ab", SEQUENCE {} }
const Bytes kSeq = {0x30, 0x09, 0x02, 0x01, 0x01, 0x04, 0x02, 'a', 'b', 0x30, 0x00};

// Offsets count from the outer tag. The outer header takes 2 bytes, so the children start at 2, at
// 2 + 3 = 5 and at 5 + 4 = 9. Each child has a 2-byte header, which is the difference between
// tlvLen and valueLen.
TEST(Asn1ChildReaders, TlvAndValueOfEachChild) {
  struct Case {
    int32_t index;
    size_t offset;
    int32_t tlvLen;
    int32_t valueLen;
    uint8_t tag;
  } cases[] = {{0, 2, 3, 1, 0x02}, {1, 5, 4, 2, 0x04}, {2, 9, 2, 0, 0x30}};
  for (const Case& c : cases) {
    xasn1_item item{};
    ASSERT_EQ(xasn1_sequence_decode_getTLV(kSeq.data(), Len(kSeq), c.index, &item), 0);
    EXPECT_EQ(item.data, kSeq.data() + c.offset);
    EXPECT_EQ(item.len, c.tlvLen);
    EXPECT_EQ(item.isTlv, 1);
    EXPECT_EQ(item.tag, c.tag);
    ASSERT_EQ(xasn1_sequence_decode_getValue(kSeq.data(), Len(kSeq), c.index, &item), 0);
    // The 2 skips the child's tag and its single length octet. For the empty child this gives 9 +
    // 2 = 11, one past the end of kSeq: getValue keeps that pointer, where xasn1_tlv_parse would
    // set null.
    EXPECT_EQ(item.data, kSeq.data() + c.offset + 2);
    EXPECT_EQ(item.len, c.valueLen);
    EXPECT_EQ(item.isTlv, 0);
    EXPECT_EQ(item.tag, c.tag);
  }
  EXPECT_EQ(xasn1_sequence_decode_getSize(kSeq.data(), Len(kSeq)), 3);

  xasn1_item item{};
  // The children have indexes 0 to 2, so 3 is the first index out of range.
  EXPECT_EQ(xasn1_sequence_decode_getTLV(kSeq.data(), Len(kSeq), 3, &item), XCORE_ERR_RANGE);
  EXPECT_EQ(xasn1_sequence_decode_getValue(kSeq.data(), Len(kSeq), 3, &item), XCORE_ERR_RANGE);
  // Offset 2 with length 3 passes just the bytes 02 01 01 as the outer value.
  EXPECT_EQ(xasn1_sequence_decode_getTLV(kSeq.data() + 2, 3, 0, &item), XASN1_ERR_TAG)
      << "an INTEGER has no children";
  EXPECT_EQ(xasn1_sequence_decode_getTLV(kSeq.data(), Len(kSeq), -1, &item), XCORE_ERR_ARG);
}

TEST(Asn1ChildReaders, ConstructedTagsAccepted) {
  // 0xA0 is the lowest context tag accepted, and 0xFF shows that there is no upper limit.
  for (uint8_t tag : {0x30, 0x31, 0xA0, 0xA3, 0xFF}) {
    Bytes b = {tag, 0x02, 0x05, 0x00};
    xasn1_item item{};
    EXPECT_EQ(xasn1_sequence_decode_getTLV(b.data(), Len(b), 0, &item), 0) << int{tag};
    EXPECT_EQ(item.tag, 0x05);
  }
  // 0x10 and 0x20 are the two bits of 0x30 taken apart, so the check must compare whole octets and
  // not test a single bit. 0x9F lies just below the accepted range.
  for (uint8_t tag : {0x02, 0x04, 0x06, 0x10, 0x20, 0x9F}) {
    Bytes b = {tag, 0x02, 0x05, 0x00};
    xasn1_item item{};
    EXPECT_EQ(xasn1_sequence_decode_getValue(b.data(), Len(b), 0, &item), XASN1_ERR_TAG)
        << int{tag};
    EXPECT_EQ(xasn1_sequence_decode_getSize(b.data(), Len(b)), 1) << "the counter ignores the tag";
  }
}

// The caller's length bounds the walk, not the outer length octets.
TEST(Asn1ChildReaders, CallerLengthBoundsTheWalk) {
  // The outer length is 2, so the second 05 00 lies after the value. With len 6 it still counts as
  // child 1; with len 4 that index is out of range.
  Bytes b = {0x30, 0x02, 0x05, 0x00, 0x05, 0x00};
  xasn1_item item{};
  EXPECT_EQ(xasn1_sequence_decode_getTLV(b.data(), Len(b), 1, &item), 0);
  EXPECT_EQ(item.data, b.data() + 4);
  EXPECT_EQ(xasn1_sequence_decode_getTLV(b.data(), 4, 1, &item), XCORE_ERR_RANGE);
  EXPECT_EQ(xasn1_sequence_decode_getSize(b.data(), 4), 1);
}

// Malformed input: every reader answers with a code and stays inside the
// buffer (the buffers are exact-size heap copies, so AddressSanitizer sees any
// overrun).
TEST(Asn1ChildReaders, MalformedInputStaysInBounds) {
  // The expected codes differ by reader on purpose. In 30 05 02 01 01 the outer length runs past
  // the buffer, so the counter and the parser fail, but child 0 is complete and getTLV returns it
  // because the walk ignores the outer length.
  struct Case {
    const char* name;
    Bytes bytes;
    int32_t size;    // xasn1_sequence_decode_getSize
    int32_t child0;  // xasn1_sequence_decode_getTLV index 0
    int32_t parse;   // xasn1_tlv_parse
  } cases[] = {
      {"tag only", {0x30}, XASN1_ERR_LENGTH, XASN1_ERR_LENGTH, XASN1_ERR_LENGTH},
      {"outer longer than buffer",
       {0x30, 0x05, 0x02, 0x01, 0x01},
       XASN1_ERR_LENGTH,
       0,
       XASN1_ERR_LENGTH},
      {"child longer than buffer",
       {0x30, 0x03, 0x04, 0x09, 0x01},
       XASN1_ERR_LENGTH,
       XASN1_ERR_LENGTH,
       0},
      {"child lies past outer end",
       {0x30, 0x03, 0x04, 0x03, 0x01},
       XASN1_ERR_LENGTH,
       XASN1_ERR_LENGTH,
       0},
      {"child length octets cut", {0x30, 0x02, 0x04, 0x82}, XASN1_ERR_LENGTH, XASN1_ERR_LENGTH, 0},
      {"child tag without length", {0x30, 0x01, 0x04}, XASN1_ERR_LENGTH, XASN1_ERR_LENGTH, 0},
      {"five length octets",
       {0x30, 0x85, 0x01, 0x02, 0x03, 0x04, 0x05},
       XASN1_ERR_LENGTH,
       XASN1_ERR_LENGTH,
       XASN1_ERR_LENGTH},
      {"child with five length octets",
       {0x30, 0x07, 0x04, 0x85, 0, 0, 0, 0, 1},
       XASN1_ERR_LENGTH,
       XASN1_ERR_LENGTH,
       0},
      {"indefinite outer", {0x30, 0x80, 0x05, 0x00, 0x00, 0x00}, 0, 0, 0},
      {"indefinite child", {0x30, 0x02, 0x30, 0x80}, 1, 0, 0},
      {"huge outer length",
       {0x30, 0x84, 0x7F, 0xFF, 0xFF, 0xFF, 0x05, 0x00},
       XASN1_ERR_LENGTH,
       0,
       XASN1_ERR_LENGTH},
      {"huge child length",
       {0x30, 0x06, 0x04, 0x84, 0x7F, 0xFF, 0xFF, 0xFF},
       XASN1_ERR_LENGTH,
       XASN1_ERR_LENGTH,
       0},
      {"empty content", {0x30, 0x00}, 0, XCORE_ERR_RANGE, 0},
  };
  for (const Case& c : cases) {
    auto* heap = new uint8_t[c.bytes.size()];
    std::copy(c.bytes.begin(), c.bytes.end(), heap);
    int32_t len = Len(c.bytes);
    xasn1_item item{};
    // For 30 80 05 00 00 00 the count is 0 although getTLV finds child 0: the counter stops at
    // empty content, while the indexed walk goes on to len.
    EXPECT_EQ(xasn1_sequence_decode_getSize(heap, len), c.size) << c.name;
    EXPECT_EQ(xasn1_sequence_decode_getTLV(heap, len, 0, &item), c.child0) << c.name;
    // The item has a meaningful end only after a successful read.
    if (c.child0 == 0) {
      EXPECT_LE(item.data + item.len, heap + len) << c.name;
    }
    EXPECT_EQ(xasn1_tlv_parse(heap, len, &item), c.parse) << c.name;
    // The codes are dropped because only the memory accesses matter here. Indexes above 0 push the
    // walk beyond the first child.
    for (int32_t i = 0; i < 4; ++i) xasn1_sequence_decode_getValue(heap, len, i, &item);
    delete[] heap;
  }
  xasn1_item item{};
  EXPECT_EQ(xasn1_sequence_decode_getSize(nullptr, 4), XCORE_ERR_ARG);
  EXPECT_EQ(xasn1_sequence_decode_getSize(kSeq.data(), 0), XCORE_ERR_ARG);
  EXPECT_EQ(xasn1_sequence_decode_getTLV(kSeq.data(), 0, 0, &item), XCORE_ERR_ARG);
  EXPECT_EQ(xasn1_sequence_decode_getValue(kSeq.data(), Len(kSeq), 0, nullptr), XCORE_ERR_ARG);
  EXPECT_EQ(xasn1_tlv_parse(nullptr, 2, &item), XCORE_ERR_ARG);
}

// The content of 03 02 07 80 is returned whole, with its leading 07 not interpreted. The trailing
// 0xEE shows that the value's own length ends the content here, not the length of the buffer.
TEST(Asn1TlvParse, ContentOfTheValueItself) {
  Bytes bits = {0x03, 0x02, 0x07, 0x80, 0xEE};
  xasn1_item item{};
  ASSERT_EQ(xasn1_tlv_parse(bits.data(), Len(bits), &item), 0);
  EXPECT_EQ(item.tag, 0x03);
  EXPECT_EQ(item.isTlv, 0);
  EXPECT_EQ(item.data, bits.data() + 2);
  EXPECT_EQ(item.len, 2);
  Bytes null = {0x05, 0x00};
  ASSERT_EQ(xasn1_tlv_parse(null.data(), Len(null), &item), 0);
  EXPECT_EQ(item.data, nullptr);
  EXPECT_EQ(item.len, 0);
}

}  // namespace
