// Runs request bodies through the method dispatcher in process, as the service
// does for one connection (field values: tests/support/method_values.h). For
// tests that link the request service.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/method_values.h"
#include "wyd_acx/src/dispatch_state.h"
#include "wyd_acx_svr_v3/handlers/create_response.h"
#include "wyd_acx_svr_v3/http/param_list.h"

namespace wydtest {

struct MethodReply {
  std::string fields;  // what CreateResponse wrote after "{": "name":"value",...
  int32_t result;      // CreateResponse's result, the reply's "err"
  int32_t parsed;      // ParseFormBody's result
};

// Parses body (name=value&...) and runs CreateResponse. The heap result texts
// stay in the DispatchState for the test to read.
inline MethodReply RunMethod(const std::string& body) {
  ByteChain* request = bytechain_new();
  bytechain_appendText(request, ("POST / HTTP/1.1\r\n\r\n" + body).c_str());
  ParamList* fields = paramlist_new();
  int32_t parsed = ParseFormBody(request, fields);
  ByteChain* reply = bytechain_new();
  MethodReply out{"", CreateResponse(reply, fields), parsed};
  out.fields.resize(static_cast<size_t>(bytechain_length(reply)));
  if (!out.fields.empty())
    bytechain_copyOut(reply, out.fields.data(), static_cast<int32_t>(out.fields.size()));
  bytechain_free(reply);
  paramlist_free(fields);
  bytechain_free(request);
  return out;
}

// The text CreateResponse writes for one reply field: "name":"value",
inline std::string ReplyFieldText(const std::string& name, const std::string& value) {
  return "\"" + name + "\":\"" + value + "\",";
}

// RunMethod, then the heap result texts are freed, as at the end of a connection.
inline MethodReply CallMethod(const std::string& body) {
  MethodReply out = RunMethod(body);
  DispatchState_freeHeapTexts(GetDispatchState());
  return out;
}

}  // namespace wydtest
