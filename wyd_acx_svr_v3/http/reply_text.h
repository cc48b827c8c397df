// Pieces of the reply body: string fields "name":"value", and the date text.
#pragma once

#include <cstdint>
#include <ctime>

#include "xnet/bytechain.h"

inline constexpr int32_t SVR_DATE_TEXT_SIZE = 512;

// Appends "name":"value", (with the comma). Nothing when an argument is missing:
// a field without a value is left out of the reply.
int32_t AppendReplyField(const char* value, ByteChain* reply, const char* name);

// Writes "%d-%d-%d %d:%d:%d" (no leading zeros) into a zeroed buffer of
// SVR_DATE_TEXT_SIZE bytes.
int32_t FormatDateText(const std::tm* record, char* buffer);
