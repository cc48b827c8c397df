#include "wyd_acx_svr_v3/http_reply.h"

#include <openssl/crypto.h>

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
  replymsg_free(reply);  // wipes its copy of the body
  if (headLength >= 0) {
    // The reply goes out as one text: it ends at its first zero byte. Room
    // for all of it first, so that no copy is left behind in a freed buffer.
    size_t bodyLength = std::strlen(text.c_str());
    out->reserve(static_cast<size_t>(headLength) + bodyLength);
    out->assign(static_cast<size_t>(headLength), '\0');
    bytechain_copyOut(head, out->data(), headLength);
    out->append(text.data(), bodyLength);
  }
  // The body may hold a signature over a secret.
  OPENSSL_cleanse(text.data(), text.size());
  return headLength < 0 ? headLength : 0;
}
