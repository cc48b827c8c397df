/*
 * Compares the encoder's output with bytes written out by hand, covering length octets, the three
 * tag modes, growing and nested lists, and a table of fixed identifiers. The two Encode helpers
 * measure, allocate and write, and expect both passes to agree on the size. Item records only
 * point at their data, so the tests keep the vectors alive until encoding is done. Lists are raw
 * pointers that the tests free by hand.
 */
#include "xasn1/xasn1_item.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/test_certs.h"
#include "xasn1/xasn1_algid.h"
#include "xcore/codes.h"

namespace {

using Bytes = std::vector<uint8_t>;

// The encoder is told the measured size, not the real one. The four spare octets keep the vector
// from being empty, so out.data() is a usable pointer even when the size is 0 or an error.
Bytes Encode(const xasn1_item& item) {
  int32_t size = xasn1_item_size(&item);
  EXPECT_GE(size, 0);
  Bytes out(static_cast<size_t>(size > 0 ? size : 0) + 4, 0xEE);
  EXPECT_EQ(xasn1_item_encode(&item, out.data(), size), size);
  out.resize(static_cast<size_t>(size > 0 ? size : 0));
  return out;
}

// Use this only for lists that measure without an error, as the size goes straight into the
// vector.
Bytes Encode(xasn1_list* list) {
  int32_t size = xasn1_list_size(list);
  Bytes out(static_cast<size_t>(size));
  EXPECT_EQ(xasn1_list_encode(list, out.data(), size), size);
  return out;
}

// The record points into data, so the vector must outlive it. Empty data becomes a null pointer
// with len 0, which the encoder accepts. The default tag 0 suits TLV data, whose tag is already
// among its bytes.
xasn1_item Item(const Bytes& data, int32_t isTlv, int32_t tagMode, uint8_t tag = 0,
                uint8_t ctxNum = 0) {
  xasn1_item item{};
  item.data = data.empty() ? nullptr : data.data();
  item.len = static_cast<int32_t>(data.size());
  item.isTlv = isTlv;
  item.tagMode = tagMode;
  item.tag = tag;
  item.ctxNum = ctxNum;
  return item;
}

// The values sit on both sides of each change in form: 127 and 128, 255 and 256, 65535 and 65536.
// The last two rows are the smallest and the largest value with four octets after the first.
TEST(Asn1Length, EncodesMinimalDefiniteForms) {
  struct Case {
    int32_t value;
    Bytes octets;
  } cases[] = {
      {0, {0x00}},
      {127, {0x7F}},
      {128, {0x81, 0x80}},
      {200, {0x81, 0xC8}},
      {255, {0x81, 0xFF}},
      {256, {0x82, 0x01, 0x00}},
      {65535, {0x82, 0xFF, 0xFF}},
      {65536, {0x83, 0x01, 0x00, 0x00}},
      {0x01000000, {0x84, 0x01, 0x00, 0x00, 0x00}},
      {0x7FFFFFFF, {0x84, 0x7F, 0xFF, 0xFF, 0xFF}},
  };
  for (const Case& c : cases) {
    int32_t n = static_cast<int32_t>(c.octets.size());
    EXPECT_EQ(xasn1_len_encode(nullptr, 0, c.value), n) << c.value;
    Bytes out(8, 0xEE);
    // A real buffer with size 0 must behave like no buffer at all, and the marker 0xEE shows that
    // nothing was written.
    EXPECT_EQ(xasn1_len_encode(out.data(), 0, c.value), n) << "size 0 only measures";
    EXPECT_EQ(out[0], 0xEE);
    EXPECT_EQ(xasn1_len_encode(out.data(), n, c.value), n);
    EXPECT_EQ(Bytes(out.begin(), out.begin() + n), c.octets) << c.value;
    // With n = 1 the smaller size would be 0, which measures instead of failing, so only longer
    // forms can be tested for lack of room.
    if (n > 1) {
      EXPECT_EQ(xasn1_len_encode(out.data(), n - 1, c.value), XCORE_ERR_BUFSIZE);
    }
  }
  // A negative value is refused even when the call would only measure.
  EXPECT_EQ(xasn1_len_encode(nullptr, 0, -1), XCORE_ERR_ARG);
}

TEST(Asn1Item, EveryTagModeWritesItsForm) {
  const Bytes content = {0xAB, 0xCD};
  const Bytes tlv = {0x02, 0x02, 0x01, 0x00};
  // The explicit TLV row has outer length 04, counting all of 02 02 01 00. The implicit TLV row
  // has the same four bytes with just the first replaced by A1.
  struct Case {
    const char* name;
    xasn1_item item;
    Bytes expected;
  } cases[] = {
      {"universal TLV", Item(tlv, 1, 0), tlv},
      {"universal content", Item(content, 0, 0, 0x04), {0x04, 0x02, 0xAB, 0xCD}},
      {"explicit TLV", Item(tlv, 1, 1, 0, 2), {0xA2, 0x04, 0x02, 0x02, 0x01, 0x00}},
      {"explicit content", Item(content, 0, 1, 0x04, 0), {0xA0, 0x04, 0x04, 0x02, 0xAB, 0xCD}},
      {"implicit TLV", Item(tlv, 1, 2, 0, 1), {0xA1, 0x02, 0x01, 0x00}},
      {"implicit content", Item(content, 0, 2, 0x04, 3), {0xA3, 0x02, 0xAB, 0xCD}},
      {"explicit empty content", Item({}, 0, 1, 0x04, 0), {0xA0, 0x02, 0x04, 0x00}},
      {"universal empty content", Item({}, 0, 0, 0x05), {0x05, 0x00}},
  };
  for (const Case& c : cases) EXPECT_EQ(Encode(c.item), c.expected) << c.name;
}

TEST(Asn1Item, LongFormsAcrossTheLengthBoundaries) {
  // The header grows from 2 octets to 3 between 127 and 128. 70000 is 0x011170, hence 83 01 11 70
  // after the tag.
  struct Case {
    size_t len;
    Bytes header;
  } cases[] = {{127, {0x04, 0x7F}},
               {128, {0x04, 0x81, 0x80}},
               {200, {0x04, 0x81, 0xC8}},
               {256, {0x04, 0x82, 0x01, 0x00}},
               {70000, {0x04, 0x83, 0x01, 0x11, 0x70}}};
  for (const Case& c : cases) {
    Bytes content(c.len, 0x5A);
    Bytes out = Encode(Item(content, 0, 0, 0x04));
    ASSERT_EQ(out.size(), c.header.size() + c.len);
    EXPECT_EQ(Bytes(out.begin(), out.begin() + c.header.size()), c.header) << c.len;
    // Explicit: the outer length counts the inner header too.
    Bytes wrapped = Encode(Item(content, 0, 1, 0x04, 0));
    // The inner and outer lengths can differ in form. For 127 content bytes the inner header is 04
    // 7F, but innerLen is 2 + 127 = 129, so the outer length takes two octets, 81 81, and the
    // whole comes to 1 + 2 + 129 = 132.
    size_t innerLen = c.header.size() + c.len;
    Bytes outer(8);
    int32_t n = xasn1_len_encode(outer.data(), 8, static_cast<int32_t>(innerLen));
    ASSERT_GT(n, 0);
    EXPECT_EQ(wrapped[0], 0xA0);
    EXPECT_EQ(Bytes(wrapped.begin() + 1, wrapped.begin() + 1 + n),
              Bytes(outer.begin(), outer.begin() + n));
    EXPECT_EQ(wrapped.size(), 1 + n + innerLen);
  }
}

TEST(Asn1Item, Errors) {
  const Bytes tlv = {0x05, 0x00};
  xasn1_item badMode = Item(tlv, 1, 3);
  EXPECT_EQ(xasn1_item_size(&badMode), XCORE_ERR_RANGE);
  // An implicit TLV without bytes has no tag octet that could be replaced, so it cannot be
  // measured.
  xasn1_item implicitNoData = Item({}, 1, 2);
  EXPECT_EQ(xasn1_item_size(&implicitNoData), XCORE_ERR_RANGE);
  xasn1_item negative = Item(tlv, 0, 0, 0x04);
  // The data pointer is valid here, so the negative length alone must cause the error.
  negative.len = -1;
  EXPECT_EQ(xasn1_item_size(&negative), XCORE_ERR_ARG);
  EXPECT_EQ(xasn1_item_size(nullptr), XCORE_ERR_ARG);

  // The bytes of tlv serve as plain content here, which makes 4 bytes in all, so a room of 3 is
  // one short.
  xasn1_item ok = Item(tlv, 0, 0, 0x04);  // 04 02 05 00
  uint8_t out[4];
  EXPECT_EQ(xasn1_item_encode(&ok, out, 3), XCORE_ERR_BUFSIZE);
  EXPECT_EQ(xasn1_item_encode(&ok, nullptr, 4), XCORE_ERR_ARG);
  // The buffer would be large enough, so the code must come from the measurement and not from the
  // room check.
  EXPECT_EQ(xasn1_item_encode(&badMode, out, 4), XCORE_ERR_RANGE);
}

TEST(Asn1List, SequenceAndSetKeepTheOrderOfAppending) {
  // The larger value is appended first, so any sorting would change the expected bytes.
  const Bytes b = {0x02, 0x01, 0x05};
  const Bytes a = {0x02, 0x01, 0x01};
  for (int32_t isSet : {0, 1}) {
    xasn1_list* list = xasn1_list_new(isSet);
    xasn1_item first = Item(b, 1, 0), second = Item(a, 1, 0);
    ASSERT_EQ(xasn1_list_add(&first, list), 0);
    ASSERT_EQ(xasn1_list_add(&second, list), 0);
    uint8_t tag = isSet ? 0x31 : 0x30;
    EXPECT_EQ(Encode(list), Bytes({tag, 0x06, 0x02, 0x01, 0x05, 0x02, 0x01, 0x01}))
        << "a SET is never sorted";
    xasn1_list_free(list);
  }
}

TEST(Asn1List, GrowsPastItsFirstCapacityAndKeepsRecordsNotBytes) {
  xasn1_list* list = xasn1_list_new(0);
  std::vector<Bytes> values;
  // Forty items outgrow the capacity twice, from 16 to 32 and then to 64.
  for (int i = 0; i < 40; ++i) values.push_back({0x02, 0x01, static_cast<uint8_t>(i)});
  for (const Bytes& v : values) {
    xasn1_item item = Item(v, 1, 0);
    ASSERT_EQ(xasn1_list_add(&item, list), 0);
  }
  EXPECT_EQ(list->count, 40);
  EXPECT_GE(list->capacity, 40);
  values[39][2] = 0x77;  // the list points at the caller's bytes until it is encoded
  Bytes out = Encode(list);
  // Each item takes 3 bytes, and 40 * 3 = 120 still fits a single length octet, so the content
  // starts at offset 2.
  ASSERT_EQ(out.size(), 2u + 120);
  EXPECT_EQ(out[0], 0x30);
  EXPECT_EQ(out[1], 120);
  // Item i starts at 2 + 3 * i, and its value byte is 2 further on.
  for (int i = 0; i < 39; ++i) EXPECT_EQ(out[2 + 3 * i + 2], i);
  EXPECT_EQ(out.back(), 0x77);
  xasn1_list_free(list);

  xasn1_item item = Item(values[0], 1, 0);
  // The earlier list is already freed; the variable takes a new one inside the call so that it can
  // be freed below.
  EXPECT_EQ(xasn1_list_add(nullptr, list = xasn1_list_new(0)), XCORE_ERR_ARG);
  EXPECT_EQ(xasn1_list_add(&item, nullptr), XCORE_ERR_ARG);
  xasn1_list_free(list);
}

TEST(Asn1List, EncodeZeroFillsAndRejectsSmallBuffers) {
  const Bytes v = {0x05, 0x00};
  xasn1_list* list = xasn1_list_new(0);
  xasn1_item item = Item(v, 1, 0);
  xasn1_list_add(&item, list);
  EXPECT_EQ(xasn1_list_size(list), 4);
  Bytes out(10, 0xEE);
  // The list needs 4 bytes, so 3 is the largest size that must fail.
  EXPECT_EQ(xasn1_list_encode(list, out.data(), 3), XCORE_ERR_ARG);
  EXPECT_EQ(xasn1_list_encode(list, out.data(), 10), 4);
  EXPECT_EQ(out, Bytes({0x30, 0x02, 0x05, 0x00, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(xasn1_list_size(nullptr), 0);

  xasn1_list* empty = xasn1_list_new(1);
  EXPECT_EQ(Encode(empty), Bytes({0x31, 0x00}));
  xasn1_list_free(empty);

  // The list was measured as 4 bytes above. Adding must drop that cached size, or the unknown mode
  // 7 would go unnoticed in the next measurement.
  xasn1_item bad = Item(v, 1, 7);
  xasn1_list_add(&bad, list);
  EXPECT_EQ(xasn1_list_size(list), XCORE_ERR_RANGE) << "a bad member fails the list";
  EXPECT_EQ(xasn1_list_toItem(list), nullptr);
  xasn1_list_free(list);
}

// A nested list written in place gives the same bytes as the same list first
// turned into an item, in every tag mode.
TEST(Asn1List, NestedListsEqualTheirEncodedItems) {
  const Bytes oid = {0x06, 0x03, 0x55, 0x1D, 0x0F};
  // With 300 content bytes, both the octet string and the set around it need the three-octet
  // length form, so nested long lengths are covered too.
  Bytes big(300, 0x11);
  for (int32_t tagMode : {0, 1, 2}) {
    xasn1_list* inner = xasn1_list_new(1);
    xasn1_item a = Item(oid, 1, 0), b = Item(big, 0, 0, 0x04);
    xasn1_list_add(&a, inner);
    xasn1_list_add(&b, inner);

    xasn1_list* viaList = xasn1_list_new(0);
    // The record refers to inner without owning it, so inner is freed only after viaList has been
    // encoded.
    xasn1_item nested = xasn1_item_ofList(inner);
    nested.tagMode = tagMode;
    nested.ctxNum = 1;
    xasn1_list_add(&a, viaList);
    xasn1_list_add(&nested, viaList);

    xasn1_item* encoded = xasn1_list_toItem(inner);
    ASSERT_NE(encoded, nullptr);
    EXPECT_EQ(encoded->isTlv, 1);
    EXPECT_EQ(encoded->tagMode, 0);
    // The SET header takes 4, the first item 5, the octet string header 4 and its content 300,
    // together 313.
    EXPECT_EQ(encoded->len, 4 + 5 + 4 + 300);
    xasn1_list* viaItem = xasn1_list_new(0);
    // The copy shares the buffer of encoded, so encoded may be freed only once viaItem has been
    // written.
    xasn1_item copy = *encoded;
    copy.tagMode = tagMode;
    copy.ctxNum = 1;
    xasn1_list_add(&a, viaItem);
    xasn1_list_add(&copy, viaItem);

    Bytes expected = Encode(viaItem);
    EXPECT_EQ(Encode(viaList), expected) << tagMode;
    if (tagMode == 2) {
      // The outer header is 4 octets and the first item 5, so offset 9 holds the tag of the nested
      // value.
      EXPECT_EQ(expected[4 + 5], 0xA1) << "the SET tag is replaced";
    }
    xasn1_item_free(encoded);
    xasn1_list_free(viaItem);
    xasn1_list_free(viaList);
    xasn1_list_free(inner);
  }
}

TEST(Asn1AlgorithmIds, TableBytesAreExact) {
  struct Case {
    int32_t kid;
    std::string hex;
  } cases[] = {
      {101, "300C06082A864886F70D02050500"},   {102, "300906052B0E03021A0500"},
      {103, "300D06096086480165030402010500"}, {104, "300D06096086480165030402030500"},
      {105, "300D06096086480165030402020500"}, {110, "300C06082A811CCF550183110500"},
      {201, "300D06092A864886F70D0101010500"}, {210, "301306072A8648CE3D020106082A811CCF5501822D"},
      {211, "300D06092A811CCF5501822D010500"}, {601, "300D06092A864886F70D0101040500"},
      {602, "300D06092A864886F70D0101050500"}, {603, "300D06092A864886F70D01010B0500"},
      {604, "300D06092A864886F70D01010C0500"}, {605, "300D06092A864886F70D01010D0500"},
  };
  for (const Case& c : cases) {
    const xasn1_item* item = xasn1_item_getByKid(c.kid);
    ASSERT_NE(item, nullptr) << c.kid;
    // Table entries are complete TLVs in universal mode, so they can be appended to a list as they
    // are.
    EXPECT_EQ(item->isTlv, 1);
    EXPECT_EQ(item->tagMode, 0);
    EXPECT_EQ(wydtest::Hex(Bytes(item->data, item->data + item->len)), c.hex) << c.kid;
  }
  // These numbers lie in the gaps around the known ones, and the lookup must return null for them
  // and not a neighbouring entry.
  for (int32_t kid : {0, 100, 106, 108, 111, 200, 202, 212, 600, 606, -1})
    EXPECT_EQ(xasn1_item_getByKid(kid), nullptr) << kid;

  auto hex = [](const xasn1_item& i) { return wydtest::Hex(Bytes(i.data, i.data + i.len)); };
  EXPECT_EQ(hex(xasn1_item_version1), "020101");
  EXPECT_EQ(hex(xasn1_item_oidData), "06092A864886F70D010701");
  EXPECT_EQ(hex(xasn1_item_oidSignedData), "06092A864886F70D010702");
  EXPECT_EQ(hex(xasn1_item_oidKeyUsage), "0603551D0F");
}

}  // namespace
