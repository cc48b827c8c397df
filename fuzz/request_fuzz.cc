// Request bytes through framing, the form parser, the dispatcher and the reply
// writer, as the service loop runs them. Nothing may crash, leak or read past
// the request; framing a request that arrives in two reads must agree with
// framing it whole.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "wyd_acx/src/dispatch_state.h"
#include "wyd_acx_svr_v3/chunked_body.h"
#include "wyd_acx_svr_v3/create_response.h"
#include "wyd_acx_svr_v3/http_reply.h"
#include "wyd_acx_svr_v3/param_list.h"
#include "wyd_acx_svr_v3/reply_text.h"
#include "wyd_acx_svr_v3/request_reader.h"
#include "xnet/bytechain.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1 << 20)) return 0;
  auto n = static_cast<int32_t>(size);
  ByteChain* request = bytechain_new();

  // The request arrives in two reads; the framing follows it as the read loop does.
  RequestFraming framing;
  int32_t half = n / 2;
  bytechain_append(request, data, half);
  RequestFraming::State state = half > 0 ? framing.Advance(request, half) : RequestFraming::kMore;
  bytechain_append(request, data + half, n - half);
  if (state == RequestFraming::kMore && n > half) state = framing.Advance(request, n);
  RequestFraming whole;
  if (n > 0 && whole.Advance(request, n) != state) std::abort();
  RequestOrigin(request);

  DechunkBody(request);
  ParamList* fields = paramlist_new();
  if (ParseFormBody(request, fields) == 0) {
    ByteChain* body = bytechain_new();
    ByteChain* head = bytechain_new();
    bytechain_appendText(body, "{");
    CreateResponse(body, fields);
    AppendReplyField(std::to_string(GetDispatchState()->lastError).c_str(), body, "err");
    bytechain_closeBrace(body, bytechain_length(body) - 1);
    std::string reply;
    if (BuildReply(body, false, head, &reply) != 0) std::abort();
    bytechain_free(head);
    bytechain_free(body);
  }
  paramlist_free(fields);
  bytechain_free(request);
  DispatchState_freeHeapTexts(GetDispatchState());
  return 0;
}
