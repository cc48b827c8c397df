/*
 * Builds an HTTP reply in memory and writes its head as bytes. A reply owns a list of fixed-size
 * header records and a body chain; the setters check their arguments and end in one append to
 * either. replymsg_serialize writes the status line and headers into a separate chain and leaves
 * the body in the reply. Content-Length is not derived from the body, so the caller has to add it
 * with the right number.
 */
#include "xnet/replymsg.h"

#include <cstdio>
#include <cstring>

#include "xcore/codes.h"
#include "xcore/memory.h"

namespace {

struct Reason {
  int32_t status;
  const char* phrase;
};

// HTTP/1.1 reason phrases; the common codes stand first because the table is
// searched in order.
constexpr Reason kReasons[] = {
    {200, "OK"},
    {400, "Bad Request"},
    {401, "Unauthorized"},
    {402, "Payment Required"},
    {500, "Internal Server Error"},
    {501, "Not Implemented"},
    {100, "Continue"},
    {101, "Switching Protocols"},
    {201, "Created"},
    {202, "Accepted"},
    {203, "Non-Authoritative Information"},
    {204, "No Content"},
    {205, "Reset Content"},
    {206, "Partial Content"},
    {300, "Multiple Choices"},
    {301, "Moved Permanently"},
    {302, "Found"},
    {303, "See Other"},
    {304, "Not Modified"},
    {305, "Use Proxy"},
    {307, "Temporary Redirect"},
    {403, "Forbidden"},
    {404, "Not Found"},
    {405, "Method Not Allowed"},
    {406, "Not Acceptable"},
    {407, "Proxy Authentication Required"},
    {408, "Request Time-out"},
    {409, "Conflict"},
    {410, "Gone"},
    {411, "Length Required"},
    {412, "Precondition Failed"},
    {413, "Request Entity Too Large"},
    {414, "Request-URI Too Large"},
    {415, "Unsupported Media Type"},
    {416, "Requested range not satisfiable"},
    {417, "Expectation Failed"},
    {502, "Bad Gateway"},
    {503, "Service Unavailable"},
    {504, "Gateway Time-out"},
    {505, "HTTP Version not supported"},
};

// Handed to the list as its release function. A record holds its texts inline, so one call frees
// all of it.
void ReleaseHeader(void* header) {
  xcore_free(header);
}

// Copies at most size - 1 characters; the zero-filled field keeps the terminator.
void CopyCut(char* field, size_t size, const char* text) {
  // strncpy writes no terminator when the text fills the count, so the last byte must already be
  // zero. That holds for records fresh from xcore_malloc, not for a field filled before.
  std::strncpy(field, text, size - 1);
}

}  // namespace

ReplyMessage* replymsg_new() {
  auto* reply = static_cast<ReplyMessage*>(xcore_malloc(sizeof(ReplyMessage)));
  reply->version = 1;
  reply->headers = xcore_ptrlist_new(ReleaseHeader);
  reply->body = bytechain_new();
  return reply;
}

void replymsg_free(ReplyMessage* reply) {
  if (reply == nullptr) return;
  // The list goes before the reply, which holds the only pointer to it here; its records are
  // released through ReleaseHeader.
  xcore_ptrlist_free(reply->headers);
  bytechain_free(reply->body);
  xcore_free(reply);
}

int32_t replymsg_addHeader(PtrList* headers, const char* name, const char* value) {
  // Checked before the allocation, so a refused header leaves nothing to free.
  if (headers == nullptr || name == nullptr || *name == '\0' || value == nullptr || *value == '\0')
    return XCORE_ERR_ARG;
  auto* header = static_cast<ReplyHeader*>(xcore_malloc(sizeof(ReplyHeader)));
  // sizeof sees the array and not a pointer, so the cut follows the declared size: 64 gives 63
  // characters.
  CopyCut(header->name, sizeof header->name, name);
  CopyCut(header->value, sizeof header->value, value);
  return xcore_ptrlist_append(headers, header);
}

int32_t replymsg_setContentType(ReplyMessage* reply) {
  if (reply == nullptr) return XCORE_ERR_ARG;
  return replymsg_addHeader(reply->headers, "Content-Type", "text/html;charset=UTF-8");
}

int32_t replymsg_setContentLength(ReplyMessage* reply, int32_t length) {
  if (reply == nullptr) return XCORE_ERR_ARG;
  // Room for the longest int32_t in decimal, 11 characters with the sign, and the terminator.
  char text[16];
  std::snprintf(text, sizeof text, "%d", length);
  return replymsg_addHeader(reply->headers, "Content-Length", text);
}

int32_t replymsg_setBody(ReplyMessage* reply, int32_t length, const char* text) {
  if (reply == nullptr || text == nullptr) return 0;
  // Only in this case must the text be zero-terminated; with a positive length exactly that many
  // bytes are read.
  if (length <= 0) length = static_cast<int32_t>(std::strlen(text));
  // Adds to what the body already holds: a second call extends it and does not replace it.
  return bytechain_append(reply->body, text, length);
}

int32_t replymsg_serialize(ByteChain* out, const ReplyMessage* reply) {
  if (out == nullptr || reply == nullptr) return XCORE_ERR_ARG;
  // Looked up before out is touched, so a status without a phrase leaves the earlier content of
  // out in place.
  const char* reason = replymsg_reasonPhrase(reply->status);
  if (reason == nullptr) return XNET_ERR_REASON;
  bytechain_reset(out);
  // Any version other than 1 is written as 1.0, so no value is refused.
  bytechain_appendText(out, reply->version == 1 ? "HTTP/1.1 " : "HTTP/1.0 ");
  bytechain_appendInt(out, reply->status);
  bytechain_appendText(out, " ");
  bytechain_appendText(out, reason);
  bytechain_appendText(out, "\r\n");
  // Walks by index from 0, which keeps the order of adding and writes duplicates as separate
  // lines.
  for (int32_t i = 0; i < xcore_list_count(reply->headers); ++i) {
    const auto* header = static_cast<const ReplyHeader*>(xcore_list_get(reply->headers, i));
    bytechain_appendText(out, header->name);
    bytechain_appendText(out, ":");
    bytechain_appendText(out, header->value);
    bytechain_appendText(out, "\r\n");
  }
  // The empty line that ends the head; it is written even when there are no headers.
  bytechain_appendText(out, "\r\n");
  // out was emptied above, so its whole length is the length of the head.
  return bytechain_length(out);
}

const char* replymsg_reasonPhrase(int32_t status) {
  // Lets a new reply, whose status is still 0, find a phrase.
  if (status <= 0) status = 200;
  for (const Reason& r : kReasons)
    if (r.status == status) return r.phrase;
  return nullptr;
}
