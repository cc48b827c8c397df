// Certificates through CryptoAPI: loading, fields, private properties and the
// signing-certificate rule. A certificate handed out here is a context of its
// own that the receiver frees (xwcyt_cert_release or CertFreeCertificateContext).
#pragma once

#include <cstdint>

#include "xcore/kid.h"
#include "xcore/list.h"
#include "xplat/capi.h"
#include "xwcyt/codes.h"

inline constexpr int32_t XWCYT_KEYALG_RSA = XCORE_KID_RSA;
inline constexpr int32_t XWCYT_KEYALG_SM2 = XCORE_KID_SM2;

// DER when the first byte is 0x30, else one-line Base64 or PEM text. Null for a
// missing text, length < 1, or bytes that are no certificate.
PCCERT_CONTEXT xwcyt_cert_load(int32_t length, const char* text);
// The release function of certificate lists; nothing for null.
void xwcyt_cert_release(void* cert);
// With out: the DER as Base64 into out (4095 characters at most), returning the
// characters written. Without out: the length the text will have.
int32_t xwcyt_cert_toBase64(char* out, PCCERT_CONTEXT cert);

// The serial number least significant byte first into out (size bytes, zeroed
// first); returns its length.
int32_t xwcyt_cert_getSnData(PCCERT_CONTEXT cert, uint8_t* out, int32_t size);
// The name as X.500 text in UTF-8 (CN=..., items joined by ", "). Returns the
// text's length plus one; with out the text must be shorter than size.
int32_t xwcyt_cert_nameToText(DWORD encodingType, const CERT_NAME_BLOB* name, char* out,
                              int32_t size);
int32_t xwcyt_cert_getDn(PCCERT_CONTEXT cert, int32_t size, char* out);
// out holds 512 bytes.
int32_t xwcyt_cert_getIssuerDn(PCCERT_CONTEXT cert, char* out);
// Appends each value of the subject attribute attrName to list; returns their count.
int32_t xwcyt_cert_getRdnValues(PCCERT_CONTEXT cert, StringList* list, const char* attrName);
// The first value of attrName into out (256 bytes, zeroed first): its length, 0
// when absent, -10002 when it does not fit with its terminator.
int32_t xwcyt_cert_getRdn(const char* attrName, PCCERT_CONTEXT cert, char* out);
// 1 when a value of attrName contains text, else 0.
int32_t xwcyt_cert_rdnContains(const char* attrName, PCCERT_CONTEXT cert, const char* text);
// Each present output (63 bytes) receives the UTC date as YYYYMMDDhhmmss.
int32_t xwcyt_cert_getValidity(PCCERT_CONTEXT cert, char* notBeforeOut, char* notAfterOut);
// 0 within the validity period now, XWCYT_ERR_NOTYETVALID before it, XWCYT_ERR_EXPIRED after it.
int32_t xwcyt_cert_checkValidity(PCCERT_CONTEXT cert);
// 1 without key usage, or with digitalSignature or nonRepudiation; else 0.
int32_t xwcyt_cert_isSignCert(PCCERT_CONTEXT cert);
int32_t xwcyt_cert_isRsa(PCCERT_CONTEXT cert);
int32_t xwcyt_cert_isSm2(PCCERT_CONTEXT cert);
// 201, 210 or XWCYT_ERR_KEYALG.
int32_t xwcyt_cert_getKeyAlg(PCCERT_CONTEXT cert);
// The name of the CSP holding the certificate's key into out (256 bytes);
// returns its length with the terminator.
int32_t xwcyt_cert_getProviderName(PCCERT_CONTEXT cert, char* out);

// Private properties: ids 0x8000 up, without gaps, in memory on the context.
int32_t xwcyt_cert_countProperties(PCCERT_CONTEXT cert);
// Stores size bytes as the next private property; returns the new count.
int32_t xwcyt_cert_addProperty(PCCERT_CONTEXT cert, const void* data, int32_t size);
// Property 0x8000 + index into out (256 bytes, zeroed first); returns its size.
// Without out only the size.
int32_t xwcyt_cert_getProperty(PCCERT_CONTEXT cert, int32_t index, uint8_t* out);
