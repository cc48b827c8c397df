// PKCS#7 SignedData through OpenSSL: a second encoder whose pieces OpenSSL
// produces, a parser that locates content, signer certificate, signature,
// algorithms and authenticated attributes, and verification attached or
// detached, with or without authenticated attributes.
#pragma once

#include <openssl/x509.h>

#include <cstdint>
#include <ctime>

#include "xopl/sm2.h"

inline constexpr int32_t XOPL_ERR_P7_DIGEST_ALG = -150065;   // not the expected digest
inline constexpr int32_t XOPL_ERR_P7_SIG_ALG = -150066;      // not the expected signature alg
inline constexpr int32_t XOPL_ERR_P7_ELEMENT = -151101;      // element missing or not decodable
inline constexpr int32_t XOPL_ERR_P7_OBJECT = -151102;       // OpenSSL object not made
inline constexpr int32_t XOPL_ERR_P7_ENCODE = -151103;       // encoding failed
inline constexpr int32_t XOPL_ERR_P7_CONTENT = -151202;      // content differs from the data
inline constexpr int32_t XOPL_ERR_P7_MODE = -151203;         // content against the mode, no data
inline constexpr int32_t XOPL_ERR_P7_NOCERT = -151303;       // no certificate to verify with
inline constexpr int32_t XOPL_ERR_P7_EMPTY_ATTRS = -151314;  // empty authenticated attributes

inline constexpr int32_t XOPL_P7_MAX_CERTS = 256;

// Verification modes.
inline constexpr int32_t XOPL_P7_ATTACHED = 1;
inline constexpr int32_t XOPL_P7_DETACHED = 2;
// xopl_p7_verifyOpts flags.
inline constexpr int32_t XOPL_P7_CHECK_ALGS = 1;    // algorithms must suit the signer's key
inline constexpr int32_t XOPL_P7_DIGEST_GIVEN = 2;  // the caller passes a digest, not data

// Object identifiers (dotted text) of one encoding or one expected parse; a
// null field is not checked.
struct xopl_p7_oids {
  const char* digestOid;
  const char* sigAlgOid;
  const char* sigAlgParamOid;
  const char* dataOid;
  const char* signedDataOid;
};

// PKCS#7 with the digest of kid (SHA-1 for kids other than 101, 103, 104, 105).
xopl_p7_oids xopl_def_rsaOids(int32_t kid);
// SM3, SM2 signature and the SM2 content types.
xopl_p7_oids xopl_def_sm2Oids();

// One parsed SignedData; every pointer points into the caller's DER buffer.
struct xopl_p7_parsed {
  const uint8_t* content;  // null when detached or empty
  int32_t contentLen;
  const uint8_t* signature;
  int32_t signatureLen;
  const uint8_t* signerCert;  // null when absent
  int32_t signerCertLen;
  const uint8_t* otherCerts[XOPL_P7_MAX_CERTS];
  int32_t otherCertLens[XOPL_P7_MAX_CERTS];
  int32_t otherCertCount;
  int32_t digestKid;
  int32_t sigAlgKid;
  const uint8_t* authAttrs;  // complete [0] TLV, null when absent
  int32_t authAttrsLen;
};

struct xopl_p7_verifyOpts {
  const xopl_sm2_id* sm2Id;  // identity for Z, or null
  int32_t flags;             // XOPL_P7_CHECK_ALGS | XOPL_P7_DIGEST_GIVEN
  X509* cert;                // used when the SignedData carries no signer certificate
  struct tm* signingTime;    // filled from the attributes when not null
};

// Returns the ContentInfo's length and a new buffer in *out (xcore_free).
int32_t xopl_p7sign_encode(const uint8_t* pSignData, int32_t nSignData, X509* cert,
                           const uint8_t* content, int32_t contentLen, int32_t digestKid,
                           uint8_t** out);

// DER only (Base64 text gives -10004; BER is for the functions below, which
// convert it first). out is zero-filled first.
int32_t xopl_p7sign_parse(const xopl_p7_oids* expected, int32_t len, const uint8_t* der,
                          xopl_p7_parsed* out);

// DER, BER or Base64 of either; -151101 when it cannot be read. The content length (0 when none);
// with out, zero-fills all of it and copies the content, -10003 when outSize is smaller.
int32_t xopl_p7sign_parseData(int32_t len, const uint8_t* p7, uint8_t* out, int32_t outSize);
// As xopl_p7sign_parseData. The length of the signer certificate as Base64 text (0 when
// none); with out, zero-fills it and writes the text, -10003 when smaller.
int32_t xopl_p7sign_parseSignCert(int32_t len, const uint8_t* p7, char* out, int32_t outSize);
// The signer certificate as a prepared certificate, or null.
X509* xopl_p7sign_getSignCert(int32_t len, const uint8_t* p7);

// As xopl_p7sign_parseData. 0 when the signature is valid. data is the signed data, or
// the digest under XOPL_P7_DIGEST_GIVEN; opts may be null.
int32_t xopl_p7sign_verify(int32_t len, const uint8_t* p7, const uint8_t* data, int32_t dataLen,
                           const xopl_p7_verifyOpts* opts, int32_t mode);
