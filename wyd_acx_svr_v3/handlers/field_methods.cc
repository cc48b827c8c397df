/*
 * Answers requests for single fields of a certificate. Each handler takes certData from the
 * parameter list, maps it in place to standard Base64, has the engine write the field as text into
 * a local buffer, and lets StoreEncoded put the URL-safe Base64 of that text into a DispatchState
 * member. The outcome goes through lastError, which is also the return value, so each branch must
 * set it.
 */
#include "wyd_acx_svr_v3/handlers/field_methods.h"

#include <cstring>

#include "wyd_acx/src/dispatch_state.h"
#include "wyd_acx/src/hash_verify.h"
#include "wyd_acx/src/log.h"
#include "wyd_acx/src/url_base64.h"
#include "wyd_acx_svr_v3/handlers/method_fields.h"
#include "xcore/memory.h"

namespace {

// Empties the member of size bytes and stores the URL-safe Base64 of text in
// it. -1010 when the encoding fails or does not fit with its terminator: the
// member stays empty, never overrun.
template <size_t size>
int32_t StoreEncoded(const char* text, char (&member)[size]) {
  // Clearing the whole member also supplies the terminator, since the copy below leaves it out.
  std::memset(member, 0, size);
  TextOwner encoded(EncodeUrlSafeBase64(text));
  // Equal length is refused too, because the terminator needs a byte: with a size of 256, 252
  // characters are stored and 256 are not.
  if (encoded == nullptr || std::strlen(encoded.get()) >= size) return WYD_ERR_ENCODE;
  std::memcpy(member, encoded.get(), std::strlen(encoded.get()));
  return 0;
}

}  // namespace

int32_t Xii_GetCertSubject(ParamList* fields) {
  DispatchState* s = GetDispatchState();
  char* certData = FilledField(fields, "certData");
  wyd_acx_logInfo("------------Xii_GetCertSubject start-------------------\n");
  if (certData == nullptr) {
    s->lastError = WYD_ERR_ARG;
  } else {
    // certData points into the parameter list, so this changes the list's own text; a later reader
    // of the field sees standard Base64.
    UrlSafeToBase64(certData);
    char dn[WYD_DN_OUT_SIZE];
    int32_t ret = wyd_acx_cert_getSubjectDn(certData, dn);
    if (ret < 0) {
      wyd_acx_logError("Xii_GetCertSubject wyd_acx_cert_getSubjectDn failed %d (%d)", ret, ret);
      // certDn is not touched on this path and keeps what an earlier request stored; only
      // StoreEncoded clears it.
      s->lastError = ret;
    } else {
      s->lastError = StoreEncoded(dn, s->certDn);
    }
  }
  wyd_acx_logInfo("------------Xii_GetCertSubject end-------------------\n");
  return s->lastError;
}

int32_t Xii_GetSerialNumber(ParamList* fields) {
  DispatchState* s = GetDispatchState();
  char* certData = FilledField(fields, "certData");
  wyd_acx_logInfo("------------Xii_GetSerialNumber start-------------------\n");
  if (certData == nullptr) {
    s->lastError = WYD_ERR_ARG;
  } else {
    UrlSafeToBase64(certData);
    char sn[WYD_SN_OUT_SIZE];
    // The engine's text goes to a local buffer first, so a failure here leaves certSn as it was.
    int32_t ret = wyd_acx_cert_getHexSn(certData, sn);
    if (ret < 0) {
      wyd_acx_logError("Xii_GetSerialNumber wyd_acx_cert_getHexSn failed %d (%d)", ret, ret);
      s->lastError = ret;
    } else {
      s->lastError = StoreEncoded(sn, s->certSn);
    }
  }
  wyd_acx_logInfo("------------Xii_GetSerialNumber end-------------------\n");
  return s->lastError;
}

int32_t Xii_GetCertSubjectInfo(ParamList* fields) {
  DispatchState* s = GetDispatchState();
  char* certData = FilledField(fields, "certData");
  // Passed to the engine as received, without Base64 decoding, unlike certData.
  const char* rdnName = FilledField(fields, "rdnName");
  wyd_acx_logInfo("------------Xii_GetCertSubjectInfo start-------------------\n");
  if (certData == nullptr || rdnName == nullptr) {
    s->lastError = WYD_ERR_ARG;
  } else {
    UrlSafeToBase64(certData);
    // Cleared before the engine is asked, so a failed lookup leaves no value of an earlier
    // attribute behind. A missing field returns before this point and leaves certRdn alone.
    std::memset(s->certRdn, 0, sizeof s->certRdn);
    char value[WYD_RDN_OUT_SIZE];
    int32_t ret = wyd_acx_cert_getSubjectRdn(certData, rdnName, value);
    if (ret < 0) {
      wyd_acx_logError("Xii_GetCertSubjectInfo wyd_acx_cert_getSubjectRdn failed %d (%d)", ret,
                       ret);
      s->lastError = ret;
    } else {
      s->lastError = StoreEncoded(value, s->certRdn);
    }
  }
  wyd_acx_logInfo("------------Xii_GetCertSubjectInfo end-------------------\n");
  return s->lastError;
}
