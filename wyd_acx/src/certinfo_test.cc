/*
 * Checks how the CN is cut out of a DN and which inputs a record fill refuses. The cases use plain
 * strings and a hand-made item, so they need no token or certificate store.
 */
#include "wyd_acx/src/certinfo.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "wyd_acx/src/codes.h"

namespace {

TEST(GetCnFromDnTest, Table) {
  struct Case {
    const char* dn;
    int32_t rc;
    const char* cn;
  } cases[] = {
      {"C=CN, O=Org, CN=Zhang San", 0, "Zhang San"},
      {"CN=First, CN=Second", 0, "First"},
      {"CN=A+SN=B, O=x", 0, "A"},
      {"CN=\"Quoted, with comma\", O=x", 0, "Quoted, with comma"},
      {"CN=\"open quote, O=x", WYD_ERR_NO_CN, ""},
      {"C=CN, O=Org", WYD_ERR_NO_CN, ""},
      {"CN=, O=x", WYD_ERR_NO_CN, ""},
      {"CN=\"\"", WYD_ERR_NO_CN, ""},
      {"O=x, CN=张三", 0, "张三"},
  };
  for (const Case& c : cases) {
    // Zeroed for each row, since a failing call leaves cn untouched and those rows expect an empty
    // text.
    char cn[512] = {};
    EXPECT_EQ(wyd_acx_getCnFromDn(c.dn, cn), c.rc) << c.dn;
    EXPECT_STREQ(cn, c.cn) << c.dn;
  }
  char cn[512];
  EXPECT_EQ(wyd_acx_getCnFromDn(nullptr, cn), WYD_ERR_ARG);
}

TEST(GetCnFromDnTest, LongValueIsCutTo511Bytes) {
  std::string dn = "CN=" + std::string(600, 'x');
  char cn[512];
  // The filler shows that the terminator comes from the function: 511 bytes are copied and the
  // last one must be zero.
  std::memset(cn, 'z', sizeof cn);
  ASSERT_EQ(wyd_acx_getCnFromDn(dn.c_str(), cn), 0);
  EXPECT_EQ(std::string(cn), std::string(511, 'x'));
}

TEST(CertinfoTest, FromItemRefusesMissingAndUnknown) {
  wyd_acx_certinfo info{};
  EXPECT_EQ(wyd_acx_certinfo_fromItem(nullptr, &info), WYD_ERR_ARG);
  wyd_acx_certitem item{};
  std::strcpy(item.type, "LDAP");
  int dummy = 0;
  // A non-null backend gets past the missing-argument check, so the type is what fails; the
  // pointer is never followed.
  item.backend = &dummy;
  EXPECT_EQ(wyd_acx_certinfo_fromItem(&item, &info), WYD_ERR_TYPE);
  EXPECT_EQ(info.certContext, nullptr);
  EXPECT_EQ(wyd_acx_certinfo_release(nullptr), WYD_ERR_ARG);
}

}  // namespace
