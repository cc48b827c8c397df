// SM3 block compression, inside the sm module: the back ends built for this
// machine and the pick of the fastest one the CPU runs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

// Absorbs count whole 64-byte blocks into the chaining value.
void sm3_compress(uint32_t state[8], const uint8_t* blocks, size_t count);

struct sm3_compressor {
  const char* name;
  void (*compress)(uint32_t state[8], const uint8_t* blocks, size_t count);
  bool (*supported)();  // whether this CPU runs it
};

// Every back end built in, portable first, fastest last; sm3_compress uses the
// last one supported. Tests hold each of them to the same results.
std::span<const sm3_compressor> sm3_compressors();
