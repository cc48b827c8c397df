/*
 * Turns an environment variable into the pair of listening ports. The text is split at its first
 * comma and both halves must pass PortNumber before either output is written, so a bad second port
 * leaves the first untouched too.
 */
#include "wyd_acx_svr_v3/http/service_ports.h"

#include <cstdlib>
#include <optional>
#include <string_view>

namespace {

// A port number: 1 to 65535 in decimal digits, nothing else.
std::optional<uint16_t> PortNumber(std::string_view text) {
  // At most five digits keep value at 99999 or below, so it cannot wrap before the range check.
  if (text.empty() || text.size() > 5) return std::nullopt;
  uint32_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<uint32_t>(c - '0');
  }
  if (value == 0 || value > 65535) return std::nullopt;
  return static_cast<uint16_t>(value);
}

}  // namespace

int32_t ServicePortsFromEnvironment(uint16_t* port, uint16_t* fallbackPort, std::string* error) {
  const char* text = std::getenv("WYD_ACX_PORTS");
  if (text == nullptr || *text == '\0') return 0;
  std::string_view ports(text);
  size_t comma = ports.find(',');
  std::optional<uint16_t> first, second;
  if (comma != std::string_view::npos) {
    first = PortNumber(ports.substr(0, comma));
    // Takes everything after the first comma, so a third number ends up in this half and is
    // refused.
    second = PortNumber(ports.substr(comma + 1));
  }
  if (!first || !second) {
    *error = std::string(
                 "WYD_ACX_PORTS must be two port numbers from 1 to 65535 as \"A,B\", "
                 "not \"") +
             text + "\"";
    return -1;
  }
  *port = *first;
  *fallbackPort = *second;
  return 0;
}
