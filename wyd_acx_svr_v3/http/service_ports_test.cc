/*
 * Runs ServicePortsFromEnvironment over a table of variable values and checks the result, the
 * ports and the error text. The cases share the process environment, so each sets or removes the
 * variable itself and the test removes it at the end.
 */
#include "wyd_acx_svr_v3/http/service_ports.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace {

// The ports of WYD_ACX_PORTS: set, unset and malformed.
TEST(ServicePortsTest, FromTheEnvironment) {
  struct Case {
    const char* value;  // null: unset
    int32_t result;
    uint16_t port, fallbackPort;
  } cases[] = {
      {nullptr, 0, SVR_PORT, SVR_FALLBACK_PORT},
      {"", 0, SVR_PORT, SVR_FALLBACK_PORT},
      {"18019,18020", 0, 18019, 18020},
      {"1,65535", 0, 1, 65535},
      {"8019", -1, 0, 0},
      {"0,8020", -1, 0, 0},
      {"8019,65536", -1, 0, 0},
      {"8019,8020,8021", -1, 0, 0},
      {"8019,", -1, 0, 0},
      {" 8019,8020", -1, 0, 0},
      {"80a9,8020", -1, 0, 0},
      {"+8019,8020", -1, 0, 0},
  };
  for (const Case& c : cases) {
    if (c.value == nullptr)
      ::unsetenv("WYD_ACX_PORTS");
    else
      ::setenv("WYD_ACX_PORTS", c.value, 1);
    // Values no row expects, so ports left alone can be told from ports written.
    uint16_t port = 7, fallbackPort = 8;
    std::string error;
    EXPECT_EQ(ServicePortsFromEnvironment(&port, &fallbackPort, &error), c.result) << c.value;
    if (c.result == 0 && c.value != nullptr && *c.value != '\0') {
      EXPECT_EQ(port, c.port) << c.value;
      EXPECT_EQ(fallbackPort, c.fallbackPort) << c.value;
    } else if (c.result == 0) {
      EXPECT_EQ(port, 7);  // unset: the ports given stay
    } else {
      EXPECT_NE(error.find("WYD_ACX_PORTS"), std::string::npos);
      // The message must quote the refused text, so that the user sees which value was read.
      EXPECT_NE(error.find(c.value), std::string::npos);
    }
  }
  ::unsetenv("WYD_ACX_PORTS");
}

}  // namespace
