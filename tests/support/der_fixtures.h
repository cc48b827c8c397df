// Fixtures of the DER library tests: certificates and other DER values changed
// after they were made (and ReportCapture, for the library's report lines).
#pragma once

#include <openssl/x509v3.h>

#include <functional>
#include <string>
#include <vector>

#include "tests/support/log_capture.h"  // ReportCapture
#include "tests/support/test_certs.h"
#include "xasn1/xasn1_cursor.h"
#include "xasn1/xasn1_item.h"
#include "xopl/owners.h"

namespace wydtest {

// The certificate with one more extension (its nid and value as OpenSSL's
// config text, e.g. NID_basic_constraints, "CA:FALSE"), signed again by its
// own key. Returns its DER.
inline std::vector<uint8_t> WithExtension(const TestCert& cert, int nid, const char* value) {
  X509* copy = X509_dup(cert.x509.get());
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, nullptr, nid, value);
  X509_add_ext(copy, ext, -1);
  X509_EXTENSION_free(ext);
  X509_sign(copy, cert.key.get(), EVP_PKEY_is_a(cert.key.get(), "SM2") ? EVP_sm3() : EVP_sha256());
  unsigned char* der = nullptr;
  int n = i2d_X509(copy, &der);
  OpensslBytesPtr owner(der);
  std::vector<uint8_t> out(der, der + (n > 0 ? n : 0));
  X509_free(copy);
  return out;
}

// A TLV of tag and content, with minimal length octets.
inline std::vector<uint8_t> DerTlv(uint8_t tag, const std::vector<uint8_t>& content) {
  std::vector<uint8_t> out = {tag};
  uint8_t len[5];
  int32_t n = xasn1_len_encode(len, sizeof len, static_cast<int32_t>(content.size()));
  out.insert(out.end(), len, len + n);
  out.insert(out.end(), content.begin(), content.end());
  return out;
}

// The tag and the content of the DER element at the start of tlv; false when
// it does not read.
inline bool SplitDer(const std::vector<uint8_t>& tlv, uint8_t* tag, xasn1_cursor* content) {
  xasn1_cursor c = xasn1_cursor_of(tlv.data(), static_cast<int32_t>(tlv.size()));
  xasn1_cursor element{};
  int32_t headerLen = 0;
  if (xasn1_cursor_getAnyElement(&c, &element, tag, &headerLen) < 0) return false;
  *content = {element.data + headerLen, element.len - headerLen};
  return true;
}

// A change of one DER element: its TLV in, the bytes that take its place out.
using DerEdit = std::function<std::vector<uint8_t>(const std::vector<uint8_t>& tlv)>;

// The DER value tlv with the element at path changed by edit. path holds one
// child index per level down (empty: tlv itself); the content of every value
// on the way is read as a run of TLVs, whatever its tag, and its length
// octets are written anew. Empty when the bytes do not read so.
inline std::vector<uint8_t> EditDer(const std::vector<uint8_t>& tlv, std::vector<size_t> path,
                                    const DerEdit& edit) {
  if (path.empty()) return edit(tlv);
  uint8_t tag = 0;
  xasn1_cursor children{};
  if (!SplitDer(tlv, &tag, &children)) return {};
  std::vector<uint8_t> content;
  for (size_t i = 0; children.len > 0; ++i) {
    xasn1_cursor child{};
    if (xasn1_cursor_getAnyElement(&children, &child, nullptr, nullptr) < 0) return {};
    std::vector<uint8_t> bytes(child.data, child.data + child.len);
    if (i == path[0]) bytes = EditDer(bytes, {path.begin() + 1, path.end()}, edit);
    content.insert(content.end(), bytes.begin(), bytes.end());
  }
  return DerTlv(tag, content);
}

// Edits: bytes added at the end of the element's content; its length written
// in the four-octet long form (not minimal, as some signers write it); bytes
// added after the element; its tag octet changed.
inline DerEdit AppendToContent(std::vector<uint8_t> extra) {
  return [extra](const std::vector<uint8_t>& tlv) {
    uint8_t tag = 0;
    xasn1_cursor content{};
    if (!SplitDer(tlv, &tag, &content)) return std::vector<uint8_t>{};
    std::vector<uint8_t> bytes(content.data, content.data + content.len);
    bytes.insert(bytes.end(), extra.begin(), extra.end());
    return DerTlv(tag, bytes);
  };
}
inline DerEdit FourOctetLength() {
  return [](const std::vector<uint8_t>& tlv) {
    uint8_t tag = 0;
    xasn1_cursor content{};
    if (!SplitDer(tlv, &tag, &content)) return std::vector<uint8_t>{};
    auto n = static_cast<uint32_t>(content.len);
    std::vector<uint8_t> out = {tag,
                                0x84,
                                static_cast<uint8_t>(n >> 24),
                                static_cast<uint8_t>(n >> 16),
                                static_cast<uint8_t>(n >> 8),
                                static_cast<uint8_t>(n)};
    out.insert(out.end(), content.data, content.data + content.len);
    return out;
  };
}
inline DerEdit AppendAfter(std::vector<uint8_t> extra) {
  return [extra](std::vector<uint8_t> tlv) {
    tlv.insert(tlv.end(), extra.begin(), extra.end());
    return tlv;
  };
}
inline DerEdit Retag(uint8_t tag) {
  return [tag](std::vector<uint8_t> tlv) {
    tlv[0] = tag;
    return tlv;
  };
}

}  // namespace wydtest
