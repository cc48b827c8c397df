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
  std::string reply;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
    timeval limit{60, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    std::string request = "POST / HTTP/1.1\r\nHost: 127.0.0.1\r\nOrigin: " + origin +
                          "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    char buffer[8192];
    for (ssize_t n; (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0;)
      reply.append(buffer, static_cast<size_t>(n));
  }
  ::close(fd);
  size_t at = reply.find("\r\n\r\n");
  return at == std::string::npos ? "" : reply.substr(at + 4);
}

using wydtest::UrlSafe;

// The bytes of URL-safe Base64 text, as the signature checks take them.
inline std::vector<uint8_t> FromUrlSafe(const std::string& text) {
  std::string bytes = wydtest::FromUrlSafe(text);
  return {bytes.begin(), bytes.end()};
}

}  // namespace shelltest
