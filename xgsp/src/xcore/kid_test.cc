#include "xcore/kid.h"

#include <gtest/gtest.h>

namespace {

TEST(KeyAlgFromName, Table) {
  struct Case {
    const char* name;
    int32_t id;
  } cases[] = {
      {nullptr, 0},      {"", 0},         {"RSA", 201},      {"rsa", 201},
      {"Rsa", 201},      {"SM2", 210},    {"sm2", 210},      {"ALL", -110010},
      {"RSA ", -110010}, {"SM", -110010}, {"SM2x", -110010}, {"ECC", -110010},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(xcore_keyAlgFromName(c.name), c.id) << (c.name != nullptr ? c.name : "(null)");
  }
}

}  // namespace
