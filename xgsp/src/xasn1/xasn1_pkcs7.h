// The default PKCS#7 SignedData encoder: wraps a signature computed elsewhere
// with the signer's certificate, with the content inside (attached) or not
// (detached). No authenticated attributes, no chain, no CRLs.
#pragma once

#include <cstdint>

#include "xasn1/xasn1_item.h"

// IssuerAndSerialNumber of a DER certificate: its issuer and serialNumber
// TLVs, bytes copied unchanged, as a new SEQUENCE. The certificate must read as
// xasn1_cert_getTbs and its tbsCertificate open with the [0] version field,
// the serialNumber INTEGER, the signature SEQUENCE and the issuer SEQUENCE.
// Null on a missing argument (logged) or any read failure. Free with
// xasn1_item_free.
xasn1_item* xasn1_pkcs7_issuerAndSn_new(const uint8_t* certDer, int32_t certLen);

// SignerInfo (version 1, issuerAndSerialNumber, digest and signature
// AlgorithmIdentifiers of the two kids, the signature as given in an OCTET
// STRING); null on a missing argument, an unreadable certificate or an
// unknown kid, each logged. Free with xasn1_item_free.
xasn1_item* xasn1_pkcs7_signerInfo_new(const uint8_t* certDer, int32_t certLen,
                                       const uint8_t* signature, int32_t signatureLen,
                                       int32_t digestKid, int32_t signatureKid);

// The SignedData ContentInfo of a signature with the content inside (attach)
// or not (detach: an empty OCTET STRING). The certificate may be DER, Base64
// or PEM. An SM2 certificate always takes SM3 whatever digestKid says. Return
// the ContentInfo's length and a new buffer in *out that the caller frees
// with xcore_free; -10002 for a missing argument or a length <= 0; the codes
// of xasn1_cert_toDer and xasn1_cert_getKeyType (-210011); -210021 when the
// digest kid has no AlgorithmIdentifier or the SignerInfo cannot be made.
int32_t xasn1_p7sign_encode_attach(const uint8_t* content, int32_t contentLen, const uint8_t* cert,
                                   int32_t certLen, const uint8_t* signature, int32_t signatureLen,
                                   int32_t digestKid, uint8_t** out);
int32_t xasn1_p7sign_encode_detach(const uint8_t* cert, int32_t certLen, const uint8_t* signature,
                                   int32_t signatureLen, int32_t digestKid, uint8_t** out);
