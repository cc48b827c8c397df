// A text that holds a secret (a PIN, a password): its memory is wiped before
// it is released. Room for kRoom characters is reserved at once, so filling it
// with up to that many never moves the text and leaves no copy behind in freed
// memory.
#pragma once

#include <string.h>

#include <cstddef>
#include <string>

class SecretText {
 public:
  static constexpr size_t kRoom = 1023;

  SecretText() { text_.reserve(kRoom); }
  ~SecretText() { explicit_bzero(text_.data(), text_.capacity()); }
  SecretText(const SecretText&) = delete;
  SecretText& operator=(const SecretText&) = delete;

  std::string& text() { return text_; }
  const std::string& text() const { return text_; }

 private:
  std::string text_;
};
