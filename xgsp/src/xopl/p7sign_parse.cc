/*
 * Reads a DER SignedData into xopl_p7_parsed and serves the content and the signer certificate
 * from it. ParseKeepingSigner walks the structure front to back with cursors; ParseSignerInfo then
 * fills in the signature and algorithms, and ReadCertificates uses the serial number found there
 * to pick the signer among the certificates. The functions that also accept Base64 or BER go
 * through LoadAndParse, which converts the input first. Results are pointers into the DER bytes,
 * not copies, so those bytes must outlive them.
 */
#include <openssl/asn1.h>
#include <openssl/objects.h>
#include <openssl/x509.h>

#include <cstring>
#include <memory>
#include <string>
#include <utility>

#include "xasn1/xasn1_cursor.h"
#include "xcore/base64.h"
#include "xcore/codes.h"
#include "xcore/log.h"
#include "xcore/unique_free.h"
#include "xopl/def.h"
#include "xopl/owners.h"
#include "xopl/p7sign.h"
#include "xopl/p7sign_input.h"
#include "xopl/x509cert.h"

namespace {

// These two OIDs name a signature algorithm together with its digest; DigestKidOf accepts them
// where a plain digest OID would stand.
constexpr char kMd5WithRsa[] = "1.2.840.113549.1.1.4";
constexpr char kSha1WithRsa[] = "1.2.840.113549.1.1.5";

// Context tags of the optional fields.
constexpr uint8_t kContentTag = xasn1_context(0);  // content of ContentInfo, eContent
// The same numbers recur because a context tag has meaning only inside its own SEQUENCE: [0] is
// the certificates in SignedData but the authenticated attributes in SignerInfo.
constexpr uint8_t kCertificatesTag = xasn1_context(0);
constexpr uint8_t kCrlsTag = xasn1_context(1);
constexpr uint8_t kAuthAttrsTag = xasn1_context(0);
constexpr uint8_t kUnauthAttrsTag = xasn1_context(1);

// Dotted text of OBJECT IDENTIFIER content; empty when it does not convert.
// (ASN1_OBJECT_create copies the bytes; its parameter only lacks const.)
std::string OidText(const xasn1_cursor& oid) {
  Asn1ObjectPtr object(
      ASN1_OBJECT_create(NID_undef, const_cast<uint8_t*>(oid.data), oid.len, nullptr, nullptr));
  char text[128];
  int n = object ? OBJ_obj2txt(text, sizeof text, object.get(), 1) : 0;
  // OBJ_obj2txt returns the full text length even when it had to cut the text. A result of 128 or
  // more therefore means the buffer holds only a part, and a part must not pass for an OID.
  if (n <= 0 || n >= static_cast<int>(sizeof text)) return {};
  return std::string(text, static_cast<size_t>(n));
}

// An expected OID matches when it agrees over the length of the parsed text.
bool OidMatches(const std::string& parsed, const char* expected) {
  return std::strncmp(parsed.c_str(), expected, parsed.size()) == 0;
}

// A digestAlgorithm that names sha1WithRSA or md5WithRSA counts as its digest. Other OIDs go to
// the general lookup, whose negative result the caller passes on as the error code.
int32_t DigestKidOf(const std::string& oid) {
  if (OidMatches(oid, kSha1WithRsa)) return XCORE_KID_SHA1;
  if (OidMatches(oid, kMd5WithRsa)) return XCORE_KID_MD5;
  return xopl_def_oid2kid(oid.c_str());
}

// Reports the failing element and hands the code back, so that a check can report and return in
// one statement.
int32_t Fail(int32_t code, const char* what) {
  XCORE_REPORT("xopl_p7sign_parse %s error %d", what, code);
  return code;
}

// The optional element with tag at the front of c, its content in *content:
// 0 with *present false when the next tag differs. content and present may be
// null.
int32_t GetOptional(xasn1_cursor* c, uint8_t tag, xasn1_cursor* content, bool* present) {
  bool there = xasn1_cursor_peekTag(c) == tag;
  if (present != nullptr) *present = there;
  return there ? xasn1_cursor_get(c, tag, content) : 0;
}

// AlgorithmIdentifier: the algorithm's OID content in *oid, then at most one
// parameter value.
int32_t ReadAlgorithm(xasn1_cursor* c, xasn1_cursor* oid) {
  xasn1_cursor alg{};
  int32_t rc = xasn1_cursor_get(c, XASN1_SEQUENCE, &alg);
  if (rc == 0) rc = xasn1_cursor_getOid(&alg, oid);
  // Parameters are stepped over, whatever their type. A third element is left in alg and makes
  // requireEnd fail.
  if (rc == 0 && alg.len > 0) rc = xasn1_cursor_skip(&alg, 1);
  if (rc == 0) rc = xasn1_cursor_requireEnd(&alg);
  return rc;
}

// The fields of the first SignerInfo, located.
struct SignerFields {
  xasn1_cursor serial;     // complete INTEGER TLV
  xasn1_cursor digestAlg;  // OID content
  xasn1_cursor authAttrs;  // complete [0] TLV; len 0 when absent
  // Length without the header, to tell an empty [0] from an absent one: for A0 00 authAttrs.len is
  // 2 and this is 0.
  int32_t authAttrsContentLen;
  xasn1_cursor sigAlg;     // OID content
  xasn1_cursor signature;  // OCTET STRING content
};

// SignerInfo: version, issuerAndSerialNumber, digestAlgorithm,
// [0] authenticatedAttributes OPTIONAL, digestEncryptionAlgorithm,
// encryptedDigest, [1] unauthenticatedAttributes OPTIONAL. Returns null, or
// the name of the element that is missing or malformed.
const char* LocateSignerInfo(xasn1_cursor si, SignerFields* f) {
  // The cursor is passed by value, so the caller's stays where it was. Each read moves si on, so
  // the reads have to follow the field order. The version must be an INTEGER, but its value is not
  // asked for.
  if (xasn1_cursor_getInteger(&si, nullptr) < 0) return "signerInfo";
  xasn1_cursor issuerAndSerial{};
  if (xasn1_cursor_get(&si, XASN1_SEQUENCE, &issuerAndSerial) < 0 ||
      xasn1_cursor_get(&issuerAndSerial, XASN1_SEQUENCE, nullptr) < 0 ||
      xasn1_cursor_getElement(&issuerAndSerial, XASN1_INTEGER, &f->serial) < 0 ||
      xasn1_cursor_requireEnd(&issuerAndSerial) < 0)
    return "issuerAndSerialNumber";
  if (ReadAlgorithm(&si, &f->digestAlg) < 0) return "digestAlgorithm";
  // When the tag differs, nothing is consumed and authAttrs keeps the length 0 that the caller
  // initialised, which stands for absent.
  if (xasn1_cursor_peekTag(&si) == kAuthAttrsTag) {
    int32_t headerLen = 0;
    if (xasn1_cursor_getAnyElement(&si, &f->authAttrs, nullptr, &headerLen) < 0)
      return "authenticatedAttributes";
    f->authAttrsContentLen = f->authAttrs.len - headerLen;
  }
  if (ReadAlgorithm(&si, &f->sigAlg) < 0) return "digestEncryptionAlgorithm";
  if (xasn1_cursor_getOctetString(&si, &f->signature) < 0) return "encryptedDigest";
  // Unauthenticated attributes are stepped over without being read; after them the SignerInfo must
  // be used up.
  if (GetOptional(&si, kUnauthAttrsTag, nullptr, nullptr) < 0 || xasn1_cursor_requireEnd(&si) < 0)
    return "signerInfo";
  return nullptr;
}

// Checks the whole structure before it looks at any value. Then come the digest algorithm, the
// attributes and the signature algorithm, in that order, so with several mismatches the first of
// these decides the code.
int32_t ParseSignerInfo(const xopl_p7_oids* expected, const xasn1_cursor& si, xopl_p7_parsed* out,
                        Asn1IntegerPtr* serial) {
  SignerFields f{};
  if (const char* missing = LocateSignerInfo(si, &f)) return Fail(XOPL_ERR_P7_ELEMENT, missing);
  out->signature = f.signature.data;
  out->signatureLen = f.signature.len;

  std::string digestOid = OidText(f.digestAlg);
  if (digestOid.empty()) return Fail(XOPL_ERR_P7_ELEMENT, "digestAlgorithm");
  out->digestKid = DigestKidOf(digestOid);
  if (out->digestKid < 0) return Fail(out->digestKid, digestOid.c_str());

  if (f.authAttrs.len > 0) {
    if (f.authAttrsContentLen == 0) return Fail(XOPL_ERR_P7_EMPTY_ATTRS, "authenticatedAttributes");
    out->authAttrs = f.authAttrs.data;
    out->authAttrsLen = f.authAttrs.len;
  }
  // Compared as identifiers, not as text, so two OIDs that map to the same identifier agree. A
  // null expected, or a null OID in it, switches the check off.
  if (expected != nullptr && expected->digestOid != nullptr &&
      xopl_def_oid2kid(expected->digestOid) != out->digestKid)
    return Fail(XOPL_ERR_P7_DIGEST_ALG, "digestAlgorithm");

  std::string sigOid = OidText(f.sigAlg);
  if (sigOid.empty()) return Fail(XOPL_ERR_P7_ELEMENT, "digestEncryptionAlgorithm");
  out->sigAlgKid = xopl_def_oid2kid(sigOid.c_str());
  if (out->sigAlgKid < 0) return Fail(out->sigAlgKid, sigOid.c_str());
  if (expected != nullptr && expected->sigAlgOid != nullptr &&
      xopl_def_oid2kid(expected->sigAlgOid) != out->sigAlgKid)
    return Fail(XOPL_ERR_P7_SIG_ALG, "digestEncryptionAlgorithm");

  // d2i_ASN1_INTEGER moves the pointer it is given, hence the copy p. It reads tag and length
  // itself, which is why the serial was kept as a complete TLV.
  const unsigned char* p = f.serial.data;
  serial->reset(d2i_ASN1_INTEGER(nullptr, &p, f.serial.len));
  if (!*serial) return Fail(XOPL_ERR_P7_ELEMENT, "serialNumber");
  return 0;
}

// The certificate with the SignerInfo's serial number becomes signerCert, and the others are
// listed in their order. Finding no signer is not an error: signerCert stays null and the result
// is 0.
int32_t ReadCertificates(xasn1_cursor certificates, const ASN1_INTEGER* serial, xopl_p7_parsed* out,
                         X509Ptr* signer) {
  for (int32_t i = 0; certificates.len > 0; ++i) {
    xasn1_cursor der{};
    if (xasn1_cursor_getElement(&certificates, XASN1_SEQUENCE, &der) < 0)
      return Fail(XOPL_ERR_P7_ELEMENT, "certificate");
    // Further certificates must still be SEQUENCEs but are not decoded. This also keeps
    // otherCertCount from passing XOPL_P7_MAX_CERTS.
    if (i >= XOPL_P7_MAX_CERTS) continue;  // looked at no further
    const unsigned char* p = der.data;
    X509Ptr cert(d2i_X509(nullptr, &p, der.len));
    if (!cert) return Fail(XOPL_ERR_P7_ELEMENT, "certificate");
    if (ASN1_INTEGER_cmp(X509_get0_serialNumber(cert.get()), serial) == 0) {
      // The pointers go to the input bytes rather than into cert, so they stay good after cert is
      // moved or freed.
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

}  // namespace

int32_t xopl_internal::ParseKeepingSigner(const xopl_p7_oids* expected, int32_t len,
                                          const uint8_t* der, xopl_p7_parsed* out,
                                          X509Ptr* signer) {
  if (der == nullptr || len <= 0 || out == nullptr) {
    XCORE_REPORT("%s arg %s is NULL", "xopl_p7sign_parse", out == nullptr ? "out" : "der");
    return XCORE_ERR_ARG;
  }
  // Cleared before anything is read, so fields of absent elements are null or 0. After a failure,
  // out may hold the fields read up to that point.
  std::memset(out, 0, sizeof *out);
  // DER starts with the SEQUENCE tag 0x30, whose upper six bits 001100 are 12, the letter 'M' in
  // Base64. Such text has to be decoded by P7Input before it gets here.
  if (der[0] == 'M') return Fail(XCORE_ERR_RANGE, "Base64 input");

  // ContentInfo: contentType, [0] EXPLICIT SignedData; nothing after it.
  xasn1_cursor input = xasn1_cursor_of(der, len);
  xasn1_cursor contentInfo{}, contentType{}, wrapper{}, signedData{};
  if (xasn1_cursor_get(&input, XASN1_SEQUENCE, &contentInfo) < 0 ||
      xasn1_cursor_requireEnd(&input) < 0 || xasn1_cursor_getOid(&contentInfo, &contentType) < 0 ||
      xasn1_cursor_get(&contentInfo, kContentTag, &wrapper) < 0 ||
      xasn1_cursor_requireEnd(&contentInfo) < 0)
    return Fail(XOPL_ERR_P7_ELEMENT, "contentInfo");
  if (expected != nullptr && expected->signedDataOid != nullptr &&
      !OidMatches(OidText(contentType), expected->signedDataOid))
    return Fail(XOPL_ERR_P7_ELEMENT, "contentType");

  // SignedData: version, digestAlgorithms, encapContentInfo,
  // [0] certificates OPTIONAL, [1] crls OPTIONAL, signerInfos.
  xasn1_cursor encap{}, eContentType{};
  if (xasn1_cursor_get(&wrapper, XASN1_SEQUENCE, &signedData) < 0 ||
      xasn1_cursor_requireEnd(&wrapper) < 0 || xasn1_cursor_getInteger(&signedData, nullptr) < 0 ||
      xasn1_cursor_get(&signedData, XASN1_SET, nullptr) < 0 ||
      xasn1_cursor_get(&signedData, XASN1_SEQUENCE, &encap) < 0 ||
      xasn1_cursor_getOid(&encap, &eContentType) < 0)
    return Fail(XOPL_ERR_P7_ELEMENT, "encapContentInfo");
  if (expected != nullptr && expected->dataOid != nullptr &&
      !OidMatches(OidText(eContentType), expected->dataOid))
    return Fail(XOPL_ERR_P7_ELEMENT, "eContentType");
  // eContent: [0] EXPLICIT OCTET STRING OPTIONAL; absent when detached.
  xasn1_cursor eContent{}, octets{};
  bool hasContent = false;
  // When [0] is there, it must hold exactly one OCTET STRING, and nothing may follow it in
  // encapContentInfo.
  if (GetOptional(&encap, kContentTag, &eContent, &hasContent) < 0 ||
      (hasContent && (xasn1_cursor_getOctetString(&eContent, &octets) < 0 ||
                      xasn1_cursor_requireEnd(&eContent) < 0)) ||
      xasn1_cursor_requireEnd(&encap) < 0)
    return Fail(XOPL_ERR_P7_ELEMENT, "eContent");
  // An empty OCTET STRING leaves content null and contentLen 0, the same result as for a detached
  // signature.
  if (octets.len > 0) {
    out->content = octets.data;
    out->contentLen = octets.len;
  }

  xasn1_cursor certificates{}, signerInfos{}, signerInfo{};
  bool hasCertificates = false;
  // Both optional fields are looked for in their fixed order. The crls are only stepped over; any
  // other tag here makes the read of the signerInfos SET fail.
  if (GetOptional(&signedData, kCertificatesTag, &certificates, &hasCertificates) < 0 ||
      GetOptional(&signedData, kCrlsTag, nullptr, nullptr) < 0 ||
      xasn1_cursor_get(&signedData, XASN1_SET, &signerInfos) < 0 ||
      xasn1_cursor_requireEnd(&signedData) < 0)
    return Fail(XOPL_ERR_P7_ELEMENT, "signerInfos");
  // Only the first SignerInfo is read; any others must still be SEQUENCEs.
  if (xasn1_cursor_get(&signerInfos, XASN1_SEQUENCE, &signerInfo) < 0)
    return Fail(XOPL_ERR_P7_ELEMENT, "signerInfos");
  while (signerInfos.len > 0)
    if (xasn1_cursor_get(&signerInfos, XASN1_SEQUENCE, nullptr) < 0)
      return Fail(XOPL_ERR_P7_ELEMENT, "signerInfos");

  // The SignerInfo is read before the certificates, although it comes after them in the encoding,
  // because its serial number is needed to recognise the signer.
  Asn1IntegerPtr serial;
  if (int32_t ret = ParseSignerInfo(expected, signerInfo, out, &serial); ret != 0) return ret;

  if (hasCertificates) return ReadCertificates(certificates, serial.get(), out, signer);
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
  // Load comes first because parsed will point into the bytes input holds, which may be a decoded
  // or converted copy.
  if (int32_t ret = input.Load(len, p7); ret != 0) return ret;
  return xopl_p7sign_parse(nullptr, input.len(), input.data(), parsed);
}

}  // namespace

// With a null out this returns the content length, so that a caller can size its buffer; a
// detached signature gives 0. Otherwise the whole of outSize is zeroed before the copy, not just
// the part used.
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
  // Every 3 bytes, or part of 3, become 4 characters: 700 bytes give 702 / 3 * 4 = 936. No
  // terminating zero is counted.
  int32_t textLen = (parsed->signerCertLen + 2) / 3 * 4;
  if (out == nullptr) return textLen;
  if (outSize < textLen) return XCORE_ERR_BUFSIZE;
  return xcore_base64_encode(out, parsed->signerCert, parsed->signerCertLen, outSize);
}

// Parses twice, first for the text length and then for the text. Null when the input does not
// parse or has no signer certificate; otherwise the caller frees the result.
X509* xopl_p7sign_getSignCert(int32_t len, const uint8_t* p7) {
  int32_t textLen = xopl_p7sign_parseSignCert(len, p7, nullptr, 0);
  if (textLen <= 0) return nullptr;
  std::string text(static_cast<size_t>(textLen) + 1, '\0');
  if (xopl_p7sign_parseSignCert(len, p7, text.data(), textLen + 1) != textLen) return nullptr;
  return xopl_x509cert_load(textLen, reinterpret_cast<const uint8_t*>(text.data()));
}
