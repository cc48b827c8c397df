/*
 * Wraps a finished signature and its signer's certificate into a DER ContentInfo holding a
 * SignedData, for RSA and SM2 keys. xopl_p7sign_encode picks the OIDs by the certificate's key
 * type, then has OpenSSL encode the leaf parts (algorithms, SignerInfo, version, OIDs,
 * certificate) into byte vectors. These are placed in nested xasn1 lists, which are measured first
 * and then written into a buffer of exactly that size. The Tlv items point into the vectors, which
 * stay alive in the function until the encoding is done. The signature bytes are taken as given
 * and not checked against the content.
 */
#include <openssl/asn1.h>
#include <openssl/objects.h>
#include <openssl/pkcs7.h>
#include <openssl/x509.h>

#include <memory>
#include <vector>

#include "xasn1/xasn1_item.h"
#include "xcore/codes.h"
#include "xcore/log.h"
#include "xcore/memory.h"
#include "xcore/unique_free.h"
#include "xopl/def.h"
#include "xopl/owners.h"
#include "xopl/p7sign.h"
#include "xopl/sm2.h"
#include "xopl/x509cert.h"

namespace {

using Bytes = std::vector<uint8_t>;

// DER of any OpenSSL object through its i2d function; empty on failure.
template <typename T, typename Encoder>
Bytes ToDer(const T* object, Encoder encode) {
  // With der null the i2d function allocates the buffer itself; owner frees it on return, after
  // the bytes are copied. For a null object or a failed encoding len is not positive, and the
  // range copied is empty.
  unsigned char* der = nullptr;
  int len = object == nullptr ? -1 : encode(object, &der);
  OpensslBytesPtr owner(der);
  return Bytes(der, der + (len > 0 ? len : 0));
}

// The 1 makes OBJ_txt2obj take dotted numbers only, not names. Text that does not convert gives a
// null object, which ToDer turns into an empty result.
Bytes OidDer(const char* oid) {
  Asn1ObjectPtr object(OBJ_txt2obj(oid, 1));
  return ToDer(object.get(), i2d_ASN1_OBJECT);
}

// { oid, NULL }, or { oid, OBJECT IDENTIFIER param } when a parameter is named.
bool SetAlgorithm(X509_ALGOR* alg, const char* oid, const char* paramOid) {
  Asn1ObjectPtr object(OBJ_txt2obj(oid, 1));
  Asn1ObjectPtr param(paramOid != nullptr ? OBJ_txt2obj(paramOid, 1) : nullptr);
  // X509_ALGOR_set0 takes the objects over only when it succeeds, so the owners hold them until
  // then and free them on the failure path.
  if (object == nullptr || (paramOid != nullptr && param == nullptr) ||
      !X509_ALGOR_set0(alg, object.get(), paramOid != nullptr ? V_ASN1_OBJECT : V_ASN1_NULL,
                       param.get())) {
    return false;
  }
  // alg owns both now.
  object.release();
  param.release();
  return true;
}

Bytes AlgorithmDer(const char* oid) {
  X509AlgorPtr alg(X509_ALGOR_new());
  if (alg == nullptr || !SetAlgorithm(alg.get(), oid, nullptr)) return {};
  return ToDer(alg.get(), i2d_X509_ALGOR);
}

// version 1, issuer and serial of the certificate, the two algorithms and the
// signature; no attributes.
Bytes SignerInfoDer(X509* cert, const xopl_p7_oids& oids, const uint8_t* sig, int32_t sigLen) {
  SignerInfoPtr si(PKCS7_SIGNER_INFO_new());
  if (!si || !ASN1_INTEGER_set(si->version, 1) ||
      !X509_NAME_set(&si->issuer_and_serial->issuer, X509_get_issuer_name(cert)))
    return {};
  // The signer info frees its serial along with itself, so it needs its own copy of the
  // certificate's. The serial it was created with is freed before being replaced, or it would
  // leak.
  ASN1_INTEGER* serial = ASN1_INTEGER_dup(X509_get0_serialNumber(cert));
  if (serial == nullptr) return {};
  ASN1_INTEGER_free(si->issuer_and_serial->serial);
  si->issuer_and_serial->serial = serial;
  if (!SetAlgorithm(si->digest_alg, oids.digestOid, nullptr) ||
      !SetAlgorithm(si->digest_enc_alg, oids.sigAlgOid, oids.sigAlgParamOid) ||
      !ASN1_OCTET_STRING_set(si->enc_digest, sig, sigLen))
    return {};
  return ToDer(si.get(), i2d_PKCS7_SIGNER_INFO);
}

// The item points into der and is good only while der lives unchanged.
xasn1_item Tlv(const Bytes& der) {
  xasn1_item item{};
  item.data = der.data();
  item.len = static_cast<int32_t>(der.size());
  item.isTlv = 1;
  return item;
}

xasn1_item Nested(const xasn1_list* list, int32_t tagMode) {
  xasn1_item item = xasn1_item_ofList(list);
  item.tagMode = tagMode;
  return item;
}

}  // namespace

// digestKid counts for RSA keys only; an SM2 certificate gets one fixed set of OIDs. A null
// content, or a contentLen of 0 or less, gives a detached signature. Returns the length, with the
// buffer passed to the caller in *out.
int32_t xopl_p7sign_encode(const uint8_t* pSignData, int32_t nSignData, X509* cert,
                           const uint8_t* content, int32_t contentLen, int32_t digestKid,
                           uint8_t** out) {
  if (cert == nullptr || pSignData == nullptr || out == nullptr) {
    XCORE_REPORT("%s arg %s is NULL", "xopl_p7sign_encode",
                 cert == nullptr        ? "cert"
                 : pSignData == nullptr ? "pSignData"
                                        : "out");
    return XCORE_ERR_ARG;
  }
  if (nSignData <= 0) {
    XCORE_REPORT("%s arg %s is <= 0", "xopl_p7sign_encode", "nSignData");
    return XCORE_ERR_ARG;
  }
  *out = nullptr;
  xopl_p7_oids oids;
  if (xopl_x509cert_isRsa(cert)) {
    oids = xopl_def_rsaOids(digestKid);
  } else if (xopl_x509cert_isSm2(cert)) {
    oids = xopl_def_sm2Oids();
  } else {
    XCORE_REPORT("xopl_p7sign_encode key type error %d", XOPL_ERR_KEY_TYPE);
    return XOPL_ERR_KEY_TYPE;
  }

  Bytes digestAlg = AlgorithmDer(oids.digestOid);
  Bytes signerInfo = SignerInfoDer(cert, oids, pSignData, nSignData);
  if (digestAlg.empty() || signerInfo.empty()) {
    xopl_def_printError();
    return XOPL_ERR_P7_OBJECT;
  }
  Asn1IntegerPtr one(ASN1_INTEGER_new());
  Bytes version = one != nullptr && ASN1_INTEGER_set(one.get(), 1)
                      ? ToDer(one.get(), i2d_ASN1_INTEGER)
                      : Bytes{};
  Bytes signedDataOid = OidDer(oids.signedDataOid), dataOid = OidDer(oids.dataOid);
  Bytes certDer = ToDer(cert, i2d_X509);
  if (version.empty() || signedDataOid.empty() || dataOid.empty() || certDer.empty()) {
    xopl_def_printError();
    return XOPL_ERR_P7_ENCODE;
  }

  // 1 makes a SET, 0 a SEQUENCE.
  Xasn1ListOwner digestAlgs(xasn1_list_new(1)), encap(xasn1_list_new(0)), certs(xasn1_list_new(1)),
      signerInfos(xasn1_list_new(1)), signedData(xasn1_list_new(0)), contentInfo(xasn1_list_new(0));
  xasn1_item item = Tlv(digestAlg);
  xasn1_list_add(&item, digestAlgs.get());
  item = Tlv(dataOid);
  xasn1_list_add(&item, encap.get());
  if (content != nullptr && contentLen > 0) {
    // [0] EXPLICIT OCTET STRING; a detached signature has no [0] at all.
    xasn1_item octets{};
    octets.data = content;
    octets.len = contentLen;
    octets.tag = V_ASN1_OCTET_STRING;
    octets.tagMode = XASN1_TAG_EXPLICIT;
    xasn1_list_add(&octets, encap.get());
  }
  item = Tlv(certDer);
  xasn1_list_add(&item, certs.get());
  item = Tlv(signerInfo);
  xasn1_list_add(&item, signerInfos.get());

  // The order is that of the SignedData fields. The certificates SET is IMPLICIT, so tag [0]
  // stands in place of the SET tag.
  const xasn1_item sdItems[] = {Tlv(version), Nested(digestAlgs.get(), XASN1_TAG_UNIVERSAL),
                                Nested(encap.get(), XASN1_TAG_UNIVERSAL),
                                Nested(certs.get(), XASN1_TAG_IMPLICIT),
                                Nested(signerInfos.get(), XASN1_TAG_UNIVERSAL)};
  for (const xasn1_item& i : sdItems) xasn1_list_add(&i, signedData.get());
  const xasn1_item ciItems[] = {Tlv(signedDataOid), Nested(signedData.get(), XASN1_TAG_EXPLICIT)};
  for (const xasn1_item& i : ciItems) xasn1_list_add(&i, contentInfo.get());

  int32_t size = xasn1_list_size(contentInfo.get());
  if (size <= 0) return XOPL_ERR_P7_ENCODE;
  BytesOwner buf(static_cast<uint8_t*>(xcore_malloc(static_cast<size_t>(size))));
  int32_t len = xasn1_list_encode(contentInfo.get(), buf.get(), size);
  // Any other length than the one measured counts as a failure; buf then frees the memory and *out
  // stays null.
  if (len != size) return XOPL_ERR_P7_ENCODE;
  *out = buf.release();
  return len;
}
