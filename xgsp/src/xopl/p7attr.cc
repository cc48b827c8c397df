/*
 * Looks up attributes in an encoded attribute block and extracts the messageDigest and signingTime
 * values. xopl_p7_getAttribute walks the block with a cursor and returns a copy of the matching
 * element. The two value getters reach it through FirstValue, which decodes that copy and yields a
 * value still owned by the decoded attribute. Each getter then checks the ASN.1 type before
 * reading the value.
 */
#include "xopl/p7attr.h"

#include <openssl/asn1.h>
#include <openssl/objects.h>
#include <openssl/x509.h>

#include <cstring>
#include <memory>

#include "xasn1/xasn1_cursor.h"
#include "xcore/codes.h"
#include "xcore/log.h"
#include "xcore/memory.h"
#include "xcore/unique_free.h"
#include "xopl/def.h"
#include "xopl/owners.h"
#include "xopl/x509cert.h"

namespace {

X509AttributePtr DecodeAttr(const uint8_t* der, int32_t len) {
  const unsigned char* p = der;
  return X509AttributePtr(d2i_X509_ATTRIBUTE(nullptr, &p, len));
}

// The first value of the named attribute's SET, or a negative code; the
// attribute that owns the value is kept alive in holder.
int32_t FirstValue(int32_t attrsLen, const uint8_t* attrs, const char* oid,
                   X509AttributePtr* holder, const ASN1_TYPE** value) {
  uint8_t* tlv = nullptr;
  int32_t len = xopl_p7_getAttribute(attrs, attrsLen, oid, &tlv);
  // The lookup's plain -1 for no match becomes a code of its own here; other negative codes pass
  // through unchanged.
  if (len == -1) return XOPL_ERR_ATTR_ABSENT;
  if (len < 0) return len;
  *holder = DecodeAttr(tlv, len);
  // The decoded attribute holds its own copy of the data, so the encoded bytes can go before the
  // result is checked.
  xcore_free(tlv);
  if (!*holder) return XOPL_ERR_ATTR_DECODE;
  if (X509_ATTRIBUTE_count(holder->get()) <= 0) return XOPL_ERR_ATTR_NOVALUE;
  *value = X509_ATTRIBUTE_get0_type(holder->get(), 0);
  // The value points into the attribute in holder, so the caller must keep holder alive while
  // using it.
  return *value != nullptr ? 0 : XOPL_ERR_ATTR_VALUE;
}

}  // namespace

int32_t xopl_p7_getAttribute(const uint8_t* attrs, int32_t attrsLen, const char* oid,
                             uint8_t** out) {
  if (attrs == nullptr || attrsLen <= 0 || oid == nullptr || out == nullptr) {
    XCORE_REPORT("%s arg %s is NULL", "xopl_p7_getAttribute",
                 oid == nullptr   ? "oid"
                 : out == nullptr ? "out"
                                  : "attrs");
    return XCORE_ERR_ARG;
  }
  *out = nullptr;
  // The attributes as a SignerInfo holds them ([0]) or as they are signed
  // (SET): one attribute SEQUENCE after the other, and nothing after them.
  xasn1_cursor all = xasn1_cursor_of(attrs, attrsLen);
  int32_t tag = xasn1_cursor_peekTag(&all);
  xasn1_cursor list{};
  // The tag is compared first, so only the two accepted values reach the narrowing cast. The block
  // must also fill the buffer exactly.
  if ((tag != xasn1_context(0) && tag != XASN1_SET) ||
      xasn1_cursor_get(&all, static_cast<uint8_t>(tag), &list) < 0 ||
      xasn1_cursor_requireEnd(&all) < 0)
    return XOPL_ERR_ATTR_DECODE;
  xasn1_cursor found{};
  // The loop runs to the end even after a match, so broken framing behind the match still fails
  // the lookup. Later elements are not decoded, and a duplicate OID cannot replace the first
  // match.
  while (list.len > 0) {
    xasn1_cursor tlv{};
    if (xasn1_cursor_getElement(&list, XASN1_SEQUENCE, &tlv) < 0) return XOPL_ERR_ATTR_DECODE;
    if (found.data != nullptr) continue;  // the rest is only checked for its framing
    X509AttributePtr attr = DecodeAttr(tlv.data, tlv.len);
    if (!attr) {
      xopl_def_printError();
      return XOPL_ERR_ATTR_DECODE;
    }
    const ASN1_OBJECT* object = X509_ATTRIBUTE_get0_object(attr.get());
    if (object == nullptr) {
      xopl_def_printError();
      return XOPL_ERR_ATTR_OBJECT;
    }
    char text[128];
    // The final 1 asks for dotted numbers instead of a name, so the text can be compared with a
    // constant such as 1.2.840.113549.1.9.4.
    int textLen = OBJ_obj2txt(text, sizeof text, object, 1);
    // OBJ_obj2txt returns the full length even when it had to cut the text. With 128 bytes, 127
    // characters and the terminator fit; a result of 128 or more means the text is incomplete.
    if (textLen <= 0 || textLen >= static_cast<int>(sizeof text)) return XOPL_ERR_OID_TEXT;
    // found is a view into the caller's attrs, not a copy; the bytes are copied once the loop is
    // done.
    if (std::strcmp(text, oid) == 0) found = tlv;
  }
  if (found.data == nullptr) return -1;
  *out = static_cast<uint8_t*>(xcore_malloc(static_cast<size_t>(found.len)));
  std::memcpy(*out, found.data, static_cast<size_t>(found.len));
  return found.len;
}

int32_t xopl_p7_getMessageDigest(int32_t attrsLen, const uint8_t* attrs, uint8_t** out) {
  if (attrs == nullptr || attrsLen <= 0 || out == nullptr) {
    XCORE_REPORT("%s arg %s is NULL", "xopl_p7_getMessageDigest", out == nullptr ? "out" : "attrs");
    return XCORE_ERR_ARG;
  }
  *out = nullptr;
  X509AttributePtr attr;
  const ASN1_TYPE* value = nullptr;
  int32_t ret = FirstValue(attrsLen, attrs, XOPL_OID_MESSAGE_DIGEST, &attr, &value);
  if (ret != 0) return ret;
  // The type decides which member of the value union is valid, so it is checked before
  // octet_string is read.
  if (value->type != V_ASN1_OCTET_STRING) return XOPL_ERR_ATTR_DECODE;
  const ASN1_OCTET_STRING* digest = value->value.octet_string;
  // An empty digest is not an error: one byte is requested, nothing is copied and the result is 0.
  int32_t len = ASN1_STRING_length(digest);
  *out = static_cast<uint8_t*>(xcore_malloc(len > 0 ? static_cast<size_t>(len) : 1));
  if (len > 0) std::memcpy(*out, ASN1_STRING_get0_data(digest), static_cast<size_t>(len));
  return len;
}

int32_t xopl_p7_getSigningTime(int32_t attrsLen, struct tm* out, const uint8_t* attrs) {
  if (attrs == nullptr || attrsLen <= 0 || out == nullptr) {
    XCORE_REPORT("%s arg %s is NULL", "xopl_p7_getSigningTime", out == nullptr ? "out" : "attrs");
    return XCORE_ERR_ARG;
  }
  // Owns the value that is read below, so it has to live until the time has been converted.
  X509AttributePtr attr;
  const ASN1_TYPE* value = nullptr;
  int32_t ret = FirstValue(attrsLen, attrs, XOPL_OID_SIGNING_TIME, &attr, &value);
  // On this path out has not been touched and keeps what the caller had in it.
  if (ret != 0) return ret;
  if (value->type != V_ASN1_UTCTIME && value->type != V_ASN1_GENERALIZEDTIME)
    return XOPL_ERR_ATTR_DECODE;
  // Both time types share one string layout.
  return xopl_asn1time_toTm(value->value.utctime, out);
}
