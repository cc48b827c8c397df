/*
 * Turns a certificate chain into tagged text and back, and names certificates by SHA-1 thumbprint.
 * The text holds a count, then Base64 DER entries numbered from 0. Reading is all or nothing: one
 * bad entry empties the chain and gives -1. ReadChainFile only fetches the bytes and leaves the
 * parsing to ReadChainText.
 */
#include "wyd_acx_svr_v3/chain_text.h"

#include <openssl/sha.h>
#include <openssl/x509.h>

#include <cctype>
#include <charconv>

#include "xcore/base64.h"
#include "xcore/bytes.h"
#include "xcore/file.h"
#include "xcore/memory.h"
#include "xopl/owners.h"
#include "xplat/datahome.h"

namespace {

constexpr std::string_view kCountOpen = "<certChainCount>";
constexpr std::string_view kCountClose = "</certChainCount>";

std::string EntryTag(bool close, int32_t i) {
  return std::string(close ? "</" : "<") + "certChain" + std::to_string(i) + ">";
}

// The text between the first open tag and the first close tag after it.
bool Between(std::string_view text, std::string_view open, std::string_view close,
             std::string_view* inner) {
  size_t start = text.find(open);
  if (start == std::string_view::npos) return false;
  start += open.size();
  size_t end = text.find(close, start);
  if (end == std::string_view::npos) return false;
  *inner = text.substr(start, end - start);
  return true;
}

bool DecodeCert(std::string_view base64, CertDer* der) {
  // Bounds the text before anything is allocated for it.
  if (base64.empty() || base64.size() > 4 * (CHAIN_MAX_CERT_DER + 2) / 3 + 4) return false;
  int32_t len = static_cast<int32_t>(base64.size());
  // With no output buffer this call only yields a size to allocate; the second call gives the real
  // length, to which der is then cut.
  int32_t bound = xcore_base64_decode(nullptr, base64.data(), len, 0);
  if (bound <= 0) return false;
  der->assign(static_cast<size_t>(bound), 0);
  int32_t got = xcore_base64_decode(der->data(), base64.data(), len, bound);
  if (got <= 0 || static_cast<size_t>(got) > CHAIN_MAX_CERT_DER) return false;
  der->resize(static_cast<size_t>(got));
  const unsigned char* p = der->data();
  X509Ptr cert(d2i_X509(nullptr, &p, got));
  // d2i_X509 moves p past what it parsed, so a certificate followed by extra bytes is refused.
  return cert != nullptr && p == der->data() + got;
}

}  // namespace

std::string MakeChainText(const std::vector<CertDer>& chain) {
  std::string text =
      std::string(kCountOpen) + std::to_string(chain.size()) + std::string(kCountClose);
  for (size_t i = 0; i < chain.size(); ++i) {
    // Four characters for every three bytes begun, and a terminator: 4 bytes need 8 + 1.
    std::string base64(4 * ((chain[i].size() + 2) / 3) + 1, '\0');
    int32_t n =
        xcore_base64_encode(base64.data(), chain[i].data(), static_cast<int32_t>(chain[i].size()),
                            static_cast<int32_t>(base64.size()));
    // A failed encoding leaves an empty entry, which DecodeCert refuses on reading.
    base64.resize(n > 0 ? static_cast<size_t>(n) : 0);
    text +=
        EntryTag(false, static_cast<int32_t>(i)) + base64 + EntryTag(true, static_cast<int32_t>(i));
  }
  return text;
}

int32_t ReadChainText(std::string_view text, std::vector<CertDer>* chain) {
  chain->clear();
  std::string_view count;
  if (!Between(text, kCountOpen, kCountClose, &count)) return -1;
  int32_t n = 0;
  auto [end, ec] = std::from_chars(count.data(), count.data() + count.size(), n);
  // The whole field must be a number: "3 " stops before the end and fails. A count of 0, as
  // MakeChainText writes for an empty chain, is refused too.
  if (ec != std::errc() || end != count.data() + count.size() || n < 1 || n > CHAIN_MAX_COUNT)
    return -1;
  for (int32_t i = 0; i < n; ++i) {
    std::string_view entry;
    CertDer der;
    // Each search starts at the top of the text, so entries may stand in any order. The ">" in the
    // tag keeps entry 1 from matching entry 10.
    if (!Between(text, EntryTag(false, i), EntryTag(true, i), &entry) || !DecodeCert(entry, &der)) {
      chain->clear();
      return -1;
    }
    chain->push_back(std::move(der));
  }
  return n;
}

int32_t ReadChainFile(std::vector<CertDer>* chain) {
  chain->clear();
  std::string home;
  if (xplat_dataHome(&home) != 0) return -1;
  uint8_t* bytes = nullptr;
  int32_t size = xcore_file_load((home + "/" + TLS_CHAIN_FILE).c_str(), &bytes);
  BytesOwner owner(bytes);
  if (size <= 0) return -1;
  // The chain receives decoded copies, so nothing in it points into the file's buffer.
  return ReadChainText(std::string_view(reinterpret_cast<const char*>(bytes), size), chain);
}

std::string Thumbprint(const CertDer& der) {
  uint8_t digest[SHA_DIGEST_LENGTH];
  SHA1(der.data(), der.size(), digest);
  // Two digits for each of the 20 digest bytes and a terminator, 41 in all.
  char hex[2 * SHA_DIGEST_LENGTH + 1];
  xcore_bytesToHexString(sizeof hex, hex, SHA_DIGEST_LENGTH, digest);
  std::string text = hex;
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// Joins with colons in chain order: two certificates give 40 + 1 + 40 characters, an empty chain
// an empty text.
std::string ThumbprintList(const std::vector<CertDer>& chain) {
  std::string list;
  // append, not "text" + std::string, on which g++ 12 at -O3 warns falsely.
  for (const CertDer& der : chain) list.append(list.empty() ? "" : ":").append(Thumbprint(der));
  return list;
}
