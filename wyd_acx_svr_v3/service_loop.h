// The request service: listens on 127.0.0.1, serves one connection at a time
// until asked to stop.
#pragma once

#include <cstdint>

#include "wyd_acx_svr_v3/service_transport.h"

inline constexpr uint16_t SVR_PORT = 8019;
inline constexpr uint16_t SVR_FALLBACK_PORT = 8020;

struct ServiceOptions {
  uint16_t port = SVR_PORT;
  uint16_t fallbackPort = SVR_FALLBACK_PORT;  // tried on the same socket when port is taken
};

// Starts the crypto library once per process.
void InitCryptoLibrary();

// Serves until ServiceRequestStop. Returns 0 after an orderly stop, 1 when the
// service could not start (its message printed and logged).
int32_t ServiceRun(ServiceTransport* transport, const ServiceOptions& options);

// ServiceRun on the fixed ports, then ServiceCleanup; ends the process with
// ServiceRun's result.
[[noreturn]] void ServiceLoop(ServiceTransport* transport);

// Sets the stop flag and wakes the loop if it waits for a connection; a
// request in progress is finished first. Callable from any thread.
void ServiceRequestStop();

// Releases process state at the stop: token modules, the log, the SM2 curve
// and the heap result texts.
int32_t ServiceCleanup();
