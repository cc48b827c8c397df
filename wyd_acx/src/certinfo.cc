/*
 * Turns certificates found in a CSP, an SKF token or a PKCS#11 token into uniform records and
 * manages the references both forms hold. The item's type text picks the backend: CSP items carry
 * a context to duplicate, while token items carry DER that is parsed into a new one. A filled
 * record has its own references, so it can outlive the item it came from. Records are plain bytes
 * that change place by copying and zeroing, and release leaves them ready to be filled again.
 */
#include "wyd_acx/src/certinfo.h"

#include <openssl/crypto.h>

#include <cstring>

#include "wyd_acx/src/codes.h"
#include "wyd_acx/src/dispatch_state.h"
#include "xcore/log.h"
#include "xcore/memory.h"
#include "xcore/text.h"
#include "xutil/pkcs11.h"
#include "xutil/skf.h"
#include "xwcyt/cert.h"

namespace {

enum class Backend { kCsp, kSkf, kPkcs11, kUnknown };

Backend BackendOf(const char* type) {
  if (xcore_equalsNoCase(type, WYD_TYPE_CSP)) return Backend::kCsp;
  if (xcore_equalsNoCase(type, WYD_TYPE_SKF)) return Backend::kSkf;
  if (xcore_equalsNoCase(type, WYD_TYPE_PKCS11)) return Backend::kPkcs11;
  return Backend::kUnknown;
}

// Copies at most size - 1 bytes of text into a zero-padded field of size bytes.
void CopyField(char* field, size_t size, const char* text) {
  std::memset(field, 0, size);
  std::memcpy(field, text, strnlen(text, size - 1));
}

// The DER bytes of a token record, or false for another type.
bool TokenDer(const wyd_acx_certitem* item, Backend backend, const uint8_t** der, int32_t* length) {
  // The pointer handed back still belongs to the record, so it is usable only while the item keeps
  // its reference.
  if (backend == Backend::kSkf) {
    auto* record = static_cast<const xutil_skf_cert*>(item->backend);
    *der = record->certificate;
    *length = record->certificateLength;
    return true;
  }
  if (backend == Backend::kPkcs11) {
    auto* record = static_cast<const xutil_pkcs11_cert*>(item->backend);
    *der = record->certificate;
    *length = record->certificateLength;
    return true;
  }
  return false;
}

PCCERT_CONTEXT LoadDer(const uint8_t* der, int32_t length) {
  return xwcyt_cert_load(length, reinterpret_cast<const char*>(der));
}

// Takes one more reference of a token record for a new holder.
void AddTokenReference(void* record, Backend backend) {
  if (backend == Backend::kSkf) ++static_cast<xutil_skf_cert*>(record)->references;
  if (backend == Backend::kPkcs11) ++static_cast<xutil_pkcs11_cert*>(record)->references;
}

// The PIN a signing call stored in a token record does not outlive the record's use.
void WipeTokenPin(void* record, Backend backend) {
  if (backend == Backend::kSkf) {
    auto* skf = static_cast<xutil_skf_cert*>(record);
    // OPENSSL_cleanse is used because a plain memset of memory about to be freed may be optimised
    // away.
    OPENSSL_cleanse(skf->pin, sizeof skf->pin);
  }
  if (backend == Backend::kPkcs11) {
    auto* p11 = static_cast<xutil_pkcs11_cert*>(record);
    OPENSSL_cleanse(p11->pin, sizeof p11->pin);
  }
}

bool AlgAllows(const char* itemAlg, const char* alg) {
  // An item with no algorithm accepts either key kind; one marked SM2 refuses an RSA key.
  return itemAlg[0] == '\0' || xcore_equalsNoCase(itemAlg, alg);
}

}  // namespace

void wyd_acx_certitem_free(void* element) {
  auto* item = static_cast<wyd_acx_certitem*>(element);
  if (item == nullptr) return;
  if (item->backend != nullptr) {
    switch (BackendOf(item->type)) {
      case Backend::kCsp:
        CertFreeCertificateContext(static_cast<PCCERT_CONTEXT>(item->backend));
        break;
      case Backend::kSkf:
        xutil_skf_release(item->backend);
        break;
      case Backend::kPkcs11:
        xutil_pkcs11_release(item->backend);
        break;
      // Without a known type there is no telling which release function fits, so only the item
      // itself is freed.
      case Backend::kUnknown:
        break;
    }
  }
  xcore_free(item);
}

PCCERT_CONTEXT wyd_acx_certitem_getContext(const wyd_acx_certitem* item) {
  if (item == nullptr || item->backend == nullptr) return nullptr;
  Backend backend = BackendOf(item->type);
  if (backend == Backend::kCsp) {
    // Duplicating adds a reference, so the caller frees the result the same way as a freshly
    // parsed token context.
    return CertDuplicateCertificateContext(static_cast<PCCERT_CONTEXT>(item->backend));
  }
  const uint8_t* der = nullptr;
  int32_t length = 0;
  if (!TokenDer(item, backend, &der, &length)) return nullptr;
  return LoadDer(der, length);
}

int32_t wyd_acx_certitem_compare(const wyd_acx_certitem* a, const wyd_acx_certitem* b) {
  if (a == nullptr || b == nullptr || a->backend == nullptr || b->backend == nullptr) {
    return WYD_ERR_ARG;
  }
  if (BackendOf(a->type) == Backend::kUnknown || BackendOf(b->type) == Backend::kUnknown) {
    return WYD_ERR_TYPE;
  }
  PCCERT_CONTEXT ca = wyd_acx_certitem_getContext(a);
  PCCERT_CONTEXT cb = wyd_acx_certitem_getContext(b);
  // This stays the result when either context could not be made, for example from DER that does
  // not parse.
  int32_t result = WYD_ERR_ARG;
  if (ca != nullptr && cb != nullptr) {
    // CertCompareCertificate returns nonzero for a match, the reverse of this function's 0 for
    // equal.
    result = CertCompareCertificate(X509_ASN_ENCODING, ca->pCertInfo, cb->pCertInfo) ? 0 : 1;
  }
  if (ca != nullptr) CertFreeCertificateContext(ca);
  if (cb != nullptr) CertFreeCertificateContext(cb);
  return result;
}

int32_t wyd_acx_certinfo_fromItem(const wyd_acx_certitem* item, wyd_acx_certinfo* info) {
  if (item == nullptr || info == nullptr || item->backend == nullptr) {
    if (info != nullptr) wyd_acx_certinfo_release(info);
    return WYD_ERR_ARG;
  }
  // Release reads the old pointers, so info must be zeroed or previously filled, never
  // uninitialised memory. Releasing this early also means the failures below need not clean up
  // older contents.
  wyd_acx_certinfo_release(info);
  Backend backend = BackendOf(item->type);
  switch (backend) {
    case Backend::kCsp:
      info->certContext =
          CertDuplicateCertificateContext(static_cast<PCCERT_CONTEXT>(item->backend));
      break;
    case Backend::kSkf:
    case Backend::kPkcs11: {
      const uint8_t* der = nullptr;
      int32_t length = 0;
      TokenDer(item, backend, &der, &length);
      info->certContext = LoadDer(der, length);
      if (info->certContext == nullptr) {
        XCORE_REPORT(backend == Backend::kSkf ? "parse certdata from SKF failed"
                                              : "parse certdata from PKCS11 failed");
        return WYD_ERR_TOKEN_CERT;
      }
      // The reference is taken only after the certificate has parsed, so the return above has
      // nothing to give back. From here on a failure must go through release.
      AddTokenReference(item->backend, backend);
      info->tokenRecord = item->backend;
      info->releaseToken = backend == Backend::kSkf ? xutil_skf_release : xutil_pkcs11_release;
      break;
    }
    case Backend::kUnknown:
      return WYD_ERR_TYPE;
  }

  // The key decides the algorithm and the item's text can only veto it: an SM2 key with an empty
  // text gives SM2, with the text RSA it gives WYD_ERR_KEY_ALG.
  const char* alg = nullptr;
  if (xwcyt_cert_isRsa(info->certContext) && AlgAllows(item->alg, WYD_ALG_RSA)) {
    alg = WYD_ALG_RSA;
  } else if (xwcyt_cert_isSm2(info->certContext) && AlgAllows(item->alg, WYD_ALG_SM2)) {
    alg = WYD_ALG_SM2;
  } else {
    wyd_acx_certinfo_release(info);
    return WYD_ERR_KEY_ALG;
  }
  CopyField(info->alg, sizeof info->alg, alg);
  CopyField(info->type, sizeof info->type, item->type);
  CopyField(info->provider, sizeof info->provider, item->provider);

  // Names longer than 511 characters leave their fields empty.
  if (xwcyt_cert_getDn(info->certContext, sizeof info->subjectDn, info->subjectDn) < 0) {
    std::memset(info->subjectDn, 0, sizeof info->subjectDn);
  }
  if (xwcyt_cert_getIssuerDn(info->certContext, info->issuerDn) < 0) {
    std::memset(info->issuerDn, 0, sizeof info->issuerDn);
  }
  // The CN is taken from the DN text just written, so an emptied DN gives an empty CN too.
  if (wyd_acx_getCnFromDn(info->subjectDn, info->subjectCn) != 0) {
    std::memset(info->subjectCn, 0, sizeof info->subjectCn);
  }
  if (wyd_acx_getCnFromDn(info->issuerDn, info->issuerCn) != 0) {
    std::memset(info->issuerCn, 0, sizeof info->issuerCn);
  }
  xwcyt_cert_getValidity(info->certContext, info->notBefore, info->notAfter);
  if (xwcyt_cert_toBase64(info->certB64, info->certContext) < 0) {
    std::memset(info->certB64, 0, sizeof info->certB64);
  }
  return 0;
}

int32_t wyd_acx_certinfo_fromList(wyd_acx_certinfo* infos, const PtrList* list) {
  if (list == nullptr) return 0;
  int32_t count = xcore_list_count(list);
  // Without an array this only counts, and the limit is not applied: 200 items give 200 rather
  // than WYD_ERR_TOO_MANY.
  if (count == 0 || infos == nullptr) return count;
  if (count > WYD_MAX_CERTS) return WYD_ERR_TOO_MANY;
  for (int32_t i = 0; i < count; ++i) {
    // A failed fill does not stop the loop; its slot stays zero and in step with the list, and
    // Candidates::Compact closes such gaps.
    wyd_acx_certinfo_fromItem(static_cast<const wyd_acx_certitem*>(xcore_list_get(list, i)),
                              &infos[i]);
  }
  return count;
}

wyd_acx_certinfo* wyd_acx_certinfo_move(wyd_acx_certinfo* info) {
  auto* moved = static_cast<wyd_acx_certinfo*>(xcore_malloc(sizeof(wyd_acx_certinfo)));
  std::memcpy(moved, info, sizeof(wyd_acx_certinfo));
  // Zeroing the source leaves one owner for the references; a later releaseAll over the array then
  // skips this slot.
  std::memset(info, 0, sizeof(wyd_acx_certinfo));
  return moved;
}

int32_t wyd_acx_certinfo_release(wyd_acx_certinfo* info) {
  if (info == nullptr) return WYD_ERR_ARG;
  if (info->certContext != nullptr) CertFreeCertificateContext(info->certContext);
  if (info->tokenRecord != nullptr && info->releaseToken != nullptr) {
    // The wipe comes before the release, which may drop the last reference, and it needs
    // info->type, which the memset below clears.
    WipeTokenPin(info->tokenRecord, BackendOf(info->type));
    info->releaseToken(info->tokenRecord);
  }
  std::memset(info, 0, sizeof(wyd_acx_certinfo));
  return 0;
}

void wyd_acx_certinfo_releaseAll(wyd_acx_certinfo* infos, int32_t count) {
  // Arrays have room for 128 records and usually hold one or two: zeroing the
  // empty ones again would write 900 KB per call.
  for (int32_t i = 0; i < count; ++i) {
    if (infos[i].certContext != nullptr || infos[i].tokenRecord != nullptr) {
      wyd_acx_certinfo_release(&infos[i]);
    }
  }
}

int32_t wyd_acx_getCnFromDn(const char* dn, char* cn) {
  if (dn == nullptr || cn == nullptr) return WYD_ERR_ARG;
  const char* start = std::strstr(dn, "CN=");
  if (start == nullptr) return WYD_ERR_NO_CN;
  start += 3;
  size_t length = 0;
  if (*start == '"') {
    ++start;
    const char* close = std::strchr(start, '"');
    if (close == nullptr) return WYD_ERR_NO_CN;
    length = static_cast<size_t>(close - start);
  } else {
    // For "CN=A+SN=B, O=x" start points at A and the scan stops at the plus sign, giving length 1.
    length = std::strcspn(start, ",+");
  }
  if (length == 0) return WYD_ERR_NO_CN;
  // Nothing is written to cn before this point, so on an error the caller still has its old
  // contents, which is why wyd_acx_certinfo_fromItem clears the field itself.
  std::memset(cn, 0, 512);
  std::memcpy(cn, start, length < 511 ? length : 511);
  return 0;
}

void wyd_acx_releaseSelectedCert() {
  DispatchState_releaseSelection(GetDispatchState());
}
