// DispatchState: the request service's record of a page's selection, digest
// and result texts, written by the engine and read by the method handlers.
// Each origin has its own, so two pages never see or change each other's;
// requests without an origin share one. Only the service thread touches them
// while it serves; the stop clean-up is the only other writer.
#pragma once

#include <cstdint>
#include <string>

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

// How many origins keep a DispatchState of their own besides the one shared
// by requests without an origin.
inline constexpr int32_t DISPATCH_ORIGIN_ENTRIES = 64;

// The current DispatchState: the one DispatchState_useOrigin chose last, at
// start the one of requests without an origin. Never null.
DispatchState* GetDispatchState();

// Makes origin's DispatchState current ("" names the shared one of requests
// without an origin), made fresh on its first use. When DISPATCH_ORIGIN_ENTRIES
// origins have one, a new origin takes the place of the least recently used,
// whose selection is released and heap texts freed.
void DispatchState_useOrigin(const std::string& origin);

// Releases state's selected certificate, frees it and clears the pointer.
void DispatchState_releaseSelection(DispatchState* state);

// Releases the selection and frees the heap texts of every DispatchState
// (the stop).
void DispatchState_releaseAll();

// Frees and clears the heap result texts, which live for one connection.
void DispatchState_freeHeapTexts(DispatchState* state);

// The page's fresh start: releases state's selected certificate, frees the
// heap texts and zeroes the result texts. lastError, filePath, the certificate validity texts and
// signHashAlg stay.
void DispatchState_reset(DispatchState* state);
