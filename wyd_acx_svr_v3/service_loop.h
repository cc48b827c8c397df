// The request service: listens on 127.0.0.1, serves one connection at a time
// until asked to stop.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "wyd_acx_svr_v3/request_reader.h"
#include "wyd_acx_svr_v3/service_transport.h"

inline constexpr uint16_t SVR_PORT = 8019;
inline constexpr uint16_t SVR_FALLBACK_PORT = 8020;

struct ServiceOptions {
  uint16_t port = SVR_PORT;
  uint16_t fallbackPort = SVR_FALLBACK_PORT;  // tried on the same socket when port is taken
  RequestLimits limits;
  // Called once the service listens, with the port it bound (the one the
  // system chose for port 0).
  std::function<void(uint16_t port)> listening;
};

// The ports of the environment variable WYD_ACX_PORTS, two port numbers "A,B"
// (1 to 65535): 0 with them set in options; options untouched when the
// variable is unset or empty. -1 for any other value, with the message to
// show in *error.
int32_t ServicePortsFromEnvironment(ServiceOptions* options, std::string* error);

// Starts the crypto library once per process.
void InitCryptoLibrary();

// Serves until ServiceRequestStop. Returns 0 after an orderly stop, 1 when the
// service could not start (its message printed and logged).
int32_t ServiceRun(ServiceTransport* transport, const ServiceOptions& options);

// ServiceRun on the ports of WYD_ACX_PORTS (8019 and 8020 by default): its
// result, or 1 (the message printed and logged) when WYD_ACX_PORTS is
// malformed. listening, if given, is called once the service listens. The
// caller cleans up (ServiceCleanup, lifecycle.h).
int32_t ServiceLoop(ServiceTransport* transport,
                    std::function<void(uint16_t port)> listening = nullptr);

// Sets the stop flag and wakes the loop if it waits for a connection; a
// request in progress is finished first. Callable from any thread.
void ServiceRequestStop();
