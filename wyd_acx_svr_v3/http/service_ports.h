// The TCP ports the service listens on: the usual pair, or the pair the
// environment names.
#pragma once

#include <cstdint>
#include <string>

inline constexpr uint16_t SVR_PORT = 8019;
inline constexpr uint16_t SVR_FALLBACK_PORT = 8020;

// The ports of the environment variable WYD_ACX_PORTS, two port numbers "A,B"
// (1 to 65535): 0 with them written to *port and *fallbackPort, both untouched
// when the variable is unset or empty. -1 for any other value, with the
// message to show in *error.
int32_t ServicePortsFromEnvironment(uint16_t* port, uint16_t* fallbackPort, std::string* error);
