#include "xcore/text.h"

#include <iconv.h>
#include <langinfo.h>

#include <bit>
#include <cerrno>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <string_view>

#include "xcore/codes.h"
#include "xcore/lasterror.h"
#include "xcore/log.h"
#include "xcore/memory.h"

namespace {

constexpr const char* kUtf16 = std::endian::native == std::endian::little ? "UTF-16LE" : "UTF-16BE";
constexpr const char* kUtf8 = "UTF-8";

// Conversion descriptors, opened once per thread and pair of charsets:
// opening one looks the charsets up and loads their tables, which cost more
// than converting a name. A descriptor serves one thread at a time.
class IconvCache {
 public:
  IconvCache() = default;
  ~IconvCache() {
    for (auto& entry : open_) iconv_close(entry.second);
  }
  IconvCache(const IconvCache&) = delete;
  IconvCache& operator=(const IconvCache&) = delete;

  // The descriptor from -> to in its initial state, or (iconv_t)-1 with
  // errno set when it cannot be opened.
  iconv_t Get(const char* to, const char* from) {
    std::string key = std::string(to) + '\n' + from;
    auto it = open_.find(key);
    if (it == open_.end()) {
      iconv_t cd = iconv_open(to, from);
      if (cd == reinterpret_cast<iconv_t>(-1)) return cd;
      it = open_.emplace(std::move(key), cd).first;
    }
    iconv(it->second, nullptr, nullptr, nullptr, nullptr);  // a failed call may leave state
    return it->second;
  }

 private:
  std::map<std::string, iconv_t> open_;
};

thread_local IconvCache t_iconv;

// Whether the charset writes the ASCII characters as the same single bytes,
// asked of iconv once per thread and charset.
bool AsciiCompatible(const char* charset) {
  thread_local std::map<std::string, bool, std::less<>> known;  // looked up without a copy
  auto it = known.find(charset);
  if (it != known.end()) return it->second;
  std::string ascii(127, '\0');
  for (int c = 1; c < 128; ++c) ascii[static_cast<size_t>(c - 1)] = static_cast<char>(c);
  bool same = false;
  iconv_t cd = t_iconv.Get(kUtf8, charset);
  if (cd != reinterpret_cast<iconv_t>(-1)) {
    std::string out(ascii.size() * 4, '\0');
    char* src = ascii.data();
    char* dst = out.data();
    size_t srcLeft = ascii.size(), dstLeft = out.size();
    same = iconv(cd, &src, &srcLeft, &dst, &dstLeft) == 0 && srcLeft == 0 &&
           out.compare(0, out.size() - dstLeft, ascii) == 0;
  }
  known.emplace(charset, same);
  return same;
}

// The conversion of a text that is all ASCII, done without iconv: names,
// paths and registry keys nearly always are, and a conversion through iconv
// costs far more than copying them. False when this does not apply.
bool ConvertAscii(const char* to, const char* from, std::string_view in, std::string& out) {
  bool fromWide = std::strcmp(from, kUtf16) == 0;
  bool toWide = std::strcmp(to, kUtf16) == 0;
  if (fromWide && in.size() % 2 != 0) return false;
  if ((!fromWide && !AsciiCompatible(from)) || (!toWide && !AsciiCompatible(to))) return false;
  size_t units = fromWide ? in.size() / 2 : in.size();
  auto unit = [&](size_t i) -> uint32_t {
    if (!fromWide) return static_cast<unsigned char>(in[i]);
    char16_t c;
    std::memcpy(&c, in.data() + 2 * i, 2);
    return c;
  };
  for (size_t i = 0; i < units; ++i)
    if (unit(i) >= 0x80) return false;
  if (fromWide == toWide) {
    out.assign(in);
    return true;
  }
  out.assign(toWide ? 2 * units : units, '\0');
  for (size_t i = 0; i < units; ++i) {
    if (toWide) {
      auto c = static_cast<char16_t>(unit(i));
      std::memcpy(out.data() + 2 * i, &c, 2);
    } else {
      out[i] = static_cast<char>(unit(i));
    }
  }
  return true;
}

// Converts every byte of in, strictly: an invalid or unrepresentable character
// fails rather than being replaced, so a path or name never silently changes.
// On failure the stand-in last error holds the errno value.
bool Convert(const char* to, const char* from, std::string_view in, std::string& out) {
  if (in.empty()) {
    xcore_setLastError(EINVAL);
    return false;
  }
  if (ConvertAscii(to, from, in, out)) return true;
  iconv_t cd = t_iconv.Get(to, from);
  if (cd == reinterpret_cast<iconv_t>(-1)) {
    xcore_setLastError(errno);
    return false;
  }
  out.assign(in.size() * 2 + 8, '\0');
  char* src = const_cast<char*>(in.data());
  size_t srcLeft = in.size();
  size_t done = 0;
  for (;;) {
    char* dst = out.data() + done;
    size_t dstLeft = out.size() - done;
    size_t rc = iconv(cd, &src, &srcLeft, &dst, &dstLeft);
    int err = errno;
    done = out.size() - dstLeft;
    if (rc != static_cast<size_t>(-1)) break;  // the charsets used here keep no shift state
    if (err != E2BIG) {
      xcore_setLastError(err);  // EILSEQ, or EINVAL for a cut sequence at the end
      return false;
    }
    out.resize(out.size() * 2);
  }
  out.resize(done);
  return true;
}

template <typename Unit>
int32_t Store(const std::string& bytes, Unit** out) {
  size_t units = bytes.size() / sizeof(Unit);
  auto* buffer = static_cast<Unit*>(xcore_malloc((units + 1) * sizeof(Unit)));
  std::memcpy(buffer, bytes.data(), units * sizeof(Unit));
  *out = buffer;
  return static_cast<int32_t>(units);
}

std::string_view NarrowInput(const char* text, int32_t length) {
  return length > 0 ? std::string_view(text, static_cast<size_t>(length)) : std::string_view(text);
}

std::string_view WideInput(const char16_t* text, int32_t length) {
  std::u16string_view units = length > 0 ? std::u16string_view(text, static_cast<size_t>(length))
                                         : std::u16string_view(text);
  return {reinterpret_cast<const char*>(units.data()), units.size() * sizeof(char16_t)};
}

template <typename Unit>
int32_t Run(const char* to, const char* from, std::string_view in, Unit** out, const char* apiName,
            int32_t failure) {
  std::string bytes;
  if (!Convert(to, from, in, bytes) || bytes.size() / sizeof(Unit) > INT32_MAX - 1) {
    XCORE_API_ERROR(apiName);
    return failure;
  }
  return Store(bytes, out);
}

}  // namespace

const char* xcore_ansiCharset() {
  const char* charset = nl_langinfo(CODESET);
  if (charset == nullptr || *charset == '\0' || std::strcmp(charset, "ANSI_X3.4-1968") == 0) {
    return kUtf8;
  }
  return charset;
}

int32_t xcore_ansiToWide(const char* text, char16_t** out) {
  if (text == nullptr || out == nullptr) return XCORE_ERR_ARG;
  return Run(kUtf16, xcore_ansiCharset(), std::string_view(text), out, "MultiByteToWideChar",
             XCORE_ERR_ANSI_TO_WIDE);
}

int32_t xcore_wideToAnsi(const char16_t* text, int32_t length, char** out) {
  if (text == nullptr || out == nullptr) return XCORE_ERR_ARG;
  return Run(xcore_ansiCharset(), kUtf16, WideInput(text, length), out, "WideCharToMultiByte",
             XCORE_ERR_WIDE_TO_ANSI);
}

int32_t xcore_utf8ToWide(const char* text, int32_t length, char16_t** out) {
  if (text == nullptr || out == nullptr) return XCORE_ERR_ARG;
  return Run(kUtf16, kUtf8, NarrowInput(text, length), out, "MultiByteToWideChar",
             XCORE_ERR_UTF8_TO_WIDE);
}

int32_t xcore_wideToUtf8(const char16_t* text, int32_t length, char** out) {
  if (text == nullptr || out == nullptr) return XCORE_ERR_ARG;
  return Run(kUtf8, kUtf16, WideInput(text, length), out, "WideCharToMultiByte",
             XCORE_ERR_WIDE_TO_UTF8);
}

int32_t xcore_ansiToUtf8(const char* text, char** out) {
  if (text == nullptr || out == nullptr) return XCORE_ERR_ARG;
  char16_t* wide = nullptr;
  int32_t n = xcore_ansiToWide(text, &wide);
  if (n < 0) return n;
  n = xcore_wideToUtf8(wide, n, out);
  xcore_free(wide);
  return n;
}

int32_t xcore_utf8ToAnsi(const char* text, int32_t length, char** out) {
  if (text == nullptr || out == nullptr) return XCORE_ERR_ARG;
  char16_t* wide = nullptr;
  int32_t n = xcore_utf8ToWide(text, length, &wide);
  if (n < 0) return n;
  n = xcore_wideToAnsi(wide, n, out);
  xcore_free(wide);
  return n;
}

namespace {

char AsciiUpper(char c) {
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

}  // namespace

bool xcore_equalsNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (AsciiUpper(a[i]) != AsciiUpper(b[i])) return false;
  }
  return true;
}

bool xcore_startsWithNoCase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && xcore_equalsNoCase(text.substr(0, prefix.size()), prefix);
}

std::string xcore_upper(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = AsciiUpper(c);
  return out;
}
