/*
 * Turns a finished reply body into the bytes to send: the body is copied out of its chain, a reply
 * object gathers status and headers, and the serialised head is put in front of the body text.
 */
#include "wyd_acx_svr_v3/http/http_reply.h"

#include <cstring>

#include "xnet/replymsg.h"

int32_t BuildReply(const ByteChain* body, bool preflight, ByteChain* head, std::string* out) {
  int32_t n = bytechain_length(body);
  std::string text(static_cast<size_t>(n), '\0');
  if (n > 0) bytechain_copyOut(body, text.data(), n);

  ReplyMessage* reply = replymsg_new();
  reply->status = 200;
  replymsg_setContentType(reply);
  replymsg_addHeader(reply->headers, "Cache-Control", "no-cache, must-revalidate");
  replymsg_addHeader(reply->headers, "Connection", "close");
  replymsg_addHeader(reply->headers, "Access-Control-Allow-Origin", "*");
  if (preflight) {
    replymsg_addHeader(reply->headers, "Access-Control-Allow-Private-Network", "true");
    replymsg_addHeader(reply->headers, "Access-Control-Max-Age", "86400");
  }
  replymsg_setBody(reply, n, text.c_str());
  replymsg_setContentLength(reply, n);
  int32_t headLength = replymsg_serialize(head, reply);
  // Freed before the code is looked at, so the failing path releases it too; out is then left
  // untouched.
  replymsg_free(reply);
  if (headLength < 0) return headLength;

  out->assign(static_cast<size_t>(headLength), '\0');
  bytechain_copyOut(head, out->data(), headLength);
  // The reply goes out as one text: it ends at its first zero byte.
  out->append(text.c_str());
  return 0;
}
