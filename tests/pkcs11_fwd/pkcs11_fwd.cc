// A PKCS#11 module for tests: forwards every call to a real module (the file
// named by PKCS11_FWD_TARGET, SoftHSM2 by default) and changes the answers the
// real module never gives, as PKCS11_FWD_MODE (comma-separated) asks:
//
//   init-already    C_Initialize answers CKR_CRYPTOKI_ALREADY_INITIALIZED
//   init-fail       C_Initialize answers CKR_DEVICE_ERROR without initialising
//   slots-fail      C_GetSlotList answers CKR_DEVICE_ERROR
//   login-already   a successful C_Login answers CKR_USER_ALREADY_LOGGED_IN
//   long-lengths    C_GetAttributeValue and C_Sign claim more bytes than the
//                   caller's buffer holds

#include <dlfcn.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "xutil/pkcs11_defs.h"

// Exports PKCS#11 functions under their standard names, each of which looks up the function of the
// same name in the target library and hands its arguments on. The target is opened once, at the
// first lookup, while the mode list is read again at each check, so a test can change modes within
// one process. Modes either answer before the target is called or alter the result after it
// succeeded; the target's own errors pass through unchanged. C linkage keeps the names unmangled,
// and default visibility exports them even in a build that hides symbols.
#define FWD_API extern "C" __attribute__((visibility("default")))

namespace {

bool Mode(const char* name) {
  const char* modes = std::getenv("PKCS11_FWD_MODE");
  if (modes == nullptr) return false;
  // Commas on both sides make the search match whole names only: "init" is not found in
  // ",init-fail,". A space after a comma in the variable would prevent a match.
  std::string list = std::string(",") + modes + ",";
  return list.find(std::string(",") + name + ",") != std::string::npos;
}

void* Target() {
  // Runs once, so a later change of PKCS11_FWD_TARGET has no effect and a failed open stays null.
  // RTLD_LOCAL keeps the target's functions, which have the same names as those here, out of the
  // global symbol scope.
  static void* module = [] {
    const char* path = std::getenv("PKCS11_FWD_TARGET");
    return ::dlopen(path != nullptr ? path : "/usr/lib/softhsm/libsofthsm2.so",
                    RTLD_NOW | RTLD_LOCAL);
  }();
  return module;
}

// Null when the library did not open or lacks the name; callers turn that into CKR_GENERAL_ERROR.
template <typename Fn>
Fn Real(const char* name) {
  void* module = Target();
  return module != nullptr ? reinterpret_cast<Fn>(::dlsym(module, name)) : nullptr;
}

// From C_Login it builds both the pointer type CK_C_Login and the lookup string "C_Login". It
// returns from the enclosing function, so nothing placed after it would run.
#define FORWARD(name, ...)                                      \
  do {                                                          \
    auto fn = Real<CK_##name>(#name);                           \
    return fn != nullptr ? fn(__VA_ARGS__) : CKR_GENERAL_ERROR; \
  } while (0)

}  // namespace

FWD_API CK_RV C_Initialize(void* pInitArgs) {
  // Tested before the target is touched, which therefore stays uninitialised.
  if (Mode("init-fail")) return CKR_DEVICE_ERROR;
  auto fn = Real<CK_C_Initialize>("C_Initialize");
  if (fn == nullptr) return CKR_GENERAL_ERROR;
  // The target is really initialised before the answer is swapped, so later calls work as they
  // would after another user of the module had initialised it.
  CK_RV rv = fn(pInitArgs);
  return rv == CKR_OK && Mode("init-already") ? CKR_CRYPTOKI_ALREADY_INITIALIZED : rv;
}

FWD_API CK_RV C_Finalize(void* pReserved) {
  FORWARD(C_Finalize, pReserved);
}

FWD_API CK_RV C_GetSlotList(CK_BBOOL tokenPresent, CK_SLOT_ID* pSlotList, CK_ULONG* pulCount) {
  // Answers before forwarding, so neither the list nor the count is written.
  if (Mode("slots-fail")) return CKR_DEVICE_ERROR;
  FORWARD(C_GetSlotList, tokenPresent, pSlotList, pulCount);
}

FWD_API CK_RV C_GetSlotInfo(CK_SLOT_ID slotID, CK_SLOT_INFO* pInfo) {
  FORWARD(C_GetSlotInfo, slotID, pInfo);
}

FWD_API CK_RV C_GetTokenInfo(CK_SLOT_ID slotID, CK_TOKEN_INFO* pInfo) {
  FORWARD(C_GetTokenInfo, slotID, pInfo);
}

FWD_API CK_RV C_OpenSession(CK_SLOT_ID slotID, CK_FLAGS flags, void* pApplication, CK_NOTIFY Notify,
                            CK_SESSION_HANDLE* phSession) {
  FORWARD(C_OpenSession, slotID, flags, pApplication, Notify, phSession);
}

FWD_API CK_RV C_CloseSession(CK_SESSION_HANDLE hSession) {
  FORWARD(C_CloseSession, hSession);
}

FWD_API CK_RV C_Login(CK_SESSION_HANDLE hSession, CK_USER_TYPE userType, CK_UTF8CHAR* pPin,
                      CK_ULONG ulPinLen) {
  auto fn = Real<CK_C_Login>("C_Login");
  if (fn == nullptr) return CKR_GENERAL_ERROR;
  CK_RV rv = fn(hSession, userType, pPin, ulPinLen);
  // The session is in fact logged in; a wrong PIN still returns the target's own error.
  return rv == CKR_OK && Mode("login-already") ? CKR_USER_ALREADY_LOGGED_IN : rv;
}

FWD_API CK_RV C_FindObjectsInit(CK_SESSION_HANDLE hSession, CK_ATTRIBUTE* pTemplate,
                                CK_ULONG ulCount) {
  FORWARD(C_FindObjectsInit, hSession, pTemplate, ulCount);
}

FWD_API CK_RV C_FindObjects(CK_SESSION_HANDLE hSession, CK_OBJECT_HANDLE* phObject,
                            CK_ULONG ulMaxObjectCount, CK_ULONG* pulObjectCount) {
  FORWARD(C_FindObjects, hSession, phObject, ulMaxObjectCount, pulObjectCount);
}

FWD_API CK_RV C_FindObjectsFinal(CK_SESSION_HANDLE hSession) {
  FORWARD(C_FindObjectsFinal, hSession);
}

FWD_API CK_RV C_GetAttributeValue(CK_SESSION_HANDLE hSession, CK_OBJECT_HANDLE hObject,
                                  CK_ATTRIBUTE* pTemplate, CK_ULONG ulCount) {
  auto fn = Real<CK_C_GetAttributeValue>("C_GetAttributeValue");
  if (fn == nullptr) return CKR_GENERAL_ERROR;
  CK_RV rv = fn(hSession, hObject, pTemplate, ulCount);
  if (rv == CKR_OK && Mode("long-lengths")) {
    for (CK_ULONG i = 0; i < ulCount; ++i) {
      // A null pValue is a question about size and keeps its true answer, so the caller allocates
      // correctly. Only the second call, with a buffer, overstates: 256 becomes 100256, while the
      // bytes written are the real ones.
      if (pTemplate[i].pValue != nullptr) pTemplate[i].ulValueLen += 100000;
    }
  }
  return rv;
}

FWD_API CK_RV C_SignInit(CK_SESSION_HANDLE hSession, CK_MECHANISM* pMechanism,
                         CK_OBJECT_HANDLE hKey) {
  FORWARD(C_SignInit, hSession, pMechanism, hKey);
}

FWD_API CK_RV C_Sign(CK_SESSION_HANDLE hSession, CK_BYTE* pData, CK_ULONG ulDataLen,
                     CK_BYTE* pSignature, CK_ULONG* pulSignatureLen) {
  auto fn = Real<CK_C_Sign>("C_Sign");
  if (fn == nullptr) return CKR_GENERAL_ERROR;
  CK_RV rv = fn(hSession, pData, ulDataLen, pSignature, pulSignatureLen);
  // Same split as for attributes: a null pSignature only asks for the length and is answered
  // truthfully, while a real signature of 64 bytes is reported as 100064.
  if (rv == CKR_OK && pSignature != nullptr && Mode("long-lengths")) *pulSignatureLen += 100000;
  return rv;
}
