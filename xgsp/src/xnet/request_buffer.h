// RequestBuffer: a heap block for the bytes of a request, which may hold
// PINs: the bytes it was told it holds are wiped (OPENSSL_cleanse) before it
// is freed. Blocks of 2 MiB and more are asked for huge pages, so a large
// request costs a few page faults instead of one per 4 KiB.
#pragma once

#include <cstddef>

class RequestBuffer {
 public:
  // No bytes.
  RequestBuffer() = default;
  // size uninitialised bytes; running out of memory ends the process (exit
  // code 111, once xcore_mem_installNewHandler ran).
  explicit RequestBuffer(size_t size);
  RequestBuffer(RequestBuffer&& other) noexcept;
  RequestBuffer& operator=(RequestBuffer&& other) noexcept;
  ~RequestBuffer();

  char* data() const { return data_; }
  size_t size() const { return size_; }
  // The bytes from data() on that hold content: the ones wiped at the end.
  size_t used() const { return used_; }
  // Marks count more bytes (after used()) as holding content.
  void Use(size_t count) { used_ += count; }
  // Wipes the used bytes; then none is used.
  void Wipe();

 private:
  void Release();

  char* data_ = nullptr;
  size_t size_ = 0;
  size_t used_ = 0;
};
