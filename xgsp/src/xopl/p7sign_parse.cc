#include <openssl/asn1.h>
#include <openssl/objects.h>
#include <openssl/x509.h>

#include <cstring>
#include <memory>
#include <string>
#include <utility>

#include "xasn1/xasn1_decode.h"
#include "xcore/base64.h"
#include "xcore/codes.h"
#include "xcore/log.h"
#include "xcore/unique_free.h"
#include "xopl/def.h"
#include "xopl/p7sign.h"
#include "xopl/p7sign_input.h"
#include "xopl/x509cert.h"

namespace {

constexpr char kMd5WithRsa[] = "1.2.840.113549.1.1.4";
constexpr char kSha1WithRsa[] = "1.2.840.113549.1.1.5";

// A view of one DER value: its complete TLV, or its content.
struct View {
  const uint8_t* data = nullptr;
  int32_t len = 0;
  uint8_t tag = 0;
};

bool Child(const View& parent, int32_t index, View* child, bool content = false) {
  xasn1_item item{};
  int32_t ret = content ? xasn1_sequence_decode_getValue(parent.data, parent.len, index, &item)
                        : xasn1_sequence_decode_getTLV(parent.data, parent.len, index, &item);
  if (ret != 0 || item.len < 0 || (item.data == nullptr && item.len > 0)) return false;
  *child = {item.data, item.len, item.tag};
  return true;
}

int32_t ChildCount(const View& v) {
  return xasn1_sequence_decode_getSize(v.data, v.len);
}

// Dotted text of an OBJECT IDENTIFIER TLV; empty when it does not decode.
std::string OidText(const View& tlv) {
  if (tlv.tag != V_ASN1_OBJECT) return {};
  const unsigned char* p = tlv.data;
  std::unique_ptr<ASN1_OBJECT, decltype(&ASN1_OBJECT_free)> object(
      d2i_ASN1_OBJECT(nullptr, &p, tlv.len), ASN1_OBJECT_free);
  char text[128];
  int n = object ? OBJ_obj2txt(text, sizeof text, object.get(), 1) : 0;
  if (n <= 0 || n >= static_cast<int>(sizeof text)) return {};
  return std::string(text, static_cast<size_t>(n));
}

// The OID of a value's first child (an AlgorithmIdentifier or a ContentInfo).
std::string FirstOid(const View& v) {
  View oid;
  return Child(v, 0, &oid) ? OidText(oid) : std::string();
}

// An expected OID matches when it agrees over the length of the parsed text.
bool OidMatches(const std::string& parsed, const char* expected) {
  return std::strncmp(parsed.c_str(), expected, parsed.size()) == 0;
}

int32_t DigestKidOf(const std::string& oid) {
  if (OidMatches(oid, kSha1WithRsa)) return XCORE_KID_SHA1;
  if (OidMatches(oid, kMd5WithRsa)) return XCORE_KID_MD5;
  return xopl_def_oid2kid(oid.c_str());
}

int32_t Fail(int32_t code, const char* what) {
  XCORE_REPORT("xopl_p7sign_parse %s error %d", what, code);
  return code;
}

int32_t ReadCertificates(const View& field, const ASN1_INTEGER* serial, xopl_p7_parsed* out,
                         UniqueFree<X509, X509_free>* signer) {
  int32_t count = ChildCount(field);
  if (count < 0) return Fail(XOPL_ERR_P7_ELEMENT, "certificates");
  if (count > XOPL_P7_MAX_CERTS) count = XOPL_P7_MAX_CERTS;
  for (int32_t i = 0; i < count; ++i) {
    View der;
    if (!Child(field, i, &der)) return Fail(XOPL_ERR_P7_ELEMENT, "certificate");
    const unsigned char* p = der.data;
    UniqueFree<X509, X509_free> cert(d2i_X509(nullptr, &p, der.len));
    if (!cert) return Fail(XOPL_ERR_P7_ELEMENT, "certificate");
    if (ASN1_INTEGER_cmp(X509_get0_serialNumber(cert.get()), serial) == 0) {
      out->signerCert = der.data;
      out->signerCertLen = der.len;
      if (signer != nullptr) *signer = std::move(cert);
    } else {
      out->otherCerts[out->otherCertCount] = der.data;
      out->otherCertLens[out->otherCertCount] = der.len;
      ++out->otherCertCount;
    }
  }
  return 0;
}

int32_t ParseSignerInfo(const xopl_p7_oids* expected, const View& si, xopl_p7_parsed* out,
                        UniqueFree<ASN1_INTEGER, ASN1_INTEGER_free>* serial) {
  int32_t n = ChildCount(si);
  View last;
  if (n < 5 || !Child(si, n - 1, &last)) return Fail(XOPL_ERR_P7_ELEMENT, "signerInfo");
  View signature;
  if (!Child(si, last.tag == 0xA1 ? n - 2 : n - 1, &signature, true))
    return Fail(XOPL_ERR_P7_ELEMENT, "encryptedDigest");
  out->signature = signature.data;
  out->signatureLen = signature.len;

  View digestAlg;
  if (!Child(si, 2, &digestAlg)) return Fail(XOPL_ERR_P7_ELEMENT, "digestAlgorithm");
  std::string digestOid = FirstOid(digestAlg);
  if (digestOid.empty()) return Fail(XOPL_ERR_P7_ELEMENT, "digestAlgorithm");
  out->digestKid = DigestKidOf(digestOid);
  if (out->digestKid < 0) return Fail(out->digestKid, digestOid.c_str());

  View child3;
  if (!Child(si, 3, &child3)) return Fail(XOPL_ERR_P7_ELEMENT, "signerInfo");
  bool hasAttrs = n >= 6 && child3.tag == 0xA0;
  if (hasAttrs) {
    View attrsContent;
    if (!Child(si, 3, &attrsContent, true) || attrsContent.len == 0)
      return Fail(XOPL_ERR_P7_EMPTY_ATTRS, "authenticatedAttributes");
    out->authAttrs = child3.data;
    out->authAttrsLen = child3.len;
  }
  if (expected != nullptr && expected->digestOid != nullptr &&
      xopl_def_oid2kid(expected->digestOid) != out->digestKid)
    return Fail(XOPL_ERR_P7_DIGEST_ALG, "digestAlgorithm");

  View sigAlg;
  if (!Child(si, hasAttrs ? 4 : 3, &sigAlg)) return Fail(XOPL_ERR_P7_ELEMENT, "digestEncryption");
  std::string sigOid = FirstOid(sigAlg);
  if (sigOid.empty()) return Fail(XOPL_ERR_P7_ELEMENT, "digestEncryptionAlgorithm");
  out->sigAlgKid = xopl_def_oid2kid(sigOid.c_str());
  if (out->sigAlgKid < 0) return Fail(out->sigAlgKid, sigOid.c_str());
  if (expected != nullptr && expected->sigAlgOid != nullptr &&
      xopl_def_oid2kid(expected->sigAlgOid) != out->sigAlgKid)
    return Fail(XOPL_ERR_P7_SIG_ALG, "digestEncryptionAlgorithm");

  View issuerAndSerial, serialTlv;
  if (!Child(si, 1, &issuerAndSerial) || !Child(issuerAndSerial, 1, &serialTlv))
    return Fail(XOPL_ERR_P7_ELEMENT, "issuerAndSerialNumber");
  const unsigned char* p = serialTlv.data;
  serial->reset(d2i_ASN1_INTEGER(nullptr, &p, serialTlv.len));
  if (!*serial) return Fail(XOPL_ERR_P7_ELEMENT, "serialNumber");
  return 0;
}

}  // namespace

int32_t xopl_internal::ParseKeepingSigner(const xopl_p7_oids* expected, int32_t len,
                                          const uint8_t* der, xopl_p7_parsed* out,
                                          UniqueFree<X509, X509_free>* signer) {
  if (der == nullptr || len <= 0 || out == nullptr) {
    XCORE_REPORT("%s arg %s is NULL", "xopl_p7sign_parse", out == nullptr ? "out" : "der");
    return XCORE_ERR_ARG;
  }
  std::memset(out, 0, sizeof *out);
  if (der[0] == 'M') return Fail(XCORE_ERR_RANGE, "Base64 input");

  View contentInfo{der, len, der[0]};
  View typeOid, signedDataWrap;
  if (ChildCount(contentInfo) != 2 || !Child(contentInfo, 0, &typeOid) ||
      !Child(contentInfo, 1, &signedDataWrap))
    return Fail(XOPL_ERR_P7_ELEMENT, "contentInfo");
  if (expected != nullptr && expected->signedDataOid != nullptr &&
      !OidMatches(OidText(typeOid), expected->signedDataOid))
    return Fail(XOPL_ERR_P7_ELEMENT, "contentType");

  View signedData, encap;
  if (!Child(signedDataWrap, 0, &signedData) || !Child(signedData, 2, &encap))
    return Fail(XOPL_ERR_P7_ELEMENT, "encapContentInfo");
  if (expected != nullptr && expected->dataOid != nullptr &&
      !OidMatches(FirstOid(encap), expected->dataOid))
    return Fail(XOPL_ERR_P7_ELEMENT, "eContentType");
  View wrapper, octets;
  if (Child(encap, 1, &wrapper)) {
    if (!Child(wrapper, 0, &octets, true)) return Fail(XOPL_ERR_P7_ELEMENT, "eContent");
    if (octets.len > 0) {
      out->content = octets.data;
      out->contentLen = octets.len;
    }
  }

  int32_t n = ChildCount(signedData);
  View signerInfos, signerInfo;
  if (n < 4 || !Child(signedData, n - 1, &signerInfos) || !Child(signerInfos, 0, &signerInfo))
    return Fail(XOPL_ERR_P7_ELEMENT, "signerInfos");
  UniqueFree<ASN1_INTEGER, ASN1_INTEGER_free> serial;
  if (int32_t ret = ParseSignerInfo(expected, signerInfo, out, &serial); ret != 0) return ret;

  View certificates;
  if (Child(signedData, 3, &certificates) && certificates.tag == 0xA0)
    return ReadCertificates(certificates, serial.get(), out, signer);
  return 0;
}

int32_t xopl_p7sign_parse(const xopl_p7_oids* expected, int32_t len, const uint8_t* der,
                          xopl_p7_parsed* out) {
  return xopl_internal::ParseKeepingSigner(expected, len, der, out, nullptr);
}

namespace {

// Checks the arguments of the public function `function`, then parses p7 (DER or
// Base64) with any algorithms; parsed points into input, which must outlive it.
int32_t LoadAndParse(const char* function, int32_t len, const uint8_t* p7,
                     xopl_internal::P7Input& input, xopl_p7_parsed* parsed) {
  if (p7 == nullptr || len <= 0) {
    XCORE_REPORT("%s arg %s is NULL or length 0", function, "p7");
    return XCORE_ERR_ARG;
  }
  if (int32_t ret = input.Load(len, p7); ret != 0) return ret;
  return xopl_p7sign_parse(nullptr, input.len(), input.data(), parsed);
}

}  // namespace

int32_t xopl_p7sign_parseData(int32_t len, const uint8_t* p7, uint8_t* out, int32_t outSize) {
  xopl_internal::P7Input input;
  auto parsed = std::make_unique<xopl_p7_parsed>();
  if (int32_t ret = LoadAndParse("xopl_p7sign_parseData", len, p7, input, parsed.get()); ret != 0)
    return ret;
  if (out == nullptr) return parsed->contentLen;
  if (outSize < parsed->contentLen) return XCORE_ERR_BUFSIZE;
  std::memset(out, 0, static_cast<size_t>(outSize));
  if (parsed->contentLen > 0)
    std::memcpy(out, parsed->content, static_cast<size_t>(parsed->contentLen));
  return parsed->contentLen;
}

int32_t xopl_p7sign_parseSignCert(int32_t len, const uint8_t* p7, char* out, int32_t outSize) {
  xopl_internal::P7Input input;
  auto parsed = std::make_unique<xopl_p7_parsed>();
  if (int32_t ret = LoadAndParse("xopl_p7sign_parseSignCert", len, p7, input, parsed.get());
      ret != 0)
    return ret;
  if (parsed->signerCert == nullptr) return 0;
  int32_t textLen = (parsed->signerCertLen + 2) / 3 * 4;
  if (out == nullptr) return textLen;
  if (outSize < textLen) return XCORE_ERR_BUFSIZE;
  return xcore_base64_encode(out, parsed->signerCert, parsed->signerCertLen, outSize);
}

X509* xopl_p7sign_getSignCert(int32_t len, const uint8_t* p7) {
  int32_t textLen = xopl_p7sign_parseSignCert(len, p7, nullptr, 0);
  if (textLen <= 0) return nullptr;
  std::string text(static_cast<size_t>(textLen) + 1, '\0');
  if (xopl_p7sign_parseSignCert(len, p7, text.data(), textLen + 1) != textLen) return nullptr;
  return xopl_x509cert_load(textLen, reinterpret_cast<const uint8_t*>(text.data()));
}
