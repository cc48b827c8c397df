/*
 * Keeps one error code per thread, so threads never overwrite each other's.
 */
#include "xcore/lasterror.h"

namespace {
thread_local int32_t g_lastError = 0;
}

int32_t xcore_getLastError() {
  return g_lastError;
}
void xcore_setLastError(int32_t code) {
  g_lastError = code;
}
