// Owners of C objects that are released by one free function:
// UniqueFree<X509, X509_free> frees with X509_free, UniqueFree<uint8_t, xcore_free>
// with xcore_free. A null pointer is never passed to the function.
#pragma once

#include <memory>

template <auto Free>
struct FreeWith {
  template <typename T>
  void operator()(T* p) const {
    Free(p);
  }
};

template <typename T, auto Free>
using UniqueFree = std::unique_ptr<T, FreeWith<Free>>;
