/*
 * Reads the signer certificate or the content out of a PKCS#7 message sent as a field, and leaves
 * the result as URL-safe Base64 in the DispatchState. The field is first turned into plain Base64
 * in place, then handed to the engine. The two content methods share one routine and differ just
 * in a small constant record. Handlers return lastError, so each path has to set it first.
 */
#include "wyd_acx_svr_v3/handlers/p7_methods.h"

#include "wyd_acx/src/dispatch_state.h"
#include "wyd_acx/src/hash_verify.h"
#include "wyd_acx/src/log.h"
#include "wyd_acx/src/url_base64.h"
#include "wyd_acx_svr_v3/handlers/method_fields.h"
#include "xcore/memory.h"

namespace {

// The two content methods differ in what an empty content logs and when the
// previous result is freed.
struct ContentMethod {
  const char* name;
  char* DispatchState::*result;
  bool logEmpty;   // empty content logs the length failure line
  bool freeFirst;  // the previous result is freed before the content is read
};

// The pointers to members tell ReadContent which of the two result fields to fill.
constexpr ContentMethod kOriData{"Xii_P7_GetOriData", &DispatchState::p7OriData, true, true};
constexpr ContentMethod kB64OriData{"Xii_P7_GetB64OriData", &DispatchState::p7B64OriData, false,
                                    false};

// Asks the engine twice: first without a buffer for the length n, then with one for the bytes.
void ReadContent(const ContentMethod& m, DispatchState* s, char* p7Data) {
  UrlSafeToBase64(p7Data);
  int32_t n = wyd_acx_p7_getOriData(p7Data, nullptr, 0);
  if (n < 0 || (n == 0 && m.logEmpty))
    wyd_acx_logError("%s wyd_acx_p7_getOriDataLen failed %d (%d)", m.name, n, n);
  // A length of 0 is stored as lastError 0, so empty content counts as success.
  if (n <= 0) {
    s->lastError = n;
    return;
  }
  char*& result = s->*m.result;
  // If the second read fails, a method with freeFirst is left without a result, while the other
  // keeps its previous one.
  if (m.freeFirst) {
    xcore_free(result);
    result = nullptr;
  }
  // Allocates n + 2 bytes and tells the engine n + 1; for n = 10 that is 12 and 11.
  BytesOwner content(static_cast<uint8_t*>(xcore_malloc(static_cast<size_t>(n) + 2)));
  int32_t ret = wyd_acx_p7_getOriData(p7Data, content.get(), n + 1);
  if (ret < 0) {
    wyd_acx_logError("%s wyd_acx_p7_getOriData failed %d (%d)", m.name, ret, ret);
    s->lastError = ret;
    return;
  }
  // After an early free the pointer is null, so this second free does nothing.
  xcore_free(result);
  // Content is returned up to its first zero byte: pages rely on text.
  result = EncodeUrlSafeBase64(reinterpret_cast<const char*>(content.get()));
  if (result != nullptr) s->lastError = 0;
}

int32_t GetContent(const ContentMethod& m, ParamList* fields) {
  DispatchState* s = GetDispatchState();
  char* p7Data = FilledField(fields, "p7Data");
  wyd_acx_logInfo("------------%s start-------------------\n", m.name);
  if (p7Data == nullptr)
    s->lastError = WYD_ERR_ARG;
  else
    ReadContent(m, s, p7Data);
  wyd_acx_logInfo("------------%s end-------------------\n", m.name);
  return s->lastError;
}

}  // namespace

int32_t Xii_P7_GetCert(ParamList* fields) {
  DispatchState* s = GetDispatchState();
  char* p7Data = FilledField(fields, "p7Data");
  wyd_acx_logInfo("------------Xii_P7_GetCert start-------------------\n");
  if (p7Data == nullptr) {
    s->lastError = WYD_ERR_ARG;
  } else {
    UrlSafeToBase64(p7Data);
    int32_t ret = wyd_acx_p7_getCertData(p7Data);
    if (ret < 0) {
      wyd_acx_logError("Xii_P7_GetCert wyd_acx_p7_getCertData failed %d (%d)", ret, ret);
      s->lastError = ret;
    } else {
      // The engine call leaves plain Base64 in p7CertData; it is converted there, without a copy.
      Base64ToUrlSafe(s->p7CertData);
      s->lastError = 0;
    }
  }
  wyd_acx_logInfo("------------Xii_P7_GetCert end-------------------\n");
  return s->lastError;
}

int32_t Xii_P7_GetOriData(ParamList* fields) {
  return GetContent(kOriData, fields);
}

int32_t Xii_P7_GetB64OriData(ParamList* fields) {
  return GetContent(kB64OriData, fields);
}
