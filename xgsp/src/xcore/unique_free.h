// Owners of C objects that are released by one free function:
// UniqueFree<X509, X509_free> frees with X509_free, UniqueFree<uint8_t, xcore_free>
// with xcore_free. A null pointer is never passed to the function.
//
// Each type gets its owner alias once, in one header of the module that knows
// the type: xopl/owners.h for OpenSSL objects, beside the free function for the
// libraries' own (TextOwner in xcore/memory.h, StringListOwner in xcore/list.h,
// Xasn1ListOwner in xasn1/xasn1_item.h, the CryptoAPI owners in xplat/capi.h).
#pragma once

#include <memory>
#include <utility>

template <auto Free>
struct FreeWith {
  template <typename T>
  void operator()(T* p) const {
    Free(p);
  }
};

template <typename T, auto Free>
using UniqueFree = std::unique_ptr<T, FreeWith<Free>>;

// Owner of a handle that is a number, 0 for none (the CryptoAPI's HCRYPTPROV,
// HCRYPTHASH, HCRYPTKEY): Free(handle) runs once, on a non-zero handle, when the
// owner is reset or destroyed. Moves, never copies.
template <typename H, auto Free>
class UniqueHandle {
 public:
  UniqueHandle() = default;
  explicit UniqueHandle(H handle) : handle_(handle) {}
  UniqueHandle(UniqueHandle&& other) noexcept : handle_(other.release()) {}
  UniqueHandle& operator=(UniqueHandle&& other) noexcept {
    reset(other.release());
    return *this;
  }
  ~UniqueHandle() { reset(); }

  H get() const { return handle_; }
  explicit operator bool() const { return handle_ != 0; }
  // Gives up the handle without freeing it.
  H release() { return std::exchange(handle_, H{}); }
  // Frees the held handle, if any, and holds handle.
  void reset(H handle = H{}) {
    H old = std::exchange(handle_, handle);
    if (old != 0) Free(old);
  }
  // For functions that write a handle: frees the held one and returns where to
  // write the new one.
  H* out() {
    reset();
    return &handle_;
  }

 private:
  H handle_ = H{};
};
