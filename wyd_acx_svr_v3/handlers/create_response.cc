/*
 * Answers a request by looking up its method name in a fixed table and applying that row's rule. A
 * handler leaves its outcome and output texts in the shared DispatchState; the rule then decides
 * whether texts from there go into the reply and whether lastError changes. Rows without a handler
 * are answered by small functions here. The returned code is lastError as it stands after the rule
 * has run, and it stays in the state, so a later request can ask for it.
 */
#include "wyd_acx_svr_v3/handlers/create_response.h"

#include <cstdio>

#include "wyd_acx/src/dispatch_state.h"
#include "wyd_acx/src/log.h"
#include "wyd_acx_svr_v3/handlers/field_methods.h"
#include "wyd_acx_svr_v3/handlers/hash_methods.h"
#include "wyd_acx_svr_v3/handlers/p7_methods.h"
#include "wyd_acx_svr_v3/handlers/select_methods.h"
#include "wyd_acx_svr_v3/handlers/sign_methods.h"
#include "wyd_acx_svr_v3/handlers/util_methods.h"
#include "wyd_acx_svr_v3/handlers/verify_methods.h"
#include "wyd_acx_svr_v3/http/reply_text.h"
#include "wyd_acx_svr_v3/http/service_codes.h"
#include "xcore/lasterror.h"
#include "xcore/text.h"

namespace {

using FieldValue = const char* (*)(const DispatchState& s);

// The value is a function, not a text, because the table is constant while the text is known only
// once the handler has run.
struct ReplyField {
  const char* name;
  FieldValue value;
};

// What the dispatcher does around a row's handler.
enum class Rule {
  kFieldsOnSuccess,    // write the row's fields when the handler returned 0 or more
  kNoFields,           // the handler's lastError stands
  kResultToLastError,  // lastError = the handler's result
  kFieldsThenClear,    // on success write the fields and set lastError to 0
  kSelf,               // answered by the dispatcher itself
};

using SelfMethod = void (*)(DispatchState* s, ByteChain* reply);

// A kSelf row must set self and leaves handler null; a row with another rule uses handler and
// leaves self null. Run calls the chosen pointer without checking it.
struct MethodRow {
  const char* name;
  Rule rule;
  MethodHandler handler;  // null while the method is not served: answered as unknown
  // Slots a row does not fill are zeroed, and a null name marks them as unused: {kSignCert} leaves
  // the second slot empty.
  ReplyField fields[2];
  SelfMethod self;
};

// This accessor and those below return the state's own text without copying it, so a reply carries
// whatever the state holds at the moment the fields are written.
const char* SignData(const DispatchState& s) {
  return s.signData;
}
const char* SignCert(const DispatchState& s) {
  return s.signCert;
}
const char* HashData(const DispatchState& s) {
  return s.hashData;
}
const char* CertDn(const DispatchState& s) {
  return s.certDn;
}
const char* CertSn(const DispatchState& s) {
  return s.certSn;
}
const char* CertRdn(const DispatchState& s) {
  return s.certRdn;
}
const char* P7CertData(const DispatchState& s) {
  return s.p7CertData;
}
// The reply spells this field p7oriData, with a small o, unlike the member; the name clients see
// is the one in the table.
const char* P7OriData(const DispatchState& s) {
  return s.p7OriData;
}
const char* P7B64OriData(const DispatchState& s) {
  return s.p7B64OriData;
}
const char* CspList(const DispatchState& s) {
  return s.cspList;
}
const char* ServerValidFrom(const DispatchState& s) {
  return s.serverValidFrom;
}
const char* ServerValidTo(const DispatchState& s) {
  return s.serverValidTo;
}
const char* FilePath(const DispatchState& s) {
  return s.filePath;
}

constexpr ReplyField kSignCert{"signCert", SignCert};
constexpr ReplyField kHashData{"hashData", HashData};
// The signing rows copy the two elements one by one, because an array member cannot be initialised
// from another array.
constexpr ReplyField kSignDataCert[2] = {{"signData", SignData}, {"signCert", SignCert}};

void AppendNumber(ByteChain* reply, const char* name, int32_t value) {
  // The longest value, -2147483648, takes 11 characters and the terminator, so 16 bytes hold any
  // int32_t.
  char text[16];
  std::snprintf(text, sizeof text, "%d", value);
  AppendReplyField(text, reply, name);
}

// errCode carries the previous request's code; the reply itself reports success.
void GetLastError(DispatchState* s, ByteChain* reply) {
  // Must be written before the reset below. If the last request left -5, this call sends -5 and a
  // second call straight after it sends 0.
  AppendNumber(reply, "errCode", s->lastError);
  s->lastError = 0;
}

// The platform error the service thread's latest failing call left; lastError stays.
void GetCspLastError(DispatchState*, ByteChain* reply) {
  // As lastError is not touched, CreateResponse returns the earlier request's code along with this
  // field.
  AppendNumber(reply, "cspErrcode", xcore_getLastError());
}

void UnSetLog(DispatchState* s, ByteChain*) {
  s->lastError = wyd_acx_unsetLog();
}

void GetUuid(DispatchState* s, ByteChain* reply) {
  AppendReplyField(SVR_UUID, reply, "UUID");
  // Without this, an error left by an earlier request would be returned for a call that succeeded.
  s->lastError = 0;
}

void GetVersion(DispatchState* s, ByteChain* reply) {
  AppendReplyField(SVR_VERSION, reply, "version");
  s->lastError = 0;
}

// Sends a date that must already be in the state, since no certificate is looked up here. The text
// may be empty but not null.
void AppendValidity(DispatchState* s, ByteChain* reply, const char* name, const char* text) {
  // With no date the reply gets no field at all, only the error code.
  if (*text == '\0') {
    s->lastError = WYD_ERR_CANCELLED;
    return;
  }
  AppendReplyField(text, reply, name);
  s->lastError = 0;
}

void GetTimeNotAfter(DispatchState* s, ByteChain* reply) {
  AppendValidity(s, reply, "certValidTo", s->certValidTo);
}

void GetTimeNotBefore(DispatchState* s, ByteChain* reply) {
  AppendValidity(s, reply, "certValidFrom", s->certValidFrom);
}

// Searched in order; the first row whose name equals the method (ASCII case
// ignored) runs.
const MethodRow kMethods[] = {
    {"Xii_Init", Rule::kNoFields, Xii_Init, {}, nullptr},
    {"Xii_InitEx", Rule::kNoFields, Xii_InitEx, {}, nullptr},
    {"Xii_Clean", Rule::kNoFields, Xii_Clean, {}, nullptr},
    {"Xii_SelectCertByDn", Rule::kFieldsOnSuccess, Xii_SelectCertByDn, {kSignCert}, nullptr},
    {"Xii_SelectCertBySn", Rule::kFieldsOnSuccess, Xii_SelectCertBySn, {kSignCert}, nullptr},
    {"Xii_SelectCertByRdn", Rule::kFieldsOnSuccess, Xii_SelectCertByRdn, {kSignCert}, nullptr},
    {"Xii_SelectCertByCspProvider",
     Rule::kFieldsOnSuccess,
     Xii_SelectCertByCspProvider,
     {kSignCert},
     nullptr},
    {"Xii_SetAlgType", Rule::kNoFields, Xii_SetAlgType, {}, nullptr},
    {"Xii_SetSignHash", Rule::kNoFields, Xii_SetSignHash, {}, nullptr},
    {"Xii_CreatHash", Rule::kFieldsOnSuccess, Xii_CreatHash, {kHashData}, nullptr},
    {"Xii_CreatHashEx", Rule::kFieldsOnSuccess, Xii_CreatHashEx, {kHashData}, nullptr},
    {"Xii_CreateHashData", Rule::kFieldsOnSuccess, Xii_CreateHashData, {kHashData}, nullptr},
    {"Xii_CreateHashDataEx", Rule::kFieldsOnSuccess, Xii_CreateHashDataEx, {kHashData}, nullptr},
    {"Xii_Sign", Rule::kFieldsOnSuccess, Xii_Sign, {kSignDataCert[0], kSignDataCert[1]}, nullptr},
    {"Xii_P7_Sign",
     Rule::kFieldsOnSuccess,
     Xii_P7_Sign,
     {kSignDataCert[0], kSignDataCert[1]},
     nullptr},
    {"Xii_Verify", Rule::kResultToLastError, Xii_Verify, {}, nullptr},
    {"Xii_P7_Verify", Rule::kResultToLastError, Xii_P7_Verify, {}, nullptr},
    {"Xii_FileSign",
     Rule::kFieldsOnSuccess,
     Xii_FileSign,
     {kSignDataCert[0], kSignDataCert[1]},
     nullptr},
    {"Xii_FileHashSign",
     Rule::kFieldsOnSuccess,
     Xii_FileHashSign,
     {kSignDataCert[0], kSignDataCert[1]},
     nullptr},
    {"Xii_FileHashSignEx",
     Rule::kFieldsOnSuccess,
     Xii_FileHashSignEx,
     {kSignDataCert[0], kSignDataCert[1]},
     nullptr},
    {"Xii_P7_FileSign",
     Rule::kFieldsOnSuccess,
     Xii_P7_FileSign,
     {kSignDataCert[0], kSignDataCert[1]},
     nullptr},
    {"Xii_P7_FileHashSign",
     Rule::kFieldsOnSuccess,
     Xii_P7_FileHashSign,
     {kSignDataCert[0], kSignDataCert[1]},
     nullptr},
    {"Xii_P7_FileHashSignEx",
     Rule::kFieldsOnSuccess,
     Xii_P7_FileHashSignEx,
     {kSignDataCert[0], kSignDataCert[1]},
     nullptr},
    {"Xii_Sign_Hash",
     Rule::kFieldsOnSuccess,
     Xii_Sign_Hash,
     {kSignDataCert[0], kSignDataCert[1]},
     nullptr},
    {"Xii_P7_Sign_Hash",
     Rule::kFieldsOnSuccess,
     Xii_P7_Sign_Hash,
     {kSignDataCert[0], kSignDataCert[1]},
     nullptr},
    {"Xii_GetCertSubject",
     Rule::kFieldsOnSuccess,
     Xii_GetCertSubject,
     {{"certDn", CertDn}},
     nullptr},
    {"Xii_GetSerialNumber",
     Rule::kFieldsOnSuccess,
     Xii_GetSerialNumber,
     {{"certSn", CertSn}},
     nullptr},
    {"Xii_GetCertSubjectInfo",
     Rule::kFieldsOnSuccess,
     Xii_GetCertSubjectInfo,
     {{"certRdn", CertRdn}},
     nullptr},
    {"Xii_P7_GetCert", Rule::kFieldsOnSuccess, Xii_P7_GetCert, {{"certData", P7CertData}}, nullptr},
    {"Xii_P7_GetOriData",
     Rule::kFieldsOnSuccess,
     Xii_P7_GetOriData,
     {{"p7oriData", P7OriData}},
     nullptr},
    {"Xii_P7_GetB64OriData",
     Rule::kFieldsOnSuccess,
     Xii_P7_GetB64OriData,
     {{"p7B64oriData", P7B64OriData}},
     nullptr},
    {"Xii_GetLastError", Rule::kSelf, nullptr, {}, GetLastError},
    {"Xii_GetCspLastError", Rule::kSelf, nullptr, {}, GetCspLastError},
    {"Xii_SetLog", Rule::kNoFields, Xii_SetLog, {}, nullptr},
    {"Xii_UnSetLog", Rule::kSelf, nullptr, {}, UnSetLog},
    {"Xii_ListCSP", Rule::kFieldsOnSuccess, Xii_ListCSP, {{"cspList", CspList}}, nullptr},
    {"Xii_GetServerValidDate",
     Rule::kFieldsOnSuccess,
     Xii_GetServerValidDate,
     {{"validFrom", ServerValidFrom}, {"validTo", ServerValidTo}},
     nullptr},
    {"Xii_GetUUID", Rule::kSelf, nullptr, {}, GetUuid},
    {"Xii_GetVersion", Rule::kSelf, nullptr, {}, GetVersion},
    {"Xii_GetFilePath", Rule::kFieldsThenClear, Xii_GetFilePath, {{"filePath", FilePath}}, nullptr},
    {"Xii_GetTimeNotAfter", Rule::kSelf, nullptr, {}, GetTimeNotAfter},
    {"Xii_GetTimeNotBefore", Rule::kSelf, nullptr, {}, GetTimeNotBefore},
};
// Stops the build when a row is added or lost without this count being changed too.
static_assert(std::size(kMethods) == 42);

// Compares whole names, so "xii_sign" finds Xii_Sign and not Xii_Sign_Hash. The result points into
// the static table and stays valid; null means there is no such method.
const MethodRow* FindRow(const char* method) {
  for (const MethodRow& row : kMethods)
    if (xcore_equalsNoCase(row.name, method)) return &row;
  return nullptr;
}

// Writes the fields in table order, so a signing reply has signData before signCert.
void AppendFields(const MethodRow& row, const DispatchState& s, ByteChain* reply) {
  for (const ReplyField& field : row.fields)
    if (field.name != nullptr) AppendReplyField(field.value(s), reply, field.name);
}

// The caller must have made sure that a row with a rule other than kSelf has a handler.
void Run(const MethodRow& row, DispatchState* s, ByteChain* reply, ParamList* fields) {
  // Handled first because these rows have no handler to call.
  if (row.rule == Rule::kSelf) {
    row.self(s, reply);
    return;
  }
  // The handler is given only the request's fields; its output texts are picked up from the state
  // afterwards.
  int32_t result = row.handler(fields);
  switch (row.rule) {
    case Rule::kFieldsOnSuccess:
      // A negative result adds no fields, and lastError stays as the handler left it.
      if (result >= 0) AppendFields(row, *s, reply);
      break;
    case Rule::kResultToLastError:
      // Replaces whatever the handler stored, for success and failure alike.
      s->lastError = result;
      break;
    case Rule::kFieldsThenClear:
      // On failure the handler's own lastError is kept, so the reason still reaches the caller.
      if (result >= 0) {
        AppendFields(row, *s, reply);
        s->lastError = 0;
      }
      break;
    case Rule::kNoFields:
    // Never reached, as kSelf returned above; it is listed so that the switch names every rule.
    case Rule::kSelf:
      break;
  }
}

}  // namespace

int32_t CreateResponse(ByteChain* reply, ParamList* fields) {
  // The same state the handlers write to; its lastError still holds the previous request's code at
  // this point.
  DispatchState* s = GetDispatchState();
  wyd_acx_logInfo("----------CreateResponse start-------------\n");
  const char* method = paramlist_find(fields, "method");
  if (method == nullptr) {
    // A request without a method gets the same code as one with an unknown name, and nothing is
    // added to the reply.
    s->lastError = WYD_ERR_UNKNOWN_METHOD;
    wyd_acx_logInfo("----------CreateResponse end-------------\n");
    return s->lastError;
  }
  wyd_acx_logInfo("----------CreateResponse method=%s-------------\n", method);
  const MethodRow* row = FindRow(method);
  // A listed method without a handler counts as unknown. kSelf rows are exempt, since their
  // handler is null by design.
  if (row == nullptr || (row->rule != Rule::kSelf && row->handler == nullptr))
    s->lastError = WYD_ERR_UNKNOWN_METHOD;
  else
    Run(*row, s, reply, fields);
  wyd_acx_logInfo("----------CreateResponse end-------------\n");
  // Read only after the rule has run, because Run reports its outcome through the state and
  // returns nothing.
  return s->lastError;
}
