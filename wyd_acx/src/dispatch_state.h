// DispatchState: the one process-wide record of the request service, written
// by the engine and read by the method handlers. Only the service thread
// touches it while it serves; the stop clean-up is the only other writer.
#pragma once

#include <cstdint>

#include "xcore/kid.h"

struct wyd_acx_certinfo;

// Digest id used for signing until a request changes it (SHA-1).
inline constexpr int32_t DISPATCH_DEFAULT_SIGN_HASH_ALG = XCORE_KID_SHA1;

struct DispatchState {
  int32_t lastError;
  wyd_acx_certinfo* selectedCert;  // the certificate the next signing uses; owned

  char* signData;  // heap text, this connection only
  int32_t signDataLength;
  char signCert[4096];
  int32_t signCertLength;
  char certDn[1024];
  char certSn[256];
  char certRdn[1024];
  char hashData[1024];
  char p7CertData[4096];
  char* p7OriData;     // heap text, this connection only
  char* p7B64OriData;  // heap text, this connection only
  char* inputCopy;     // heap text, this connection only
  char* cspList;       // heap text, this connection only
  char serverValidFrom[512];
  char serverValidTo[512];
  char filePath[4096];  // the path chosen in the file dialog, UTF-8
  char certValidFrom[128];
  char certValidTo[128];
  int32_t signHashAlg;
};

DispatchState* GetDispatchState();

// Frees and clears the heap result texts, which live for one connection.
void DispatchState_freeHeapTexts(DispatchState* state);

// The page's fresh start: releases the selected certificate (state must be
// the process's DispatchState), frees the heap texts and zeroes the result
// texts. lastError, filePath, the certificate validity texts and signHashAlg
// stay.
void DispatchState_reset(DispatchState* state);
