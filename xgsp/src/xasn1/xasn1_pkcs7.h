// The default PKCS#7 SignedData encoder: wraps a signature computed elsewhere
// with the signer's certificate, with the content inside (attached) or not
// (detached). No authenticated attributes, no chain, no CRLs.
#pragma once

#include <cstdint>

#include "xasn1/xasn1_item.h"

// IssuerAndSerialNumber of a DER certificate, bytes copied unchanged; null on
// any read failure. Free with xasn1_item_free.
xasn1_item* xasn1_pkcs7_issuerAndSn_new(const uint8_t* certDer, int32_t certLen);

// SignerInfo (version 1, issuerAndSerialNumber, digest and signature
// AlgorithmIdentifiers, the signature as given); null on failure. Free with
// xasn1_item_free.
xasn1_item* xasn1_pkcs7_signerInfo_new(const uint8_t* certDer, int32_t certLen,
                                       const uint8_t* signature, int32_t signatureLen,
                                       int32_t digestKid, int32_t signatureKid);

// The certificate may be DER, Base64 or PEM. An SM2 certificate always takes
// SM3 whatever digestKid says. Return the ContentInfo's length and a new buffer
// in *out that the caller frees with xcore_free.
int32_t xasn1_p7sign_encode_attach(const uint8_t* content, int32_t contentLen, const uint8_t* cert,
                                   int32_t certLen, const uint8_t* signature, int32_t signatureLen,
                                   int32_t digestKid, uint8_t** out);
int32_t xasn1_p7sign_encode_detach(const uint8_t* cert, int32_t certLen, const uint8_t* signature,
                                   int32_t signatureLen, int32_t digestKid, uint8_t** out);
