/*
 * Encodes a finished signature, its certificate and optional content as a PKCS#7 SignedData
 * message; no signature is computed or verified here. Both encode functions check their arguments
 * and call Build, which brings the certificate to DER, chooses the algorithms from its key type
 * and gets the signer's part from xasn1_pkcs7_signerInfo_new. Build then nests three lists,
 * innermost first, and EncodeTree writes them into one buffer. Items point at bytes owned
 * elsewhere, and Build holds those bytes until encoding is done.
 */
#include "xasn1/xasn1_pkcs7.h"

#include <initializer_list>
#include <memory>

#include "xasn1/xasn1_algid.h"
#include "xasn1/xasn1_cursor.h"
#include "xasn1/xasn1_misc.h"
#include "xcore/codes.h"
#include "xcore/log.h"
#include "xcore/memory.h"

namespace {

// The explicit version field that opens a tbsCertificate.
constexpr uint8_t kVersionTag = xasn1_context(0);

// The order of the items is the order of the fields in the encoding.
void AddAll(xasn1_list* list, std::initializer_list<const xasn1_item*> items) {
  for (const xasn1_item* item : items) xasn1_list_add(item, list);
}

// For bare content, to which the encoder adds tag and length. The bytes are borrowed, and null
// with length 0 stands for an empty element.
xasn1_item Content(uint8_t tag, const uint8_t* data, int32_t len) {
  xasn1_item item{};
  item.data = data;
  item.len = len;
  item.tag = tag;
  return item;
}

// For an element that already has its own header, marked by isTlv so that no second one is added.
// This carries certificate fields over byte for byte.
xasn1_item Tlv(const xasn1_cursor& element) {
  xasn1_item item{};
  item.data = element.data;
  item.len = element.len;
  item.isTlv = 1;
  return item;
}

// Adds a context header around the complete element: with number 0, an OCTET STRING 04 00 becomes
// A0 02 04 00. The item is a copy, so the caller's stays as it was.
xasn1_item Explicit(uint8_t ctxNum, xasn1_item item) {
  item.tagMode = XASN1_TAG_EXPLICIT;
  item.ctxNum = ctxNum;
  return item;
}

// Replaces the element's own tag instead of wrapping it: with number 0, a SET's 0x31 becomes 0xA0.
xasn1_item Implicit(uint8_t ctxNum, xasn1_item item) {
  item.tagMode = XASN1_TAG_IMPLICIT;
  item.ctxNum = ctxNum;
  return item;
}

// The AlgorithmIdentifier of kid; logs when there is none.
const xasn1_item* Algorithm(int32_t kid) {
  const xasn1_item* item = xasn1_item_getByKid(kid);
  if (item == nullptr) XCORE_REPORT("xasn1_item_getByKid for %d failed %d", kid, XASN1_ERR_SIGNER);
  return item;
}

// Encodes the list tree under `top` into one buffer of the exact size.
int32_t EncodeTree(xasn1_list* top, uint8_t** out) {
  int32_t size = xasn1_list_size(top);
  if (size < 0) return size;
  // The owner frees the buffer if encoding fails; *out is set only on success, and the caller then
  // owns it.
  BytesOwner buffer(static_cast<uint8_t*>(xcore_malloc(static_cast<size_t>(size))));
  int32_t rc = xasn1_list_encode(top, buffer.get(), size);
  if (rc < 0) return rc;
  *out = buffer.release();
  return rc;
}

// The SignedData ContentInfo around a DER certificate; content null for the
// detached form.
int32_t Build(const uint8_t* content, int32_t contentLen, const uint8_t* cert, int32_t certLen,
              const uint8_t* signature, int32_t signatureLen, int32_t digestKid, uint8_t** out) {
  // Declared outside the block because cert may point into this buffer until the tree is encoded.
  BytesOwner decoded;
  if (cert[0] != XASN1_SEQUENCE) {
    uint8_t* der = nullptr;
    int32_t rc = xasn1_cert_toDer(cert, certLen, &der);
    if (rc < 0) return rc;
    decoded.reset(der);
    cert = der;
    certLen = rc;
  }

  // Only RSA and SM2 keys get past this point; another key type, such as P-256, ends here with the
  // reader's error code.
  int32_t keyType = xasn1_cert_getKeyType(cert, certLen);
  if (keyType < 0) return keyType;
  int32_t signatureKid = XCORE_KID_RSA;
  if (keyType == XCORE_KID_SM2) {
    // An SM2 key fixes the digest as SM3, whatever digestKid the caller passed. With an RSA key
    // the caller's choice stands.
    digestKid = XCORE_KID_SM3;
    signatureKid = XCORE_KID_SM2_SIGN;
  }

  // Looked up before the signer's part is built, so an unknown digest ends the work early. The
  // item is also needed below for the digestAlgorithms set.
  const xasn1_item* digestAlg = Algorithm(digestKid);
  if (digestAlg == nullptr) return XASN1_ERR_SIGNER;
  Xasn1ItemOwner signerInfo(
      xasn1_pkcs7_signerInfo_new(cert, certLen, signature, signatureLen, digestKid, signatureKid));
  if (signerInfo == nullptr) {
    XCORE_REPORT("xasn1_pkcs7_signerInfo_new failed %d", XASN1_ERR_SIGNER);
    return XASN1_ERR_SIGNER;
  }

  // contentInfo: data, [0] EXPLICIT OCTET STRING (empty when detached).
  Xasn1ListOwner inner(xasn1_list_new(0));
  xasn1_item octets = Explicit(0, Content(XASN1_OCTET_STRING, content, contentLen));
  AddAll(inner.get(), {&xasn1_item_oidData, &octets});

  Xasn1ListOwner signedData(xasn1_list_new(0));
  // The algorithm's complete encoding becomes the content of the SET. With a single member there
  // is no DER set order to keep.
  xasn1_item digestAlgorithms = Content(XASN1_SET, digestAlg->data, digestAlg->len);
  xasn1_item innerInfo = xasn1_item_ofList(inner.get());
  xasn1_item certificates = Implicit(0, Content(XASN1_SET, cert, certLen));
  xasn1_item signerInfos = Content(XASN1_SET, signerInfo->data, signerInfo->len);
  AddAll(signedData.get(),
         {&xasn1_item_version1, &digestAlgorithms, &innerInfo, &certificates, &signerInfos});

  Xasn1ListOwner contentInfo(xasn1_list_new(0));
  xasn1_item wrapped = Explicit(0, xasn1_item_ofList(signedData.get()));
  AddAll(contentInfo.get(), {&xasn1_item_oidSignedData, &wrapped});
  // The lists, items and owned buffers above are all still in scope here, as the encoder needs
  // them.
  return EncodeTree(contentInfo.get(), out);
}

bool SignatureArgsOk(const char* name, const uint8_t* cert, int32_t certLen,
                     const uint8_t* signature, int32_t signatureLen, uint8_t** out) {
  // Only the first missing argument is logged, the certificate before the signature. The digestKid
  // is not checked here but when Build looks up its algorithm.
  const char* missing = cert == nullptr || certLen <= 0             ? "cert"
                        : signature == nullptr || signatureLen <= 0 ? "signature"
                                                                    : nullptr;
  if (missing != nullptr) {
    XCORE_REPORT("%s arg %s is NULL or length 0", name, missing);
    return false;
  }
  if (out == nullptr) {
    XCORE_REPORT("%s arg %s is NULL", name, "out");
    return false;
  }
  return true;
}

}  // namespace

xasn1_item* xasn1_pkcs7_issuerAndSn_new(const uint8_t* certDer, int32_t certLen) {
  if (certDer == nullptr || certLen <= 0) {
    XCORE_REPORT("%s arg %s is NULL or length 0", "xasn1_pkcs7_issuerAndSn_new", "certDer");
    return nullptr;
  }
  // tbsCertificate: version, serialNumber, signature, issuer, ...
  xasn1_cursor tbs{}, serial{}, issuer{};
  // Each read moves the cursor on, so these conditions must follow the field order. The version
  // field is required, and the two getElement calls keep the header that the new items need.
  if (xasn1_cert_getTbs(certDer, certLen, &tbs) < 0 ||
      xasn1_cursor_get(&tbs, kVersionTag, nullptr) < 0 ||
      xasn1_cursor_getElement(&tbs, XASN1_INTEGER, &serial) < 0 ||
      xasn1_cursor_get(&tbs, XASN1_SEQUENCE, nullptr) < 0 ||
      xasn1_cursor_getElement(&tbs, XASN1_SEQUENCE, &issuer) < 0)
    return nullptr;
  xasn1_item issuerItem = Tlv(issuer);
  xasn1_item serialItem = Tlv(serial);
  Xasn1ListOwner list(xasn1_list_new(0));
  // The issuer comes first in IssuerAndSerialNumber, although the certificate holds the serial
  // number first.
  AddAll(list.get(), {&issuerItem, &serialItem});
  // The new item belongs to the caller, which has to free it.
  return xasn1_list_toItem(list.get());
}

xasn1_item* xasn1_pkcs7_signerInfo_new(const uint8_t* certDer, int32_t certLen,
                                       const uint8_t* signature, int32_t signatureLen,
                                       int32_t digestKid, int32_t signatureKid) {
  if (certDer == nullptr || certLen <= 0 || signature == nullptr || signatureLen <= 0) {
    XCORE_REPORT("%s arg %s is NULL or length 0", "xasn1_pkcs7_signerInfo_new",
                 certDer == nullptr || certLen <= 0 ? "certDer" : "signature");
    return nullptr;
  }
  Xasn1ItemOwner issuerAndSn(xasn1_pkcs7_issuerAndSn_new(certDer, certLen));
  if (issuerAndSn == nullptr) {
    XCORE_REPORT("xasn1_pkcs7_issuerAndSn_new failed %d", XASN1_ERR_SIGNER);
    return nullptr;
  }
  const xasn1_item* digestAlg = Algorithm(digestKid);
  // Skips the second lookup when the first failed, so one null test covers both and only one
  // failure is logged.
  const xasn1_item* signatureAlg = digestAlg != nullptr ? Algorithm(signatureKid) : nullptr;
  if (signatureAlg == nullptr) return nullptr;
  xasn1_item encryptedDigest = Content(XASN1_OCTET_STRING, signature, signatureLen);
  Xasn1ListOwner list(xasn1_list_new(0));
  // No authenticated attributes are written, so by PKCS#7 the signature has to cover the content
  // itself.
  AddAll(list.get(),
         {&xasn1_item_version1, issuerAndSn.get(), digestAlg, signatureAlg, &encryptedDigest});
  return xasn1_list_toItem(list.get());
}

int32_t xasn1_p7sign_encode_attach(const uint8_t* content, int32_t contentLen, const uint8_t* cert,
                                   int32_t certLen, const uint8_t* signature, int32_t signatureLen,
                                   int32_t digestKid, uint8_t** out) {
  // Empty content is an error here and does not fall back to the detached form.
  if (content == nullptr || contentLen <= 0) {
    XCORE_REPORT("%s arg %s is NULL or length 0", "xasn1_p7sign_encode_attach", "content");
    return XCORE_ERR_ARG;
  }
  if (!SignatureArgsOk("xasn1_p7sign_encode_attach", cert, certLen, signature, signatureLen, out))
    return XCORE_ERR_ARG;
  return Build(content, contentLen, cert, certLen, signature, signatureLen, digestKid, out);
}

int32_t xasn1_p7sign_encode_detach(const uint8_t* cert, int32_t certLen, const uint8_t* signature,
                                   int32_t signatureLen, int32_t digestKid, uint8_t** out) {
  if (!SignatureArgsOk("xasn1_p7sign_encode_detach", cert, certLen, signature, signatureLen, out))
    return XCORE_ERR_ARG;
  // Null content makes an empty OCTET STRING, so whoever verifies the message must get the signed
  // bytes separately.
  return Build(nullptr, 0, cert, certLen, signature, signatureLen, digestKid, out);
}
