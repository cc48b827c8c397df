/*
 * Picks certificates out of an inventory list by subject DN, by subject attributes or by serial
 * number. The two subject searches pass a test to Collect, which fills a record per item, keeps
 * the matches and releases the others. The serial search compares text made from each item's
 * context and fills a record only for the first hit. Items that cannot be read during matching are
 * passed over, and the caller must release the records it receives.
 */
#include "wyd_acx/src/match.h"

#include <cstring>
#include <functional>
#include <string>

#include "wyd_acx/src/codes.h"
#include "xcore/bytes.h"
#include "xcore/log.h"
#include "xcore/memory.h"
#include "xcore/text.h"
#include "xcore/unique_free.h"
#include "xwcyt/cert.h"
#include "xwcyt/dn.h"

namespace {

// The subject DN limit of matching: longer subjects never match.
constexpr int32_t kMatchDnSize = 256;

using CertMatches = std::function<bool(const wyd_acx_certinfo&)>;

// Fills a scratch record for every item and moves the matching ones into out.
int32_t Collect(const PtrList* list, wyd_acx_certinfo* out, const CertMatches& matches) {
  // Both the next free place in out and the result. Once it reaches WYD_MAX_CERTS the loop ends,
  // so out cannot overflow and later matches are left out without an error.
  int32_t filled = 0;
  wyd_acx_certinfo scratch{};
  for (int32_t i = 0; i < xcore_list_count(list) && filled < WYD_MAX_CERTS; ++i) {
    auto* item = static_cast<const wyd_acx_certitem*>(xcore_list_get(list, i));
    if (wyd_acx_certinfo_fromItem(item, &scratch) != 0) continue;
    if (matches(scratch)) {
      // A move by bytes: out now holds whatever scratch owned. Scratch must be zeroed, or the next
      // fill would start from a record that shares those resources.
      std::memcpy(&out[filled++], &scratch, sizeof scratch);
      std::memset(&scratch, 0, sizeof scratch);
    } else {
      wyd_acx_certinfo_release(&scratch);
    }
  }
  return filled > 0 ? filled : WYD_ERR_NO_CERT;
}

// Taking the array by reference keeps sizeof dn at 256; a pointer parameter would make it the size
// of a pointer. An empty subject counts as unreadable.
bool SubjectDn(const wyd_acx_certinfo& info, char (&dn)[kMatchDnSize]) {
  std::memset(dn, 0, sizeof dn);
  return xwcyt_cert_getDn(info.certContext, sizeof dn, dn) > 0;
}

// The hex text of a serial without one leading "00": the zero byte DER puts
// before a first byte of 0x80 or more, which `openssl x509 -serial` leaves out.
const char* WithoutSignByte(const char* hex) {
  // Removes one pair at most: "0080AB" becomes "80AB", but "0000AB" becomes "00AB".
  return std::strncmp(hex, "00", 2) == 0 ? hex + 2 : hex;
}

}  // namespace

int32_t wyd_acx_findCertByDn(wyd_acx_certinfo* out, const PtrList* list, const char* dn) {
  if (out == nullptr || list == nullptr || dn == nullptr || dn[0] == '\0') return WYD_ERR_ARG;
  // Capturing the bare pointer is enough, since Collect runs the test only before it returns.
  return Collect(list, out, [dn](const wyd_acx_certinfo& info) {
    char subject[kMatchDnSize];
    return SubjectDn(info, subject) && xwcyt_cert_compareDn(subject, dn) == 0;
  });
}

int32_t wyd_acx_findCertByRdn(const char* oidNames, const PtrList* list, const char* values,
                              wyd_acx_certinfo* out) {
  if (oidNames == nullptr || oidNames[0] == '\0' || list == nullptr || values == nullptr ||
      values[0] == '\0' || out == nullptr) {
    return WYD_ERR_ARG;
  }
  char* namesUtf8 = nullptr;
  if (xcore_ansiToUtf8(oidNames, &namesUtf8) < 0) return WYD_ERR_ARG;
  TextOwner namesOwner(namesUtf8);
  // The splitter takes writable text and values is const, so it works on a copy. Both texts are
  // declared before the lists and therefore outlive them.
  std::string valuesCopy(values);
  StringListOwner names(xcore_strlist_split(namesUtf8));
  StringListOwner wanted(xcore_strlist_split(valuesCopy.data()));
  // Names and values pair up by position: two names with one value stop here, before any
  // certificate is examined.
  if (xcore_list_count(names.get()) != xcore_list_count(wanted.get())) return WYD_ERR_RDN_COUNT;
  return Collect(list, out, [&](const wyd_acx_certinfo& info) {
    char subject[kMatchDnSize];
    if (!SubjectDn(info, subject)) return false;
    for (int32_t i = 0; i < xcore_list_count(names.get()); ++i) {
      // Each pair must hold, so the first failing one rejects the certificate.
      if (!xwcyt_cert_rdnContains(xcore_list_get(names.get(), i), info.certContext,
                                  xcore_list_get(wanted.get(), i))) {
        return false;
      }
    }
    return true;
  });
}

int32_t wyd_acx_certHexSerial(PCCERT_CONTEXT cert, char* out, int32_t size) {
  uint8_t serial[256] = {};
  int32_t length = xwcyt_cert_getSnData(cert, serial, sizeof serial);
  if (length <= 0) {
    XCORE_REPORT("xwcyt_cert_getSnData fail %d(%d)", WYD_ERR_SN, length);
    return WYD_ERR_SN;
  }
  // Without this step the serial 0x0102 would come out as "0201".
  xcore_bytesReverse(length, serial);  // CryptoAPI keeps it least significant byte first
  int32_t written = xcore_bytesToHexString(size, out, length, serial);
  if (written < 0) {
    XCORE_REPORT("xcore_bytesToHexString fail %d(%d)", WYD_ERR_SN_TEXT, written);
    return WYD_ERR_SN_TEXT;
  }
  return written;
}

int32_t wyd_acx_findCertBySn(const PtrList* list, const char* hexSn, wyd_acx_certinfo* out) {
  if (list == nullptr || hexSn == nullptr || hexSn[0] == '\0' || out == nullptr) {
    return WYD_ERR_ARG;
  }
  for (int32_t i = 0; i < xcore_list_count(list); ++i) {
    auto* item = static_cast<const wyd_acx_certitem*>(xcore_list_get(list, i));
    PCCERT_CONTEXT cert = wyd_acx_certitem_getContext(item);
    if (cert == nullptr) continue;
    // Two digits for each of the 256 bytes the serial buffer can hold, plus the terminating zero.
    char hex[2 * 256 + 1] = {};
    bool same = wyd_acx_certHexSerial(cert, hex, sizeof hex) > 0 &&
                xcore_equalsNoCase(WithoutSignByte(hex), WithoutSignByte(hexSn));
    // The context is released before the result is looked at, so hits and misses both give it
    // back.
    CertFreeCertificateContext(cert);
    if (!same) continue;
    int32_t rc = wyd_acx_certinfo_fromItem(item, out);
    // The index counts skipped items too, and 0 is a valid hit, so callers must test for a
    // negative result. A failed fill ends the search instead of trying later items.
    return rc < 0 ? rc : i;
  }
  return WYD_ERR_NO_CERT;
}
