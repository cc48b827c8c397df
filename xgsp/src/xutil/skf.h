// SKF (GM/T 0016) module access: modules loaded once per path, the sign
// certificates of every container on every device, PIN checks and RSA or SM2
// signatures made by the token.
#pragma once

#include <cstdint>

#include "xcore/list.h"
#include "xutil/skf_defs.h"

inline constexpr int32_t XUTIL_SKF_ERR_LOAD = -160131;
inline constexpr int32_t XUTIL_SKF_ERR_FUNCTION = -160132;
inline constexpr int32_t XUTIL_SKF_ERR_MODULE = -160133;
inline constexpr int32_t XUTIL_SKF_ERR_RECORD = -160134;
inline constexpr int32_t XUTIL_SKF_ERR_CONTAINERTYPE = -160135;
inline constexpr int32_t XUTIL_SKF_ERR_ENUMDEV = -160141;
inline constexpr int32_t XUTIL_SKF_ERR_ENUMAPP = -160142;
inline constexpr int32_t XUTIL_SKF_ERR_ENUMCONTAINER = -160143;
inline constexpr int32_t XUTIL_SKF_ERR_CONNECT = -160144;
inline constexpr int32_t XUTIL_SKF_ERR_OPENAPP = -160145;
inline constexpr int32_t XUTIL_SKF_ERR_OPENCONTAINER = -160146;
inline constexpr int32_t XUTIL_SKF_ERR_DIGESTINIT = -160147;
inline constexpr int32_t XUTIL_SKF_ERR_DIGEST = -160148;
inline constexpr int32_t XUTIL_SKF_ERR_PUBLICKEY = -160149;
inline constexpr int32_t XUTIL_SKF_ERR_SIGN = -160150;
inline constexpr int32_t XUTIL_SKF_ERR_PIN = -160151;       // the token refused the PIN
inline constexpr int32_t XUTIL_SKF_ERR_PINCHECK = -160152;  // the token could not check it

// The 26 functions a module must export, in resolution order.
enum xutil_skf_fn {
  XUTIL_SKF_EnumDev,
  XUTIL_SKF_EnumApplication,
  XUTIL_SKF_ConnectDev,
  XUTIL_SKF_DisConnectDev,
  XUTIL_SKF_CloseApplication,
  XUTIL_SKF_CloseContainer,
  XUTIL_SKF_GetContainerType,
  XUTIL_SKF_OpenContainer,
  XUTIL_SKF_EnumContainer,
  XUTIL_SKF_OpenApplication,
  XUTIL_SKF_ExportCertificate,
  XUTIL_SKF_ECCSignData,
  XUTIL_SKF_RSASignData,
  XUTIL_SKF_Digest,
  XUTIL_SKF_DigestInit,
  XUTIL_SKF_ExportPublicKey,
  XUTIL_SKF_VerifyPIN,
  XUTIL_SKF_EnumFiles,
  XUTIL_SKF_DeleteFile,
  XUTIL_SKF_ReadFile,
  XUTIL_SKF_WriteFile,
  XUTIL_SKF_CreateFile,
  XUTIL_SKF_GetFileInfo,
  XUTIL_SKF_GetDevInfo,
  XUTIL_SKF_ChangePIN,
  XUTIL_SKF_UnblockPIN,
  XUTIL_SKF_FUNCTION_COUNT
};

struct xutil_skf_module {
  int32_t id;      // 1000 and up, in load order
  char path[256];  // as loaded
  void* module;
  void* functions[XUTIL_SKF_FUNCTION_COUNT];
};

struct xutil_skf_cert {
  int32_t moduleId;
  char pin[64];  // written by the signing engine before verifying or signing
  char deviceName[256];
  char applicationName[256];
  char containerName[256];
  void* module;
  SKF_DEVHANDLE device;  // open handles, null when closed
  SKF_HAPPLICATION application;
  SKF_HCONTAINER container;
  uint8_t certificate[4096];  // the sign certificate, DER
  int32_t certificateLength;
  int32_t signFlag;       // 1: the container's sign certificate
  int32_t containerType;  // 1 RSA, 2 ECC (SM2)
  int32_t references;     // extra holders beyond the list that received it
};

// The module's id (1000 or more); -10002, XUTIL_SKF_ERR_LOAD, XUTIL_SKF_ERR_FUNCTION. Only an
// absolute path is loaded (xplat_loadModule); a relative one gives XUTIL_SKF_ERR_LOAD.
int32_t xutil_skf_load(const char* path);
// Appends a record per container with a sign certificate to *list (made on
// first need); returns how many, or XUTIL_SKF_ERR_MODULE, XUTIL_SKF_ERR_ENUMDEV.
int32_t xutil_skf_findAllCerts(int32_t moduleId, PtrList** list);
// The same for one connected device or one open application: the number
// appended, XUTIL_SKF_ERR_ENUMAPP or XUTIL_SKF_ERR_ENUMCONTAINER; -10002 (reported) for a missing
// argument.
int32_t xutil_skf_findDevCerts(SKF_DEVHANDLE device, const xutil_skf_module* module,
                               const char* deviceName, PtrList** list);
int32_t xutil_skf_findAppCerts(SKF_HAPPLICATION application, const xutil_skf_module* module,
                               const char* deviceName, const char* applicationName, PtrList** list);

// 0 for a complete record; XUTIL_SKF_ERR_RECORD or XUTIL_SKF_ERR_CONTAINERTYPE.
int32_t xutil_skf_check(const xutil_skf_cert* cert);
// Connects the device and opens the application and container, once.
int32_t xutil_skf_open(xutil_skf_cert* cert);
// Closes whatever is open.
int32_t xutil_skf_close(xutil_skf_cert* cert);
// 0 when the record's PIN is accepted (the record stays open); XUTIL_SKF_ERR_PIN when
// the token refuses it, with the attempts left in *retryOut (when given);
// XUTIL_SKF_ERR_PINCHECK when the token fails otherwise. The record is closed on failure.
int32_t xutil_skf_verifyPin(xutil_skf_cert* cert, int32_t* retryOut);
// Verifies the PIN and signs; out holds 1024 bytes. RSA signatures come as
// the token gives them, SM2 signatures as a DER ECDSA-Sig-Value. -10002
// (reported) for a missing argument, a length <= 0 or an empty PIN, before
// any call to the token.
int32_t xutil_skf_sign(xutil_skf_cert* cert, const uint8_t* data, int32_t length, int32_t isHash,
                       int32_t digestId, uint8_t* out);
// Drops one reference, or closes and frees the record (its PIN wiped) when
// none is left.
void xutil_skf_release(void* cert);
xutil_skf_module* xutil_skf_getModule(int32_t moduleId);
void xutil_skf_unloadAll();

// DER ECDSA-Sig-Value of the 32-byte big-endian r and s, each a minimal
// INTEGER; out holds 72 bytes. Returns the length (8 to 72).
int32_t xutil_skf_sm2SignatureDer(const uint8_t* r, const uint8_t* s, uint8_t* out);
