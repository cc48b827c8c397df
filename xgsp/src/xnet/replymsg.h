// ReplyMessage: the HTTP reply envelope (status line, headers in the order
// added, body) and its serialisation into a ByteChain.
#pragma once

#include <cstdint>

#include "xcore/list.h"
#include "xnet/bytechain.h"

inline constexpr int32_t XNET_ERR_REASON = -181005;  // status without a reason phrase

struct ReplyHeader {
  char name[64];    // at most 63 characters
  char value[256];  // at most 255 characters
};

struct ReplyMessage {
  int32_t version;  // 1 writes "HTTP/1.1 ", anything else "HTTP/1.0 "
  int32_t status;
  PtrList* headers;  // of ReplyHeader
  ByteChain* body;
};

ReplyMessage* replymsg_new();
void replymsg_free(ReplyMessage* reply);
int32_t replymsg_addHeader(PtrList* headers, const char* name, const char* value);
int32_t replymsg_setContentType(ReplyMessage* reply);
int32_t replymsg_setContentLength(ReplyMessage* reply, int32_t length);
int32_t replymsg_setBody(ReplyMessage* reply, int32_t length, const char* text);
int32_t replymsg_serialize(ByteChain* out, const ReplyMessage* reply);
const char* replymsg_reasonPhrase(int32_t status);
