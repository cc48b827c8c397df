/*
 * Builds pieces of a reply body: quoted name and value pairs appended to a byte chain, and a date
 * as text. Both functions check their pointers before they touch the output.
 */
#include "wyd_acx_svr_v3/http/reply_text.h"

#include <cstdio>
#include <cstring>

#include "wyd_acx_svr_v3/http/service_codes.h"

int32_t AppendReplyField(const char* value, ByteChain* reply, const char* name) {
  if (value == nullptr || reply == nullptr || name == nullptr) return WYD_ERR_ARG;
  bytechain_appendText(reply, "\"");
  bytechain_appendText(reply, name);
  bytechain_appendText(reply, "\":\"");
  bytechain_appendText(reply, value);
  return bytechain_appendText(reply, "\",");
}

int32_t FormatDateText(const std::tm* record, char* buffer) {
  if (record == nullptr || buffer == nullptr) return WYD_ERR_ARG;
  std::memset(buffer, 0, SVR_DATE_TEXT_SIZE);
  // A std::tm counts years from 1900 and months from 0, so 123 and 0 print as 2023 and 1.
  std::snprintf(buffer, SVR_DATE_TEXT_SIZE, "%d-%d-%d %d:%d:%d", record->tm_year + 1900,
                record->tm_mon + 1, record->tm_mday, record->tm_hour, record->tm_min,
                record->tm_sec);
  return 0;
}
