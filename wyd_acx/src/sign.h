// Signing with the DispatchState's selected certificate on whichever back-end
// holds its key: a raw signature or a PKCS#7 SignedData, over data or over a
// precomputed hash. Results are standard Base64 text; every signature is in
// big-endian form (CSP signatures are turned around here).
//
// Each returns the text's length (> 0) or a negative code; the selection is
// never released here.
#pragma once

#include <cstdint>

// Size of the raw signature text buffers: 1024 characters and a terminator.
inline constexpr int32_t WYD_RAW_SIGN_TEXT = 1024;
// Size of the PKCS#7-over-hash text buffer: 8192 characters and a terminator.
inline constexpr int32_t WYD_P7_HASH_TEXT = 8192;

// Raw signature of data (len <= 0: data's text length) with the signing
// digest (SM3 for SM2 keys). out holds WYD_RAW_SIGN_TEXT + 1 bytes.
int32_t wyd_acx_sign(const uint8_t* data, int32_t len, char* out);

// SignedData over data, attached (detached 0) or detached (1), as Base64 into
// out of outCapacity bytes (terminator included).
int32_t wyd_acx_p7sign(const uint8_t* data, int32_t len, int32_t detached, char* out,
                       int64_t outCapacity);

// Raw signature of a hash made with digestId (101-105, 110; SM2 keys always
// 110). out holds WYD_RAW_SIGN_TEXT + 1 bytes.
int32_t wyd_acx_signHash(const uint8_t* hash, int32_t digestId, int32_t len, char* out);

// Detached SignedData over a hash; out holds WYD_P7_HASH_TEXT + 1 bytes.
int32_t wyd_acx_p7signHash(int32_t len, const uint8_t* hash, int32_t digestId, char* out);

// Stores pin (at most 63 characters) in the selected certificate's token
// record; nothing for "CSP". 0, or -10002 when no certificate is selected.
int32_t wyd_acx_certinfo_setPin(const char* pin);

// Checks the stored PIN with an SKF token: 0 when right (or not SKF); WYD_ERR_PIN
// when it fails, with *retries the tries left when the token refused the PIN
// and -1 when the check failed otherwise (token gone); WYD_ERR_ARG with no selection.
int32_t wyd_acx_verifyPin(int32_t* retries);

// Whether the "useQ7" switch (HKLM "SOFTWARE\Xorv_P7Format") is on: the
// value reads as "1" within 8 bytes.
bool wyd_acx_useQ7();
