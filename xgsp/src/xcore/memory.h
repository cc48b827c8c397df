// The one allocation rule of the libraries: zero-filled blocks, and the
// process ends with exit code 111 when memory runs out.
#pragma once

#include <cstddef>
#include <cstdint>

#include "xcore/unique_free.h"

inline constexpr int XCORE_EXIT_NOMEM = 111;

void* xcore_malloc(size_t size);
void xcore_free(void* block);

// Makes `new` follow the same rule. Called once at program start; harmless twice.
void xcore_mem_installNewHandler();

// Owners of blocks from xcore_malloc (and of the texts and byte arrays the
// libraries hand out for xcore_free).
using BytesOwner = UniqueFree<uint8_t, xcore_free>;
using TextOwner = UniqueFree<char, xcore_free>;
using Char16Owner = UniqueFree<char16_t, xcore_free>;
