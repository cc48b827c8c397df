// Values that request fields carry and replies answer, made or read the way a
// page does: URL-safe Base64, digests, certificate serials as hex text.
#pragma once

#include <openssl/evp.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/test_certs.h"

namespace wydtest {

// URL-safe Base64 of bytes or text: "-", "_" and "~" for "+", "/" and "=".
std::string UrlSafe(const std::vector<uint8_t>& bytes);
std::string UrlSafe(const std::string& text);
// The bytes of URL-safe Base64 text; "" when it does not decode.
std::string FromUrlSafe(const std::string& text);

// The md digest of data, as bytes in a string.
std::string Digest(const EVP_MD* md, const std::string& data);

// The serial number of cert as upper-case hex of its value (no leading zero
// byte), as a page names a certificate by SN.
std::string SerialHex(const TestCert& cert);

}  // namespace wydtest
