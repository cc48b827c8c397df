// PKCS#11 module access: modules loaded once per path, the signing
// certificates of the tokens in all their slots, and RSA signatures made on
// the token after a user login.
#pragma once

#include <cstdint>

#include "xcore/list.h"
#include "xutil/pkcs11_defs.h"

inline constexpr int32_t XUTIL_PKCS11_ERR_NOFILE = -10014;
inline constexpr int32_t XUTIL_PKCS11_ERR_LOAD = -160171;
inline constexpr int32_t XUTIL_PKCS11_ERR_FUNCTION = -160172;
inline constexpr int32_t XUTIL_PKCS11_ERR_MODULE = -160173;
inline constexpr int32_t XUTIL_PKCS11_ERR_NOSIGN = -160174;
inline constexpr int32_t XUTIL_PKCS11_ERR_NOKEY = -160175;
inline constexpr int32_t XUTIL_PKCS11_ERR_KEYTYPE = -160176;
inline constexpr int32_t XUTIL_PKCS11_ERR_SM2 = -160177;
inline constexpr int32_t XUTIL_PKCS11_ERR_INITIALIZE = -160180;
inline constexpr int32_t XUTIL_PKCS11_ERR_SLOTLIST = -160182;
inline constexpr int32_t XUTIL_PKCS11_ERR_FINDKEY = -160183;
inline constexpr int32_t XUTIL_PKCS11_ERR_SESSION = -160186;
inline constexpr int32_t XUTIL_PKCS11_ERR_LOGIN = -160187;
inline constexpr int32_t XUTIL_PKCS11_ERR_SIGNINIT = -160188;
inline constexpr int32_t XUTIL_PKCS11_ERR_SIGN = -160189;

// The resolved functions, in resolution order; the first twelve are required.
enum xutil_pkcs11_fn {
  XUTIL_C_Initialize,
  XUTIL_C_Finalize,
  XUTIL_C_GetSlotList,
  XUTIL_C_GetSlotInfo,
  XUTIL_C_GetTokenInfo,
  XUTIL_C_OpenSession,
  XUTIL_C_CloseSession,
  XUTIL_C_Login,
  XUTIL_C_FindObjectsInit,
  XUTIL_C_FindObjects,
  XUTIL_C_FindObjectsFinal,
  XUTIL_C_GetAttributeValue,
  XUTIL_C_Logout,
  XUTIL_C_CreateObject,
  XUTIL_C_DestroyObject,
  XUTIL_C_DigestInit,
  XUTIL_C_Digest,
  XUTIL_C_DigestUpdate,
  XUTIL_C_DigestFinal,
  XUTIL_C_SignInit,
  XUTIL_C_Sign,
  XUTIL_C_SignUpdate,
  XUTIL_C_SignFinal,
  XUTIL_C_EncryptInit,
  XUTIL_C_Encrypt,
  XUTIL_C_EncryptUpdate,
  XUTIL_C_EncryptFinal,
  XUTIL_C_DecryptInit,
  XUTIL_C_Decrypt,
  XUTIL_C_DecryptUpdate,
  XUTIL_C_DecryptFinal,
  XUTIL_PKCS11_FUNCTION_COUNT
};
inline constexpr int XUTIL_PKCS11_REQUIRED_COUNT = 12;

struct xutil_pkcs11_module {
  int32_t id;      // 2000 and up, in load order
  char path[256];  // as loaded
  void* module;
  void* functions[XUTIL_PKCS11_FUNCTION_COUNT];  // null for an absent optional one
};

struct xutil_pkcs11_cert {
  int32_t moduleId;
  CK_SLOT_ID slotId;
  char pin[64];  // written by the signing engine before signing
  uint8_t* id;   // CKA_ID
  int32_t idLength;
  uint8_t* certificate;  // CKA_VALUE, DER
  int32_t certificateLength;
  int32_t references;  // extra holders beyond the list that received it
};

// The module's id (2000 or more); -10002, XUTIL_PKCS11_ERR_NOFILE, XUTIL_PKCS11_ERR_LOAD,
// XUTIL_PKCS11_ERR_FUNCTION, XUTIL_PKCS11_ERR_INITIALIZE. Only an absolute path is loaded
// (xplat_loadModule); a relative one gives XUTIL_PKCS11_ERR_LOAD.
int32_t xutil_pkcs11_load(const char* path);
// Appends the signing certificates (keyAlg 201 RSA, 210 SM2, <= 0 any) to
// *list, made on first need; returns how many, or XUTIL_PKCS11_ERR_MODULE,
// XUTIL_PKCS11_ERR_SLOTLIST.
int32_t xutil_pkcs11_findAllCerts(int32_t moduleId, int32_t keyAlg, PtrList** list);
// Signs on the token; out holds 1024 bytes. Returns the signature's length.
int32_t xutil_pkcs11_sign(xutil_pkcs11_cert* cert, const uint8_t* data, int32_t length,
                          int32_t isHash, int32_t digestId, uint8_t* out);
// Drops one reference, or frees the record (its PIN wiped) when none is left.
void xutil_pkcs11_release(void* cert);
xutil_pkcs11_module* xutil_pkcs11_getModule(int32_t moduleId);
// Finalises and unloads every module and forgets them.
void xutil_pkcs11_unloadAll();
