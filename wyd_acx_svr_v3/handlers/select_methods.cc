/*
 * Turns request fields into calls that reset the page's state, select a signing certificate or set
 * the signing digest. A handler looks up its fields, checks that they are present, decodes the
 * URL-safe Base64 ones and only then calls the engine. The outcome leaves through FinishMethod,
 * which keeps it in lastError, so a failed check must set result and still reach the end.
 * Selections and digest stay in the DispatchState for the methods that sign later.
 */
#include "wyd_acx_svr_v3/handlers/select_methods.h"

#include <cstring>

#include "wyd_acx/src/codes.h"
#include "wyd_acx/src/dispatch_state.h"
#include "wyd_acx/src/flow.h"
#include "wyd_acx/src/hash_verify.h"
#include "wyd_acx/src/log.h"
#include "wyd_acx_svr_v3/handlers/method_fields.h"

namespace {

// The attribute names SelectCertByDn takes; any piece of this text passes.
constexpr char kDnNames[] = "DN CN OU O U C";

// The common start of the three resets.
void Reset(const char* startLine) {
  // signHashAlg is not among the things reset, so Init and InitEx set it afterwards and Clean
  // leaves it as it was.
  DispatchState* s = GetDispatchState();
  s->lastError = 0;
  wyd_acx_logInfo("%s", startLine);
  DispatchState_reset(s);
}

// algType as passed on: "ALL" (any case) means any algorithm, an empty text.
const char* Filter(const char* algType) {
  // Called after the AllGiven checks: the empty text that stands for any algorithm would be
  // rejected there as a missing field.
  return IsAnyAlgorithm(algType) ? "" : algType;
}

}  // namespace

int32_t Xii_Init(ParamList*) {
  Reset("------------Xii_Init start-------------------\n");
  wyd_acx_setSignHashAlg("SHA1");
  return FinishMethod(0, "------------Xii_Init end-------------------\n");
}

int32_t Xii_InitEx(ParamList* fields) {
  // Absent and empty algType are treated alike here and both lead to SHA1.
  const char* algType = paramlist_find(fields, "algType");
  Reset("------------Xii_InitEX start-------------------\n");
  // An unknown name leaves signHashAlg as it was and is not reported.
  wyd_acx_setSignHashAlg(AllGiven({algType}) ? algType : "SHA1");
  return FinishMethod(0, "------------Xii_InitEX end-------------------\n");
}

int32_t Xii_Clean(ParamList*) {
  Reset("------------Xii_Clean start-------------------\n");
  return FinishMethod(0, "------------Xii_Clean end-------------------\n");
}

int32_t Xii_SelectCertByDn(ParamList* fields) {
  const char* oidName = paramlist_find(fields, "oidName");
  const char* oidval = paramlist_find(fields, "oidval");
  const char* algType = paramlist_find(fields, "algType");
  wyd_acx_logInfo("------------Xii_SelectCertByDn start-------------------\n");
  int32_t result = 0;
  TextOwner value;
  // oidName and oidval must be present but may be empty, since leaving both empty asks for a
  // choice among all certificates. algType has no such meaning when empty and must be filled.
  if (!AllGiven({algType}) || oidName == nullptr || oidval == nullptr) {
    result = WYD_ERR_ARG;
  } else if ((value = DecodeField(oidval)) == nullptr) {
    result = WYD_ERR_DECODE;
  } else {
    algType = Filter(algType);
    wyd_acx_logInfo(
        "------------Xii_SelectCertByDn oidName=%s,oidValue=%s,algType=%s-------------------\n",
        oidName, value.get(), algType);
    // strstr finds an empty text anywhere, hence the separate test for it. The match is by case
    // and by piece: "CN" and even "N O" pass, "cn" does not.
    if (*oidName != '\0' && std::strstr(kDnNames, oidName) != nullptr) {
      result = CheckCall(SelectCertByDn(value.get(), algType, oidName),
                         "Xii_SelectCertByDn SelectCertByDn failed %d (%d)");
    } else if (*oidName != '\0' || *value != '\0') {
      result = WYD_ERR_OID_NAME;
      wyd_acx_logError("Xii_SelectCertByDn [strDN(%s)] failed (%d)", oidName, result);
    } else {
      // Both texts are empty here, so the choice is narrowed by algorithm alone.
      result = SelectCertFromAll(algType);
      if (result < 0)
        wyd_acx_logError("Xii_SelectCertByDn SelectCertFromAll failed %d (%d)", result, result);
    }
  }
  return FinishMethod(result, "------------Xii_SelectCertByDn end-------------------\n");
}

int32_t Xii_SelectCertByRdn(ParamList* fields) {
  const char* oidName = paramlist_find(fields, "oidName");
  const char* oidval = paramlist_find(fields, "oidval");
  const char* algType = paramlist_find(fields, "algType");
  wyd_acx_logInfo("------------Xii_SelectCertByRdn start-------------------\n");
  int32_t result = 0;
  TextOwner value;
  // Unlike Xii_SelectCertByDn, an empty name or value is an error: there is no choice among all
  // certificates here.
  if (!AllGiven({oidName, oidval, algType})) {
    result = WYD_ERR_ARG;
  } else if ((value = DecodeField(oidval)) == nullptr) {
    result = WYD_ERR_DECODE;
  } else {
    algType = Filter(algType);
    wyd_acx_logInfo(
        "------------Xii_SelectCertByRdn oidName=%s,oidval=%s,algType=%s-------------------\n",
        oidName, value.get(), algType);
    // oidName is passed on without a check against kDnNames, which lets a list such as "O,CN" with
    // the value "Other,Bob" through to the selection.
    result = CheckCall(SelectCertByRdn(value.get(), algType, oidName),
                       "Xii_SelectCertByRdn SelectCertByRdn failed %d (%d)");
  }
  return FinishMethod(result, "------------Xii_SelectCertByRdn end-------------------\n");
}

int32_t Xii_SelectCertBySn(ParamList* fields) {
  const char* sn = paramlist_find(fields, "SN");
  const char* algType = paramlist_find(fields, "algType");
  wyd_acx_logInfo("------------Xii_SelectCertBySn start-------------------\n");
  int32_t result = 0;
  // The serial number is hexadecimal text and is used as sent, with no Base64 step and so no
  // decoding error.
  if (!AllGiven({sn, algType})) {
    result = WYD_ERR_ARG;
  } else {
    wyd_acx_logInfo("------------Xii_SelectCertBySn strHexSn=%s,algType=%s-------------------\n",
                    sn, algType);
    result = CheckCall(SelectCertBySn(sn, Filter(algType)),
                       "Xii_SelectCertBySn SelectCertBySn failed %d");
  }
  return FinishMethod(result, "------------Xii_SelectCertBySn end-------------------\n");
}

int32_t Xii_SelectCertByCspProvider(ParamList* fields) {
  const char* provName = paramlist_find(fields, "provName");
  wyd_acx_logInfo("------------Xii_SelectCertByCspProvider begin-------------------\n");
  int32_t result = 0;
  TextOwner names;
  // There is no algType here; the provider names alone decide. The decoded text can hold several,
  // as in "No Such:SM2 CSP".
  if (!AllGiven({provName})) {
    result = WYD_ERR_ARG;
  } else if ((names = DecodeField(provName)) == nullptr) {
    result = WYD_ERR_DECODE;
  } else {
    wyd_acx_logInfo("------------Xii_SelectCertByCspProvider provName=%s-------------------\n",
                    names.get());
    result = CheckCall(SelectCertByProvider(names.get()),
                       "Xii_SelectCertByCspProvider SelectCertByProvider failed %d (%d)");
  }
  return FinishMethod(result, "------------Xii_SelectCertByCspProvider end-------------------\n");
}

int32_t Xii_SetAlgType(ParamList* fields) {
  const char* algType = paramlist_find(fields, "algType");
  wyd_acx_logInfo("------------Xii_SetAlgType start-------------------\n");
  int32_t result = 0;
  if (!AllGiven({algType})) {
    result = WYD_ERR_ARG;
  } else {
    wyd_acx_logInfo("------------Xii_SetAlgType algType=%s-------------------\n", algType);
    // The index becomes a name first, so both digest methods end in the same setter: "1" gives
    // SHA256 and "abc", read as 0, gives SHA1.
    const char* name = DigestNameOfIndex(algType);
    // An index without a name, such as "9", leaves the digest in force unchanged.
    if (name == nullptr)
      result = WYD_ERR_DIGEST;
    else
      wyd_acx_setSignHashAlg(name);
  }
  return FinishMethod(result, "------------Xii_SetAlgType end-------------------\n");
}

int32_t Xii_SetSignHash(ParamList* fields) {
  const char* algType = paramlist_find(fields, "algType");
  wyd_acx_logInfo("------------Xii_SetSignHash start-------------------\n");
  int32_t result = 0;
  if (!AllGiven({algType})) {
    result = WYD_ERR_ARG;
  } else {
    wyd_acx_logInfo("------------Xii_SetSignHash algType=%s-------------------\n", algType);
    // The name goes straight to the setter, and its code for an unknown name is returned to the
    // page; Xii_InitEx drops that same code.
    result = CheckCall(wyd_acx_setSignHashAlg(algType),
                       "Xii_SetSignHash wyd_acx_setSignHashAlg failed %d");
  }
  return FinishMethod(result, "------------Xii_SetSignHash end-------------------\n");
}
