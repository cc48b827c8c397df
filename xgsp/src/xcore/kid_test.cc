/*
 * Checks the name lookup against a table that covers missing names, letter case and near misses
 * such as a trailing space.
 */
#include "xcore/kid.h"

#include <gtest/gtest.h>

namespace {

TEST(KeyAlgFromName, Table) {
  struct Case {
    const char* name;
    int32_t id;
  } cases[] = {
      {nullptr, 0},
      {"", 0},
      {"RSA", 201},
      {"rsa", 201},
      {"Rsa", 201},
      {"SM2", 210},
      {"sm2", 210},
      {"ALL", XCORE_ERR_KEYALG_NAME},
      {"RSA ", XCORE_ERR_KEYALG_NAME},
      {"SM", XCORE_ERR_KEYALG_NAME},
      {"SM2x", XCORE_ERR_KEYALG_NAME},
      {"ECC", XCORE_ERR_KEYALG_NAME},
  };
  for (const Case& c : cases) {
    // A failing row does not stop the rows after it.
    EXPECT_EQ(xcore_keyAlgFromName(c.name), c.id) << (c.name != nullptr ? c.name : "(null)");
  }
}

}  // namespace
