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
  int32_t version;   // 1 writes "HTTP/1.1 ", anything else "HTTP/1.0 "
  int32_t status;    // HTTP status code; the service sends only 200
  PtrList* headers;  // of ReplyHeader, in the order added; owned
  ByteChain* body;   // owned
};

// A new reply owned by the caller (replymsg_free): version 1, status 0, no
// headers, an empty body chain. Running out of memory ends the process.
ReplyMessage* replymsg_new();
// Frees the header records, the list, the body chain and the reply; null does nothing.
void replymsg_free(ReplyMessage* reply);
// Appends a header record (duplicates allowed) with the name cut to 63 and the
// value cut to 255 characters; the list owns the record. Returns 0, or
// XCORE_ERR_ARG for a null list or a null or empty name or value.
int32_t replymsg_addHeader(PtrList* headers, const char* name, const char* value);
// Adds "Content-Type: text/html;charset=UTF-8". 0, or XCORE_ERR_ARG for a null reply.
int32_t replymsg_setContentType(ReplyMessage* reply);
// Adds "Content-Length" with length in decimal. 0, or XCORE_ERR_ARG for a null reply.
int32_t replymsg_setContentLength(ReplyMessage* reply, int32_t length);
// Appends length bytes of text to the body (the text's own length when
// length <= 0). Returns the count appended; 0 for a null reply or text.
int32_t replymsg_setBody(ReplyMessage* reply, int32_t length, const char* text);
// Replaces the content of out (bytechain_reset) by the status line, the header
// lines ("name:value", no blank) and the blank line; the body is not written.
// Returns the length written, XCORE_ERR_ARG for a null argument, or
// XNET_ERR_REASON (out untouched) when the status has no reason phrase.
int32_t replymsg_serialize(ByteChain* out, const ReplyMessage* reply);
// The HTTP/1.1 reason phrase of status (a static text; a status <= 0 counts
// as 200), or null when the status has none.
const char* replymsg_reasonPhrase(int32_t status);
