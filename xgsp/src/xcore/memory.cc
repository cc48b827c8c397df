/*
 * Allocates through calloc, with one exit routine for failed blocks and failed `new`.
 */
#include "xcore/memory.h"

#include <cstdio>
#include <cstdlib>
#include <new>

namespace {

[[noreturn]] void OutOfMemory() {
  std::fputs("out of memory\n", stderr);
  std::_Exit(XCORE_EXIT_NOMEM);
}

}  // namespace

void* xcore_malloc(size_t size) {
  // A size of 0 becomes 1, since calloc may return null for zero bytes, which would look like
  // exhaustion.
  void* block = std::calloc(1, size == 0 ? 1 : size);
  if (block == nullptr) OutOfMemory();
  return block;
}

void xcore_free(void* block) {
  std::free(block);
}

void xcore_mem_installNewHandler() {
  std::set_new_handler(OutOfMemory);
}
