// The one allocation rule of the libraries: zero-filled blocks, and the
// process ends with exit code 111 when memory runs out.
#pragma once

#include <cstddef>

inline constexpr int XCORE_EXIT_NOMEM = 111;

void* xcore_malloc(size_t size);
void xcore_free(void* block);

// Makes `new` follow the same rule. Called once at program start; harmless twice.
void xcore_mem_installNewHandler();
