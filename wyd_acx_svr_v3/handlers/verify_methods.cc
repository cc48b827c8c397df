/*
 * Checks signatures that a page sends along with data, either raw ones with a certificate or
 * PKCS#7 ones. Each handler fetches its fields and passes them to RawVerify or P7Verify, which
 * decode the data, rewrite the other Base64 fields in place and call the verifying function. The
 * certificate and the SignedData go there as Base64 text, the raw signature as bytes. The outcome
 * travels back in the DispatchState's lastError.
 */
#include "wyd_acx_svr_v3/handlers/verify_methods.h"

#include <cstring>

#include "wyd_acx/src/dispatch_state.h"
#include "wyd_acx/src/hash_verify.h"
#include "wyd_acx/src/log.h"
#include "wyd_acx/src/url_base64.h"
#include "wyd_acx_svr_v3/handlers/method_fields.h"
#include "xcore/base64.h"
#include "xcore/memory.h"
#include "xcore/text.h"

namespace {

// Counts up to the first zero byte, which is why decoded data ends there too.
int32_t Length(const char* text) {
  return static_cast<int32_t>(std::strlen(text));
}

const uint8_t* Bytes(const char* text) {
  return reinterpret_cast<const uint8_t*>(text);
}

int32_t RawVerify(DispatchState* s, char* certData, char* oriData, char* signData) {
  TextOwner data(DecodeUrlSafeBase64(oriData));
  if (data == nullptr) return s->lastError = WYD_ERR_DECODE;
  UrlSafeToBase64(certData);
  UrlSafeToBase64(signData);
  // Four characters give at most three bytes: the 344 characters of a 256-byte RSA signature give
  // 258. The extra byte below keeps the allocation above zero for a text shorter than four
  // characters.
  int32_t capacity = Length(signData) / 4 * 3;
  BytesOwner signature(static_cast<uint8_t*>(xcore_malloc(static_cast<size_t>(capacity) + 1)));
  int32_t signatureLen = xcore_base64_decode(signature.get(), signData, Length(signData), capacity);
  if (signatureLen < 0) return s->lastError = signatureLen;
  // The certificate's length comes after the data's, apart from its text; both are int32_t, so the
  // compiler would not notice a swap.
  int32_t ret = scp_vs_Verify(certData, Bytes(data.get()), Length(data.get()), Length(certData),
                              signature.get(), signatureLen);
  if (ret < 0) {
    wyd_acx_logError("scp_vs_Verify failed %d ", ret);
    return s->lastError = ret;
  }
  return s->lastError = 0;
}

int32_t P7Verify(DispatchState* s, const char* isDetached, char* oriData, char* p7Data) {
  TextOwner data(DecodeUrlSafeBase64(oriData));
  if (data == nullptr) return s->lastError = WYD_ERR_DECODE;
  UrlSafeToBase64(p7Data);
  int32_t ret;
  // Any other value, not just "0", selects the attached form.
  if (xcore_equalsNoCase(isDetached, "1")) {
    ret = scp_vs_pkcs7DetachVerify(Length(p7Data), p7Data, Bytes(data.get()), Length(data.get()));
    if (ret < 0) wyd_acx_logError("scp_vs_pkcs7DetachVerify failed %d ", ret);
  } else {
    ret = scp_vs_pkcs7Verify(Length(p7Data), p7Data, Bytes(data.get()), Length(data.get()));
    if (ret < 0) wyd_acx_logError("scp_vs_pkcs7Verify failed %d ", ret);
  }
  // A result above zero is reported as 0, since only negative values are failures.
  return s->lastError = ret < 0 ? ret : 0;
}

}  // namespace

int32_t Xii_Verify(ParamList* fields) {
  DispatchState* s = GetDispatchState();
  char* certData = FilledField(fields, "certData");
  char* oriData = FilledField(fields, "oriData");
  char* signData = FilledField(fields, "signData");
  wyd_acx_logInfo("------------Xii_Verify start-------------------\n");
  // Every path from here sets lastError, so the code of an earlier call cannot be returned.
  if (certData == nullptr || oriData == nullptr || signData == nullptr)
    s->lastError = WYD_ERR_ARG;
  else
    RawVerify(s, certData, oriData, signData);
  wyd_acx_logInfo("------------Xii_Verify end-------------------\n");
  return s->lastError;
}

int32_t Xii_P7_Verify(ParamList* fields) {
  DispatchState* s = GetDispatchState();
  const char* isDetached = FilledField(fields, "isDetached");
  char* oriData = FilledField(fields, "oriData");
  char* p7Data = FilledField(fields, "p7Data");
  wyd_acx_logInfo("------------Xii_P7_Verify start-------------------\n");
  if (isDetached == nullptr || oriData == nullptr || p7Data == nullptr)
    s->lastError = WYD_ERR_ARG;
  else
    P7Verify(s, isDetached, oriData, p7Data);
  wyd_acx_logInfo("------------Xii_P7_Verify end-------------------\n");
  return s->lastError;
}
