// Text conversion between the ANSI code page, UTF-8 and UTF-16, and the one
// case-insensitive comparison of the libraries (at the end).
//
// ANSI is the charset of the process's LC_CTYPE locale (nl_langinfo(CODESET));
// the plain C/POSIX locale, whose charset is 7-bit ASCII, counts as UTF-8, so a
// program that never chose a locale still handles every text. Wide text is
// UTF-16 in the machine's byte order, in char16_t units.
//
// Every function allocates its result with xcore_malloc, zero-filled and one
// terminator longer than the text, stores it in *out (the caller frees it with
// xcore_free) and returns the number of code units written, terminator not
// counted: bytes for ANSI and UTF-8, 16-bit units for UTF-16. A missing text or
// out gives XCORE_ERR_ARG. An empty text, an invalid sequence in the input, or a
// character the target charset cannot represent fails with the function's
// code, reported through xcore_log_apiError; *out is left untouched then.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

inline constexpr int32_t XCORE_ERR_ANSI_TO_WIDE = -110005;
inline constexpr int32_t XCORE_ERR_WIDE_TO_ANSI = -110006;
inline constexpr int32_t XCORE_ERR_UTF8_TO_WIDE = -110007;
inline constexpr int32_t XCORE_ERR_WIDE_TO_UTF8 = -110008;

// The whole zero-terminated text.
int32_t xcore_ansiToWide(const char* text, char16_t** out);
// length units of text, or the whole zero-terminated text when length <= 0.
int32_t xcore_wideToAnsi(const char16_t* text, int32_t length, char** out);
int32_t xcore_utf8ToWide(const char* text, int32_t length, char16_t** out);
int32_t xcore_wideToUtf8(const char16_t* text, int32_t length, char** out);
// Through UTF-16; a failure returns the code of the failing step.
int32_t xcore_ansiToUtf8(const char* text, char** out);
int32_t xcore_utf8ToAnsi(const char* text, int32_t length, char** out);

// The iconv name of the ANSI charset as used by the functions above.
const char* xcore_ansiCharset();

// Case-insensitive comparison for names Windows compares without case (store,
// provider, registry hive and type names): ASCII letters compare without case,
// every other byte as it is, whatever the locale.
//
// Whether a and b are equal so compared.
bool xcore_equalsNoCase(std::string_view a, std::string_view b);
// Whether text starts with prefix so compared.
bool xcore_startsWithNoCase(std::string_view text, std::string_view prefix);
// A copy of text with ASCII letters made upper case (the form such names are
// kept under).
std::string xcore_upper(std::string_view text);
