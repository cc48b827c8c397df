#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "wyd_acx/src/candidates.h"
#include "wyd_acx/src/codes.h"
#include "wyd_acx/src/dispatch_state.h"
#include "wyd_acx/src/flow.h"
#include "wyd_acx/src/inventory.h"
#include "wyd_acx/src/log.h"
#include "wyd_acx/src/match.h"
#include "wyd_acx/src/ui.h"
#include "xcore/text.h"

namespace {

constexpr size_t kEntryLimit = 511;  // bytes of an entry's text form "index:alg:subject:issuer"

bool IsEmpty(const char* text) {
  return text == nullptr || text[0] == '\0';
}

// Cuts text to at most size bytes without splitting a UTF-8 character.
void CutUtf8(std::string* text, size_t size) {
  if (text->size() <= size) return;
  while (size > 0 && (static_cast<unsigned char>((*text)[size]) & 0xC0) == 0x80) --size;
  text->resize(size);
}

// The chooser's entry for records[index]: the CNs, the DNs standing in when
// both CNs are empty; the issuer, then the subject, cut so that the entry's
// text form stays within 511 bytes.
WydChooserEntry Entry(int32_t index, const wyd_acx_certinfo& record) {
  bool noCn = record.subjectCn[0] == '\0' && record.issuerCn[0] == '\0';
  WydChooserEntry entry{index, record.alg, noCn ? record.subjectDn : record.subjectCn,
                        noCn ? record.issuerDn : record.issuerCn};
  size_t fixed = std::to_string(index).size() + entry.alg.size() + 3;  // and three colons
  size_t room = kEntryLimit > fixed ? kEntryLimit - fixed : 0;
  CutUtf8(&entry.subject, room);
  CutUtf8(&entry.issuer, room - entry.subject.size());
  return entry;
}

// The end of a searching selection once its count candidates are made (a
// negative count is the search's code): one is taken, several go to the
// chooser, and the selection is published.
int32_t Finish(Candidates* candidates, int32_t count) {
  if (count < 0) return count;
  int32_t rc = SelectOneOf(candidates, count);
  if (rc != 0) return rc;
  PublishSelection();
  return 0;
}

// The inventory's certificates for algFilter into candidates: their count;
// a failure, WYD_ERR_NO_CERT for none, is logged and returned.
int32_t Inventory(Candidates* candidates, const char* algFilter) {
  int32_t rc = wyd_acx_getAllSignCerts(algFilter, candidates->list());
  if (rc <= 0) {
    wyd_acx_logError("wyd_acx_getAllSignCerts failed %d (%d)", rc, rc);
    return rc < 0 ? rc : WYD_ERR_NO_CERT;
  }
  return rc;
}

}  // namespace

int32_t SelectCertFromList(wyd_acx_certinfo* records, int32_t count) {
  wyd_acx_releaseSelectedCert();
  std::vector<WydChooserEntry> entries;
  for (int32_t i = 0; i < count; ++i) entries.push_back(Entry(i, records[i]));
  int32_t index = wyd_acx_ui()->ChooseCertificate(wyd_acx_requestShownOrigin(), entries);
  if (index < 0 || index >= count) return WYD_ERR_CANCELLED;
  GetDispatchState()->selectedCert = wyd_acx_certinfo_move(&records[index]);
  return 0;
}

int32_t SelectCertFromAll(const char* algFilter) {
  wyd_acx_releaseSelectedCert();
  Candidates candidates;
  int32_t rc = Inventory(&candidates, algFilter);
  if (rc < 0) return rc;
  return Finish(&candidates, candidates.FillAll());
}

int32_t SelectCertByDn(const char* value, const char* algFilter, const char* oidName) {
  if (IsEmpty(value) || IsEmpty(oidName)) return WYD_ERR_ARG;
  wyd_acx_releaseSelectedCert();
  Candidates candidates;
  int32_t rc = Inventory(&candidates, algFilter);
  if (rc < 0) return rc;
  if (rc > WYD_MAX_CERTS) return WYD_ERR_TOO_MANY;
  int32_t matches =
      xcore_equalsNoCase(oidName, "DN")
          ? wyd_acx_findCertByDn(candidates.records(), *candidates.list(), value)
          : wyd_acx_findCertByRdn(oidName, *candidates.list(), value, candidates.records());
  if (matches <= 0) {
    // One failure line for both searches.
    wyd_acx_logError("wyd_acx_findCertByDn for %s=%s failed %d (%d)", oidName, value, matches,
                     matches);
    return matches;
  }
  return Finish(&candidates, matches);
}

int32_t SelectCertByRdn(const char* value, const char* algFilter, const char* oidName) {
  return SelectCertByDn(value, algFilter, oidName);
}

int32_t SelectCertBySn(const char* hexSn, const char* algFilter) {
  if (IsEmpty(hexSn)) return WYD_ERR_ARG;
  wyd_acx_releaseSelectedCert();
  Candidates candidates;
  int32_t rc = Inventory(&candidates, algFilter);
  if (rc < 0) return rc;
  rc = wyd_acx_findCertBySn(*candidates.list(), hexSn, &candidates.records()[0]);
  if (rc < 0) {
    wyd_acx_logError("wyd_acx_findCertBySn for %s failed %d (%d)", hexSn, rc, rc);
    return rc;
  }
  return Finish(&candidates, 1);
}

int32_t SelectCertByProvider(const char* cspNames) {
  if (IsEmpty(cspNames)) return WYD_ERR_ARG;
  wyd_acx_releaseSelectedCert();
  Candidates candidates;
  int32_t rc = wyd_acx_getCSPSignCert(cspNames, nullptr, candidates.list());
  if (rc <= 0) {
    // The same failure line as the inventory's, though the search is the CSPs'.
    wyd_acx_logError("wyd_acx_getAllSignCerts failed %d (%d)", rc, rc);
    return rc < 0 ? rc : WYD_ERR_NO_CERT;
  }
  int32_t count = candidates.FillAll();
  if (count <= 0) {
    wyd_acx_logError("find cert from %s failed %d (%d)", cspNames, count, count);
    return count;
  }
  return Finish(&candidates, count);
}

int32_t SetCertValidityTexts() {
  DispatchState* state = GetDispatchState();
  if (state->selectedCert == nullptr || state->selectedCert->certContext == nullptr) {
    return WYD_ERR_CANCELLED;
  }
  const CERT_INFO* info = state->selectedCert->certContext->pCertInfo;
  FILETIME notBefore = info->NotBefore;
  FILETIME notAfter = info->NotAfter;
  if (notAfter.dwLowDateTime == 0 && notAfter.dwHighDateTime == 0) return WYD_ERR_CANCELLED;
  auto write = [](const FILETIME& time, char* out, size_t size) {
    SYSTEMTIME st{};
    FileTimeToSystemTime(&time, &st);
    std::snprintf(out, size, "%04d%02d%02d%02d%02d%02d", st.wYear, st.wMonth, st.wDay, st.wHour,
                  st.wMinute, st.wSecond);
  };
  write(notAfter, state->certValidTo, sizeof state->certValidTo);
  write(notBefore, state->certValidFrom, sizeof state->certValidFrom);
  return 0;
}
