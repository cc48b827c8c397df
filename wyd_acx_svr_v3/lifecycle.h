// The end of the process: what the program does once the service has stopped.
#pragma once

#include <cstdint>

// Releases process state after the service stopped: the selected certificate
// and the consents, token modules, the log, the SM2 curve and the heap result
// texts. Returns 0. The program calls it once, before it returns from main.
int32_t ServiceCleanup();
