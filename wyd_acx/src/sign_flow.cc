#include <openssl/crypto.h>

#include <cstring>
#include <memory>

#include "wyd_acx/src/candidates.h"
#include "wyd_acx/src/codes.h"
#include "wyd_acx/src/consent.h"
#include "wyd_acx/src/dispatch_state.h"
#include "wyd_acx/src/flow.h"
#include "wyd_acx/src/inventory.h"
#include "wyd_acx/src/log.h"
#include "wyd_acx/src/match.h"
#include "wyd_acx/src/sign.h"
#include "wyd_acx/src/ui.h"
#include "wyd_acx/src/url_base64.h"
#include "xcore/base64.h"
#include "xcore/kid.h"
#include "xcore/log.h"
#include "xcore/memory.h"
#include "xcore/text.h"

namespace {

bool IsEmpty(const char* text) {
  return text == nullptr || text[0] == '\0';
}

bool IsType(const wyd_acx_certinfo* info, const char* type) {
  return xcore_equalsNoCase(info->type, type);
}

// Replaces the DispatchState's input copy: 0, or the encoder's code (which
// it leaves in lastError) when the copy cannot be made.
int32_t ReplaceInputCopy(const char* text, size_t maxLength) {
  DispatchState* state = GetDispatchState();
  xcore_free(state->inputCopy);
  state->inputCopy = EncodeUrlSafeBase64(text, maxLength);
  return state->inputCopy != nullptr ? 0 : state->lastError;
}

void ClearResults() {
  DispatchState* state = GetDispatchState();
  xcore_free(state->signData);
  state->signData = nullptr;
  state->signDataLength = 0;
  std::memset(state->signCert, 0, sizeof state->signCert);
  state->signCertLength = 0;
  std::memset(state->certDn, 0, sizeof state->certDn);
}

// The user's part before a key is used: the PIN dialog for a token key
// (reopened while the token refuses the PIN), a confirmation naming the
// page for a key that needs no PIN. 0, WYD_ERR_CANCELLED on cancel or refusal, WYD_ERR_PIN
// when the PIN check fails for another reason (token gone).
int32_t UserStep() {
  const wyd_acx_certinfo* info = GetDispatchState()->selectedCert;
  if (IsType(info, WYD_TYPE_CSP)) {
    PCCERT_CONTEXT cert = info->certContext;
    bool yes = cert != nullptr && wyd_acx_consentToSign(info->subjectDn, cert->pbCertEncoded,
                                                        static_cast<int32_t>(cert->cbCertEncoded));
    return yes ? 0 : WYD_ERR_CANCELLED;
  }
  int32_t tries = -1;
  for (;;) {
    char pin[WYD_PIN_SIZE] = {};
    bool ok = wyd_acx_ui()->AskPin(wyd_acx_requestShownOrigin(), tries, pin);
    if (!ok || tries == 0) {
      OPENSSL_cleanse(pin, sizeof pin);
      return WYD_ERR_CANCELLED;
    }
    wyd_acx_certinfo_setPin(pin);
    OPENSSL_cleanse(pin, sizeof pin);
    int32_t left = -1;
    int32_t rc = wyd_acx_verifyPin(&left);
    if (rc == 0) return 0;
    if (left < 0) return rc;  // not a refused PIN: no point asking again
    tries = left;
  }
}

// A signature's results into the DispatchState: the signature text of
// length n (owned by text) made URL-safe as signData, the signer's
// certificate, subject DN and validity texts. 0, or the encoder's code when
// the DN cannot be encoded (nothing is written then).
int32_t Publish(TextOwner text, int32_t n) {
  DispatchState* state = GetDispatchState();
  TextOwner dn(EncodeUrlSafeBase64(state->selectedCert->subjectDn));
  if (dn == nullptr) return state->lastError;
  PublishSelection();
  std::memset(state->certDn, 0, sizeof state->certDn);
  std::memcpy(state->certDn, dn.get(), strnlen(dn.get(), sizeof state->certDn - 1));
  Base64ToUrlSafe(text.get());
  state->signData = text.release();
  state->signDataLength = n;
  return 0;
}

// Ends a call: the selection (and with it the token PIN) released, end line.
int32_t End(const char* endLine, int32_t result) {
  wyd_acx_releaseSelectedCert();
  wyd_acx_logInfo("%s", endLine);
  return result;
}

// The key must be of the filter's algorithm when the filter names one.
bool KeyFits(const char* algFilter) {
  const wyd_acx_certinfo* info = GetDispatchState()->selectedCert;
  if (IsEmpty(algFilter)) return true;
  if (xcore_equalsNoCase(algFilter, WYD_ALG_RSA) || xcore_equalsNoCase(algFilter, WYD_ALG_SM2)) {
    return xcore_equalsNoCase(info->alg, algFilter);
  }
  return true;
}

// Capacity of a signing text buffer, terminator included; WYD_ERR_TOO_MANY when too large.
int64_t TextCapacity(int32_t type, int32_t len) {
  switch (type) {
    case WYD_SIGN_RAW:
      return WYD_RAW_SIGN_TEXT + 1;
    case WYD_SIGN_P7_ATTACHED: {
      int64_t capacity = (static_cast<int64_t>(len) + 2) / 3 * 4 + 8192 + 1;
      return capacity > INT32_MAX ? WYD_ERR_TOO_MANY : capacity;
    }
    default:
      return WYD_P7_HASH_TEXT + 1;
  }
}

constexpr char kSignStart[] = "------------Sign start-------------------\n";
constexpr char kSignEnd[] = "------------Sign end-------------------\n";
constexpr char kSignHashStart[] = "------------SignHash start-------------------\n";
constexpr char kSignHashEnd[] = "------------SignHash end-------------------\n";

}  // namespace

int32_t Sign(const uint8_t* data, const char* algFilter, int32_t len, int32_t type) {
  if (type != WYD_SIGN_RAW && type != WYD_SIGN_P7_ATTACHED && type != WYD_SIGN_P7_DETACHED) {
    return WYD_ERR_ARG;
  }
  DispatchState* state = GetDispatchState();
  wyd_acx_logInfo("%s", kSignStart);
  if (data == nullptr || len <= 0) return End(kSignEnd, WYD_ERR_ARG);
  int32_t rc = ReplaceInputCopy(reinterpret_cast<const char*>(data), static_cast<size_t>(len));
  if (rc != 0) return End(kSignEnd, rc);
  ClearResults();

  if (state->selectedCert == nullptr) {
    Candidates candidates;
    rc = wyd_acx_getAllSignCerts(algFilter, candidates.list());
    if (rc < 1) return End(kSignEnd, rc < 0 ? rc : WYD_ERR_NO_CERT);
    rc = candidates.FillAll();
    if (rc > 0) rc = SelectOneOf(&candidates, rc);
    if (rc < 0) return End(kSignEnd, rc);
  }
  if (!KeyFits(algFilter)) return End(kSignEnd, WYD_ERR_KEY_ALG);
  rc = UserStep();
  if (rc != 0) return End(kSignEnd, rc);

  int64_t capacity = TextCapacity(type, len);
  if (capacity < 0) return End(kSignEnd, static_cast<int32_t>(capacity));
  TextOwner out(static_cast<char*>(xcore_malloc(static_cast<size_t>(capacity))));
  int32_t n = type == WYD_SIGN_RAW ? wyd_acx_sign(data, len, out.get())
                                   : wyd_acx_p7sign(data, len, type == WYD_SIGN_P7_DETACHED ? 1 : 0,
                                                    out.get(), capacity);
  if (n < 0) {
    wyd_acx_logError("wyd_acx_sign failed %d (%d)", n, n);
    return End(kSignEnd, n);
  }
  return End(kSignEnd, Publish(std::move(out), n));
}

int32_t SignHash(const char* hashB64, const char* sn, int32_t len, int32_t digestId,
                 const char* cspNames, int32_t type) {
  if (type != WYD_SIGN_RAW && type != WYD_SIGN_P7_DETACHED) return WYD_ERR_ARG;
  DispatchState* state = GetDispatchState();
  wyd_acx_logInfo("%s", kSignHashStart);
  if (hashB64 == nullptr || len <= 0) return End(kSignHashEnd, WYD_ERR_ARG);
  int32_t rc = ReplaceInputCopy(hashB64, static_cast<size_t>(len));
  if (rc != 0) return End(kSignHashEnd, rc);
  wyd_acx_releaseSelectedCert();  // an earlier selection is never used here
  ClearResults();

  Candidates candidates;
  int32_t found = 0;
  if (!IsEmpty(cspNames)) {
    found = wyd_acx_getSignCertsByType(nullptr, WYD_TYPE_CSP, cspNames, candidates.list());
    // Only "no such CSP" falls back to the whole inventory; the failure line
    // keeps its established text although the call ends here.
    if (found < 0 && found != WYD_ERR_NOT_FOUND) {
      XCORE_REPORT("find CSP (%s)certs failed %d, find continue", cspNames, found);
      return End(kSignHashEnd, found);
    }
  }
  if (found <= 0) {
    rc = wyd_acx_getAllSignCerts(nullptr, candidates.list());
    if (rc < 0) {
      XCORE_REPORT("find All (NULL)certs failed %d, find continue", rc);  // ends all the same
      return End(kSignHashEnd, rc);
    }
  }
  if (!IsEmpty(sn)) {
    rc = wyd_acx_findCertBySn(*candidates.list(), sn, &candidates.records()[0]);
    if (rc < 0) {
      wyd_acx_logError("wyd_acx_findCertBySn for %s failed %d", sn, rc);
      return End(kSignHashEnd, rc);
    }
    state->selectedCert = wyd_acx_certinfo_move(&candidates.records()[0]);
  } else {
    rc = candidates.FillAll();
    if (rc > 0) rc = SelectOneOf(&candidates, rc);
    if (rc < 0) return End(kSignHashEnd, rc);
  }
  rc = UserStep();
  if (rc != 0) return End(kSignHashEnd, rc);

  bool sm2 = xcore_equalsNoCase(state->selectedCert->alg, WYD_ALG_SM2);
  if (sm2 != (digestId == XCORE_KID_SM3)) return End(kSignHashEnd, WYD_ERR_HASH_KEY);

  // One zero byte more than the decoded hash can fill, so it reads as text too.
  int32_t room = len / 4 * 3;
  BytesOwner hash(static_cast<uint8_t*>(xcore_malloc(static_cast<size_t>(room) + 1)));
  int32_t hashLen = xcore_base64_decode(hash.get(), hashB64, len, room);
  if (hashLen < 0) return End(kSignHashEnd, WYD_ERR_DECODE);

  int64_t capacity = TextCapacity(type, 0);
  TextOwner out(static_cast<char*>(xcore_malloc(static_cast<size_t>(capacity))));
  int32_t n = type == WYD_SIGN_RAW ? wyd_acx_signHash(hash.get(), digestId, hashLen, out.get())
                                   : wyd_acx_p7signHash(hashLen, hash.get(), digestId, out.get());
  if (n < 0) {
    // The line names the signing failure in general, then its cause, which
    // is what the call returns.
    wyd_acx_logError("wyd_acx_sign failed %d (%d)", WYD_ERR_SIGN, n);
    return End(kSignHashEnd, n);
  }
  return End(kSignHashEnd, Publish(std::move(out), n));
}
