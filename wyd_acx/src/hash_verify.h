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
// "SHA384" 105 or "SM3" 110, letter case ignored. -1001 for a missing or empty
// name, -2035 for any other.
int32_t wyd_acx_getHashAlgId(const char* name);
// As wyd_acx_getHashAlgId; a positive id is also stored as the DispatchState's
// signHashAlg, a negative result leaves it unchanged.
int32_t wyd_acx_setSignHashAlg(const char* name);

// Digests len bytes of data with digestId (110: SM3 in process; other ids
// through the CSP digest, which takes an unknown id for SHA-1) and writes the
// standard Base64 text, zero-filled, into the DispatchState's hashData.
// Returns the text's length; -1001 for missing data or len <= 0; -2009 to
// -2012 for a CSP failure; -1010 when the text does not fit.
int32_t wyd_acx_hash(const uint8_t* data, int32_t len, int32_t digestId);
// Digests the whole file at path (system code page) as wyd_acx_hash does. out
// holds WYD_HASH_OUT_SIZE bytes and is zero-filled: with asBase64 nonzero it
// receives the Base64 text, else the raw digest bytes. Returns the length
// written; -1001 for a missing path or out; -1013 when the file is missing,
// unreadable or empty; the digest codes of wyd_acx_hash.
int32_t wyd_acx_hash_file(const char* path, char* out, int32_t digestId, int32_t asBase64);

// The three verifications return 0 only when the signature is good and the
// signer certificate fit for signing: within its validity with 300 s of
// tolerance on both ends (else -3612) and with a key-usage extension that has
// digitalSignature or nonRepudiation (else -3613). A failed cryptographic check
// returns the library's code unchanged.
//
// A raw signature (RSA PKCS#1 v1.5 with the digest its DigestInfo names, or
// SM2 DER with the default identity) over data, by the certificate of certLen
// bytes. -1001 for a missing argument or a length <= 0; -3614 when the
// certificate does not load.
int32_t scp_vs_Verify(const char* cert, const uint8_t* data, int32_t dataLen, int32_t certLen,
                      const uint8_t* signature, int32_t signatureLen);
// A SignedData (p7Len characters, Base64 of DER or of BER as streaming signers
// write it) that embeds its content; when data is given the content must
// equal it byte for byte. -1001 for a missing p7 or p7Len <= 0; the Base64
// decoder's code or -151101 when the SignedData cannot be read; -3614 when it
// carries no loadable signer certificate.
int32_t scp_vs_pkcs7Verify(int32_t p7Len, const char* p7, const uint8_t* data, int32_t dataLen);
// A SignedData that embeds no content, verified over data; otherwise as
// scp_vs_pkcs7Verify.
int32_t scp_vs_pkcs7DetachVerify(int32_t p7Len, const char* p7, const uint8_t* data,
                                 int32_t dataLen);

// The certificate operations read the certificate text cert (its length is
// strlen(cert)) and give -1001 for a missing argument or an empty cert, -1016
// when it does not parse.
//
// The serial number as upper-case hexadecimal, big-endian with every byte kept
// (0x00 0xA1 gives "00A1"), into out (WYD_SN_OUT_SIZE bytes, zero-filled).
// Returns the text's length; -2032 when the serial cannot be read; -1031 when
// its text would not fit, leaving out untouched.
int32_t wyd_acx_cert_getHexSn(const char* cert, char* out);
// The subject DN as UTF-8 X.500 text into out (WYD_DN_OUT_SIZE bytes,
// zero-filled). Returns its length plus one; -2031 when it has more than 1023
// characters or cannot be made.
int32_t wyd_acx_cert_getSubjectDn(const char* cert, char* out);
// The first value of the subject attribute named attributeName exactly (letter
// case counts: "cn" does not find "CN") into out (WYD_RDN_OUT_SIZE bytes,
// zero-filled). Returns its length; -2008 when there is no such attribute or
// its value does not fit.
int32_t wyd_acx_cert_getSubjectRdn(const char* cert, const char* attributeName, char* out);

// The content of the SignedData p7 (DER or BER, as Base64 text). Without out: its length. With out:
// all of out's outLen bytes zero-filled and the content copied in; callers pass length + 1 to keep
// a terminator. Returns the content's length (0 when it embeds none); -1001 for a missing or empty
// p7; -2003 when the SignedData does not parse or the content does not fit.
int32_t wyd_acx_p7_getOriData(const char* p7, uint8_t* out, int32_t outLen);
// The signer certificate of the SignedData p7 (DER or BER) as Base64 text into the
// DispatchState's p7CertData (zero-filled, 4095 characters at most). Returns
// the text's length; -1001 for a missing or empty p7; -2004 when the SignedData
// does not parse, carries no signer certificate, or its text does not fit.
int32_t wyd_acx_p7_getCertData(const char* p7);
