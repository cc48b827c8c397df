/*
 * Runs one table of URLs through xcore_urlOrigin: scheme and host come back in lower case, a port
 * that is the scheme's default is dropped, and user info, path, query and fragment vanish. Text
 * that forms no usable URL gives an empty origin.
 */
#include "xcore/url_origin.h"

#include <gtest/gtest.h>

namespace {

// What a browser would send as the Origin of a page at the URL, or nothing.
TEST(UrlOriginTest, TheFormABrowserSends) {
  struct Case {
    const char* url;
    // Port 80 is dropped for http but kept for https.
    const char* origin;
  } cases[] = {
      {"https://a.example", "https://a.example"},
      {"HTTPS://A.Example:443/x?y#z", "https://a.example"},
      {"http://a.example:80/", "http://a.example"},
      {"http://a.example:8080/page", "http://a.example:8080"},
      {"https://a.example:80", "https://a.example:80"},
      {"https://user:pw@a.example/", "https://a.example"},
      {"http://[::1]:8090/demo/", "http://[::1]:8090"},
      {"http://[::1]/", "http://[::1]"},
      {"a.example", ""},
      {"://a.example", ""},
      {"1http://a.example", ""},
      {"https://", ""},
      {"https://a.example:8x", ""},
      {"https://a.example:123456", ""},
      {"https://a b.example", ""},
      {"https://a<b>.example", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(xcore_urlOrigin(c.url), c.origin) << c.url;
}

}  // namespace
