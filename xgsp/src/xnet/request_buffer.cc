/*
 * Allocates, hands over and wipes a memory block for request bytes. Large blocks take an aligned
 * allocation with a huge page hint, and Release chooses the matching delete from size_, so size_
 * must stay as constructed. Only bytes reported through Use are wiped.
 */
#include "xnet/request_buffer.h"

#include <openssl/crypto.h>
#include <sys/mman.h>

#include <new>
#include <utility>

namespace {

constexpr size_t kHugePage = size_t{2} << 20;

bool Huge(size_t size) {
  return size >= kHugePage;
}

}  // namespace

RequestBuffer::RequestBuffer(size_t size) : size_(size) {
  if (!Huge(size)) {
    data_ = static_cast<char*>(::operator new(size));
    return;
  }
  // Whole huge pages, aligned to them, so that every page of the block can be one.
  size_t rounded = (size + kHugePage - 1) / kHugePage * kHugePage;
  // Rounded up to a multiple of 2 MiB: a 3 MiB request takes 4 MiB, while size() still reports 3.
  data_ = static_cast<char*>(::operator new(rounded, std::align_val_t(kHugePage)));
  ::madvise(data_, rounded, MADV_HUGEPAGE);  // only advice: without it the block still works
}

// The source is left null with zero counts, so its destructor frees nothing.
RequestBuffer::RequestBuffer(RequestBuffer&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      used_(std::exchange(other.used_, 0)) {}

RequestBuffer& RequestBuffer::operator=(RequestBuffer&& other) noexcept {
  if (this != &other) {
    // The old block is wiped and freed before its pointer is overwritten.
    Release();
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
    used_ = std::exchange(other.used_, 0);
  }
  return *this;
}

RequestBuffer::~RequestBuffer() {
  Release();
}

void RequestBuffer::Wipe() {
  if (data_ != nullptr) OPENSSL_cleanse(data_, used_);
  used_ = 0;
}

void RequestBuffer::Release() {
  if (data_ == nullptr) return;
  // Must come before the delete, while the bytes are still owned.
  Wipe();
  if (Huge(size_))
    ::operator delete(data_, std::align_val_t(kHugePage));
  else
    ::operator delete(data_);
  data_ = nullptr;
}
