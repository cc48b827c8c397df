// For the shell's tests: a page's side of the request service over loopback
// sockets, and the URL-safe Base64 of its fields.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/method_values.h"
#include "tests/support/service_program.h"
#include "tests/support/test_certs.h"

namespace shelltest {

using wydtest::FreePort;

// POSTs body to 127.0.0.1:port with the page's Origin header; the reply's
// body, "" when the connection fails or no reply comes within 60 s.
inline std::string Post(uint16_t port, const std::string& body, const std::string& origin) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return "";
  }
  return wydtest::PostOver(fd, body, origin, 60);
}

using wydtest::UrlSafe;

// The bytes of URL-safe Base64 text, as the signature checks take them.
inline std::vector<uint8_t> FromUrlSafe(const std::string& text) {
  std::string bytes = wydtest::FromUrlSafe(text);
  return {bytes.begin(), bytes.end()};
}

}  // namespace shelltest
