// The engine's stateless services: digests of data and files, verification of
// raw and PKCS#7 signatures, certificate fields and the parts of a SignedData.
// None of them touches the selected certificate; wyd_acx_hash,
// wyd_acx_p7_getCertData and wyd_acx_setSignHashAlg write their result into the
// DispatchState.
//
// Certificates are DER, or Base64 or PEM text; PKCS#7 SignedData is standard
// Base64 text. Failures are reported through the library log (xcore_log_report).
#pragma once

#include <cstdint>

#include "wyd_acx/src/codes.h"

// Output sizes of the field and file operations, terminator included.
inline constexpr int32_t WYD_HASH_OUT_SIZE = 1024;
inline constexpr int32_t WYD_SN_OUT_SIZE = 256;
inline constexpr int32_t WYD_DN_OUT_SIZE = 1024;
inline constexpr int32_t WYD_RDN_OUT_SIZE = 256;

// Seconds by which a signer certificate may be outside its validity period.
inline constexpr int64_t WYD_VERIFY_TIME_TOLERANCE = 300;

// The digest id of "MD5" 101, "SHA1" 102, "SHA256" 103, "SHA512" 104,
// "SHA384" 105 or "SM3" 110, letter case ignored. WYD_ERR_ARG for a missing or empty
// name, WYD_ERR_DIGEST for any other.
int32_t wyd_acx_getHashAlgId(const char* name);
// As wyd_acx_getHashAlgId; a positive id is also stored as the DispatchState's
// signHashAlg, a negative result leaves it unchanged.
int32_t wyd_acx_setSignHashAlg(const char* name);

// Digests len bytes of data with digestId (110: SM3 in process; other ids
// through the CSP digest, which takes an unknown id for SHA-1) and writes the
// standard Base64 text, zero-filled, into the DispatchState's hashData.
// Returns the text's length; WYD_ERR_ARG for missing data or len <= 0; WYD_ERR_CSP_BIND to
// WYD_ERR_CSP_2012 for a CSP failure; WYD_ERR_ENCODE when the text does not fit.
int32_t wyd_acx_hash(const uint8_t* data, int32_t len, int32_t digestId);
// Digests the whole file at path (system code page) as wyd_acx_hash does. out
// holds WYD_HASH_OUT_SIZE bytes and is zero-filled: with asBase64 nonzero it
// receives the Base64 text, else the raw digest bytes. Returns the length
// written; WYD_ERR_ARG for a missing path or out; WYD_ERR_FILE when the file is missing,
// unreadable or empty; the digest codes of wyd_acx_hash.
int32_t wyd_acx_hash_file(const char* path, char* out, int32_t digestId, int32_t asBase64);

// The three verifications return 0 only when the signature is good and the
// signer certificate fit for signing: within its validity with 300 s of
// tolerance on both ends (else WYD_ERR_SIGNER_TIME) and with a key-usage extension that has
// digitalSignature or nonRepudiation (else WYD_ERR_SIGNER_USAGE). A failed cryptographic check
// returns the library's code unchanged.
//
// A raw signature (RSA PKCS#1 v1.5 with the digest its DigestInfo names, or
// SM2 DER with the default identity) over data, by the certificate of certLen
// bytes. WYD_ERR_ARG for a missing argument or a length <= 0; WYD_ERR_SIGNER_LOAD when the
// certificate does not load.
int32_t scp_vs_Verify(const char* cert, const uint8_t* data, int32_t dataLen, int32_t certLen,
                      const uint8_t* signature, int32_t signatureLen);
// A SignedData (p7Len characters, Base64 of DER or of BER as streaming signers
// write it) that embeds its content; when data is given the content must
// equal it byte for byte. WYD_ERR_ARG for a missing p7 or p7Len <= 0; the
// Base64 decoder's code or XOPL_ERR_P7_ELEMENT when the SignedData cannot be
// read; WYD_ERR_SIGNER_LOAD when it carries no loadable signer certificate.
int32_t scp_vs_pkcs7Verify(int32_t p7Len, const char* p7, const uint8_t* data, int32_t dataLen);
// A SignedData that embeds no content, verified over data; otherwise as
// scp_vs_pkcs7Verify.
int32_t scp_vs_pkcs7DetachVerify(int32_t p7Len, const char* p7, const uint8_t* data,
                                 int32_t dataLen);

// The certificate operations read the certificate text cert (its length is
// strlen(cert)) and give WYD_ERR_ARG for a missing argument or an empty cert, WYD_ERR_CERT_PARSE
// when it does not parse.
//
// The serial number as upper-case hexadecimal, big-endian with every byte kept
// (0x00 0xA1 gives "00A1"), into out (WYD_SN_OUT_SIZE bytes, zero-filled).
// Returns the text's length; WYD_ERR_SN when the serial cannot be read; WYD_ERR_SN_TEXT when
// its text would not fit, leaving out untouched.
int32_t wyd_acx_cert_getHexSn(const char* cert, char* out);
// The subject DN as UTF-8 X.500 text into out (WYD_DN_OUT_SIZE bytes,
// zero-filled). Returns its length plus one; WYD_ERR_DN_TEXT when it has more than 1023
// characters or cannot be made.
int32_t wyd_acx_cert_getSubjectDn(const char* cert, char* out);
// The first value of the subject attribute named attributeName exactly (letter
// case counts: "cn" does not find "CN") into out (WYD_RDN_OUT_SIZE bytes,
// zero-filled). Returns its length; WYD_ERR_RDN when there is no such attribute or
// its value does not fit.
int32_t wyd_acx_cert_getSubjectRdn(const char* cert, const char* attributeName, char* out);

// The content of the SignedData p7 (DER or BER, as Base64 text). Without out:
// its length. With out: all of out's outLen bytes zero-filled and the content
// copied in; callers pass length + 1 to keep a terminator. Returns the
// content's length (0 when it embeds none); WYD_ERR_ARG for a missing or empty
// p7; WYD_ERR_P7_CONTENT when the SignedData does not parse or the content
// does not fit.
int32_t wyd_acx_p7_getOriData(const char* p7, uint8_t* out, int32_t outLen);
// The signer certificate of the SignedData p7 (DER or BER) as Base64 text into the
// DispatchState's p7CertData (zero-filled, 4095 characters at most). Returns
// the text's length; WYD_ERR_ARG for a missing or empty p7; WYD_ERR_P7_CERT when the SignedData
// does not parse, carries no signer certificate, or its text does not fit.
int32_t wyd_acx_p7_getCertData(const char* p7);
