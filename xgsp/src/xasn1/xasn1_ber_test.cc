/*
 * Runs byte vectors through the converter and through the check that says whether conversion is
 * needed, and holds the two to the same view of each table input. A converted input must be
 * reported as 1 and its output as 0, an unchanged one as 0, and a refused one must give the same
 * code from both calls. The helpers join byte runs, build nested inputs and turn the returned
 * buffer into a vector, so the cases stay plain data.
 */
#include "xasn1/xasn1_ber.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/test_certs.h"
#include "xasn1/xasn1_cursor.h"
#include "xcore/memory.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes Concat(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

// The converter over an exact-size heap copy (AddressSanitizer sees any read
// past the end): its code, and its output when it succeeds.
struct Converted {
  int32_t rc;
  Bytes der;
};
Converted Convert(const Bytes& ber) {
  std::unique_ptr<uint8_t[]> copy(new uint8_t[ber.size()]);
  std::copy(ber.begin(), ber.end(), copy.get());
  uint8_t* der = nullptr;
  int32_t rc = xasn1_ber_toDer(copy.get(), static_cast<int32_t>(ber.size()), &der);
  // The owner holds the buffer until the return, so the vector below copies the bytes while they
  // still exist.
  BytesOwner owner(der);
  if (rc < 0) return {rc, {}};
  return {rc, Bytes(der, der + rc)};
}
int32_t Needs(const Bytes& ber) {
  return xasn1_ber_needsConversion(ber.data(), static_cast<int32_t>(ber.size()));
}

// n nested SEQUENCEs around an INTEGER, all indefinite or all definite.
Bytes Nested(int n, bool indefinite) {
  // The INTEGER is primitive and adds no level, so n is exactly the depth the converter counts.
  Bytes b = {0x02, 0x01, 0x05};
  for (int i = 0; i < n; ++i) {
    if (indefinite) {
      b = Concat({{0x30, 0x80}, b, {0x00, 0x00}});
    } else {
      // One length octet is enough while b stays below 128 bytes. Each level adds two, so at 33
      // levels the outermost length is 3 + 2 * 32 = 67.
      b = Concat({{0x30, static_cast<uint8_t>(b.size())}, b});
    }
  }
  return b;
}

TEST(Asn1Ber, ConvertsWhatStreamingSignersWrite) {
  // 300 is 0x012C, which needs the form 82 01 2C. With its 4 header octets the string takes 304
  // bytes, 0x0130, and that is the length the outer SEQUENCE must get.
  const Bytes big(300, 0xAB);
  struct Case {
    const char* name;
    Bytes ber;
    // The joined BIT STRING takes its unused-bits count from the last segment: 00 F0 and 04 A0
    // become 04 F0 A0. Under the definite parent the child shrinks from 6 bytes to 4, so the
    // parent's length 82 00 06 must become 04.
    Bytes der;
  } cases[] = {
      {"indefinite SEQUENCE",
       {0x30, 0x80, 0x02, 0x01, 0x05, 0x00, 0x00},
       {0x30, 0x03, 0x02, 0x01, 0x05}},
      {"nested indefinite, [0] EXPLICIT",
       {0x30, 0x80, 0xA0, 0x80, 0x05, 0x00, 0x00, 0x00, 0x00, 0x00},
       {0x30, 0x04, 0xA0, 0x02, 0x05, 0x00}},
      {"empty indefinite SET", {0x31, 0x80, 0x00, 0x00}, {0x31, 0x00}},
      {"SET keeps its order",
       {0x31, 0x80, 0x02, 0x01, 0x09, 0x02, 0x01, 0x01, 0x00, 0x00},
       {0x31, 0x06, 0x02, 0x01, 0x09, 0x02, 0x01, 0x01}},
      {"constructed OCTET STRING, definite",
       {0x24, 0x08, 0x04, 0x02, 'a', 'b', 0x04, 0x02, 'c', 'd'},
       {0x04, 0x04, 'a', 'b', 'c', 'd'}},
      {"constructed OCTET STRING, indefinite, nested, empty segment",
       {0x24, 0x80, 0x04, 0x01, 'a', 0x24, 0x80, 0x04, 0x00, 0x04, 0x01, 'b', 0x00, 0x00, 0x00,
        0x00},
       {0x04, 0x02, 'a', 'b'}},
      {"constructed BIT STRING, unused bits in the last segment",
       {0x23, 0x80, 0x03, 0x02, 0x00, 0xF0, 0x03, 0x02, 0x04, 0xA0, 0x00, 0x00},
       {0x03, 0x03, 0x04, 0xF0, 0xA0}},
      {"constructed UTF8String",
       {0x2C, 0x80, 0x0C, 0x01, 'x', 0x0C, 0x01, 'y', 0x00, 0x00},
       {0x0C, 0x02, 'x', 'y'}},
      {"definite parent of an indefinite child gets a minimal length",
       {0x30, 0x82, 0x00, 0x06, 0x30, 0x80, 0x05, 0x00, 0x00, 0x00},
       {0x30, 0x04, 0x30, 0x02, 0x05, 0x00}},
      {"long content gets long-form lengths",
       Concat({{0x30, 0x80, 0x04, 0x82, 0x01, 0x2C}, big, {0x00, 0x00}}),
       Concat({{0x30, 0x82, 0x01, 0x30, 0x04, 0x82, 0x01, 0x2C}, big})},
      {"a run of two elements", {0x30, 0x80, 0x00, 0x00, 0x05, 0x00}, {0x30, 0x00, 0x05, 0x00}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Converted out = Convert(c.ber);
    ASSERT_EQ(out.rc, static_cast<int32_t>(c.der.size()));
    EXPECT_EQ(out.der, c.der);
    EXPECT_EQ(Needs(c.ber), 1);
    EXPECT_EQ(Needs(out.der), 0) << "the output is what the converter makes";
  }
}

TEST(Asn1Ber, DefiniteFormsStayByteForByte) {
  // What a signature covers keeps its bytes: non-minimal length octets too.
  const Bytes cert = wydtest::MakeCert({}).der;
  // Non-minimal lengths survive here because nothing below them changes; the definite parent in
  // the test above loses its 82 00 06 for the opposite reason. The SET holds 9 before 1, so
  // sorting would show.
  const Bytes inputs[] = {
      cert,
      {0x30, 0x81, 0x03, 0x02, 0x01, 0x05},
      {0x31, 0x06, 0x02, 0x01, 0x09, 0x02, 0x01, 0x01},
      {0x04, 0x84, 0x00, 0x00, 0x00, 0x01, 0x00},
  };
  for (const Bytes& in : inputs) {
    SCOPED_TRACE(in.size());
    EXPECT_EQ(Needs(in), 0);
    Converted out = Convert(in);
    EXPECT_EQ(out.rc, static_cast<int32_t>(in.size()));
    EXPECT_EQ(out.der, in);
  }
}

TEST(Asn1Ber, RefusesWhatItCannotRead) {
  struct Case {
    const char* name;
    Bytes ber;
    // The code tells which check must fire. In 30 80 30 80 05 00 00 00 the single end-of-contents
    // closes the inner SEQUENCE and leaves the outer one open. In 30 04 30 80 05 00 00 00 the
    // parent's 4 bytes stop before the end octets, which therefore cannot close the child.
    int32_t rc;
  } cases[] = {
      {"indefinite form cut in its content", {0x30, 0x80, 0x02, 0x01}, XASN1_ERR_LENGTH},
      {"indefinite form without its end", {0x30, 0x80, 0x02, 0x01, 0x05}, XASN1_ERR_LENGTH},
      {"end-of-contents cut after one octet",
       {0x30, 0x80, 0x02, 0x01, 0x05, 0x00},
       XASN1_ERR_LENGTH},
      {"end-of-contents with a nonzero length", {0x30, 0x80, 0x00, 0x01}, XASN1_ERR_LENGTH},
      {"inner end missing, outer end taken for it",
       {0x30, 0x80, 0x30, 0x80, 0x05, 0x00, 0x00, 0x00},
       XASN1_ERR_LENGTH},
      {"indefinite end runs out of its definite parent",
       {0x30, 0x04, 0x30, 0x80, 0x05, 0x00, 0x00, 0x00},
       XASN1_ERR_LENGTH},
      {"end-of-contents in a definite element", {0x30, 0x02, 0x00, 0x00}, XASN1_ERR_TAG},
      {"end-of-contents at the top", {0x00, 0x00}, XASN1_ERR_TAG},
      {"indefinite primitive", {0x04, 0x80, 0x61, 0x00, 0x00}, XASN1_ERR_LENGTH},
      {"multi-octet tag", {0x3F, 0x81, 0x00, 0x00}, XASN1_ERR_TAG},
      {"segment of another type", {0x24, 0x80, 0x0C, 0x01, 'a', 0x00, 0x00}, XASN1_ERR_TAG},
      {"a SEQUENCE inside a string", {0x24, 0x80, 0x30, 0x00, 0x00, 0x00}, XASN1_ERR_TAG},
      {"unused bits before the last segment",
       {0x23, 0x80, 0x03, 0x02, 0x04, 0xF0, 0x03, 0x02, 0x00, 0xA0, 0x00, 0x00},
       XASN1_ERR_VALUE},
      {"definite length past the end",
       {0x30, 0x80, 0x04, 0x05, 0x61, 0x00, 0x00},
       XASN1_ERR_LENGTH},
      {"indefinite nesting beyond the limit", Nested(XASN1_BER_MAX_DEPTH + 1, true),
       XASN1_ERR_DEPTH},
      {"definite nesting beyond the limit", Nested(XASN1_BER_MAX_DEPTH + 1, false),
       XASN1_ERR_DEPTH},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Convert(c.ber).rc, c.rc);
    EXPECT_EQ(Needs(c.ber), c.rc);
  }
  // The limit itself is read.
  EXPECT_EQ(Convert(Nested(XASN1_BER_MAX_DEPTH, true)).der, Nested(XASN1_BER_MAX_DEPTH, false));

  uint8_t* der = nullptr;
  const uint8_t one = 0x30;
  EXPECT_EQ(xasn1_ber_toDer(nullptr, 1, &der), -10002);
  EXPECT_EQ(xasn1_ber_toDer(&one, 0, &der), -10002);
  // A lone 0x30 is also a truncated element, so the argument code is due only if the arguments are
  // checked before the bytes are read.
  EXPECT_EQ(xasn1_ber_toDer(&one, 1, nullptr), -10002);
  EXPECT_EQ(der, nullptr);
}

}  // namespace
